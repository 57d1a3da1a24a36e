#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/rc_smoothing.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/io/flight_recorder.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/recorder_frames.h"
#include "firmware/system/firmware_state.h"
#include "firmware/tethra/facade.h"
#include "tests/firmware/tethra/test_physics_fixture.h"

namespace avq::fw {
namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The default drone with an arm switch on AUX1, booted through the facade
// with its log folder in a folder of its own; one update is one PID
// iteration, so what the firmware holds after it is what was logged.
class FlightRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
        folder =
            std::filesystem::temp_directory_path() / ("avq_recorder_" + std::to_string(getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        resetFirmwareState();
        resetFacadeState();
        setFirmwareLogFolder(folder.c_str());
        preset = builtinDefaultPreset();
        SimStateHead head = simHeadFromPreset(preset);
        setSimEepromPath(head, (folder / "drone.eeprom").c_str());
        initSimTarget(head);
        ASSERT_TRUE(setFirmwareModeRange(0, kFirmwareModeArm, 0, 32, 48));
        input = restingSimInput(preset);
        input.dt = 125e-6f;
        input.rcChannels[4] = -1.0f;
    }
    void TearDown() override {
        stopSimTarget();
        setFirmwareLogFolder(nullptr);
        std::filesystem::remove_all(folder);
        setLogCallback(nullptr, nullptr, kLogInfo);
    }
    void configure(const std::string& settings) {
        char* out = nullptr;
        ASSERT_EQ(runFirmwareCli((settings + "\nsave").c_str(), &out), kFirmwareCliDone);
        freeFirmwareCliOutput(out);
    }
    void step() {
        input.velocity = Vec3{};  // held on its stand
        stepSimTarget(input);
    }
    void arm() {
        // Past the boot grace in big steps, then the switch.
        input.dt = 0.05f;
        for (int i = 0; i < 200 && readFirmwareArmingBlockers() != 0; ++i) step();
        input.dt = 125e-6f;
        input.rcChannels[4] = 1.0f;
        for (int i = 0; i < 400 && !isFirmwareArmed(); ++i) step();
        ASSERT_TRUE(isFirmwareArmed()) << std::hex << readFirmwareArmingBlockers();
    }
    void steps(int count) {
        for (int i = 0; i < count; ++i) step();
    }
    // Armed at about hover throttle, past the log's header.
    void armAndHover() {
        arm();
        input.rcChannels[2] = -0.2f;
        fly(0.3);
    }
    void fly(double seconds) {
        input.dt = 0.01f;
        steps(int(seconds / 0.01));
        input.dt = 125e-6f;
    }
    void disarm() {
        input.rcChannels[4] = -1.0f;
        for (int i = 0; i < 400 && isFirmwareArmed(); ++i) step();
        ASSERT_FALSE(isFirmwareArmed());
        input.dt = 0.01f;
        steps(40);  // the closing state's wait
        input.dt = 125e-6f;
    }
    std::filesystem::path logPath() const { return folder / "blackbox.bbl"; }

    std::filesystem::path folder;
    DronePreset preset;
    SimInput input{};
};

std::vector<std::string> headerLines(const std::string& log, size_t* end) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < log.size() && log[at] == 'H') {
        const size_t nl = log.find('\n', at);
        if (nl == std::string::npos) break;
        lines.push_back(log.substr(at, nl - at));
        at = nl + 1;
    }
    *end = at;
    return lines;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines) {
        if (l == line) return true;
    }
    return false;
}

TEST_F(FlightRecorderTest, SerialDeviceWritesTheHeaderFramesAndEndMarker) {
    configure("set blackbox_device = SERIAL\nset blackbox_sample_rate = 1/1");
    arm();
    fly(1.0);
    disarm();
    const std::string log = readFile(logPath());
    size_t end = 0;
    const std::vector<std::string> lines = headerLines(log, &end);
    ASSERT_GT(lines.size(), 200u);
    EXPECT_EQ(lines[0].rfind("H Product:Blackbox flight data recorder", 0), 0u);
    EXPECT_EQ(lines[1], "H Data version:2");
    EXPECT_EQ(lines[2].rfind("H Field I name:loopIteration,time,axisP[0],", 0), 0u) << lines[2];
    for (const char* line : {"H Firmware type:Skyvane", "H Firmware revision:Skyvane 2025.12.0 (aviqor) Tethra",
                             "H DeviceUID:000000000000000100000002", "H gyro_scale:0x3f800000", "H P interval:1",
                             "H I interval:256", "H P ratio:256", "H looptime:125"}) {
        EXPECT_TRUE(hasLine(lines, line)) << line;
    }
    int settings = 0;
    for (const std::string& l : lines) settings += l.rfind("H Field", 0) != 0;
    // Product lines plus the settings lines; vbat and current lines that
    // do not apply are left out.
    EXPECT_GE(settings, 2 + 190);
    EXPECT_LE(settings, 2 + 198);
    ASSERT_LT(end, log.size());
    EXPECT_EQ(log[end], 'I');
    const std::string tail(
        "E\xff"
        "End of log\0",
        13);
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
}

