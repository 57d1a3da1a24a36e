// The flight recorder's cost: the default quad armed and held at hover
// throttle (gyro noise on) in 1 ms server steps, with the log off (variant 0),
// with "blackbox.bbl" written at 1/1 sampling (1), and with the firmware step
// bypassed, physics alone (2). The recorder's share of the firmware's time is
//   (variant 1 - variant 0) / (variant 0 - variant 2).
// The three fly side by side in three processes that take turns in short
// blocks, in a new order each round, so that the machine's changing speed
// falls on all of them alike.
//   bench_target_recorder [--rounds N] [--block STEPS]
//   bench_target_recorder --variant V [--steps S]   one variant alone, in
//                                                   this process (for callgrind)
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_stats.h"
#include "core/drone_preset.h"
#include "core/log.h"
#include "firmware/tethra/facade.h"

namespace {
using namespace avq;

enum Variant { kNoLog = 0, kLog = 1, kPhysicsOnly = 2, kVariantCount = 3 };
constexpr const char* kVariantNames[kVariantCount] = {"log off", "log at 1/1", "physics alone"};

constexpr int kSetupDeadlineMs = 120000;
constexpr int kBlockDeadlineMs = 60000;
constexpr int kQuitDeadlineMs = 10000;

bool runCli(const std::string& text) {
    char* out = nullptr;
    const bool done = runFirmwareCli(text.c_str(), &out) == kFirmwareCliDone;
    freeFirmwareCliOutput(out);
    return done;
}

std::filesystem::path flightFolder(pid_t pid, int variant) {
    return std::filesystem::temp_directory_path() /
           ("avq_bench_recorder_" + std::to_string(pid) + "_" + std::to_string(variant));
}

// One variant's flight, armed and past the log's header.
class Flight {
public:
    explicit Flight(int variant) : variant_(variant), folder_(flightFolder(getpid(), variant)) {
        setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
        std::filesystem::create_directories(folder_);
    }
    ~Flight() {
        stopSimTarget();
        setFirmwareLogFolder(nullptr);
        std::filesystem::remove_all(folder_);
        setLogCallback(nullptr, nullptr, kLogInfo);
    }

    // An error text, empty when the quad flies.
    std::string start() {
        const DronePreset preset = builtinDefaultPreset();
        SimStateHead head = simHeadFromPreset(preset);
        setSimEepromPath(head, (folder_ / "bench.eeprom").c_str());
        setFirmwareLogFolder(folder_.c_str());
        initSimTarget(head);
        setFirmwareModeRange(0, kFirmwareModeArm, 0, 32, 48);
        const char* device = variant_ == kLog ? "SERIAL" : "NONE";
        if (!runCli(std::string("set blackbox_device = ") + device + "\nset blackbox_sample_rate = 1/1\nsave"))
            return "the command line is busy";
        in_ = restingSimInput(preset);
        in_.position.y = 2.0f;
        in_.rcChannels[4] = -1.0f;
        in_.dt = 0.001f;
        for (int i = 0; i < 20000 && !isFirmwareArmed(); ++i) {
            if (readFirmwareArmingBlockers() == 0) in_.rcChannels[4] = 1.0f;
            stepSimTarget(in_);
        }
        in_.rcChannels[2] = -0.2f;                          // about hover throttle
        for (int i = 0; i < 1000; ++i) stepSimTarget(in_);  // past the log's header
        if (!isFirmwareArmed()) return "the quad does not arm";
        if (variant_ == kPhysicsOnly) {
            in_.motorBypass = 1;
            for (float& m : in_.directMotorCommands) m = -0.2f;
        }
        return {};
    }

    // Seconds for the steps.
    double fly(int steps) {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < steps; ++i) {
            in_.velocity = Vec3{};  // held in place
            stepSimTarget(in_);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }

