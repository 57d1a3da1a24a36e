// The radio-control and video links between the pilot and the drone.
//
// For now the geometry is not measured: the configuration is applied, the
// firmware takes its radio frames at 500 Hz without losses of the link's
// making and keeps its own link statistics, and the video block of the
// snapshot keeps a perfect picture.
#include "server/drone_sim.h"

namespace avq {

namespace {

constexpr float kRadioFrameRateHz = 500.0f;

}  // namespace

void DroneSim::prepareRcLink() {
    {
        std::lock_guard<std::mutex> lock(linkMutex_);
        if (linkConfigPending_) {
            configureRcLink(rcLink_, pendingLinkConfig_);
            linkConfigPending_ = 0;
        }
    }
    if (firmwareStarted_) setSimRcRate(kRadioFrameRateHz);
    rcInput_.armed = firmwareStarted_ && isFirmwareArmed() ? 1 : 0;
    rcInput_.linkAvailable = warhead_.finished() ? 0 : 1;
    rcInput_.forceReception = simTime() < linkSuppressedUntil_ ? 1 : 0;
    if (rcLink_.config.enabled && present_) return;
    // A link that is off reports a perfect link.
    stepRcLink(rcLink_, RcLinkInput{-60, 10, 0, 0, 1, 0}, 0);
}

void DroneSim::pushLinkStats() {}

void DroneSim::stepRadioLinks(float /*dt*/) { ++stepCounter_; }

}  // namespace avq