// Header keys that are no setting carry the group field or running value
// they name, not 0.
TEST_F(FlightRecorderTest, SettingsHeaderCarriesTheValuesThatAreNoSettings) {
    configure(
        "set blackbox_device = SERIAL\nset airmode_start_throttle_percent = 32\n"
        "set gyro_filter_debug_axis = YAW");
    arm();
    fly(0.3);
    disarm();
    size_t end = 0;
    const std::vector<std::string> lines = headerLines(readFile(logPath()), &end);
    const RcSmoothingState& rc = rcSmoothingState();
    ASSERT_GT(rc.setpointCutoff, 0);
    ASSERT_GT(rc.throttleCutoff, 0);
    ASSERT_GT(readRxFrameRateHz(), 0.0f);
    const std::string expected[] = {
        "H airmode_activate_throttle:32",
        "H gyro_debug_axis:2",
        "H gyro_enable_bitmask:" + std::to_string(gyroConfig().gyroToUse),
        "H serialrx_provider:" + std::to_string(receiverConfig().serialProvider),
        "H features:" + std::to_string(runningFeatures()),
        "H rc_smoothing_active_cutoffs_ff_sp_thr:" + std::to_string(rc.setpointCutoff) + "," +
            std::to_string(rc.throttleCutoff),
        "H rc_smoothing_rx_smoothed:" + std::to_string(std::lrint(readRxFrameRateHz())),
    };
    for (const std::string& line : expected) EXPECT_TRUE(hasLine(lines, line)) << line;
    EXPECT_NE(gyroConfig().gyroToUse, 0);
    EXPECT_NE(runningFeatures(), 0u);
}

TEST_F(FlightRecorderTest, AdjustmentEventsKeepTheirIntegerOrFloatValue) {
    configure("set blackbox_device = SERIAL");
    arm();
    fly(0.3);
    ASSERT_EQ(readRecorderState(), kRecorderLogging);
    FlightEventPayload whole{};
    whole.value = -3;
    whole.function = 5;
    recordFlightEvent(kFlightEventInflightAdjustment, &whole);
    FlightEventPayload real{};
    real.floatValue = 1.5f;  // 0x3fc00000
    real.function = 5;
    real.isFloat = 1;
    recordFlightEvent(kFlightEventInflightAdjustment, &real);
    disarm();
    const std::string log = readFile(logPath());
    // E, 13, the function id, zig-zag -3 = 5.
    EXPECT_NE(log.find(std::string("E\x0d\x05\x05", 4)), std::string::npos);
    // E, 13, the function id + 128, the float bits low byte first.
    EXPECT_NE(log.find(std::string("E\x0d\x85\x00\x00\xc0\x3f", 7)), std::string::npos);
}

// A serial port that carries both MSP and the recorder function stays with
// the configurator: mode ALWAYS does not start the log while it is open.
TEST_F(FlightRecorderTest, PortSharedWithMspHoldsBackTheAutomaticStart) {
    configure("set blackbox_device = SERIAL\nset blackbox_mode = ALWAYS\nserial 0 129 115200 57600 0 115200");
    fly(0.5);
    EXPECT_EQ(readRecorderState(), kRecorderIdle);
    EXPECT_FALSE(std::filesystem::exists(logPath()));
    configure("serial 0 1 115200 57600 0 115200");
    fly(0.5);
    EXPECT_EQ(readRecorderState(), kRecorderLogging);
    finishFirmwareFlightLog();
    EXPECT_EQ(readFile(logPath()).rfind("H Product:", 0), 0u);
}

