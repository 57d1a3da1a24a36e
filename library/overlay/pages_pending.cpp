// Pages and page services that the core's frame calls before their own
// modules exist: each is replaced, one by one, by the module that owns it.
#include "library/overlay/overlay.h"

namespace avq {

void Overlay::flyPage() { hostActionButtons(); }
void Overlay::kamikazePage() {}
void Overlay::controlsPage() {}

}  // namespace avq
