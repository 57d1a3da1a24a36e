#pragma once
// Validation and repair of a loaded configuration: a fixed list of rules run
// after every load and before every save.

namespace avq::fw {

void fixConfiguration();
void fixGyroAndLoopSettings();
void fixRecorderDevice();

}  // namespace avq::fw