TEST_F(FlightRecorderTest, OtherDevicesCreateNoFile) {
    for (const char* device : {"NONE", "SPIFLASH", "SDCARD"}) {
        configure(std::string("set blackbox_device = ") + device);
        arm();
        fly(0.3);
        disarm();
        EXPECT_FALSE(std::filesystem::exists(logPath())) << device;
        EXPECT_TRUE(isRecorderIdle()) << device;
    }
}

TEST_F(FlightRecorderTest, SecondFlightReplacesTheFirstLog) {
    configure("set blackbox_device = SERIAL");
    arm();
    fly(1.0);
    disarm();
    const auto first = std::filesystem::file_size(logPath());
    arm();
    fly(0.5);
    disarm();
    const std::string log = readFile(logPath());
    EXPECT_LT(log.size(), first);
    EXPECT_EQ(log.rfind("H Product:", 0), 0u);
    EXPECT_EQ(log.find("H Product:", 1), std::string::npos);
}

TEST_F(FlightRecorderTest, ModeAlwaysLogsTheDisarmAndGoesOn) {
    configure("set blackbox_device = SERIAL\nset blackbox_mode = ALWAYS");
    arm();
    fly(0.5);
    input.rcChannels[4] = -1.0f;
    for (int i = 0; i < 400 && isFirmwareArmed(); ++i) step();
    fly(0.5);
    EXPECT_EQ(readRecorderState(), kRecorderLogging);
    finishFirmwareFlightLog();
    const std::string log = readFile(logPath());
    // E, disarm, the reason as a varint.
    EXPECT_NE(log.find("E\x0f"), std::string::npos);
    const std::string tail("End of log\0", 11);
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
}

TEST_F(FlightRecorderTest, RestartEndsTheOpenLogWhole) {
    configure("set blackbox_device = SERIAL");
    arm();
    fly(0.5);
    ASSERT_EQ(readRecorderState(), kRecorderLogging);
    rebootFirmware();
    const std::string log = readFile(logPath());
    const std::string tail(
        "E\xff"
        "End of log\0",
        13);
    ASSERT_GT(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
}

TEST_F(FlightRecorderTest, FullDiskEndsTheLogWithAWarning) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    static std::string warning;
    warning.clear();
    setLogCallback(
        [](void*, int level, const char* text) {
            if (level == kLogWarning && std::strstr(text, "flight recorder")) warning = text;
        },
        nullptr, kLogWarning);
    configure("set blackbox_device = SERIAL");
    std::filesystem::create_symlink("/dev/full", logPath());
    arm();
    fly(1.0);
    EXPECT_FALSE(warning.empty());
    EXPECT_TRUE(isRecorderIdle());
    disarm();
    EXPECT_TRUE(isRecorderIdle());
}

// ---- decoding the log back ----

struct FieldDefs {
    std::vector<std::string> names;
    std::vector<int> isSigned, predictor[2], encoding[2];
};

std::vector<int> numbers(const std::string& text) {
    std::vector<int> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
    return out;
}

