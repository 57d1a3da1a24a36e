// libaviqor.so with its real aviqor-server, through the exported interface only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/aviqor.h"
#include "tests/library/shared/child_process.h"
#include "tests/library/shared/scripted_library.h"

namespace {

using avq::sharedtest::fileText;
using avq::sharedtest::freshFolder;
using avq::sharedtest::runWithin;

namespace fs = std::filesystem;

// The library hands its lines over on a thread of its own.
struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    // Matches the log callback: user is the LogLines that was registered, and the level is
    // ignored. The mutex guards against the library's logging thread.
    static void take(void* user, int, const char* text) {
        auto* self = static_cast<LogLines*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->lines.push_back(text);
    }
    // The lines once one of them satisfies found, or after 5 s.
    std::vector<std::string> once(const std::function<bool(const std::string&)>& found) {
        // 500 polls 10 ms apart give the 5 s limit. Each poll copies all lines out if any line
        // satisfies found.
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (std::any_of(lines.begin(), lines.end(), found)) return lines;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard<std::mutex> lock(mutex);
        // On timeout the lines seen so far are returned, and the caller's expectations report what
        // is missing.
        return lines;
    }
};

class SharedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named after the test, so each test has its own fresh data folder.
        dir_ = freshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Kept as a member because config stores its c_str pointer, which must stay valid while
        // init runs.
        dirText_ = dir_.string();
    }
    void TearDown() override {
        // Runs even after a test terminated the library itself, and before the folder is removed.
        avq_global_terminate();
        fs::remove_all(dir_);
    }
    avq_global_config config(int timing = AVQ_TIMING_MANUAL) {
        avq_global_config c;
        avq_global_config_defaults(&c);
        c.data_dir = dirText_.c_str();
        c.timing = timing;
        // Unlike startManualTiming, the input devices stay on; only the configurator is off.
        c.flags = AVQ_CONFIG_NO_CONFIGURATOR;
        return c;
    }
    void init(int timing = AVQ_TIMING_MANUAL) {
        const avq_global_config c = config(timing);
        ASSERT_EQ(avq_global_init(&c), AVQ_OK) << avq_last_error();
    }
    fs::path dir_;
    std::string dirText_;
};

// The program a game would be: dlopen and the header, init twice over one server.
TEST_F(SharedLibrary, LoadToolRunsTwoLifeCyclesOnOneServer) {
    const fs::path output = dir_.string() + ".out";
    // The tool gets the library file and data folder as arguments and has 60 s. Its combined
    // output decides the result.
    const int rc = runWithin({AVQ_LOAD_TOOL, AVQ_LIBRARY_FILE, dirText_}, output, 60);
    const std::string text = fileText(output);
    fs::remove(output);
    EXPECT_EQ(rc, 0) << text;
    // Success needs exit code 0 and a line reading exactly "ok".
    EXPECT_NE(text.find("\nok\n"), std::string::npos) << text;
}

TEST_F(SharedLibrary, ExportsOnlyAvqSymbols) {
    const fs::path output = dir_.string() + ".nm";
    // nm -D --defined-only lists the dynamic symbols the library itself defines.
    ASSERT_EQ(runWithin({"/usr/bin/nm", "-D", "--defined-only", AVQ_LIBRARY_FILE}, output, 30), 0);
    std::istringstream lines(fileText(output));
    fs::remove(output);
    std::string line;
    int exports = 0;
    while (std::getline(lines, line)) {
        // Takes the last space-separated field, the symbol name. rfind with position 0 tests
        // whether the name starts with "avq_".
        const std::string name = line.substr(line.find_last_of(' ') + 1);
        EXPECT_EQ(name.rfind("avq_", 0), 0u) << line;
        ++exports;
    }
    EXPECT_GT(exports, 30);
}