    bool armed() const { return isFirmwareArmed(); }

private:
    int variant_;
    std::filesystem::path folder_;
    SimInput in_{};
};

// ---- the three flights in child processes ----

// A block's result: seconds, or a negative number when the flight failed.
struct Child {
    int variant = 0;
    pid_t pid = -1;
    int command = -1;  // to the child: one byte, 'b' fly a block, 'q' quit
    int result = -1;   // from the child: one double per command
};

bool readWithin(int fd, void* into, size_t size, int deadlineMs) {
    auto* bytes = static_cast<uint8_t*>(into);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    while (size > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return false;
        const ssize_t n = ::read(fd, bytes, size);
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

bool writeAll(int fd, const void* from, size_t size) {
    return ::write(fd, from, size) == ssize_t(size);  // pipe writes this small are whole
}

[[noreturn]] void runChild(int variant, int block, int commands, int results) {
    double answer = -1.0;
    {
        Flight flight(variant);
        const std::string error = flight.start();
        if (!error.empty()) std::fprintf(stderr, "%s: %s\n", kVariantNames[variant], error.c_str());
        answer = error.empty() ? 0.0 : -1.0;
        writeAll(results, &answer, sizeof answer);
        char command = 0;
        while (error.empty() && ::read(commands, &command, 1) == 1 && command == 'b') {
            answer = flight.fly(block);
            if (!flight.armed()) answer = -1.0;
            writeAll(results, &answer, sizeof answer);
        }
    }
    std::_Exit(answer < 0 ? 1 : 0);
}

void closeEnds(Child& child) {
    if (child.command >= 0) ::close(child.command);
    if (child.result >= 0) ::close(child.result);
    child.command = child.result = -1;
}

// The children started before hold ends of their own pipes that this one
// must not keep open.
bool startChild(int variant, int block, Child* children) {
    Child& child = children[variant];
    child.variant = variant;
    int commands[2], results[2];
    if (::pipe(commands) != 0) return false;
    if (::pipe(results) != 0) {
        ::close(commands[0]);
        ::close(commands[1]);
        return false;
    }
    std::fflush(nullptr);
    child.pid = ::fork();
    if (child.pid == 0) {
        for (int v = 0; v < variant; ++v) closeEnds(children[v]);
        ::close(commands[1]);
        ::close(results[0]);
        runChild(variant, block, commands[0], results[1]);
    }
    ::close(commands[0]);
    ::close(results[1]);
    child.command = commands[1];
    child.result = results[0];
    if (child.pid < 0) closeEnds(child);
    return child.pid > 0;
}

// Asks the child to quit; one that has not ended by the deadline (busy in
// a block the parent gave up on) is ended, and its folder removed here.
void stopChild(Child& child) {
    if (child.pid <= 0) return;
    const char quit = 'q';
    writeAll(child.command, &quit, 1);
    closeEnds(child);
    bool ended = false;
    for (int waited = 0; waited < kQuitDeadlineMs && !ended; waited += 50) {
        ended = ::waitpid(child.pid, nullptr, WNOHANG) == child.pid;
        if (!ended) ::usleep(50000);
    }
    if (!ended) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(flightFolder(child.pid, child.variant), ignored);
    child.pid = -1;
}

int sideBySide(int rounds, int block) {
    // A child that has ended fails the write to it, instead of ending this one.
    ::signal(SIGPIPE, SIG_IGN);
    Child children[kVariantCount];
    bool ok = true;
    for (int v = 0; v < kVariantCount && ok; ++v) ok = startChild(v, block, children);
    for (int v = 0; v < kVariantCount && ok; ++v) {
        double ready = -1.0;
        ok = readWithin(children[v].result, &ready, sizeof ready, kSetupDeadlineMs) && ready == 0.0;
    }
    std::vector<double> perStep[kVariantCount], shares;
    std::mt19937 order(12345);
    int variants[kVariantCount] = {kNoLog, kLog, kPhysicsOnly};
    for (int round = 0; round < rounds && ok; ++round) {
        std::shuffle(std::begin(variants), std::end(variants), order);
        double seconds[kVariantCount] = {};
        for (int v : variants) {
            const char fly = 'b';
            ok = ok && writeAll(children[v].command, &fly, 1) &&
                 readWithin(children[v].result, &seconds[v], sizeof(double), kBlockDeadlineMs) && seconds[v] > 0;
        }
        if (!ok) break;
        for (int v = 0; v < kVariantCount; ++v) perStep[v].push_back(seconds[v] / block * 1e6);
        shares.push_back((seconds[kLog] - seconds[kNoLog]) / (seconds[kNoLog] - seconds[kPhysicsOnly]));
    }
    for (Child& child : children) stopChild(child);
    if (!ok) {
        std::fprintf(stderr, "a flight failed or missed its deadline\n");
        return 1;
    }
    // Other work on the machine only adds time: the quick end of each
    // variant's blocks is the measure (its tenth percentile); the median of
    // the rounds' own shares is shown beside it.
    double quick[kVariantCount];
    for (int v = 0; v < kVariantCount; ++v) {
        quick[v] = bench::percentile(perStep[v], 0.1);
        std::printf("%-14s  %.3f us a 1 ms step (tenth percentile of %d blocks of %d steps; median %.3f)\n",
                    kVariantNames[v], quick[v], rounds, block, bench::percentile(perStep[v], 0.5));
    }
    std::printf(
        "recorder share of the firmware's time: %.1f%% (goal: under 10%%); median of the rounds' shares "
        "%.1f%%\n",
        100 * (quick[kLog] - quick[kNoLog]) / (quick[kNoLog] - quick[kPhysicsOnly]),
        100 * bench::percentile(shares, 0.5));
    return 0;
}

int alone(int variant, int steps) {
    Flight flight(variant);
    const std::string error = flight.start();
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const double seconds = flight.fly(steps);
    if (!flight.armed()) {
        std::fprintf(stderr, "the quad disarmed\n");
        return 1;
    }
    std::printf("%s: %.3f us a 1 ms step over %d steps\n", kVariantNames[variant], seconds / steps * 1e6, steps);
    return 0;
}

int numberAfter(int& i, int argc, char** argv, int least, int most) {
    const char* flag = argv[i];
    const int n = i + 1 < argc ? std::atoi(argv[++i]) : least - 1;
    if (n < least || n > most) {
        std::fprintf(stderr, "%s takes a number from %d to %d\n", flag, least, most);
        std::exit(2);
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 100, block = 5000, variant = -1, steps = 20000;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rounds")) {
            rounds = numberAfter(i, argc, argv, 1, 100000);
        } else if (!std::strcmp(argv[i], "--block")) {
            block = numberAfter(i, argc, argv, 10, 1000000);
        } else if (!std::strcmp(argv[i], "--variant")) {
            variant = numberAfter(i, argc, argv, 0, kVariantCount - 1);
        } else if (!std::strcmp(argv[i], "--steps")) {
            steps = numberAfter(i, argc, argv, 1, 100000000);
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--block STEPS] | --variant 0|1|2 [--steps S]\n", argv[0]);
            return 2;
        }
    }
    return variant >= 0 ? alone(variant, steps) : sideBySide(rounds, block);
}
