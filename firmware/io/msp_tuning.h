#pragma once
// Simplified tuning over MSP: the sliders are settings (commands 140 and 141
// are a field list); the previews and the check compute on copies of the
// active profile and the gyro group and store nothing.
#include <cstdint>

#include "firmware/io/msp.h"

namespace avq::fw {

// Commands 140, 142 to 145, or kMspUnknownCommand.
int32_t answerMspSimplifiedTuning(int16_t command, MspFrame* request, MspFrame* reply);
// The active profile and the gyro group from their sliders (after 141).
void applyMspSimplifiedTuning();

}  // namespace avq::fw
