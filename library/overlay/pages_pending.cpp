// Pages and page services that the core's frame calls before their own
// modules exist: each is replaced, one by one, by the module that owns it.
#include "library/overlay/overlay.h"

namespace avq {

void Overlay::radioPage() {}
void Overlay::drawRadioWizardPage(const std::vector<InputDevice>&) {}
void Overlay::setUpGameControls(const InputDevice&, const std::vector<GameControl>&) {}
void Overlay::beginWizardRun() {}

}  // namespace avq