TEST_F(SharedLibrary, InitMakesTheFirmwareFolderAndSaysReady) {
    LogLines log;
    avq_global_config c = config();
    c.log_callback = LogLines::take;
    c.log_user = &log;
    ASSERT_EQ(avq_global_init(&c), AVQ_OK) << avq_last_error();
    EXPECT_TRUE(fs::is_directory(dir_ / "eeprom"));
    // The preset name sits between head and tail. The length check in ready requires that name to
    // be non-empty.
    const std::string head = "aviqor 1.5.1 ready (preset \"", tail = "\", manual timing, configurator off)";
    const auto ready = [&](const std::string& line) {
        return line.size() > head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
               line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    const std::vector<std::string> lines = log.once(ready);
    // Exactly one ready line must appear, not one per retry or per thread.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), ready), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(avq_is_initialized(), 1);
    avq_global_terminate();  // the callback's log goes out of scope
    const std::string terminated = "aviqor terminated (Skyvane state kept for a later avq_global_init)";
    // The termination line arrives through the same callback, so the test waits for it as well.
    const std::vector<std::string> after = log.once([&](const std::string& line) { return line == terminated; });
    EXPECT_NE(std::find(after.begin(), after.end(), terminated), after.end());
}

// The presets that ship beside the library reach the user's root on the
// first start, and the settings are written at the end.
TEST_F(SharedLibrary, FirstStartInstallsTheShippedPresets) {
    init();
    // The shipped presets are found beside the library file; this one file must exist for the copy
    // check to mean anything.
    const fs::path shipped = fs::path(AVQ_LIBRARY_FILE).parent_path() / "aviqor-presets";
    ASSERT_TRUE(fs::is_regular_file(shipped / "quad" / "freestyler-5.json"));
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(shipped)) {
        if (!entry.is_regular_file()) continue;
        const fs::path relative = entry.path().lexically_relative(shipped);
        // Every shipped file must reach the user's presets folder at the same relative path, byte
        // for byte.
        EXPECT_EQ(fileText(dir_ / "presets" / relative), fileText(entry.path())) << relative;
        ++files;
    }
    EXPECT_GE(files, 6);
    // A version marker file is written into the user's presets folder next to the copies.
    EXPECT_EQ(fileText(dir_ / "presets" / ".aviqor-version"), "1.5.1");
    EXPECT_EQ(std::string(avq_preset_directory()), (dir_ / "presets").string());
    bool listed = false;
    for (int i = 0; i < avq_preset_count(); ++i) {
        listed = listed || std::string(avq_preset_name(static_cast<unsigned>(i))) == "Freestyler (5\" 6S)";
    }
    EXPECT_TRUE(listed);
    avq_global_terminate();
    // settings.json is checked only after terminate, which is when the settings are written.
    EXPECT_NE(fileText(dir_ / "settings.json").find("\"version\": 1"), std::string::npos);
}

