#pragma once
// What the library core asks of the frame presentation, which sits above it
// and registers these. Unregistered hooks do nothing.
#include "core/sim_records.h"

namespace avq {

struct GlobalContext;

struct PresentationHooks {
    // Makes the audio engine if needed and silences motors and scene.
    void (*silenceAudio)() = nullptr;
    // Probes the game's geometry around a snapshot and sends it to the server.
    void (*sendNearbyGeometry)(GlobalContext& context, const FlightSnapshot& snapshot) = nullptr;
    // Forgets the frame tick's per-drone state and the wind probe state.
    void (*resetDroneState)(GlobalContext& context) = nullptr;
};

void registerPresentation(const PresentationHooks& hooks);

void silenceAudio();
void sendNearbyGeometry(GlobalContext& context, const FlightSnapshot& snapshot);
void resetDronePresentation(GlobalContext& context);

}  // namespace avq
