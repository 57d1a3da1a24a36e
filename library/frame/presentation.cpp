// The frame presentation as the library core sees it. For now it keeps no
// per-drone state.
#include "library/frame/audio_engine.h"
#include "library/frame/nearby_geometry.h"
#include "library/presentation_hooks.h"

namespace avq {

namespace {

void silenceEngine() { audioEngine().silence(); }

void forgetNothing(GlobalContext&) {}

struct Registration {
    Registration() {
        PresentationHooks hooks;
        hooks.silenceAudio = silenceEngine;
        hooks.sendNearbyGeometry = probeNearbyGeometry;
        hooks.resetDroneState = forgetNothing;
        registerPresentation(hooks);
    }
};

const Registration gRegistration;

}  // namespace

}  // namespace avq
