// Initialisation and termination against the fake server.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/library/library_fixture.h"

namespace avq::test {
namespace {

// This alias lets these tests share LibraryTest's fake server and its config(), init(), context()
// and lastMessage() helpers.
class Init : public LibraryTest {};

// Collects the log callback's lines. take is passed as log_callback with the sink as log_user, so
// the sink has to outlive the library's use of it, which is why the last test terminates before
// the sink goes out of scope.
struct LogSink {
    std::vector<std::pair<int, std::string>> lines;
    static void take(void* user, int level, const char* text) {
        static_cast<LogSink*>(user)->lines.emplace_back(level, text);
    }
};

TEST_F(Init, BadConfigsFailWithTheirTextsAndLeaveNothingStarted) {
    // Copies the base config with only the coords replaced, so each row fails on one cause.
    const auto withCoords = [&](avq_coords coords) {
        avq_global_config c = config();
        c.coords = coords;
        return c;
    };
    const std::string axes = "coords: right/up/forward must name three different axes and units_per_meter > 0";
    avq_global_config noDir = config();
    noDir.data_dir = "";
    avq_global_config small = config();
    // The size row fails with ABI_MISMATCH; the test further down shows that 72 is accepted.
    small.struct_size = 71;
    const struct {
        const char* what;
        avq_global_config config;
        int code;
        std::string message;
    } table[] = {
        {"size 71", small, AVQ_ERROR_ABI_MISMATCH,
         "avq_global_config.struct_size 71 is too small (use avq_global_config_defaults)"},
        {"empty data_dir", noDir, AVQ_ERROR_INVALID_ARGUMENT, "data_dir is required"},
        {"x twice", withCoords({0, 1, 4, 1}), AVQ_ERROR_INVALID_ARGUMENT, axes},
        {"axis code 6", withCoords({0, 2, 6, 1}), AVQ_ERROR_INVALID_ARGUMENT, axes},
        {"zero units", withCoords({0, 2, 4, 0}), AVQ_ERROR_INVALID_ARGUMENT, axes},
        {"negative units", withCoords({0, 2, 4, -3}), AVQ_ERROR_INVALID_ARGUMENT, axes},
        {"infinite units", withCoords({0, 2, 4, INFINITY}), AVQ_ERROR_INVALID_ARGUMENT, axes},
        {"NaN units", withCoords({0, 2, 4, NAN}), AVQ_ERROR_INVALID_ARGUMENT, axes},
    };
    // Each row must fail with its code, set the last error to the code's name, a colon and the
    // row's message, and leave the library uninitialised.
    for (const auto& row : table) {
        EXPECT_EQ(avq_global_init(&row.config), row.code) << row.what;
        EXPECT_EQ(std::string(avq_last_error()), std::string(avq_result_string(row.code)) + ": " + row.message)
            << row.what;
        EXPECT_EQ(avq_is_initialized(), 0) << row.what;
    }
    EXPECT_EQ(avq_global_init(nullptr), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "config is NULL");
    // None of the rejected configs reached the server.
    EXPECT_FALSE(server().called("start"));
}

TEST_F(Init, SecondInitFailsAndChangesNothing) {
    init();
    avq_global_config c = config();
    c.timing = AVQ_TIMING_MANUAL;
    // The second call asks for manual timing, yet the context stays threaded as the first init
    // made it and nothing is sent to the server.
    EXPECT_EQ(avq_global_init(&c), AVQ_ERROR_ALREADY_INITIALIZED);
    EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_ALREADY_INITIALIZED: avq_global_init called twice");
    EXPECT_TRUE(context().threaded());
    EXPECT_TRUE(server().calls.empty());
}

TEST_F(Init, ClearsTheLastErrorOfItsThread) {
    // A failing call leaves a message, and a successful init then clears it for this thread.
    EXPECT_EQ(avq_step(1), AVQ_ERROR_NOT_INITIALIZED);
    EXPECT_STRNE(avq_last_error(), "");
    init();
    EXPECT_STREQ(avq_last_error(), "");
}

TEST_F(Init, StartRecordFollowsTheConfig) {
    avq_global_config c = config();
    // Timing code 3 yields an unthreaded start. A NaN step rate falls back to 1000 Hz, as -5 does
    // in the second run.
    c.timing = 3;
    c.step_rate = NAN;
    // With AVQ_CONFIG_NO_CONFIGURATOR set, the record carries 5761 and a disabled configurator
    // instead of this port. In the second run, without the flag, 65528 passes through unchanged.
    c.configurator_port = 65529;
    c.stall_timeout = 2;
    // NO_STALL forces the stall timeout to 0 despite the 2 given, and NO_INPUT skips startInput.
    c.flags = AVQ_CONFIG_NO_CONFIGURATOR | AVQ_CONFIG_NO_STALL | AVQ_CONFIG_NO_INPUT;
    ASSERT_EQ(avq_global_init(&c), AVQ_OK) << avq_last_error();
    const StartConfig& s = server().started;
    EXPECT_EQ(s.threaded, 0);
    EXPECT_EQ(s.stepRateHz, 1000.0f);
    EXPECT_EQ(s.configuratorPort, 5761u);
    EXPECT_EQ(s.configuratorEnabled, 0);
    EXPECT_EQ(s.stallTimeout, 0.0f);
    EXPECT_EQ(s.eepromFolder, (dataDir_ / "eeprom").string());
    EXPECT_FALSE(server().called("startInput"));
    EXPECT_EQ(context().armingBlockerNames.size(), 2u);

    avq_global_terminate();
    c = config();
    c.step_rate = -5;
    c.configurator_port = 65528;
    c.stall_timeout = 2;
    ASSERT_EQ(avq_global_init(&c), AVQ_OK) << avq_last_error();
    EXPECT_EQ(server().started.threaded, 1);
    EXPECT_EQ(server().started.stepRateHz, 1000.0f);
    EXPECT_EQ(server().started.configuratorPort, 65528u);
    EXPECT_EQ(server().started.configuratorEnabled, 1);
    EXPECT_EQ(server().started.stallTimeout, 2.0f);
    EXPECT_TRUE(server().called("startInput"));
}

TEST_F(Init, ShortRecordKeepsTheTextsEmpty) {
    avq_global_config c = config();
    c.app_name = "game";
    // A struct_size of 72 is accepted but is too short to reach app_name, so the name stays empty.
    // At 96 the name is read and kept as a string, while the stored config's pointer is nulled, so
    // the context holds its own copy rather than the caller's pointer.
    c.struct_size = 72;
    ASSERT_EQ(avq_global_init(&c), AVQ_OK) << avq_last_error();
    EXPECT_EQ(context().appName, "");
    avq_global_terminate();
    c.struct_size = 96;
    ASSERT_EQ(avq_global_init(&c), AVQ_OK) << avq_last_error();
    EXPECT_EQ(context().appName, "game");
    EXPECT_EQ(context().config.app_name, nullptr);
}

TEST_F(Init, ServerThatDoesNotStart) {
    // The server's own start error is appended to the IO message. A later init with a working
    // server succeeds, so a failed start leaves nothing behind.
    server().startOk = false;
    server().startError = "/nowhere/aviqor-server not found (AVIQOR_SERVER)";
    avq_global_config c = config();
    EXPECT_EQ(avq_global_init(&c), AVQ_ERROR_IO);
    EXPECT_STREQ(avq_last_error(),
                 "AVQ_ERROR_IO: the simulation server did not start: /nowhere/aviqor-server not found "
                 "(AVIQOR_SERVER)");
    EXPECT_EQ(avq_is_initialized(), 0);
    server().startOk = true;
    EXPECT_EQ(avq_global_init(&c), AVQ_OK);
}

TEST_F(Init, DataFolderThatCannotBeMade) {
    // Pointing data_dir at a plain file makes folder creation fail with AVQ_ERROR_IO.
    std::filesystem::create_directories(dataDir_);
    const std::string file = (dataDir_ / "file").string();
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    avq_global_config c = config();
    c.data_dir = file.c_str();
    EXPECT_EQ(avq_global_init(&c), AVQ_ERROR_IO);
    EXPECT_EQ(lastMessage(), "cannot create data_dir \"" + file + "\"");
}

TEST_F(Init, ReadyLineAndFolders) {
    LogSink sink;
    avq_global_config c = config();
    c.log_callback = LogSink::take;
    c.log_user = &sink;
    c.timing = AVQ_TIMING_MANUAL;
    // Only 5800 appears in the ready line, so the high 32 bits set here do not reach the printed
    // port.
    server().configuratorPort = (uint64_t{2} << 32) | 5800;
    ASSERT_EQ(avq_global_init(&c), AVQ_OK);
    EXPECT_TRUE(std::filesystem::is_directory(dataDir_ / "eeprom"));
    bool found = false;
    for (const auto& [level, text] : sink.lines) {
        // rfind at position 0 is a prefix test, so every other log line is skipped.
        if (text.rfind("aviqor 1.5.1 ready", 0) != 0) continue;
        found = true;
        EXPECT_EQ(level, 1);
        EXPECT_EQ(text, "aviqor 1.5.1 ready (preset \"" + context().presets[0].name +
                            "\", manual timing, configurator ws://localhost:5800)");
    }
    EXPECT_TRUE(found);
    avq_global_terminate();
    // Terminate logs one last line to the sink, and after that the sink may be dropped.
    EXPECT_EQ(sink.lines.back().second, "aviqor terminated (Skyvane state kept for a later avq_global_init)");

    sink.lines.clear();
    c.flags = AVQ_CONFIG_NO_CONFIGURATOR;
    ASSERT_EQ(avq_global_init(&c), AVQ_OK);
    ASSERT_FALSE(sink.lines.empty());
    // With the configurator off, the ready line ends in "configurator off)" instead of a URL.
    EXPECT_NE(sink.lines.back().second.find("configurator off)"), std::string::npos);
    avq_global_terminate();  // the sink goes out of scope
}

TEST_F(Init, ForwardsTheGroundAndTheOptionsBeforeTheStart) {
    avq_global_config c = config();
    ASSERT_EQ(avq_global_init(&c), AVQ_OK);
    const auto& calls = server().calls;
    // Gives the position of the first call with that name. A missing name gives calls.size(),
    // which fails the comparison against start.
    const auto at = [&](const char* name) { return std::find(calls.begin(), calls.end(), name) - calls.begin(); };
    EXPECT_LT(at("setMaterial"), at("start"));
    EXPECT_LT(at("setSimOptions"), at("start"));
    EXPECT_LT(at("setWarhead"), at("start"));
    EXPECT_EQ(context().world.materials()[0].friction, 0.55f);
}

TEST_F(Init, TerminateStopsAndLaterCallsNeedInit) {
    // Terminate without init returns 0 and stops nothing.
    EXPECT_EQ(avq_global_terminate(), 0);
    EXPECT_FALSE(server().called("stop"));
    init();
    avq_drone* drone = nullptr;
    ASSERT_EQ(avq_drone_create(nullptr, &drone), AVQ_OK);
    EXPECT_EQ(avq_global_terminate(), 0);
    EXPECT_TRUE(server().called("stop"));
    EXPECT_EQ(avq_is_initialized(), 0);
    // While the library is down, the drone handle made before terminate is refused with
    // NOT_INITIALIZED. After a fresh init it is an invalid handle, so handles do not survive
    // terminate.
    EXPECT_EQ(avq_drone_repair(drone), AVQ_ERROR_NOT_INITIALIZED);
    EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_NOT_INITIALIZED: call avq_global_init first");
    init();
    EXPECT_EQ(avq_drone_repair(drone), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "invalid or deleted drone handle");
}

}  // namespace
}  // namespace avq::test
