// First form: no adjustment range is ever active.
#include "firmware/flight/inflight_adjustments.h"

namespace avq::fw {

void processInflightAdjustments() {}
void invalidateAdjustmentRanges() {}

}  // namespace avq::fw