class LogReader {
public:
    explicit LogReader(const std::string& log) : log_(log) {
        size_t end = 0;
        for (const std::string& line : headerLines(log, &end)) {
            const size_t colon = line.find(':');
            const std::string key = line.substr(2, colon - 2), value = line.substr(colon + 1);
            header_[key] = value;
        }
        at_ = end;
        main_.names.clear();
        std::stringstream names(header_["Field I name"]);
        for (std::string n; std::getline(names, n, ',');) main_.names.push_back(n);
        main_.isSigned = numbers(header_["Field I signed"]);
        main_.predictor[0] = numbers(header_["Field I predictor"]);
        main_.encoding[0] = numbers(header_["Field I encoding"]);
        main_.predictor[1] = numbers(header_["Field P predictor"]);
        main_.encoding[1] = numbers(header_["Field P encoding"]);
        motorLow_ = numbers(header_["motorOutput"]).at(0);
        vbatRef_ = header_.count("vbatref") ? std::atoi(header_["vbatref"].c_str()) : 0;
    }
    // The end marker was read last.
    bool endReached() const { return ended_; }
    // Each with the count of main frames before it.
    struct SlowFrame {
        size_t before;
        uint32_t modes, stateFlags;
        int64_t flags[3];  // failsafe phase, rx signal, rx valid
    };
    struct ModeChange {
        size_t before;
        uint32_t modes, previous;
    };
    struct Resume {
        size_t before;
        uint32_t iteration, time;
    };
    const std::vector<SlowFrame>& slowFrames() const { return slowFrames_; }
    const std::vector<ModeChange>& modeChanges() const { return modeChanges_; }
    const std::vector<Resume>& resumes() const { return resumes_; }
    int index(const std::string& name) const {
        for (size_t i = 0; i < main_.names.size(); ++i) {
            if (main_.names[i] == name) return int(i);
        }
        return -1;
    }
    // Decodes every frame; main frames in order.
    std::vector<std::vector<int64_t>> mainFrames() {
        std::vector<std::vector<int64_t>> frames;
        while (at_ < log_.size()) {
            const char kind = log_[at_++];
            if (kind == 'I' || kind == 'P') {
                frames.push_back(readMain(kind == 'P', frames));
            } else if (kind == 'S') {
                SlowFrame s{frames.size(), readUnsigned(), readUnsigned(), {}};
                readTagged3(s.flags);
                slowFrames_.push_back(s);
            } else if (kind == 'E') {
                if (!readEvent(frames.size())) break;
            } else {
                ADD_FAILURE() << "unexpected frame " << int(kind) << " at " << at_ - 1;
                break;
            }
        }
        return frames;
    }

private:
    uint8_t next() { return uint8_t(log_.at(at_++)); }
    uint32_t readUnsigned() {
        uint32_t v = 0;
        for (int shift = 0;; shift += 7) {
            const uint8_t b = next();
            v |= uint32_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
    }
    int32_t readSigned() {
        const uint32_t u = readUnsigned();
        return int32_t((u >> 1) ^ (~(u & 1) + 1));
    }
    static int64_t signExtend(uint32_t v, int bits) {
        const uint32_t m = 1u << (bits - 1);
        return int64_t(int32_t((v & ((m << 1) - 1)) ^ m) - int32_t(m));
    }
    void readTagged3(int64_t* out) {
        const uint8_t lead = next();
        switch (lead >> 6) {
        case 0:
            out[0] = signExtend(lead >> 4, 2), out[1] = signExtend(lead >> 2, 2), out[2] = signExtend(lead, 2);
            return;
        case 1: {
            const uint8_t b = next();
            out[0] = signExtend(lead, 4), out[1] = signExtend(b >> 4, 4), out[2] = signExtend(b, 4);
            return;
        }
        case 2:
            out[0] = signExtend(lead, 6), out[1] = signExtend(next(), 8), out[2] = signExtend(next(), 8);
            return;
        default:
            for (int i = 0; i < 3; ++i) {
                const int width = ((lead >> (2 * i)) & 3) + 1;
                uint32_t v = 0;
                for (int b = 0; b < width; ++b) v |= uint32_t(next()) << (8 * b);
                out[i] = signExtend(v, 8 * width);
            }
        }
    }
    void readNibbles4(int64_t* out) {
        const uint8_t header = next();
        bool half = false;
        uint8_t current = 0;
        auto nibble = [&]() -> uint32_t {
            if (!half) {
                current = next();
                half = true;
                return current >> 4;
            }
            half = false;
            return current & 0x0F;
        };
        for (int i = 0; i < 4; ++i) {
            const int code = (header >> (2 * i)) & 3;
            const int count = code == 0 ? 0 : code == 1 ? 1 : code == 2 ? 2 : 4;
            uint32_t v = 0;
            for (int n = 0; n < count; ++n) v = (v << 4) | nibble();
            out[i] = count ? signExtend(v, 4 * count) : 0;
        }
    }
    bool readEvent(size_t before) {
        const uint8_t type = next();
        if (type == 255) {
            ended_ = log_.compare(at_, std::string::npos, std::string("End of log\0", 11)) == 0;
            at_ += 11;
            return false;
        }
        if (type == 0 || type == 15) readUnsigned();
        if (type == 14) {
            const uint32_t iteration = readUnsigned();
            resumes_.push_back({before, iteration, readUnsigned()});
        }
        if (type == 30) {
            const uint32_t modes = readUnsigned();
            modeChanges_.push_back({before, modes, readUnsigned()});
        }
        if (type == 13) {
            // function id + 128: the value follows as float bits
            if (next() >= 128)
                at_ += 4;
            else
                readSigned();
        }
        return true;
    }
    std::vector<int64_t> readMain(bool p, const std::vector<std::vector<int64_t>>& frames) {
        const size_t n = main_.names.size();
        std::vector<int64_t> raw(n, 0), value(n, 0);
        const int slot = p ? 1 : 0;
        for (size_t i = 0; i < n;) {
            const int encoding = main_.encoding[slot][i];
            if (encoding == 7) {
                readTagged3(&raw[i]);
                i += 3;
            } else if (encoding == 8) {
                readNibbles4(&raw[i]);
                i += 4;
            } else if (encoding == 6) {
                size_t count = 0;
                while (i + count < n && main_.encoding[slot][i + count] == 6) ++count;
                if (count == 1) {
                    raw[i] = readSigned();
                } else {
                    const uint8_t mask = next();
                    for (size_t k = 0; k < count; ++k) raw[i + k] = (mask >> k) & 1 ? readSigned() : 0;
                }
                i += count;
            } else {
                if (encoding == 0) raw[i] = readSigned();
                if (encoding == 1) raw[i] = readUnsigned();
                if (encoding == 3) raw[i] = readUnsigned();
                ++i;
            }
        }
        // Directly after an I frame both history entries are the I frame.
        const std::vector<int64_t>* previous = frames.empty() ? nullptr : &frames.back();
        const std::vector<int64_t>* before = frames.size() >= 2 && lastWasP_ ? &frames[frames.size() - 2] : previous;
        for (size_t i = 0; i < n; ++i) {
            int64_t prediction = 0;
            switch (main_.predictor[slot][i]) {
            case 1:
                prediction = (*previous)[i];
                break;
            case 2:
                prediction = 2 * (*previous)[i] - (*before)[i];
                break;
            case 3:
                prediction = ((*previous)[i] + (*before)[i]) / 2;
                break;
            case 5:
                prediction = value[index("motor[0]")];
                break;
            case 6:
                prediction = (*previous)[i] + 1;
                break;
            case 9:
                prediction = vbatRef_;
                raw[i] = -signExtend(uint32_t(raw[i]), 14);
                break;
            case 11:
                prediction = motorLow_;
                break;
            default:
                break;
            }
            value[i] = raw[i] + prediction;
        }
        lastWasP_ = p;
        return value;
    }

    const std::string& log_;
    size_t at_ = 0;
    std::map<std::string, std::string> header_;
    FieldDefs main_;
    int motorLow_ = 0;
    int vbatRef_ = 0;
    bool lastWasP_ = false;
    bool ended_ = false;
    std::vector<SlowFrame> slowFrames_;
    std::vector<ModeChange> modeChanges_;
    std::vector<Resume> resumes_;
};

// A 2 s hover at 1/1: every logged frame decodes back to the gyro and motor
// values the firmware held after that iteration. Frames are matched to the
// flown samples by their logged time, so a frame that is one iteration off
// cannot pass for its neighbour.
TEST_F(FlightRecorderTest, HoverLogDecodesBackToTheFlownValues) {
    configure("set blackbox_device = SERIAL\nset blackbox_sample_rate = 1/1");
    arm();
    struct Flown {
        int gyro[3];
        int motor[4];
    };
    std::map<uint32_t, Flown> flown;  // by the firmware's time
    input.rcChannels[2] = -0.2f;      // about hover throttle
    for (int i = 0; i < 16000; ++i) {
        step();
        Flown f;
        for (int a = 0; a < 3; ++a) f.gyro[a] = int(std::lrint(readFilteredGyroRates()[a]));
        for (int m = 0; m < 4; ++m) f.motor[m] = int(std::lrint(motorOutputs()[m]));
        flown[getSimMicros()] = f;
    }
    disarm();
    const std::string log = readFile(logPath());
    LogReader reader(log);
    const std::vector<std::vector<int64_t>> frames = reader.mainFrames();
    EXPECT_TRUE(reader.endReached());
    ASSERT_GT(frames.size(), 15000u);
    const int iteration = reader.index("loopIteration"), time = reader.index("time");
    const int gyro = reader.index("gyroADC[0]"), motor = reader.index("motor[0]");
    ASSERT_EQ(iteration, 0);
    ASSERT_EQ(time, 1);
    ASSERT_GT(gyro, 0);
    ASSERT_GT(motor, 0);
    size_t compared = 0, motorsMoved = 0, gyroNonZero = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        ASSERT_EQ(frames[k][iteration], int64_t(k));
        if (k > 0) {
            ASSERT_EQ(frames[k][time] - frames[k - 1][time], 125) << k;
        }
        const auto at = flown.find(uint32_t(frames[k][time]));
        if (at == flown.end()) {  // logged during the disarm
            ASSERT_GT(uint32_t(frames[k][time]), flown.rbegin()->first) << k;
            continue;
        }
        const Flown& f = at->second;
        for (int a = 0; a < 3; ++a) {
            ASSERT_EQ(frames[k][gyro + a], f.gyro[a]) << "frame " << k << " axis " << a;
            gyroNonZero += f.gyro[a] != 0;
        }
        // motor[0] of an I frame is logged as its truncated distance from
        // the fractional lowest output, which the header gives rounded.
        for (int m = 0; m < 4; ++m) ASSERT_NEAR(frames[k][motor + m], f.motor[m], 1) << "frame " << k << " motor " << m;
        if (k > 0 && frames[k][motor] != frames[k - 1][motor]) ++motorsMoved;
        ++compared;
    }
    EXPECT_GT(compared, 14000u);  // the header takes the first ~1000 iterations
    // The hover must exercise the predictors: moving motors, a gyro that is not all zero.
    EXPECT_GT(motorsMoved, 1000u);
    EXPECT_GT(gyroNonZero, 100u);
}

