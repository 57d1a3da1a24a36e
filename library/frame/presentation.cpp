// The frame presentation as the library core sees it. For now it has no
// audio engine, probes nothing and keeps no per-drone state.
#include "library/presentation_hooks.h"

namespace avq {

namespace {

void silenceNothing() {}

// Without the game's raycasts there is no geometry to send.
void probeNothing(GlobalContext&, const FlightSnapshot&) {}

void forgetNothing(GlobalContext&) {}

struct Registration {
    Registration() {
        PresentationHooks hooks;
        hooks.silenceAudio = silenceNothing;
        hooks.sendNearbyGeometry = probeNothing;
        hooks.resetDroneState = forgetNothing;
        registerPresentation(hooks);
    }
};

const Registration gRegistration;

}  // namespace

}  // namespace avq
