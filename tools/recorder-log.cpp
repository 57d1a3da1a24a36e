// Flies the default quad on the simulator target, held in the air in ANGLE
// mode with stick steps on every axis and a GPS that moves, with the flight
// recorder on, and leaves the log in the given folder. Two builds of the
// recorder can be compared by their logs (apart from the build-date line).
//
//   recorder-log --out DIR [--seconds N] [--cli TEXT]...
//
// Each --cli text runs on the firmware's command line before the flight
// (after "set blackbox_device = SERIAL"), e.g. --cli "set
// blackbox_sample_rate = 1/4"; the settings are saved before arming.
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/collision_math.h"
#include "core/drone_preset.h"
#include "core/log.h"
#include "firmware/tethra/facade.h"

namespace {
using namespace avq;

constexpr float kStep = 0.001f;
constexpr int kAux1 = 4, kAux2 = 5;

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr, "recorder-log: %s\nusage: recorder-log --out DIR [--seconds N] [--cli TEXT]...\n", message);
    std::exit(2);
}

bool runCli(const std::string& text) {
    char* out = nullptr;
    const bool done = runFirmwareCli(text.c_str(), &out) == kFirmwareCliDone;
    if (out && std::strstr(out, "###ERROR")) std::fprintf(stderr, "recorder-log: %s\n", out);
    freeFirmwareCliOutput(out);
    return done;
}

// The sticks of one moment: a step on one axis every quarter second, in turn.
void setSticks(SimInput& in, double t) {
    static constexpr float kSteps[] = {0.3f, -0.3f, 0.6f, 0.0f, -0.6f, 0.15f};
    const int k = int(t / 0.25);
    for (int axis : {0, 1, 3}) in.rcChannels[axis] = 0.0f;
    const int axis = k % 4 == 2 ? 3 : k % 2;  // roll, pitch, yaw in turn
    if (k % 4 != 3) in.rcChannels[axis] = kSteps[k % 6];
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path folder;
    double seconds = 20.0;
    std::vector<std::string> cli;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) usage("an option wants a value");
        const char* value = argv[++i];
        if (arg == "--out") {
            folder = value;
        } else if (arg == "--seconds") {
            seconds = std::atof(value);
            if (!(seconds > 0 && seconds <= 600)) usage("--seconds wants 0..600");
        } else if (arg == "--cli") {
            cli.emplace_back(value);
        } else {
            usage("unknown option");
        }
    }
    if (folder.empty()) usage("--out is needed");
    setLogCallback([](void*, int, const char* text) { std::fprintf(stderr, "%s\n", text); }, nullptr, kLogError);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::remove(folder / "default.eeprom", ec);

    const DronePreset preset = builtinDefaultPreset();
    SimStateHead head = simHeadFromPreset(preset);
    setSimEepromPath(head, (folder / "default.eeprom").c_str());
    setFirmwareLogFolder(folder.c_str());
    initSimTarget(head);
    setFirmwareModeRange(0, kFirmwareModeArm, 0, 32, 48);
    setFirmwareModeRange(1, kFirmwareModeAngle, 1, 32, 48);
    // Held in place the craft would pass for a runaway take-off.
    std::string settings = "set blackbox_device = SERIAL\nset runaway_takeoff_prevention = OFF\n";
    for (const std::string& line : cli) settings += line + "\n";
    if (!runCli(settings + "save")) usage("the command line is busy");

    SimInput in = restingSimInput(preset);
    in.dt = kStep;
    in.position.y = 2.0f;
    in.rcChannels[kAux1] = -1.0f;
    in.rcChannels[kAux2] = 1.0f;
    const long steps = std::lround(seconds / kStep);
    SimOutput out;
    bool armed = false;
    for (long step = 0; step < steps + 500; ++step) {
        const double t = step * double(kStep);
        if (!isFirmwareArmed() && readFirmwareArmingBlockers() == 0 && step < steps) in.rcChannels[kAux1] = 1.0f;
        armed = armed || isFirmwareArmed();
        if (armed) setSticks(in, t);
        // Low to arm, then about hover with throttle steps.
        in.rcChannels[2] = !armed ? -1.0f : -0.2f + (int(t / 1.5) % 2 ? 0.1f : 0.0f);
        if (step == steps) in.rcChannels[kAux1] = -1.0f;  // disarm, then the log closes
        feedFirmwareGpsSolution(float(t * 0.5), float(t * 0.25), 2.0f + float(t * 0.01), 0.5f, 0.25f, 0.01f);
        stepSimTarget(in);
        copySimTargetOutputs(&out);
        // Held in place, free to turn.
        matrixFromQuat(out.attitude, in.orientation);
        in.angularRate = out.angularRate;
        in.velocity = Vec3{};
    }
    finishFirmwareFlightLog();
    stopSimTarget();
    setFirmwareLogFolder(nullptr);
    const std::filesystem::path log = folder / "blackbox.bbl";
    if (!armed || !std::filesystem::exists(log)) {
        std::fprintf(stderr, "recorder-log: no log (armed %d)\n", armed ? 1 : 0);
        return 1;
    }
    std::printf("%s %ju bytes\n", log.c_str(), uintmax_t(std::filesystem::file_size(log)));
    return 0;
}