// In head-free flight the log carries the head-free quaternion, the one the
// attitude keeps for the recorder, not the craft's own.
TEST_F(FlightRecorderTest, HeadFreeFlightLogsTheHeadFreeQuaternion) {
    // HEADFREE (its permanent id 6) on AUX2, on from the start; arming
    // takes the craft's heading, turned 60 degrees about the vertical, as
    // the head-free one.
    configure("feature -GPS\nset blackbox_device = SERIAL\nset blackbox_sample_rate = 1/1\naux 1 6 1 1700 2100");
    const float c = std::cos(1.0472f), s = std::sin(1.0472f);
    const float turned[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    std::copy(std::begin(turned), std::end(turned), input.orientation);
    input.rcChannels[5] = 1.0f;
    armAndHover();
    auto logged = [](const AttitudeQuaternion& q) {
        const float scale = q.w < 0 ? -32767.0f : 32767.0f;
        return std::vector<int64_t>{std::lrint(q.x * scale), std::lrint(q.y * scale), std::lrint(q.z * scale)};
    };
    std::map<uint32_t, std::vector<int64_t>> recorded;  // by the firmware's time
    size_t apart = 0;                                   // steps where the craft's own quaternion differs
    for (int i = 0; i < 4000; ++i) {
        step();
        AttitudeQuaternion own, headFree;
        copyAttitudeQuaternion(&own);
        copyRecordedQuaternion(&headFree);
        recorded[getSimMicros()] = logged(headFree);
        apart += logged(own) != logged(headFree);
    }
    disarm();
    ASSERT_GT(apart, 1000u) << "the head-free heading is the craft's own";

    const std::string log = readFile(logPath());
    LogReader reader(log);
    const std::vector<std::vector<int64_t>> frames = reader.mainFrames();
    const int time = reader.index("time"), quaternion = reader.index("imuQuaternion[0]");
    ASSERT_GT(quaternion, 0);
    size_t compared = 0;
    for (const std::vector<int64_t>& frame : frames) {
        const auto at = recorded.find(uint32_t(frame[time]));
        if (at == recorded.end()) continue;
        for (int axis = 0; axis < 3; ++axis) ASSERT_EQ(frame[quaternion + axis], at->second[axis]) << frame[time];
        ++compared;
    }
    EXPECT_GT(compared, 3900u);
}

// A slow frame follows each change of its values in the next frame, and a
// mode switch is an event there as well: with the values checked only when
// something counted a change, a writer that forgets to count would delay
// them until the periodic slow frame.
TEST_F(FlightRecorderTest, SlowFramesAndModeEventsFollowEachChangeAtOnce) {
    // ANGLE on AUX2: a rule set here takes effect with the save below.
    ASSERT_TRUE(setFirmwareModeRange(1, kFirmwareModeAngle, 1, 32, 48));
    configure("feature -GPS\nset blackbox_device = SERIAL\nset blackbox_sample_rate = 1/1");
    input.rcChannels[5] = -1.0f;
    armAndHover();
    ASSERT_FALSE(isStateFlagSet(kStateGpsFixSeen));
    constexpr int kHeld = 7;
    setStateFlag(kStateGpsFixSeen);
    steps(kHeld);
    clearStateFlag(kStateGpsFixSeen);
    steps(kHeld);
    input.rcChannels[5] = 1.0f;
    steps(400);
    disarm();

    const std::string log = readFile(logPath());
    LogReader reader(log);
    reader.mainFrames();
    EXPECT_TRUE(reader.endReached());
    const std::vector<LogReader::SlowFrame>& slow = reader.slowFrames();
    size_t set = 0;
    while (set < slow.size() && !(slow[set].stateFlags & kStateGpsFixSeen)) ++set;
    ASSERT_LT(set + 1, slow.size());
    EXPECT_EQ(slow[set + 1].stateFlags & kStateGpsFixSeen, 0u);
    EXPECT_EQ(slow[set + 1].before - slow[set].before, size_t(kHeld));
    // The switch: the event and a slow frame before the same main frame.
    const std::vector<LogReader::ModeChange>& changes = reader.modeChanges();
    const auto switched = std::find_if(changes.begin(), changes.end(), [](const LogReader::ModeChange& c) {
        return (c.modes ^ c.previous) == 1u << kFirmwareModeAngle;
    });
    ASSERT_NE(switched, changes.end());
    const LogReader::ModeChange& angle = *switched;
    EXPECT_NE(angle.modes & (1u << kFirmwareModeAngle), 0u);
    ASSERT_LT(set + 2, slow.size());
    EXPECT_EQ(slow[set + 2].modes, angle.modes);
    EXPECT_EQ(slow[set + 2].before, angle.before);
    EXPECT_GT(angle.before, slow[set + 1].before);
}

// The BLACKBOX switch pauses the log; it resumes at an I frame's iteration,
// with a slow frame at once after that I frame, and the iterations counted
// on through the pause.
TEST_F(FlightRecorderTest, SwitchPausesAndResumesAtAnIFrameWithASlowFrame) {
    // BLACKBOX (its permanent id 26) on AUX2.
    configure("feature -GPS\nset blackbox_device = SERIAL\nset blackbox_sample_rate = 1/1\naux 1 26 1 1700 2100");
    input.rcChannels[5] = 1.0f;
    armAndHover();
    constexpr int kPaused = 300;
    input.rcChannels[5] = -1.0f;
    steps(kPaused);
    input.rcChannels[5] = 1.0f;
    steps(1000);
    disarm();

    const std::string log = readFile(logPath());
    LogReader reader(log);
    const std::vector<std::vector<int64_t>> frames = reader.mainFrames();
    EXPECT_TRUE(reader.endReached());
    const int iteration = reader.index("loopIteration"), time = reader.index("time");
    ASSERT_EQ(reader.resumes().size(), 1u);
    const LogReader::Resume& resume = reader.resumes()[0];
    ASSERT_GT(resume.before, 0u);
    ASSERT_LT(resume.before + 300, frames.size());
    const size_t first = resume.before;  // the resuming I frame
    EXPECT_EQ(frames[first][iteration], int64_t(resume.iteration));
    EXPECT_EQ(resume.iteration % 256, 0u);
    EXPECT_GE(int64_t(resume.iteration) - frames[first - 1][iteration], kPaused);
    for (size_t k = 1; k < frames.size(); ++k) {
        if (k == first) continue;
        ASSERT_EQ(frames[k][iteration], frames[k - 1][iteration] + 1) << k;
        ASSERT_EQ(frames[k][time] - frames[k - 1][time], 125) << k;
    }
    // The slow frame due on resuming: before the P frame after the I frame.
    bool slowAfterResume = false;
    for (const LogReader::SlowFrame& s : reader.slowFrames()) slowAfterResume |= s.before == first + 1;
    EXPECT_TRUE(slowAfterResume);
}

// With nothing changing, the slow frame still comes every 256 I intervals
// (65536 iterations at 125 us), right at the iteration it is due, or the
// one after when that iteration is an I frame's. A change between I frames
// sets the first, so that the repeat is due between I frames as well.
TEST_F(FlightRecorderTest, UnchangedSlowFrameRepeatsWhenItIsDue) {
    configure("feature -GPS\nset blackbox_device = SERIAL\nset blackbox_sample_rate = 1/1");
    armAndHover();
    steps(100);
    setStateFlag(kStateGpsFixSeen);
    fly(8.5);
    disarm();

    const std::string log = readFile(logPath());
    LogReader reader(log);
    const std::vector<std::vector<int64_t>> frames = reader.mainFrames();
    EXPECT_TRUE(reader.endReached());
    const std::vector<LogReader::SlowFrame>& slow = reader.slowFrames();
    int repeats = 0;
    for (size_t i = 1; i < slow.size(); ++i) {
        const LogReader::SlowFrame &a = slow[i - 1], &b = slow[i];
        const bool same = a.modes == b.modes && a.stateFlags == b.stateFlags &&
                          std::equal(std::begin(a.flags), std::end(a.flags), std::begin(b.flags));
        if (!same) continue;
        ++repeats;
        EXPECT_GT(a.before % 256, 1u) << i;  // the main frames: I frames at multiples of 256
        EXPECT_EQ(b.before - a.before, 65536u) << i;
    }
    EXPECT_EQ(repeats, 1);
}

// Flies in a child process and returns the log it left, or "" when the
// child failed or overran its deadline. A firmware restarted in one process
// does not fly quite as the first did; children each start from this
// process's state, so their logs can be compared byte for byte.
std::string logOfChildFlight(const std::filesystem::path& log, const std::function<void()>& flight) {
    std::filesystem::remove(log);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
        const int partsBefore = result.total_part_count();
        flight();
        std::fflush(nullptr);
        std::_Exit(result.total_part_count() > partsBefore ? 1 : 0);
    }
    if (child < 0) return "";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended != child) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "the child's flight overran its deadline";
        return "";
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
    return readFile(log);
}

