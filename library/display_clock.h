#pragma once
// The library's estimate of the simulation time that belongs to the frame the
// game draws, and the hand-over of the game's queued surface-object moves.
#include "core/sim_interface.h"

namespace avq {

struct GlobalContext;

// Tracking off, times 0, rate 1, history and queued moves empty.
void resetDisplayClock(GlobalContext& context);

// One step with the frame's time (seconds, clamped by the caller) while the
// game runs, given the server's pause state of this frame; running false, a
// pause or a stall ends tracking. Applies the queued moves.
void syncSimulationClock(GlobalContext& context, double frameTime, bool running, PausedState state = {});

// Every queued move, in queue order, to the library's world and then the
// server, stamped with the simulation time and the two offsets; then none.
void applyQueuedMoves(GlobalContext& context, double simTime, double offsetNow, double offsetBefore);

}  // namespace avq
