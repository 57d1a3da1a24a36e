#pragma once

// Totals of flights, flight time and distance kept across power cycles.

namespace avq::fw {

void beginStatsFlight();  // at arming
void endStatsFlight();    // at disarming

}  // namespace avq::fw