// The default settings' layout has a logging iteration compiled for its
// fixed places; every other layout takes the general one. Both must write
// the same log, byte for byte, at each sample rate: through stick steps
// (deltas wider than a byte), throttle steps, a moving GPS (G and H frames)
// and a mode switch (an event and a slow frame).
TEST_F(FlightRecorderTest, DefaultLayoutIterationWritesWhatTheGeneralOneWrites) {
    ASSERT_TRUE(setFirmwareModeRange(1, kFirmwareModeAngle, 1, 32, 48));
    for (const char* rate : {"1/1", "1/2", "1/16"}) {
        std::string logs[2];
        for (int general = 0; general < 2; ++general) {
            logs[general] = logOfChildFlight(logPath(), [&] {
                configure(std::string("set blackbox_device = SERIAL\nset blackbox_sample_rate = ") + rate);
                useGeneralFrameIterationOnly(general == 1);
                input.rcChannels[5] = -1.0f;
                armAndHover();
                EXPECT_TRUE(hasDefaultLayout(frameLogSetup().plan)) << "the default settings log another layout";
                for (int i = 0; i < 6000; ++i) {
                    const int k = i / 400;  // a step on roll, pitch or yaw in turn
                    for (int axis : {0, 1, 3}) input.rcChannels[axis] = 0.0f;
                    input.rcChannels[k % 3 == 2 ? 3 : k % 3] = k % 2 ? 0.5f : -0.3f;
                    input.rcChannels[2] = k % 4 == 3 ? -0.1f : -0.2f;
                    input.rcChannels[5] = i >= 3000 ? 1.0f : -1.0f;
                    const float t = float(i) * 125e-6f;
                    feedFirmwareGpsSolution(3.0f * t, 2.0f * t, 2.0f + t, 3.0f, 2.0f, 1.0f);
                    step();
                }
                disarm();
            });
            ASSERT_GT(logs[general].size(), 20000u) << rate << (general ? ", general" : ", default layout");
        }
        const auto apart = std::mismatch(logs[0].begin(), logs[0].end(), logs[1].begin(), logs[1].end());
        EXPECT_TRUE(logs[0] == logs[1]) << "at " << rate << " the logs part at byte " << apart.first - logs[0].begin()
                                        << " of " << logs[0].size() << " and " << logs[1].size();
    }
}

}  // namespace
}  // namespace avq::fw
