/*
 * Fills the game-facing avq_frame from the server's FlightSnapshots. blendSnapshots gives the pose
 * between the previous and latest snapshot. The fill functions pass that pose, and the latest
 * snapshot's motors, battery, contacts, channels, wind and cargo, through CoordTransform into the
 * game's axes and units, each writing its own fields. Flags, arming text and warhead marks on the
 * OSD grid are packed from snapshot bytes. videoLinkInputs reads the record's motors and cell
 * voltage, so fillMotorsAndBattery must run before it.
 */
#include "library/frame/frame_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/collision_math.h"
#include "core/drone_preset.h"

namespace avq {

using namespace cm;

namespace {

constexpr char kBoomText[] = "!...BOOM...!";
constexpr int kBoomColumn = 9;
constexpr int kLiveMarkColumn = 14;
constexpr uint8_t kLiveMarkGlyph = 9;
// Below −150 dBm the link counts as lost, but only for a snapshot that is present.
constexpr float kNoSignalDbm = -150;
constexpr float kMotorPoles = 14;

void store(Vec3 v, float out[3]) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

Vec3 lerp(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }

float dot4(Quat a, Quat b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

Quat weighted(Quat a, float wa, Quat b, float wb) {
    return {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb};
}

}  // namespace

Quat blendOrientation(Quat q0, Quat q1, float t) {
    float d = dot4(q1, q0);
    // q and −q are the same rotation, so flipping q1 when the dot product is negative keeps the
    // blend on the shorter arc.
    if (d < 0) {
        q1 = {-q1.x, -q1.y, -q1.z, -q1.w};
        d = -d;
    }
    // Nearly equal quaternions make sin(a) close to zero, so a normalised linear blend stands in
    // for the slerp weights.
    if (d > 0.9995f) return normalizedOrIdentity(weighted(q0, 1 - t, q1, t));
    const float a = std::acos(d);
    const float s = std::sin(a);
    // At t = 0.5 both weights are 1/(2 cos(a/2)), which keeps the result at unit length.
    return weighted(q0, std::sin((1 - t) * a) / s, q1, std::sin(t * a) / s);
}

BlendedState blendSnapshots(const FlightSnapshot& previous, const FlightSnapshot& latest, float t) {
    BlendedState state;
    state.angularRate = latest.angularRate;
    if (!previous.present) {
        state.position = latest.position;
        state.velocity = latest.velocity;
        state.orientation = latest.orientation;
        return state;
    }
    state.position = lerp(previous.position, latest.position, t);
    state.velocity = lerp(previous.velocity, latest.velocity, t);
    state.orientation = blendOrientation(previous.orientation, latest.orientation, t);
    return state;
}

uint32_t snapshotFlags(const FlightSnapshot& s) {
    const struct {
        uint8_t byte;
        uint32_t flag;
    } bits[] = {{s.armed, AVQ_FRAME_ARMED},
                {s.failsafe, AVQ_FRAME_FAILSAFE},
                {s.broken, AVQ_FRAME_CRASHED},
                {s.beeper, AVQ_FRAME_BEEPER},
                {s.groundContact, AVQ_FRAME_GROUND_CONTACT},
                {s.flightModeBit0, AVQ_FRAME_MODE_BIT0},
                {s.flightModeBit1, AVQ_FRAME_MODE_BIT1},
                {s.crashFlip, AVQ_FRAME_CRASH_FLIP},
                {s.osdDisabled, AVQ_FRAME_OSD_OFF}};
    uint32_t flags = 0;
    // Each nonzero byte sets its flag; bits not in the table stay clear.
    for (const auto& b : bits) {
        if (b.byte) flags |= b.flag;
    }
    return flags;
}

void formatArmingText(const FlightSnapshot& latest, const std::vector<std::string>& names,
                      char (&out)[sizeof(avq_frame::arming_text)]) {
    std::string text;
    // Blocker bits are read even when no snapshot is present. With the bomb holding, bits 0 and 2
    // set and two names, the text is "BOMB", the name at index 0, then "UNKNOWN". snprintf cuts at
    // the buffer size and always ends with a NUL.
    if (latest.present && latest.bombBlocksArming) text = "BOMB";
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if (!(latest.armingBlockers & (1u << bit))) continue;
        if (!text.empty()) text += ' ';
        text += bit < names.size() ? names[bit] : std::string("UNKNOWN");
    }
    std::snprintf(out, sizeof out, "%s", text.c_str());
}

void fillPose(const CoordTransform& t, const BlendedState& state, const FlightSnapshot& latest, avq_frame& frame) {
    store(t.positionToGame(state.position), frame.position);
    const Quat q = t.rotationToGame(state.orientation);
    frame.rotation[0] = q.x;
    frame.rotation[1] = q.y;
    frame.rotation[2] = q.z;
    frame.rotation[3] = q.w;
    store(t.positionToGame(state.velocity), frame.velocity);
    // A mirrored game turns the other way about each of its axes.
    const Vec3 spin = t.directionToGame(state.angularRate) * (t.mirrored ? -1.0f : 1.0f);
    store(spin, frame.angular_velocity);
    // Speed comes from the simulation-frame velocity in m/s, so 10 m/s reads 36 km/h. A negative
    // ground distance is passed on as −1; otherwise it is scaled to game units.
    frame.speed_kmh = length(state.velocity) * 3.6f;
    frame.ground_distance = latest.groundDistance >= 0 ? latest.groundDistance * t.unitsPerMeter : -1.0f;
}

void fillMotorsAndBattery(const CoordTransform& t, const FlightSnapshot& latest, const DronePreset& preset,
                          avq_frame& frame) {
    for (int i = 0; i < 4; ++i) {
        const MotorSnapshot& in = latest.motors[i];
        avq_motor& out = frame.motors[i];
        out.rpm = in.rpm;
        out.thrust_n = in.thrustN;
        out.current_a = in.currentA;
        out.temperature_c = in.temperature;
        out.command = in.command;
        out.prop_damage = in.propDamage;
        out.flags = in.flags;
        store(t.positionToGame(preset.flightModel.motorPos[i]), out.position);
        // Motors 0 and 3 get +1 and motors 1 and 2 get −1.
        out.spin = i == 0 || i == 3 ? 1.0f : -1.0f;
    }
    const uint32_t cells = preset.flightModel.batCellCount;
    frame.battery_voltage = latest.batteryVoltage;
    // A preset with zero cells divides by 1, so cell voltage then equals the pack voltage.
    frame.cell_voltage = latest.batteryVoltage / static_cast<float>(cells ? cells : 1);
    frame.battery_current_a = latest.batteryCurrent;
    frame.battery_used_mah = latest.chargeDrawnMah;
    frame.battery_capacity_mah = preset.flightModel.batCapacity;
    frame.battery_cells = cells;
    frame.video_noise = latest.videoNoise;
    frame.video_breakup = latest.videoBreakup;
    frame.video_quality = latest.videoQuality;
    frame.digital_video = preset.videoTransmitter.digital ? 1 : 0;
}

void fillContacts(const CoordTransform& t, const std::vector<ContactEvent>& events, avq_frame& frame) {
    constexpr size_t kMax = sizeof frame.contacts / sizeof frame.contacts[0];
    // Events past the array's length are dropped.
    const size_t n = std::min(events.size(), kMax);
    for (size_t i = 0; i < n; ++i) {
        const ContactEvent& in = events[i];
        avq_contact& out = frame.contacts[i];
        store(t.positionToGame(in.point), out.point);
        store(t.directionToGame(in.normal), out.normal);
        out.impact_speed = in.impactSpeed * t.unitsPerMeter;
        out.magnitude = in.magnitude;
        out.material_id = in.material;
        out.object_id = in.objectId;
        out.part = in.part;
    }
    frame.contact_count = static_cast<uint32_t>(n);
}

void markWarheadOnOsd(int32_t warheadState, int rows, uint8_t (&grid)[kOsdRows * kOsdColumns]) {
    // Rows are clamped so the index stays inside the grid. With 16 rows the live mark lands in row
    // 7 at column 14, and the boom text in row 8 from column 9, written without its terminating
    // NUL.
    rows = std::clamp(rows, 1, kOsdRows);
    switch (warheadState) {
    case kWarheadLive:
        grid[(rows - 1) / 2 * kOsdColumns + kLiveMarkColumn] = kLiveMarkGlyph;
        break;
    case kWarheadIgnited:
        std::memset(grid, ' ', sizeof grid);
        std::memcpy(&grid[rows / 2 * kOsdColumns + kBoomColumn], kBoomText, sizeof kBoomText - 1);
        break;
    case kWarheadFinished:
        std::memset(grid, ' ', sizeof grid);
        break;
    default:
        break;
    }
}

void fillTail(const CoordTransform& t, const FlightSnapshot& previous, const FlightSnapshot& latest, float blend,
              avq_frame& frame) {
    static_assert(sizeof frame.channels == sizeof latest.channels);
    std::memcpy(frame.channels, latest.channels, sizeof frame.channels);
    store(t.positionToGame(latest.wind), frame.wind);
    frame.teleport_count = latest.teleportCount;
    frame.last_portal_crossing = latest.lastPortalCrossing;
    // Without cargo, the cargo fields keep what the caller put there. Otherwise the flags are 1
    // attached, 2 hanging and 4 line taut.
    if (!latest.cargoAttached) return;
    frame.cargo_flags = 1u | (latest.cargoHangs ? 2u : 0u) | (latest.cargoLineTaut ? 4u : 0u);
    Vec3 position = latest.cargoPosition, velocity = latest.cargoVelocity;
    // Blended only when the previous snapshot had the same attachment and hang state; otherwise
    // the latest position is shown alone instead of sliding.
    if (previous.present && previous.cargoAttached && previous.cargoHangs == latest.cargoHangs) {
        position = lerp(previous.cargoPosition, latest.cargoPosition, blend);
        velocity = lerp(previous.cargoVelocity, latest.cargoVelocity, blend);
    }
    store(t.positionToGame(position), frame.cargo_position);
    store(t.positionToGame(velocity), frame.cargo_velocity);
}

VideoLinkInput videoLinkInputs(const FlightSnapshot& latest, const avq_frame& frame,
                               const std::vector<ContactEvent>& events, const VideoInputSettings& settings) {
    VideoLinkInput in;
    in.signalDbm = latest.videoReceivedPowerDbm;
    in.kFactor = latest.videoMultipathK;
    in.dopplerHz = latest.videoDopplerHz;
    in.noSignal = latest.present && latest.videoReceivedPowerDbm < kNoSignalDbm ? 1 : 0;
    in.videoNoise = settings.gameDrawsEffects && settings.videoNoise ? 1 : 0;
    in.cameraResolution = settings.gameDrawsEffects && settings.videoResolution ? 1 : 0;
    in.passThrough = static_cast<uint32_t>(settings.osdStyle);
    in.cellVoltage = frame.cell_voltage > 0 ? frame.cell_voltage : 4.0f;
    float command = 0;
    // Motors at 12000 rpm turn 200 rev/s, and times 7 pole pairs that gives 1400 Hz. The
    // interference level is the mean of the four commands.
    for (int i = 0; i < 4; ++i) {
        command += frame.motors[i].command * 0.25f;
        // The electrical rate of a 14-pole motor.
        in.interferenceHz[i] = frame.motors[i].rpm / 60 * (kMotorPoles / 2);
    }
    in.interferenceLevel = command;
    float shake = 0;
    // Intensity is the hardest contact this tick: 2 m/s or less gives 0, 6 m/s gives 0.5, and 10
    // m/s or more gives 1.
    for (const ContactEvent& e : events) shake = std::max(shake, std::clamp((e.impactSpeed - 2) * 0.125f, 0.0f, 1.0f));
    in.impactIntensity = shake;
    return in;
}

}  // namespace avq
