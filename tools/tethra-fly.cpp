// Flies the firmware headless on the simulator target over flat ground and
// prints one JSON line per 10 ms of simulated time, then a summary line.
// Everything goes through the facade; the position integration and the ground
// stop below are a test harness, not the flight model.
//
//   tethra-fly [--scenario hover|roll-step|failsafe|turtle|rescue] [--seconds N] [--eeprom DIR]
//              [--configurator PORT] [--realtime]
//
// rescue: GPS rescue is the failsafe procedure. Once armed in ANGLE the pilot
// climbs to 50 m and flies 150 m north (nose first), away from home, and then the radio is
// lost; the rescue has to bring the craft home, land it and disarm. Its lines
// add the position and the rescue phase; the summary gives the time each
// phase began, the landing distance from home and the time from the loss to
// the disarm.
//
// turtle: the craft lies upside down on the ground, arms with the crash-flip
// switch (AUX3) on and gets full forward pitch a second later, centred once
// the craft stands past vertical; the firmware's crashflip_rate, set through
// its command line, eases the motors as the craft turns faster. It counts as
// upright when its up axis is within 60 degrees of vertical; the summary
// gives the seconds from the stick to upright and the motors that spun.
//
// Each line and the hover summary also give the pack as the firmware's meters
// see it (read from the target's state record): current and mAh drawn; the
// hover summary adds the rested voltage before arming, the lowest and the last
// voltage under load and the average current while armed.
//
// --configurator serves the firmware's UARTs over WebSocket while it flies,
// UART n on PORT + n - 1; --realtime paces the flight at wall-clock speed so
// that a person (or a configurator program) can keep up with it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/collision_math.h"
#include "core/drone_preset.h"
#include "core/log.h"
#include "firmware/tethra/facade.h"

namespace {
using namespace avq;
using namespace avq::cm;

constexpr float kStepSeconds = 0.001f;
constexpr int kPrintEverySteps = 10;
constexpr float kHoverHeight = 2.0f;
constexpr float kRadToDeg = 57.29578f;

// Stick channels (AETR) and the three switches.
constexpr int kRoll = 0, kPitch = 1, kThrottle = 2, kYaw = 3, kAux1 = 4, kAux2 = 5, kAux3 = 6;

// Upright: the up axis within 60 degrees of vertical.
constexpr float kUprightCos = 0.5f;
// A motor counts as spinning above this command.
constexpr float kSpinningCommand = 0.05f;

// The rescue scenario's run: the flight out, the loss and the way home.
constexpr double kRescueSeconds = 150.0;

enum class Scenario { Hover, RollStep, Failsafe, Turtle, Rescue };

struct Options {
    Scenario scenario = Scenario::Hover;
    double seconds = -1;
    std::string eeprom;
    int configuratorPort = 0;  // 0: the UARTs stay closed
    bool realtime = false;
};

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr,
                 "tethra-fly: %s\nusage: tethra-fly [--scenario hover|roll-step|failsafe|turtle|rescue] [--seconds N] "
                 "[--eeprom DIR] [--configurator PORT] [--realtime]\n",
                 message);
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--realtime") {
            o.realtime = true;
            continue;
        }
        if (i + 1 >= argc) usage(("missing value for " + arg).c_str());
        const std::string value = argv[++i];
        if (arg == "--scenario") {
            if (value == "hover")
                o.scenario = Scenario::Hover;
            else if (value == "roll-step")
                o.scenario = Scenario::RollStep;
            else if (value == "failsafe")
                o.scenario = Scenario::Failsafe;
            else if (value == "turtle")
                o.scenario = Scenario::Turtle;
            else if (value == "rescue")
                o.scenario = Scenario::Rescue;
            else
                usage(("unknown scenario " + value).c_str());
        } else if (arg == "--seconds") {
            char* end = nullptr;
            o.seconds = std::strtod(value.c_str(), &end);
            if (!end || *end || !(o.seconds > 0) || o.seconds > 3600) usage("--seconds wants a number of seconds");
        } else if (arg == "--eeprom") {
            o.eeprom = value;
        } else if (arg == "--configurator") {
            char* end = nullptr;
            const long port = std::strtol(value.c_str(), &end, 10);
            // UART8 must fit below 65536 too.
            if (!end || *end || port < 1 || port > 65535 - 7) usage("--configurator wants a port number");
            o.configuratorPort = static_cast<int>(port);
        } else {
            usage(("unknown option " + arg).c_str());
        }
    }
    if (o.seconds < 0) {
        o.seconds = o.scenario == Scenario::Hover ? 15 : o.scenario == Scenario::Rescue ? kRescueSeconds : 12;
    }
    return o;
}

