// The frame presentation as the library core sees it. For now it probes
// nothing and keeps no per-drone state.
#include "library/frame/audio_engine.h"
#include "library/presentation_hooks.h"

namespace avq {

namespace {

void silenceEngine() { audioEngine().silence(); }

// Without the game's raycasts there is no geometry to send.
void probeNothing(GlobalContext&, const FlightSnapshot&) {}

void forgetNothing(GlobalContext&) {}

struct Registration {
    Registration() {
        PresentationHooks hooks;
        hooks.silenceAudio = silenceEngine;
        hooks.sendNearbyGeometry = probeNothing;
        hooks.resetDroneState = forgetNothing;
        registerPresentation(hooks);
    }
};

const Registration gRegistration;

}  // namespace

}  // namespace avq