TEST_F(SharedLibrary, InitErrors) {
    init();
    avq_global_config c = config();
    EXPECT_EQ(avq_global_init(&c), AVQ_ERROR_ALREADY_INITIALIZED);
    // The second init is refused while the first stays in force; the terminate that follows ends
    // it.
    EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_ALREADY_INITIALIZED: avq_global_init called twice");
    avq_global_terminate();

    c.coords = {0, 1, 4, 1};
    // Axis codes that fail the coordinate check refuse init with the message below.
    EXPECT_EQ(avq_global_init(&c), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(avq_last_error(),
                 "AVQ_ERROR_INVALID_ARGUMENT: coords: right/up/forward must name three different axes and "
                 "units_per_meter > 0");

    c = config();
    // A struct_size of 71 is below what the library accepts, so it reports an ABI mismatch.
    c.struct_size = 71;
    EXPECT_EQ(avq_global_init(&c), AVQ_ERROR_ABI_MISMATCH);
    const char* expected =
        "AVQ_ERROR_ABI_MISMATCH: avq_global_config.struct_size 71 is too small (use avq_global_config_defaults)";
    EXPECT_STREQ(avq_last_error(), expected);
    std::string other = "unset";
    // The error text is per thread. A fresh thread sees an empty string, and this thread still
    // sees its own.
    std::thread([&] { other = avq_last_error(); }).join();
    EXPECT_EQ(other, "");
    EXPECT_STREQ(avq_last_error(), expected);
    // A refused init leaves the library uninitialized.
    EXPECT_EQ(avq_is_initialized(), 0);
}

// Runs in a fresh process: the server is started once per process.
TEST_F(SharedLibrary, MissingServerProgram) {
    // The threadsafe style runs the block in a newly started copy of this test program, so the
    // server has not been started there yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string missing = dirText_ + "/no/aviqor-server";
    // Only the exit code is checked; the empty pattern accepts any stderr. _Exit ends the child
    // without running destructors or exit handlers.
    EXPECT_EXIT(
        {
            setenv("AVIQOR_SERVER", missing.c_str(), 1);
            const avq_global_config c = config();
            const int rc = avq_global_init(&c);
            const std::string expected =
                "AVQ_ERROR_IO: the simulation server did not start: " + missing + " not found (AVIQOR_SERVER)";
            if (rc != AVQ_ERROR_IO || expected != avq_last_error() || avq_is_initialized() != 0) {
                // The reason goes to stderr, which appears in the failure report when the code is
                // 1.
                std::fprintf(stderr, "init gave %d: %s\n", rc, avq_last_error());
                std::_Exit(1);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SharedLibrary, DroneAndTimeErrors) {
    init();
    avq_drone* drone = nullptr;
    ASSERT_EQ(avq_drone_create(nullptr, &drone), AVQ_OK) << avq_last_error();
    avq_drone* second = nullptr;
    // Only one drone may exist at a time, and the refused create leaves the out-pointer null.
    EXPECT_EQ(avq_drone_create(nullptr, &second), AVQ_ERROR_DRONE_EXISTS);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(avq_step(0.001f), AVQ_OK);
    // Steps must be 0 to 60 seconds; NaN fails the same check.
    EXPECT_EQ(avq_step(61), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_INVALID_ARGUMENT: seconds must be 0..60");
    EXPECT_EQ(avq_step(NAN), AVQ_ERROR_INVALID_ARGUMENT);
    ASSERT_EQ(avq_drone_delete(drone), AVQ_OK);
    // A deleted handle is refused with a message instead of being used.
    EXPECT_EQ(avq_drone_repair(drone), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_INVALID_ARGUMENT: invalid or deleted drone handle");
    avq_global_terminate();

    init(0);
    // With timing 0 stepping is refused, though drones can still be created, reset to a home
    // position and deleted.
    EXPECT_EQ(avq_step(0.001f), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_INVALID_ARGUMENT: avq_step requires timing = AVQ_TIMING_MANUAL");
    ASSERT_EQ(avq_drone_create(nullptr, &drone), AVQ_OK) << avq_last_error();
    const float home[3] = {1, 2, 3};
    EXPECT_EQ(avq_drone_reset(drone, home, nullptr), AVQ_OK) << avq_last_error();
    EXPECT_EQ(avq_drone_delete(drone), AVQ_OK) << avq_last_error();
}

// The tick over the real link fills the whole record.
TEST_F(SharedLibrary, TickFillsTheRecord) {
    init();
    avq_drone* drone = nullptr;
    ASSERT_EQ(avq_drone_create(nullptr, &drone), AVQ_OK) << avq_last_error();
    // One step before the tick gives the server time to produce a frame.
    ASSERT_EQ(avq_step(0.01f), AVQ_OK) << avq_last_error();
    avq_frame frame;
    frame.struct_size = sizeof frame;
    ASSERT_EQ(avq_drone_tick(drone, 0.016f, &frame), AVQ_OK) << avq_last_error();
    // The tick writes struct_size back, and the test expects it unchanged.
    EXPECT_EQ(frame.struct_size, sizeof frame);
    EXPECT_EQ(frame.chase_camera.fov_deg, 75.0f);
    EXPECT_EQ(frame.pilot_camera.fov_deg, 50.0f);
    EXPECT_EQ(frame.pilot_camera.lens[2], 1.0f);
    // A null frame is reported as an ABI mismatch, with a hint to set struct_size.
    EXPECT_EQ(avq_drone_tick(drone, 0.016f, nullptr), AVQ_ERROR_ABI_MISMATCH);
    EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_ABI_MISMATCH: set frame->struct_size = sizeof(avq_frame)");
    ASSERT_EQ(avq_drone_delete(drone), AVQ_OK);
}

// A flight in the game: the firmware's OSD reaches the frame's grid, and
// the grid's revision moves only with its content.
TEST_F(SharedLibrary, FlightShowsTheOsdInTheFrame) {
    init();
    avq_drone* drone = nullptr;
    ASSERT_EQ(avq_drone_create(nullptr, &drone), AVQ_OK) << avq_last_error();
    // The throttle (index 2) and arm (index 4) start at -1: throttle low and disarmed.
    float channels[12] = {0, 0, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1};
    avq_frame frame;
    frame.struct_size = sizeof frame;
    const auto fly = [&](float seconds) {
        // The seconds are rounded to whole 0.05 s steps, so 6.0 gives 120 steps and 0.05 gives
        // one. Each step is preceded by setting the channels, and one tick follows.
        for (int n = int(seconds / 0.05f + 0.5f); n > 0; --n) {
            avq_input_set_channels(channels, 12);
            ASSERT_EQ(avq_step(0.05f), AVQ_OK) << avq_last_error();
        }
        ASSERT_EQ(avq_drone_tick(drone, 0.016f, &frame), AVQ_OK) << avq_last_error();
    };
    const auto text = [&](int column, int row, size_t length) {
        return std::string(reinterpret_cast<const char*>(frame.osd) + row * 30 + column, length);
    };

    fly(6.0f);
    // After 6 s disarmed, "DISARMED" stands at row 4, column 10.
    EXPECT_EQ(text(10, 4, 8), "DISARMED");
    const uint32_t revision = frame.osd_revision;
    ASSERT_EQ(avq_drone_tick(drone, 0.016f, &frame), AVQ_OK);
    // A tick with an unchanged grid must keep the revision.
    EXPECT_EQ(frame.osd_revision, revision);

    channels[4] = 1;  // the ARM switch
    // Arming is given at most 20 single steps, with a tick after each.
    for (int i = 0; i < 20 && !(frame.flags & AVQ_FRAME_ARMED); ++i) fly(0.05f);
    ASSERT_TRUE(frame.flags & AVQ_FRAME_ARMED) << frame.arming_text;
    fly(0.15f);
    EXPECT_EQ(text(13, 8, 5), "ARMED");
    EXPECT_GT(frame.osd_revision, revision);
    fly(0.6f);
    EXPECT_EQ(text(13, 7, 3), "\x72\x73\x74");
    // The first 480 bytes are the whole 16-row grid, and "ARMED" must have left it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame.osd), 480).find("ARMED"), std::string::npos);
    ASSERT_EQ(avq_drone_delete(drone), AVQ_OK);
}

// The game sets the warhead off in flight: the next frames show the wreck and
// the game takes the one detonation.
TEST_F(SharedLibrary, DetonationInFlightEndsInTheFrame) {
    init();
    avq_drone_desc desc;
    avq_drone_desc_defaults(&desc);
    // The drone is placed with position[1] set to 20 before it is created.
    desc.position[1] = 20;
    avq_drone* drone = nullptr;
    ASSERT_EQ(avq_drone_create(&desc, &drone), AVQ_OK) << avq_last_error();
    ASSERT_EQ(avq_kamikaze_set_installed(1), AVQ_OK) << avq_last_error();
    // 0.3 s of stepping comes before the detonation calls.
    ASSERT_EQ(avq_step(0.3f), AVQ_OK) << avq_last_error();

    EXPECT_EQ(avq_kamikaze_detonate(drone, 0), AVQ_ERROR_NOT_FOUND) << "safe, not live";
    EXPECT_STREQ(avq_last_error(),
                 "AVQ_ERROR_NOT_FOUND: the warhead is not live (or already exploded, or not installed)");
    // A second argument of 1 sets the warhead off where 0 was refused as not live.
    ASSERT_EQ(avq_kamikaze_detonate(drone, 1), AVQ_OK) << avq_last_error();
    // The step lets the server apply the detonation before the tick reads it.
    ASSERT_EQ(avq_step(0.05f), AVQ_OK) << avq_last_error();

    avq_frame frame;
    frame.struct_size = sizeof frame;
    ASSERT_EQ(avq_drone_tick(drone, 0.016f, &frame), AVQ_OK) << avq_last_error();
    EXPECT_NE(frame.flags & AVQ_FRAME_CRASHED, 0u);
    for (const avq_motor& m : frame.motors) {
        EXPECT_EQ(m.rpm, 0.0f);
        EXPECT_EQ(m.thrust_n, 0.0f);
    }
    // The wreck's frame shows the crashed flag, every motor at zero rpm and thrust, and no video
    // quality.
    EXPECT_EQ(frame.video_quality, 0.0f);

    avq_kamikaze_state state;
    state.struct_size = sizeof state;
    ASSERT_EQ(avq_kamikaze_get_state(drone, &state), AVQ_OK) << avq_last_error();
    EXPECT_EQ(state.state, 3);
    EXPECT_EQ(state.detonations, 1);

    avq_detonation d;
    d.struct_size = sizeof d;
    // The detonation is reported exactly once: the first poll returns it and the second finds
    // none.
    ASSERT_EQ(avq_kamikaze_poll_detonation(&d), 1);
    EXPECT_EQ(d.cause, 2);
    EXPECT_EQ(d.drone_part, -1);
    EXPECT_GT(d.time, 0.0);
    EXPECT_EQ(avq_kamikaze_poll_detonation(&d), 0);
    EXPECT_EQ(avq_kamikaze_detonate(drone, 1), AVQ_ERROR_NOT_FOUND) << "already exploded";
    // Uninstalls the warhead before deleting the drone, after a second detonation has been
    // refused.
    ASSERT_EQ(avq_kamikaze_set_installed(0), AVQ_OK);
    ASSERT_EQ(avq_drone_delete(drone), AVQ_OK);
}

TEST(SharedLibraryFrame, ResultsAndCoordinates) {
    const struct {
        int code;
        const char* name;
    } table[] = {{0, "AVQ_OK"},
                 {-1, "AVQ_ERROR_INVALID_ARGUMENT"},
                 {-2, "AVQ_ERROR_NOT_INITIALIZED"},
                 {-3, "AVQ_ERROR_ALREADY_INITIALIZED"},
                 {-4, "AVQ_ERROR_DRONE_EXISTS"},
                 {-5, "AVQ_ERROR_NOT_FOUND"},
                 {-6, "AVQ_ERROR_IO"},
                 {-7, "AVQ_ERROR_BUSY"},
                 {-8, "AVQ_ERROR_ABI_MISMATCH"},
                 {-9, "AVQ_ERROR_PARSE"},
                 {-10, "AVQ_ERROR_TIMEOUT"},
                 {-11, "AVQ_ERROR_INTERNAL"},
                 {-12, "AVQ_ERROR_UNKNOWN"},
                 {1, "AVQ_ERROR_UNKNOWN"}};
    // -12 and the positive code 1 both map to the unknown name, as does any code without its own
    // entry.
    for (const auto& row : table) EXPECT_STREQ(avq_result_string(row.code), row.name);
    // Arguments 7 and -2 give right 0, up 2, forward 5 and one unit per metre.
    const avq_coords c = avq_coords_preset(7, -2);
    EXPECT_EQ(c.right, 0u);
    EXPECT_EQ(c.up, 2u);
    EXPECT_EQ(c.forward, 5u);
    EXPECT_EQ(c.units_per_meter, 1.0f);
}

}  // namespace