// Rates as the firmware's gyro sees them (forward is body -z, right body x,
// down body -y); angles as its attitude estimate counts them, the heading
// from the direction the craft faces at rest.
struct Attitude {
    float roll, pitch, yaw;              // degrees
    float rollRate, pitchRate, yawRate;  // deg/s, body
};

Attitude attitudeOf(const float* m, const Vec3& worldRate) {
    Attitude a;
    a.roll = std::atan2(-m[3], m[4]) * kRadToDeg;
    a.pitch = std::asin(std::clamp(-m[5], -1.0f, 1.0f)) * kRadToDeg;
    a.yaw = std::atan2(m[2], m[8]) * kRadToDeg;
    const Vec3 body = worldToBody(m, worldRate);
    a.rollRate = -body.z * kRadToDeg;
    a.pitchRate = body.x * kRadToDeg;
    a.yawRate = -body.y * kRadToDeg;
    return a;
}

const char* const kModeNames[16] = {"ANGLE",    "HORIZON", "MAG",      "ALTHOLD",    "", "POSHOLD", "HEADFREE", "CHIRP",
                                    "PASSTHRU", "",        "FAILSAFE", "GPS RESCUE", "", "",        "",         ""};

// A JSON array of the names of the set bits; a bit without a name is left out.
std::string nameList(uint32_t mask, int bits, const char* (*nameOf)(int)) {
    std::string s = "[";
    for (int bit = 0; bit < bits; ++bit) {
        if (!(mask & (1u << bit)) || !nameOf(bit)[0]) continue;
        if (s.size() > 1) s += ",";
        s += "\"";
        s += nameOf(bit);
        s += "\"";
    }
    return s + "]";
}

std::string blockerList(uint32_t mask) { return nameList(mask, firmwareArmingFlagCount(), firmwareArmingFlagName); }

std::string modeList(uint16_t modes) {
    return nameList(modes, 16, [](int bit) { return kModeNames[bit]; });
}

// Default settings for flying from the tool: ARM on AUX1 high, ANGLE on
// AUX2 high, crash flip on AUX3 high (steps 32..48 are 1700..2100 us); the
// rescue scenario makes GPS rescue the failsafe procedure.
void writeSettings(Scenario scenario) {
    setFirmwareModeRange(0, kFirmwareModeArm, 0, 32, 48);
    setFirmwareModeRange(1, kFirmwareModeAngle, 1, 32, 48);
    setFirmwareModeRange(2, kFirmwareModeFlipOverAfterCrash, 2, 32, 48);
    if (scenario == Scenario::Rescue) setFirmwareFailsafeProcedure(kFirmwareFailsafeGpsRescue);
    saveFirmwareConfig();
    rebootFirmware();
}

// The crash-flip rate the simulator's default configuration sets, through the
// firmware's command line as the server sets it.
constexpr int kCrashFlipRate = 30;

std::string firmwareAnswer(const std::string& command) {
    char* out = nullptr;
    const int result = runFirmwareCli(command.c_str(), &out);
    std::string answer = out ? out : "";
    freeFirmwareCliOutput(out);
    return result == kFirmwareCliDone ? answer : "(the command line is busy)";
}

bool setCrashFlipRate() {
    const std::string command = "set crashflip_rate = " + std::to_string(kCrashFlipRate);
    const std::string answer = firmwareAnswer(command);
    if (answer != "crashflip_rate set to " + std::to_string(kCrashFlipRate)) {
        std::fprintf(stderr, "tethra-fly: \"%s\" answered \"%s\"\n", command.c_str(), answer.c_str());
        return false;
    }
    return true;
}

// The value the firmware reports for a setting, -1 when it names none.
int firmwareSetting(const std::string& name) {
    const std::string answer = firmwareAnswer("get " + name);
    const std::string prefix = name + " = ";
    return answer.rfind(prefix, 0) == 0 ? std::atoi(answer.c_str() + prefix.size()) : -1;
}

