#pragma once
// The compass. No compass is ever detected on this board, so only its
// calibration start is reachable; the rest is kept complete and small.
#include <cstdint>

namespace avq::fw {

bool detectCompass();
uint32_t updateCompass(uint32_t now);
void beginCompassCalibration();
bool isCompassCalibrationDone();
bool isCompassCalibrated();
float readCompassField(int axis);

void resetCompass();

}  // namespace avq::fw
