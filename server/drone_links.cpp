/*
 * Simulates the radio-control and video links between pilot and drone. prepareRcLink applies a
 * staged link configuration, points the firmware's radio-frame hook at this world, sets the frame
 * rate and packs rcInput_ from the budget, multipath factor and Doppler that stepRadioLinks left
 * behind. Each hooked frame then steps the link through stepRcLinkOnce. stepRadioLinks runs one
 * phase of the line-of-sight cycle, smooths the losses in sight_, writes the video picture into
 * snapshot_ and computes the next RC budget. pushLinkStats mirrors the link's quality, RSSI and
 * SNR into the firmware and restores the firmware's own values once.
 */
#include "server/drone_links.h"

#include <algorithm>
#include <cmath>

#include "core/collision_math.h"
#include "core/path_loss.h"
#include "server/drone_sim.h"
#include "world/link_sight.h"
#include "world/video_link.h"

namespace avq {

using namespace cm;

namespace {

constexpr float kFrameRateWithoutLinkHz = 500.0f;
constexpr float kRcWavelength24 = 0.12286576f;   // m, 2.4 GHz
constexpr float kRcWavelength900 = 0.32764202f;  // m, 900 MHz
constexpr float kGogglesHeight = 1.7f;           // m above the pilot position
constexpr float kRadioHeight = 1.3f;
constexpr float kCloseToGoggles = 0.5f;  // m: nothing can stand between
constexpr float kRayShortOfEnd = 0.15f;  // m: the drone's own geometry
constexpr float kShortestRay = 0.3f;
constexpr uint32_t kSightCycle = 20;
constexpr float kSmoothingSeconds = 0.12f;
constexpr float kClearPathK = 10.0f;
// Same fields as rcInput_ below: a -60 dB budget, multipath factor 10, no Doppler, disarmed, the
// warhead flag set and no suppression.
const RcLinkInput kNeutralRcInput{-60, 10, 0, 0, 1, 0};

// The world whose link the firmware's radio frames ask about.
DroneSim* gHookTarget = nullptr;

// Returns true only when the registered world's link lost the packet; with no world registered it
// returns false.
bool rcLinkHook() { return gHookTarget && !gHookTarget->stepRcLinkOnce(); }

float rcWavelength(int band) { return band == 0 ? kRcWavelength24 : kRcWavelength900; }

}  // namespace

VideoPicture videoPicture(float marginDb) {
    // Quality runs from 0 at a -6 dB margin to 1 at 20 dB, and breakup from 1 at -2 dB to 0 at 10
    // dB. Example: a 4 dB margin gives quality 10/26 ≈ 0.38, noise ≈ 0.62 and breakup 0.5.
    const float quality = (marginDb + 6) / 26;
    // The negated comparison makes a NaN margin give the fully broken picture as well.
    if (!(quality >= 0)) return {1, 1, 0};
    if (quality > 1) return {0, 0, 1};
    return {1 - quality, std::clamp((10 - marginDb) / 12, 0.0f, 1.0f), quality};
}

// With the target cleared, rcLinkHook returns false instead of calling into a destroyed world.
DroneSim::~DroneSim() {
    if (gHookTarget == this) gHookTarget = nullptr;
}

void DroneSim::prepareRcLink() {
    {
        // setRcLinkConfig may stage a config from another thread; it is applied once and the flag
        // cleared.
        std::lock_guard<std::mutex> lock(linkMutex_);
        if (linkConfigPending_) {
            configureRcLink(rcLink_, pendingLinkConfig_);
            linkConfigPending_ = 0;
        }
    }
    const bool on = rcLink_.config.enabled != 0;
    if (firmwareStarted_) {
        // Each call registers this world again, so the last world to prepare its link receives the
        // frames.
        gHookTarget = this;
        setSimRcHook(rcLinkHook);
        setSimRcRate(on ? rcLinkPreset(rcLink_.config.mode).packetRateHz : kFrameRateWithoutLinkHz);
    }
    // Armed is set only while the firmware runs and reports armed; the last field stays set inside
    // the suppression window that placements and repairs open.
    rcInput_ = RcLinkInput{rcBudgetDb_,
                           rcMultipathK_,
                           rcDopplerHz_,
                           static_cast<uint8_t>(firmwareStarted_ && isFirmwareArmed() ? 1 : 0),
                           static_cast<uint8_t>(warhead_.finished() ? 0 : 1),
                           static_cast<uint8_t>(simTime() < linkSuppressedUntil_ ? 1 : 0)};
    // With a drone the radio frames step the link; otherwise it reports once
    // per step (a link that is off reports a perfect link).
    if (on && present_) return;
    stepRcLink(rcLink_, kNeutralRcInput, 0);
}

bool DroneSim::stepRcLinkOnce() {
    // Returning true reports the packet as arrived, so an off link or an absent drone never drops
    // frames.
    if (!rcLink_.config.enabled || !present_) return true;
    const double now = simTime();
    const double dt = std::max(0.0, now - lastRcLinkStep_);
    lastRcLinkStep_ = now;
    return stepRcLink(rcLink_, rcInput_, static_cast<float>(dt));
}

void DroneSim::pushLinkStats() {
    // Values are rounded to whole numbers; the flag makes the restore run once, on the first call
    // after the link goes off or the drone leaves.
    if (rcLink_.config.enabled && present_) {
        overrideFirmwareLinkStats(static_cast<int>(std::lround(rcLink_.linkQuality)),
                                  rcLinkPreset(rcLink_.config.mode).rfModeCode,
                                  static_cast<int>(std::lround(rcLink_.rssiDbm)),
                                  static_cast<int>(std::lround(rcLink_.snrDb)), rcLink_.txPowerMw);
        linkStatsOverridden_ = 1;
    } else if (linkStatsOverridden_) {
        restoreFirmwareLinkStats();
        linkStatsOverridden_ = 0;
    }
}

// One of the rays of the line-of-sight cycle, stopping short of its end.
bool DroneSim::sightRay(Vec3 from, Vec3 to, float& distance) {
    const Vec3 d = to - from;
    const float v = length(d);
    Vec3 normal;
    uint8_t material = 0;
    int32_t object = 0;
    // The ray runs along the unit direction and stops kRayShortOfEnd before the far point; it
    // returns whether something was hit and at what distance.
    return world_->raycast(from, d * (1.0f / v), v - kRayShortOfEnd, simTime(), distance, normal, material, object,
                           true);
}

// The part of the line-of-sight work that falls on this step.
void DroneSim::measureLineOfSight(uint32_t phase, Vec3 goggles, float v) {
    LinkSight& s = sight_;
    float distance = 0;
    if (phase == 0) {
        s.pathBlocked = sightRay(goggles, position_, distance) ? 1 : 0;
        if (s.pathBlocked) s.hitDistance = distance;
        s.sidePathsBlocked = 0;
    } else if (phase == 1) {
        // Runs only for a blocked direct path: a reverse ray gives the distance from the drone
        // back to the obstacle, left at 0 when the path is too short or nothing is hit.
        if (!s.pathBlocked) return;
        s.backDistance = 0;
        if (v >= kShortestRay && sightRay(position_, goggles, distance)) s.backDistance = distance;
    } else if (phase <= 5) {
        // Paths through the first Fresnel zone around the midpoint.
        const Vec3 middle = linkSidePathPoint(goggles, position_, static_cast<int>(phase) - 2);
        const Vec3 ends[2][2] = {{goggles, middle}, {middle, position_}};
        // Each side path is two segments through a point off the midpoint; it counts once when
        // either segment is blocked.
        for (const auto& segment : ends) {
            if (length(segment[1] - segment[0]) < kShortestRay) continue;
            if (sightRay(segment[0], segment[1], distance)) {
                ++s.sidePathsBlocked;
                break;
            }
        }
    } else if (phase == 6) {
        // Turns the cycle's measurements into new targets, which hold until the next phase 6.
        const LinkObstruction o = linkObstruction(rcLinkPreset(rcLink_.config.mode).band, s.pathBlocked != 0,
                                                  s.sidePathsBlocked, v, s.hitDistance, s.backDistance);
        s.videoLossTarget = o.videoLossDb;
        s.videoKTarget = o.videoK;
        s.rcLossTarget = o.rcLossDb;
    }
}

void DroneSim::stepRadioLinks(float dt) {
    LinkSight& s = sight_;
    const uint32_t phase = stepCounter_ % kSightCycle;
    ++stepCounter_;
    const Vec3 goggles = pilotPosition_ + Vec3{0, kGogglesHeight, 0};
    const Vec3 d = position_ - goggles;
    const float v = length(d);

    // Within half a metre the path counts as clear each step, yet the counter still advances.
    if (v <= kCloseToGoggles) {
        s.videoLossTarget = 0;
        s.videoKTarget = kClearPathK;
        s.rcLossTarget = 0;
    } else {
        measureLineOfSight(phase, goggles, v);
        const float videoFloor = obstruction_[0].load();
        const float kCeiling = obstruction_[1].load();
        const float rcFloor = obstruction_[2].load();
        // Negative floors, the defaults, disable the overrides, and the multipath ceiling applies
        // only with the video floor. Because they are folded into the targets, a lowered floor
        // shows only once phase 6 recomputes them.
        if (videoFloor >= 0) {
            s.videoLossTarget = std::max(s.videoLossTarget, videoFloor);
            s.videoKTarget = std::min(s.videoKTarget, kCeiling);
        }
        if (rcFloor >= 0) s.rcLossTarget = std::max(s.rcLossTarget, rcFloor);
    }

    // Smoothing that does not depend on the step rate: with dt = 0.01 s, a = 1 - exp(-0.083) ≈
    // 0.08 of the remaining gap closes each step.
    const float a = 1.0f - std::exp(-dt / kSmoothingSeconds);
    s.videoLoss += (s.videoLossTarget - s.videoLoss) * a;
    s.videoK += (s.videoKTarget - s.videoK) * a;
    s.rcLoss += (s.rcLossTarget - s.rcLoss) * a;

    // Video budget, from the drone's antenna towards the goggles.
    const VideoTransmitterSpec& vtx = preset_.videoTransmitter;
    const Vec3 towardsGoggles = rotateInverse(orientation_, goggles - position_);
    const float elevation = v > 0.01f ? std::asin(std::clamp(dot(upDirection(), d) / v, -1.0f, 1.0f)) : 0.0f;
    float height = snapshot_.groundDistance;
    float k = s.videoK;
    // A negative ground distance counts as 10 m; below 10 cm the height is held at 0.1 m and the
    // factor cut to 30%; otherwise the factor scales by height / 3 within 0.3 to 1, so 1.5 m
    // halves it.
    if (height < 0) {
        height = 10;
    } else if (height < 0.1f) {
        height = 0.1f;
        k = 0.3f * s.videoK;
    } else {
        k = s.videoK * std::clamp(height / 3.0f, 0.3f, 1.0f);
    }
    // Received power in dBm: transmit power (floored at 0.01 mW, -20 dBm) plus both antenna gains,
    // minus free-space and two-ray losses, the smoothed obstruction loss, a fixed 7 dB and up to
    // 20 dB for a fully damaged frame.
    const float power =
        10 * std::log10(std::max(0.01f, vtx.powerMw)) + vtxAntennaGainDb(towardsGoggles, preset_.vtxAntennaShadowDb) +
        goggleAntennaGainDb(elevation) - freeSpacePathLossDb(v, kVideoWavelengthM) -
        twoRayExcessLossDb(v, height, kGogglesHeight, kVideoWavelengthM) - s.videoLoss - 7 - 20 * frameDamage_;

    const VideoPicture picture = videoPicture(vtx.digital ? power - vtx.sensitivityDbm + 10 : power + 104);
    FlightSnapshot& out = snapshot_;
    out.videoQuality = picture.quality;
    out.videoNoise = picture.noise;
    out.videoBreakup = picture.breakup;
    const float speed = length(velocity_);
    out.videoReceivedPowerDbm = power;
    out.videoMultipathK = k;
    out.videoDopplerHz = speed / kVideoWavelengthM;

    // RC budget for the next step, from the receiver towards the radio.
    const int band = rcLinkPreset(rcLink_.config.mode).band;
    const float lambda = rcWavelength(band);
    const Vec3 towardsRadio = rotateInverse(orientation_, pilotPosition_ + Vec3{0, kRadioHeight, 0} - position_);
    const float w = length(towardsRadio);
    // Reuses this step's ground height and multipath factor; prepareRcLink reads these three
    // values into rcInput_.
    rcBudgetDb_ = rcAntennaGainDb(band, towardsRadio) + 2 - freeSpacePathLossDb(w, lambda) -
                  twoRayExcessLossDb(w, height, kRadioHeight, lambda) - s.rcLoss - 8;
    rcMultipathK_ = k;
    rcDopplerHz_ = speed / lambda;
}

}  // namespace avq