// Throttle stick (0..1) that holds a height: the height error asks for a
// climb rate, and an integrating rate loop finds the hover throttle.
struct HeightHold {
    float maxClimb = 1.5f;  // m/s
    float integral = 0.2f;
    float command(float target, float height, float climbRate, float dt) {
        const float wanted = std::clamp(2.0f * (target - height), -maxClimb, maxClimb);
        const float error = wanted - climbRate;
        integral = std::clamp(integral + 0.4f * error * dt, 0.05f, 0.6f);
        return std::clamp(integral + 0.12f * error, 0.0f, 1.0f);
    }
};

// Ground for a craft that tips over: the frame is a flat box through the arm
// tips, reaching kFrameHalfHeight above and below the arm plane, and none of
// its eight corners may go below the ground. Contacts push and rub through
// impulses on the whole rigid body, so a craft pushed up on one side pivots on
// the opposite edge and gravity about that edge does the rest.
class GroundBox {
public:
    static constexpr float kFrameHalfHeight = 0.02f;
    static constexpr float kFriction = 0.6f;
    static constexpr int kIterations = 10;

    explicit GroundBox(const SimStateHead& head) {
        for (int i = 0; i < 4; ++i) {
            corners_[2 * i] = head.motorPos[i] + Vec3{0, kFrameHalfHeight, 0};
            corners_[2 * i + 1] = head.motorPos[i] + Vec3{0, -kFrameHalfHeight, 0};
        }
        invMass_ = 1.0f / std::max(head.mass, 0.001f);
        // The preset's yaw entry is negative by convention; a contact needs
        // the plain magnitude.
        for (int i = 0; i < 3; ++i) invInertia_[i] = std::fabs(head.invInertia[i]);
    }

    // Height of the centre at which the craft rests level on the ground.
    float restingHeight(const float* m) const {
        float lowest = 0;
        for (const Vec3& c : corners_) lowest = std::min(lowest, bodyToWorld(m, c).y);
        return -lowest;
    }

    // Moves the craft by its velocity, then keeps it on or above the ground.
    void step(SimInput& in, float dt) const {
        in.position += in.velocity * dt;
        const float lift = restingHeight(in.orientation) - in.position.y;
        if (lift < 0.0f) return;
        in.position.y += lift;

        Vec3 arms[8];
        int n = 0;
        for (const Vec3& c : corners_) {
            const Vec3 r = bodyToWorld(in.orientation, c);
            if (in.position.y + r.y <= 1e-4f) arms[n++] = r;
        }
        float normal[8] = {}, alongX[8] = {}, alongZ[8] = {};
        const Vec3 axes[3] = {Vec3{0, 1, 0}, Vec3{1, 0, 0}, Vec3{0, 0, 1}};
        for (int iter = 0; iter < kIterations; ++iter) {
            for (int c = 0; c < n; ++c) {
                const Vec3& r = arms[c];
                for (int a = 0; a < 3; ++a) {
                    const Vec3& d = axes[a];
                    const Vec3 v = in.velocity + cross(in.angularRate, r);
                    const float speed = a == 0 ? v.y : a == 1 ? v.x : v.z;
                    const Vec3 turn = inverseInertia(in.orientation, cross(r, d));
                    const Vec3 lever = cross(turn, r);
                    const float k = invMass_ + d.x * lever.x + d.y * lever.y + d.z * lever.z;
                    float& total = a == 0 ? normal[c] : a == 1 ? alongX[c] : alongZ[c];
                    const float before = total;
                    total -= speed / k;
                    if (a == 0) {
                        total = std::max(total, 0.0f);
                    } else {
                        total = std::clamp(total, -kFriction * normal[c], kFriction * normal[c]);
                    }
                    const float impulse = total - before;
                    in.velocity += d * (impulse * invMass_);
                    in.angularRate += turn * impulse;
                }
            }
        }
    }

private:
    // World inverse inertia times a world vector.
    Vec3 inverseInertia(const float* m, const Vec3& v) const {
        const Vec3 b = worldToBody(m, v);
        return bodyToWorld(m, Vec3{b.x * invInertia_[0], b.y * invInertia_[1], b.z * invInertia_[2]});
    }

