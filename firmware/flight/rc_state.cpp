/*
 * Owns the one shared stick-processing state; rcState() returns it by reference.
 */
#include "firmware/flight/rc_state.h"

namespace avq::fw {

namespace {

RcProcessingState processing = {};

}  // namespace

RcProcessingState& rcState() { return processing; }

}  // namespace avq::fw
