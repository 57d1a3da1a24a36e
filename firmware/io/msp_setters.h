#pragma once
// The setters: each reads its request in order and refuses ("!") what the
// settings table or the command line would refuse.
#include <cstdint>

#include "firmware/io/msp.h"

namespace avq::fw {

// 1, or -1 for a refusal and for every command nobody knows.
int32_t applyMspSetter(int32_t descriptor, int16_t command, MspFrame* request);
void resetMspSetters();

}  // namespace avq::fw