    Vec3 corners_[8];
    float invMass_;
    float invInertia_[3];
};

constexpr float kRescueHeight = 50.0f;
constexpr float kRescueDistance = 150.0f;  // north of home, along the nose
constexpr int kRescuePhaseCount = 9;
const char* const kRescuePhaseNames[kRescuePhaseCount] = {"inactive",   "starting",  "climbing", "turning", "returning",
                                                          "descending", "touchdown", "settling", "aborted"};

// The pilot of the rescue scenario until the radio is lost, and what the
// rescue does after it.
struct RescueFlight {
    double lossAt = -1;
    double phaseAt[kRescuePhaseCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    std::vector<int> order;  // phases in the order they began
    int phase = 0;
    float farthest = 0;
    float highest = 0;
    float landingDistance = NAN;

    // Out to 150 m north at 50 m: a wanted ground speed from the distance
    // left, and forward stick from the speed error. The loss comes once the
    // craft hangs there.
    void steer(SimInput& in, double t) {
        if (lossAt >= 0) return;
        const float out = in.position.z;
        const float speed = in.velocity.z;
        const float wanted = in.position.y < 10.0f ? 0.0f : std::clamp(0.4f * (kRescueDistance - out), -8.0f, 8.0f);
        in.rcChannels[kPitch] = std::clamp(0.1f * (wanted - speed), -0.5f, 0.5f);
        if (std::fabs(out - kRescueDistance) < 2.0f && std::fabs(speed) < 0.5f &&
            std::fabs(in.position.y - kRescueHeight) < 1.0f) {
            lossAt = t;
            in.rcChannels[kPitch] = 0.0f;
            setSimRcSignalLost(true);
        }
    }

    void record(const SimInput& in, double t) {
        highest = std::max(highest, in.position.y);
        farthest = std::max(farthest, std::hypot(in.position.x, in.position.z));
        const int now = getFirmwareRescuePhase();
        if (now == phase) return;
        phase = now;
        if (now >= 0 && now < kRescuePhaseCount && phaseAt[now] < 0) {
            phaseAt[now] = t;
            order.push_back(now);
        }
    }
};

struct Sample {
    double t;
    Attitude att;
    float height;
    float spread;
};

// What the flight loop notes down for the summary.
struct FlightNotes {
    double armedAt = -1, eventAt = -1, releaseAt = -1, disarmedAt = -1;
    std::vector<Sample> samples;
    // Roll step.
    double peakRate = 0, peakAt = -1;
    std::vector<std::pair<double, float>> rollRates;
    float rateAfterRelease = NAN;
    float rateAtRelease = NAN;
    // Turtle.
    double uprightAt = -1;
    float flipPeak[4] = {};
    // Battery, as the firmware measures it.
    float restedVoltage = NAN, minVoltage = NAN;
    double armedCurrentSum = 0;
    long armedSteps = 0;
    RescueFlight rescueFlight;
};

// The EEPROM's folder: the one asked for, or a temporary one of our own.
bool prepareFolder(const Options& options, std::filesystem::path& folder, bool& own) {
    folder = options.eeprom;
    if (folder.empty()) {
        char pattern[] = "/tmp/tethra-fly-XXXXXX";
        if (!mkdtemp(pattern)) {
            std::perror("tethra-fly: temporary folder");
            return false;
        }
        folder = pattern;
        own = true;
        return true;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "tethra-fly: cannot create %s: %s\n", folder.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

// One line per printed step: the attitude, height, motors and pack.
void printStepLine(double t, const Attitude& att, const SimInput& in, const SimOutput& out, const SimState& pack,
                   const RescueFlight* rescue) {
    const float* motors = out.motorCommand;
    std::printf(
        "{\"t\":%.3f,\"armed\":%s,\"blockers\":%s,\"modes\":%s,\"roll\":%.2f,\"pitch\":%.2f,"
        "\"yaw\":%.2f,\"rates\":[%.1f,%.1f,%.1f],\"altitude\":%.3f,\"vspeed\":%.3f,"
        "\"motors\":[%.3f,%.3f,%.3f,%.3f],\"battery\":%.2f,\"current\":%.2f,\"mah\":%.1f",
        t, isFirmwareArmed() ? "true" : "false", blockerList(readFirmwareArmingBlockers()).c_str(),
        modeList(getFirmwareFlightModeFlags()).c_str(), att.roll, att.pitch, att.yaw, att.rollRate, att.pitchRate,
        att.yawRate, in.position.y, in.velocity.y, motors[0], motors[1], motors[2], motors[3], out.batteryVoltage,
        pack.currentA, pack.consumedMah);
    if (rescue) {
        std::printf(",\"north\":%.2f,\"east\":%.2f,\"rescue\":\"%s\"", in.position.z, in.position.x,
                    kRescuePhaseNames[std::clamp(rescue->phase, 0, kRescuePhaseCount - 1)]);
    }
    std::printf("}\n");
}

// The last line: what the scenario's checks read.
void printSummary(const Options& options, const FlightNotes& notes, const SimInput& in, const SimState& pack,
                  double end) {
    std::printf("{\"summary\":{\"scenario\":\"%s\",\"seconds\":%.3f,\"armed_at\":%.3f",
                options.scenario == Scenario::Hover      ? "hover"
                : options.scenario == Scenario::RollStep ? "roll-step"
                : options.scenario == Scenario::Turtle   ? "turtle"
                : options.scenario == Scenario::Rescue   ? "rescue"
                                                         : "failsafe",
                end, notes.armedAt);
    if (options.scenario == Scenario::Hover) {
        float maxRoll = 0, maxPitch = 0;
        double squares = 0, spreadSum = 0;
        int n = 0;
        for (const Sample& s : notes.samples) {
            if (s.t <= end - 5.0) continue;
            maxRoll = std::max(maxRoll, std::fabs(s.att.roll));
            maxPitch = std::max(maxPitch, std::fabs(s.att.pitch));
            squares += (s.height - kHoverHeight) * (s.height - kHoverHeight);
            spreadSum += s.spread;
            ++n;
        }
        const bool flew = notes.armedAt >= 0 && notes.armedAt < end - 5.0;
        std::printf(
            ",\"max_roll\":%.3f,\"max_pitch\":%.3f,\"altitude_rms_error\":%.4f,\"motor_spread\":%.4f,"
            "\"armed\":%s",
            maxRoll, maxPitch, n ? std::sqrt(squares / n) : 0.0, n ? spreadSum / n : 0.0,
            flew && isFirmwareArmed() ? "true" : "false");
        std::printf(
            ",\"battery_voltage_start\":%.2f,\"battery_voltage_min\":%.2f,\"battery_voltage_end\":%.2f,"
            "\"current_avg\":%.2f,\"mah_drawn\":%.1f",
            std::isnan(notes.restedVoltage) ? 0.0f : notes.restedVoltage,
            std::isnan(notes.minVoltage) ? 0.0f : notes.minVoltage, pack.loadedVoltage,
            notes.armedSteps ? notes.armedCurrentSum / notes.armedSteps : 0.0, pack.consumedMah);
    } else if (options.scenario == Scenario::RollStep) {
        double riseTime = -1;
        for (const auto& [t, rate] : notes.rollRates) {
            if (std::fabs(rate) >= 0.9 * std::fabs(notes.peakRate)) {
                riseTime = t - notes.eventAt;
                break;
            }
        }
        std::printf(
            ",\"peak_roll_rate\":%.1f,\"peak_at\":%.3f,\"time_to_90_percent\":%.3f,"
            "\"rate_at_release\":%.1f,\"rate_150ms_after_release\":%.1f",
            notes.peakRate, notes.peakAt >= 0 ? notes.peakAt - notes.eventAt : -1.0, riseTime,
            std::isnan(notes.rateAtRelease) ? 0.0f : notes.rateAtRelease,
            std::isnan(notes.rateAfterRelease) ? 0.0f : notes.rateAfterRelease);
    } else if (options.scenario == Scenario::Turtle) {
        std::string spinning = "[";
        for (int i = 0; i < 4; ++i) {
            if (notes.flipPeak[i] <= kSpinningCommand) continue;
            if (spinning.size() > 1) spinning += ",";
            spinning += std::to_string(i);
        }
        spinning += "]";
        std::printf(
            ",\"flip_at\":%.3f,\"seconds_to_upright\":%.3f,\"spinning_motors\":%s,"
            "\"flip_motor_peaks\":[%.3f,%.3f,%.3f,%.3f],\"tilt_end\":%.1f,\"upright_end\":%s,"
            "\"crashflip_rate\":%d",
            notes.eventAt, notes.uprightAt >= 0 ? notes.uprightAt - notes.eventAt : -1.0, spinning.c_str(),
            notes.flipPeak[0], notes.flipPeak[1], notes.flipPeak[2], notes.flipPeak[3],
            std::acos(std::clamp(in.orientation[4], -1.0f, 1.0f)) * kRadToDeg,
            in.orientation[4] >= kUprightCos ? "true" : "false", firmwareSetting("crashflip_rate"));
    } else if (options.scenario == Scenario::Rescue) {
        std::printf(",\"loss_at\":%.3f,\"highest\":%.2f,\"farthest\":%.2f,\"phases\":[", notes.rescueFlight.lossAt,
                    notes.rescueFlight.highest, notes.rescueFlight.farthest);
        for (size_t i = 0; i < notes.rescueFlight.order.size(); ++i) {
            const int phase = notes.rescueFlight.order[i];
            std::printf("%s{\"phase\":\"%s\",\"at\":%.3f}", i ? "," : "", kRescuePhaseNames[phase],
                        notes.rescueFlight.phaseAt[phase]);
        }
        const bool landed = !std::isnan(notes.rescueFlight.landingDistance);
        std::printf("],\"disarmed_at\":%.3f,\"loss_to_disarm\":%.3f,\"landing_distance\":%.2f", notes.disarmedAt,
                    landed && notes.rescueFlight.lossAt >= 0 ? notes.disarmedAt - notes.rescueFlight.lossAt : -1.0,
                    landed ? notes.rescueFlight.landingDistance : -1.0f);
    } else {
        std::printf(",\"loss_at\":%.3f,\"loss_to_disarm\":%.3f,\"blockers_after\":%s", notes.eventAt,
                    notes.disarmedAt >= 0 && notes.eventAt >= 0 ? notes.disarmedAt - notes.eventAt : -1.0,
                    blockerList(readFirmwareArmingBlockers()).c_str());
    }
    std::printf("}}\n");
}

// Boots the firmware on the target with the preset's craft, the tool's
// switch settings and the spin directions the firmware's setting asks for.
SimStateHead startTarget(const Options& options, const std::filesystem::path& folder, const DronePreset& preset) {
    SimStateHead head = simHeadFromPreset(preset);
    setSimEepromPath(head, (folder / "default.eeprom").c_str());
    setFirmwareLogFolder(folder.c_str());
    if (options.configuratorPort > 0) {
        // As the server does before the first start: UART1 listens on the
        // configurator port itself.
        setFirmwareWebSocketBasePort(options.configuratorPort - 1);
        enableFirmwareWebSocketPorts(1);
    }
    initSimTarget(head);
    writeSettings(options.scenario);
    // As the server does: the spin directions follow the firmware's setting.
    const float spin = isFirmwareYawReversed() ? -1.0f : 1.0f;
    const float directions[4] = {spin, -spin, -spin, spin};
    std::copy(directions, directions + 4, head.motorDir);
    setSimTargetState(head);
    return head;
}

// One flight of a scenario, step by step: the pilot, the target, the harness
// that moves the craft, and the notes for the lines and the summary.
class Flight {
public:
    Flight(const Options& options, const SimStateHead& head, const DronePreset& preset)
        : options_(options),
          turtle_(options.scenario == Scenario::Turtle),
          rescue_(options.scenario == Scenario::Rescue),
          ground_(head),
          in_(restingSimInput(preset)) {
        in_.dt = kStepSeconds;
        if (turtle_) {
            // Upside down: half a turn about the forward axis.
            in_.orientation[0] = in_.orientation[4] = -1.0f;
            in_.position.y = ground_.restingHeight(in_.orientation);
            in_.rcChannels[kAux3] = 1.0f;  // crash flip
        }
        if (rescue_) hold_.maxClimb = 5.0f;
    }

    bool turtle() const { return turtle_; }

    void step(long step) {
        const double t = step * static_cast<double>(kStepSeconds);
        const uint32_t blockers = readFirmwareArmingBlockers();
        const bool armed = isFirmwareArmed();
        flySwitchesAndEvents(t, armed, blockers);
        flyThrottle(armed);
        stepTarget();
        moveCraft();
        takeNotes(t, step);
    }

    void printSummaryLine(long steps) const {
        printSummary(options_, notes_, in_, pack_, steps * static_cast<double>(kStepSeconds));
    }

private:
    // The pilot's switches and the scenario's stick events, from what the
    // firmware said before this step.
    void flySwitchesAndEvents(double t, bool armed, uint32_t blockers) {
        // The arm switch goes on once nothing blocks arming.
        if (notes_.armedAt < 0 && !armed && blockers == 0) in_.rcChannels[kAux1] = 1.0f;
        if (armed && notes_.armedAt < 0) {
            notes_.armedAt = t;
            if (!turtle_) {
                in_.rcChannels[kAux2] = 1.0f;  // ANGLE
                angleOn_ = true;
            }
        }
        if (turtle_ && notes_.armedAt >= 0 && notes_.eventAt < 0 && t >= notes_.armedAt + 1.0) {
            notes_.eventAt = t;
            in_.rcChannels[kPitch] = 1.0f;
        }
        if (rescue_ && armed) notes_.rescueFlight.steer(in_, t);
        if (notes_.armedAt >= 0 && notes_.eventAt < 0 && t >= notes_.armedAt + 3.0 &&
            options_.scenario != Scenario::Hover && !rescue_) {
            notes_.eventAt = t;
            if (options_.scenario == Scenario::Failsafe) {
                setSimRcSignalLost(true);
            } else {
                in_.rcChannels[kAux2] = -1.0f;  // acro
                angleOn_ = false;
                in_.rcChannels[kRoll] = 1.0f;
            }
        }
        if (options_.scenario == Scenario::RollStep && notes_.eventAt >= 0) {
            if (notes_.releaseAt < 0 && t >= notes_.eventAt + 0.25) {
                notes_.releaseAt = t;
                notes_.rateAtRelease = attitudeOf(in_.orientation, in_.angularRate).rollRate;
                in_.rcChannels[kRoll] = 0.0f;
            }
            if (notes_.releaseAt >= 0 && !angleOn_ && t >= notes_.releaseAt + 0.2) {
                in_.rcChannels[kAux2] = 1.0f;  // level again
                angleOn_ = true;
            }
        }
        if (notes_.armedAt >= 0 && !armed && notes_.disarmedAt < 0) {
            notes_.disarmedAt = t;
            if (rescue_) notes_.rescueFlight.landingDistance = std::hypot(in_.position.x, in_.position.z);
        }
    }

    void flyThrottle(bool armed) {
        in_.rcChannels[kThrottle] = -1.0f;
        // Upside down the height hold would drive the craft into the ground.
        if (armed && in_.orientation[4] > 0.0f && !turtle_) {
            const float stick =
                hold_.command(rescue_ ? kRescueHeight : kHoverHeight, in_.position.y, in_.velocity.y, kStepSeconds);
            in_.rcChannels[kThrottle] = 2.0f * stick - 1.0f;
        }
    }

    void stepTarget() {
        // As the server does: the motors run reversed while crash flip is on.
        in_.crashFlip = isFirmwareCrashFlipActive() ? 1 : 0;
        feedFirmwareBaroAltitude(in_.position.y);
        stepSimTarget(in_);
        copySimTargetOutputs(&out_);
    }

    // Harness: take the new motion back, move, stop at the ground.
    void moveCraft() {
        matrixFromQuat(out_.attitude, in_.orientation);
        in_.angularRate = out_.angularRate;
        in_.velocity = out_.velocity;
        if (turtle_) {
            ground_.step(in_, kStepSeconds);
        } else {
            in_.position += in_.velocity * kStepSeconds;
            if (in_.position.y <= 0.0f) {
                in_.position.y = 0.0f;
                if (in_.velocity.y < 0.0f) in_.velocity = Vec3{};
                if (!isFirmwareArmed()) in_.angularRate = Vec3{};
            }
        }
        // As the server does: the ground's push reaches the accelerometer
        // in the next step.
        in_.externalAcceleration = (in_.velocity - out_.velocity) * (1.0f / kStepSeconds);
        feedFirmwareGpsSolution(in_.position.x, in_.position.z, in_.position.y, in_.velocity.x, in_.velocity.z,
                                in_.velocity.y);
    }

    void takeNotes(double t, long step) {
        if (rescue_) notes_.rescueFlight.record(in_, t);

        const Attitude att = attitudeOf(in_.orientation, in_.angularRate);
        const float* motors = out_.motorCommand;
        const float spread = *std::max_element(motors, motors + 4) - *std::min_element(motors, motors + 4);
        notes_.samples.push_back(Sample{t, att, in_.position.y, spread});

        if (notes_.armedAt < 0) {
            notes_.restedVoltage = pack_.loadedVoltage;
        } else if (isFirmwareArmed()) {
            notes_.minVoltage =
                std::isnan(notes_.minVoltage) ? pack_.loadedVoltage : std::min(notes_.minVoltage, pack_.loadedVoltage);
            notes_.armedCurrentSum += pack_.currentA;
            ++notes_.armedSteps;
        }

        if (turtle_ && notes_.eventAt >= 0 && notes_.uprightAt < 0) {
            for (int i = 0; i < 4; ++i) notes_.flipPeak[i] = std::max(notes_.flipPeak[i], motors[i]);
            // The firmware eases the flip by crashflip_rate; the pilot lets go
            // once the craft stands past vertical.
            if (in_.orientation[4] >= 0.0f) in_.rcChannels[kPitch] = 0.0f;
            if (in_.orientation[4] >= kUprightCos) notes_.uprightAt = t;
        }

        if (options_.scenario == Scenario::RollStep && notes_.eventAt >= 0 &&
            (notes_.releaseAt < 0 || t <= notes_.releaseAt + 0.2)) {
            notes_.rollRates.emplace_back(t, att.rollRate);
            if (std::fabs(att.rollRate) > std::fabs(notes_.peakRate)) {
                notes_.peakRate = att.rollRate;
                notes_.peakAt = t;
            }
            if (notes_.releaseAt >= 0 && std::isnan(notes_.rateAfterRelease) && t >= notes_.releaseAt + 0.15 - 1e-9) {
                notes_.rateAfterRelease = att.rollRate;
            }
        }

        if (step % kPrintEverySteps == 0) {
            printStepLine(t, att, in_, out_, pack_, rescue_ ? &notes_.rescueFlight : nullptr);
        }
    }

    const Options& options_;
    const bool turtle_;
    const bool rescue_;
    const GroundBox ground_;
    const SimState& pack_ = simTargetState();
    SimInput in_;
    SimOutput out_;
    FlightNotes notes_;
    HeightHold hold_;
    bool angleOn_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    // The firmware's own prints stay quiet (a fresh EEPROM file warns that it
    // takes the defaults); errors reach stderr.
    setLogCallback([](void*, int, const char* text) { std::fprintf(stderr, "%s\n", text); }, nullptr, kLogError);

    bool ownFolder = false;
    std::filesystem::path folder;
    if (!prepareFolder(options, folder, ownFolder)) return 1;

    const DronePreset preset = builtinDefaultPreset();
    const SimStateHead head = startTarget(options, folder, preset);
    Flight flight(options, head, preset);
    if (flight.turtle() && !setCrashFlipRate()) return 1;

    const long steps = std::lround(options.seconds / kStepSeconds);
    if (options.configuratorPort > 0) {
        std::fprintf(stderr, "tethra-fly: %d firmware UART(s) listening, UART1 on ws://127.0.0.1:%d\n",
                     countStartedWebSocketPorts(), options.configuratorPort);
    }
    const auto wallStart = std::chrono::steady_clock::now();
    for (long step = 1; step <= steps; ++step) {
        if (options.realtime) {
            const double t = step * static_cast<double>(kStepSeconds);
            std::this_thread::sleep_until(wallStart + std::chrono::duration<double>(t - kStepSeconds));
        }
        flight.step(step);
    }

    flight.printSummaryLine(steps);
    std::fflush(stdout);

    finishFirmwareFlightLog();
    stopSimTarget();
    if (ownFolder) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    return 0;
}
