#pragma once

// Totals of flights, flight time and distance kept in the configuration and
// saved after a disarm once the craft is still.

namespace avq::fw {

struct DispatchEntry;

void beginStatsFlight();  // at arming
void endStatsFlight();    // at disarming
// The deferred save (a dispatch callback): waits for a still craft.
void saveStatsWhenStill(DispatchEntry* entry);
void resetFlightStatistics();

}  // namespace avq::fw
