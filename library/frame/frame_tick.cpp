/*
 * Runs one frame tick behind avq_drone_tick. It checks the caller's record, batches its server
 * traffic and reads the paused state and the two latest snapshots. It then advances the display
 * clock, blends the pose, sends the world probes, builds the record and pushes the sound scene.
 * Last, it copies the record out, cut to the caller's struct_size. A process-wide FrameTickState,
 * reached through frameTickState, carries what outlives a tick: cameras, probes, contacts, the OSD
 * cache and revision, channel activity, the video link and the listener yaw. Queries are sent
 * ahead of the reads that take their answers, and contact events are asked for just before the
 * record is built. A static Registration hands the audio-silence, geometry and drone-reset hooks
 * to the library core.
 */
#include "library/frame/frame_tick.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/clock.h"
#include "core/drone_preset.h"
#include "include/aviqor.h"
#include "library/display_clock.h"
#include "library/export_guard.h"
#include "library/frame/audio_engine.h"
#include "library/frame/frame_record.h"
#include "library/frame/nearby_geometry.h"
#include "library/frame/osd_layout.h"
#include "library/preset_store.h"
#include "library/presentation_hooks.h"

namespace avq {

namespace {

constexpr float kMaxTickSeconds = 0.25f;
constexpr float kChannelMovement = 0.05f;

// One tick's view of the server.
struct TickSnapshots {
    FlightSnapshot previous, latest;
    double previousTime = 0, latestTime = 0;
    float blend = 1;               // 0 shows previous, 1 latest
    bool pausedOrStalled = false;  // asked once per tick
};

// NaN, infinity and negative values become 0; 1.0 s becomes 0.25 s.
float sanitizedDt(float dt) {
    if (!std::isfinite(dt) || dt < 0) return 0;
    return std::min(dt, kMaxTickSeconds);
}

// The simulation time of the frame being drawn.
void advanceDisplayClock(GlobalContext& context, float dt, bool threaded, PausedState paused) {
    // Threaded servers sync the simulation clock. Otherwise the published time is the manual game
    // seconds plus offset when synced, or else the server's simTime.
    if (threaded) {
        syncSimulationClock(context, dt, true, paused);
        return;
    }
    const ManualClock& manual = context.manualClock;
    context.displayClock.publishedTime = manual.synced ? manual.gameSeconds + manual.offset : context.server->simTime();
}

// What the tick asks before it blends: the paused state, the simulation time
// when the display clock needs it, and the snapshot pair, which waits for the
// clock's answer only when queued moves must go out between them.
void sendClockQueriesAhead(const GlobalContext& context, Server& server, bool threaded) {
    const bool clockAsks = threaded || !context.manualClock.synced;
    // A synced manual clock on an unthreaded server needs no SimTime, so only the paused state and
    // snapshots go ahead. With queued moves on a threaded server, the snapshot pair is not sent
    // ahead in this batch.
    if (!clockAsks) {
        server.sendAhead({Query::PausedState, Query::LatestSnapshots});
    } else if (threaded && !context.queuedMoves.empty()) {
        server.sendAhead({Query::PausedState, Query::SimTime});
    } else {
        server.sendAhead({Query::PausedState, Query::SimTime, Query::LatestSnapshots});
    }
}

// A new generation (spawn, placement, portal crossing) is never blended
// across, and the chase camera, the pilot's view and the wind probe start
// over.
void noteGeneration(FrameTickState& state, TickSnapshots& s) {
    const uint32_t latest = static_cast<uint32_t>(s.latest.poseRevision);
    if (latest != state.lastSnapshotGeneration) {
        state.lastSnapshotGeneration = latest;
        state.chase = ChaseCamera{};
        state.pilot = PilotBasis{};
        state.windProbe.valid = 0;
    }
    // A previous snapshot from another generation is replaced by the latest, so the blend has
    // nothing to move across.
    if (static_cast<uint32_t>(s.previous.poseRevision) != latest) s.previous = s.latest;
}

// The display instant lies one step behind the shared clock.
float blendFactor(Server& server, bool threaded, const TickSnapshots& s) {
    if (!threaded || !(s.latestTime > s.previousTime) || s.previous.poseRevision != s.latest.poseRevision ||
        !s.previous.present)
        return 1;
    // The shown instant is now minus one step interval, placed between the snapshot times. With
    // previous 10.00 s, latest 10.01 s, a step of 0.01 s and now at 10.015 s, the factor is 0.5;
    // anything past 10.02 s clamps to 1.
    const double t = (nowSeconds() - server.stepInterval() - s.previousTime) / (s.latestTime - s.previousTime);
    return static_cast<float>(std::clamp(t, 0.0, 1.0));
}

bool channelsMoved(const ChannelActivity& activity, const float (&channels)[kChannelCount]) {
    for (int i = 0; i < kChannelCount; ++i) {
        // Any single channel that moved more than 0.05 from the stored values counts.
        if (std::fabs(channels[i] - activity.values[i]) > kChannelMovement) return true;
    }
    return false;
}

uint32_t frameFlags(GlobalContext& context, FrameTickState& state, const FlightSnapshot& latest, bool pausedOrStalled) {
    uint32_t flags = snapshotFlags(latest);
    if (pausedOrStalled) flags |= AVQ_FRAME_PAUSED;
    const double now = nowSeconds();
    if (latest.present && channelsMoved(state.activity, latest.channels)) {
        // Values are stored only on movement, so slow drift adds up against the last stored point
        // until it passes 0.05. The frame is active while armed, or within kRadioActiveSeconds of
        // the last movement.
        std::copy(std::begin(latest.channels), std::end(latest.channels), state.activity.values);
        state.activity.movedAt = now;
    }
    if ((latest.present && latest.armed) || now - state.activity.movedAt < kRadioActiveSeconds)
        flags |= AVQ_FRAME_ACTIVE;
    if (latest.present && latest.warheadState == kWarheadFinished) flags |= AVQ_FRAME_WARHEAD_FINISHED;
    if (hearFromPilot(context.settings.hearFrom, static_cast<int>(context.viewMode)))
        flags |= AVQ_FRAME_HEARD_FROM_PILOT;
    return flags;
}

void fillViews(GlobalContext& context, FrameTickState& state, const BlendedState& pose, const FlightSnapshot& latest,
               float dt, avq_frame& frame) {
    const Settings& settings = context.settings;
    const CoordTransform& t = context.transform;
    OnboardCameraInput camera;
    camera.uptiltSetting = settings.cameraUptilt;
    camera.fovSetting = settings.cameraFov;
    camera.fisheye = settings.cameraFisheye;
    camera.gameDrawsNoLens = (context.config.flags & AVQ_CONFIG_NO_LENS) != 0;
    onboardView(t, currentPreset(context).camera, camera, context.portals, pose.position, pose.orientation,
                frame.onboard_camera);
    ChaseSettings chase;
    chase.distance = settings.chaseDistance;
    chase.height = settings.chaseHeight;
    chase.follow = settings.chaseFollow;
    chase.smoothing = settings.chaseSmoothing;
    // The chase camera carries its state and smooths by dt; noteGeneration resets it on a new
    // generation.
    chaseView(t, chase, context.gravity, context.world, latest.time, dt, pose.position, pose.orientation, state.chase,
              frame.chase_camera);
    pilotView(t, context.pilotPosition, context.gravity, pose.position, state.pilot, frame.pilot_camera);
}

// The header's readers take these three out of the block as it is laid out here.
static_assert(sizeof(VideoFrameEffects) == sizeof(avq_frame::video_link));
static_assert(offsetof(VideoFrameEffects, videoSystem) == AVQ_VIDEO_LINK_VIDEO_SYSTEM);
static_assert(offsetof(VideoFrameEffects, passThrough) == AVQ_VIDEO_LINK_OSD_STYLE);
static_assert(offsetof(VideoFrameEffects, osdRows) == AVQ_VIDEO_LINK_OSD_ROWS);

void fillVideo(GlobalContext& context, FrameTickState& state, const FlightSnapshot& latest, float dt,
               avq_frame& frame) {
    VideoInputSettings settings;
    settings.gameDrawsEffects = (context.config.flags & AVQ_CONFIG_VIDEO_EFFECTS) != 0;
    settings.videoNoise = context.settings.videoNoise;
    settings.videoResolution = context.settings.videoResolution;
    settings.osdStyle = context.settings.osdStyle;
    const VideoLinkInput inputs = videoLinkInputs(latest, frame, state.contacts, settings);
    VideoLinkConfig config;
    makeVideoLinkConfig(config, currentPreset(context));
    VideoFrameEffects effects;
    // The link state in state.videoLink carries from tick to tick. The effects are copied byte for
    // byte into the record's video_link block.
    updateVideoLink(state.videoLink, dt, config, inputs, effects);
    std::memcpy(frame.video_link, &effects, sizeof effects);
}

void fillOsd(GlobalContext& context, FrameTickState& state, const FlightSnapshot& latest, avq_frame& frame) {
    uint8_t grid[kOsdRows * kOsdColumns];
    static_assert(sizeof grid == sizeof frame.osd && sizeof grid == sizeof latest.osdCanvas);
    std::memcpy(grid, latest.osdCanvas, sizeof grid);
    if (latest.present && context.settings.kamikazeOsd)
        markWarheadOnOsd(latest.warheadState, osdRowCount(currentPreset(context)), grid);
    // The revision rises only when the grid's content changes, so an unchanged revision means an
    // unchanged grid.
    if (std::memcmp(grid, state.osdCache, sizeof grid) != 0) {
        std::memcpy(state.osdCache, grid, sizeof grid);
        ++state.osdRevision;
    }
    std::memcpy(frame.osd, grid, sizeof grid);
    frame.osd_revision = state.osdRevision;
}

void updateSound(GlobalContext& context, FrameTickState& state, const avq_frame& frame, const BlendedState& pose,
                 const FlightSnapshot& latest, float dt) {
    AudioSceneInput in;
    // Motor values come from the finished record, and the beeper, pause and pilot bits from
    // frame.flags, so this must run after buildRecord. Position and velocity stay in the
    // simulation frame.
    for (int i = 0; i < 4; ++i) {
        in.motors[i].rpm = frame.motors[i].rpm;
        in.motors[i].thrust = frame.motors[i].thrust_n;
        in.motors[i].current = frame.motors[i].current_a;
        in.motors[i].propDamage = frame.motors[i].prop_damage;
    }
    in.beeperOn = (frame.flags & AVQ_FRAME_BEEPER) != 0;
    in.pausedOrStalled = (frame.flags & AVQ_FRAME_PAUSED) != 0;
    in.beeperSwitch = latest.beeperSwitch;
    in.position = pose.position;
    in.velocity = pose.velocity;
    in.wind = latest.wind;
    in.dt = dt;
    in.preset = presetSound(currentPreset(context));
    in.hearFromPilot = (frame.flags & AVQ_FRAME_HEARD_FROM_PILOT) != 0;
    in.listenerPosition = listenerPosition(context);
    in.surroundings = state.audio.values;
    AudioEngine& engine = audioEngine();
    // The listener yaw persists across ticks. Volumes are pushed every tick as well as by the
    // setters.
    engine.setScene(buildAudioScene(in, state.listenerYaw));
    const Settings& s = context.settings;
    engine.setVolumes(s.audioVolume, s.beepVolume, s.windNoiseVolume);
}

// Everything the record holds, built from this tick's snapshots.
void buildRecord(GlobalContext& context, FrameTickState& state, const TickSnapshots& s, const BlendedState& pose,
                 float dt, avq_frame& frame) {
    const CoordTransform& t = context.transform;
    const FlightSnapshot& latest = s.latest;
    frame.struct_size = kFrameSize;
    frame.time = latest.time;
    frame.flags = frameFlags(context, state, latest, s.pausedOrStalled);
    frame.arming_blockers = latest.armingBlockers;
    formatArmingText(latest, context.armingBlockerNames, frame.arming_text);
    fillPose(t, pose, latest, frame);
    fillViews(context, state, pose, latest, dt, frame);
    fillMotorsAndBattery(t, latest, currentPreset(context), frame);
    // Contacts are cleared and refilled from the server each tick. fillVideo reads them for impact
    // shake, and also reads the motors and cell voltage that fillMotorsAndBattery wrote, so these
    // calls must keep this order.
    state.contacts.clear();
    context.server->takeContactEvents(state.contacts);
    fillContacts(t, state.contacts, frame);
    fillVideo(context, state, latest, dt, frame);
    fillOsd(context, state, latest, frame);
    fillTail(t, s.previous, latest, s.blend, frame);
}

int tick(GlobalContext& context, float dt, avq_frame* out) {
    // A null record, or one smaller than AVQ_FRAME_MIN_SIZE, is refused before the server is
    // touched.
    if (!out || out->struct_size < AVQ_FRAME_MIN_SIZE)
        return reportError(AVQ_ERROR_ABI_MISMATCH, "set frame->struct_size = sizeof(avq_frame)");
    dt = sanitizedDt(dt);
    FrameTickState& state = frameTickState();
    Server& server = *context.server;
    // The tick waits twice on the link in the usual case: for the clock's
    // queries with the snapshot pair, and for the contact events.
    ServerBatch batch(server);
    server.pump();
    server.keepAlive();
    const bool threaded = server.isThreaded();
    sendClockQueriesAhead(context, server, threaded);
    TickSnapshots s;
    // The paused state is read before the display clock advances, which takes it as input.
    const PausedState paused = server.pausedState();
    s.pausedOrStalled = paused.paused || paused.stalled;
    advanceDisplayClock(context, dt, threaded, paused);

    server.latestSnapshots(s.previous, s.previousTime, s.latest, s.latestTime);
    noteGeneration(state, s);
    s.blend = blendFactor(server, threaded, s);
    const BlendedState pose = blendSnapshots(s.previous, s.latest, s.blend);

    // Only a simulation that moved since the drone was placed has news to probe.
    if (!(s.latestTime == context.lastPose.time)) {
        sendNearbyGeometry(context, s.latest);
        updateRcLinkLineOfSight(context, state.lineOfSight, s.latest);
    }
    server.setGravity(context.gravity);
    refreshWind(context, state.windProbe, s.latest, dt);
    probeAudioSurroundings(context, state.audio, s.latest, pose.position, dt);

    // Taken in the middle of the record, after work that sends nothing.
    server.sendAhead({Query::ContactEvents});
    avq_frame frame;
    // Zeroed so that fields no fill writes, such as unused contact slots or cargo fields without
    // cargo, read as zero.
    std::memset(&frame, 0, sizeof frame);
    buildRecord(context, state, s, pose, dt, frame);
    updateSound(context, state, frame, pose, s.latest, dt);

    // The full record is kept in the context whatever the caller's size.
    context.lastFrame = frame;
    context.hasFrame = true;
    // Copies the smaller of the two sizes and writes it back. A 4000-byte caller gets the first
    // 4000 bytes; a larger one gets 4632 and learns that size.
    const uint32_t n = std::min(out->struct_size, kFrameSize);
    std::memcpy(out, &frame, n);
    out->struct_size = n;
    return AVQ_OK;
}

}  // namespace

FrameTickState& frameTickState() {
    // Never destroyed, like the context whose mutex guards it.
    static FrameTickState* state = new FrameTickState;
    return *state;
}

// Clears the camera, pilot basis, wind-probe validity and audio probe. Contacts, the OSD cache,
// channel activity, listener yaw and video link state are kept.
void forgetDroneState(FrameTickState& state) {
    state.chase = ChaseCamera{};
    state.pilot = PilotBasis{};
    state.windProbe.valid = 0;
    state.audio = AudioProbe{};
}

namespace {

// What the library core calls of the frame presentation. Registered here, so
// that whatever links the tick links these too.
void silenceEngine() { audioEngine().silence(); }

void forgetTickState(GlobalContext&) { forgetDroneState(frameTickState()); }

// Constructing gRegistration during static initialisation hands the hooks to registerPresentation.
struct Registration {
    Registration() {
        PresentationHooks hooks;
        hooks.silenceAudio = silenceEngine;
        hooks.sendNearbyGeometry = probeNearbyGeometry;
        hooks.resetDroneState = forgetTickState;
        registerPresentation(hooks);
    }
};

const Registration gRegistration;

}  // namespace

}  // namespace avq

extern "C" {

AVQ_API int avq_drone_tick(avq_drone* drone, float dt, avq_frame* frame) {
    return avq::droneExport(drone, [&](avq::GlobalContext& c) -> int { return avq::tick(c, dt, frame); });
}

}  // extern "C"
