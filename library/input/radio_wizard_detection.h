#pragma once
// How the radio wizard detects a moved input and its conflicts, and the texts
// it shows about them.
#include <string>
#include <vector>

#include "library/input/radio_wizard.h"

namespace avq {

// The text of the captured input; empty when there is none.
std::string describeBinding(const RadioWizard& wizard);
// The text about the pending conflict; labels come from the registered
// controls first, then from the wizard's own list.
std::string describeConflict(const RadioWizard& wizard, const std::vector<GameControl>& registered);

}  // namespace avq
