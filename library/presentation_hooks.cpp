#include "library/presentation_hooks.h"

namespace avq {

namespace {

// Set once at load time, before any export runs.
PresentationHooks gHooks;

}  // namespace

void registerPresentation(const PresentationHooks& hooks) { gHooks = hooks; }

void silenceAudio() {
    if (gHooks.silenceAudio) gHooks.silenceAudio();
}

void sendNearbyGeometry(GlobalContext& context, const FlightSnapshot& snapshot) {
    if (gHooks.sendNearbyGeometry) gHooks.sendNearbyGeometry(context, snapshot);
}

void resetDronePresentation(GlobalContext& context) {
    if (gHooks.resetDroneState) gHooks.resetDroneState(context);
}

}  // namespace avq
