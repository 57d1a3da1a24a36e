// The firmware exports against the recording server: command lines with
// refused lines, the diff import's refusals and report, the default diff,
// debug values, the configurator record and the preset list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "library/preset_store.h"
#include "tests/library/library_fixture.h"

namespace avq::test {
namespace {

// Takes a text the library handed out.
std::string take(char* text) {
    // A null result becomes "(null)", so an expected-text comparison fails with a readable value
    // instead of building a std::string from null.
    std::string copy = text ? text : "(null)";
    avq_free(text);
    return copy;
}

class FirmwareExports : public LibraryTest {
protected:
    // Without the camera-mix runs of the start.
    void init() {
        LibraryTest::init();
        // After this, cliTexts[0] is the first run that the test itself causes.
        server().cliTexts.clear();
    }
    // The firmware answers every run with output and result.
    void answer(const std::string& output, int32_t result) {
        // output and result are captured by value, so every later cli run in the test returns the
        // same pair.
        server().cliAnswer = [output, result](const std::string&, std::string& out) {
            out = output;
            return result;
        };
    }
};

TEST_F(FirmwareExports, RefusedLinesAreListedAndNeverSent) {
    init();
    // A non-null dummy value shows that the call overwrites out.
    char* out = reinterpret_cast<char*>(1);
    // The comment line is dropped, and reboot and the padded DFU are refused and listed trimmed.
    // Nothing is left to run, so the server gets no cli call.
    ASSERT_EQ(avq_cli_exec("# a comment\nreboot\n  DFU  \n", &out), AVQ_OK);
    EXPECT_EQ(take(out),
              "# refused: reboot: not available in the simulator\n"
              "# refused: DFU: not available in the simulator\n");
    EXPECT_FALSE(server().called("cli"));

    answer("small_angle = 25\r\n", 0);
    // bl is refused, SAVE is rewritten to "save noreboot" and exit is dropped. The refused list
    // comes before the firmware's output, and the remaining lines go out as one newline-terminated
    // run.
    ASSERT_EQ(avq_cli_exec("bl\nget small_angle\nSAVE\nexit", &out), AVQ_OK);
    EXPECT_EQ(take(out), "# refused: bl: not available in the simulator\nsmall_angle = 25\r\n");
    ASSERT_EQ(server().cliTexts.size(), 1u);
    EXPECT_EQ(server().cliTexts[0], "get small_angle\nsave noreboot\n");
    // A null output pointer is accepted.
    EXPECT_EQ(avq_cli_exec("status", nullptr), AVQ_OK);
}

TEST_F(FirmwareExports, CommandLineResultsAndArguments) {
    char* out = nullptr;
    EXPECT_EQ(avq_cli_exec("status", &out), AVQ_ERROR_NOT_INITIALIZED);
    init();
    // A null commands argument also resets out to null.
    EXPECT_EQ(avq_cli_exec(nullptr, &out), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "commands is NULL");
    EXPECT_EQ(out, nullptr);
    struct Case {
        int32_t result;
        int code;
        const char* message;
    };
    // Result 1 maps to busy. Any other nonzero result, positive or negative, maps to an internal
    // error.
    const Case cases[] = {
        {1, AVQ_ERROR_BUSY, "the Skyvane Configurator is using the CLI"},
        {2, AVQ_ERROR_INTERNAL, "CLI session failed"},
        {-3, AVQ_ERROR_INTERNAL, "CLI session failed"},
    };
    for (const Case& c : cases) {
        answer("###ERROR IN status: busy###", c.result);
        EXPECT_EQ(avq_cli_exec("status", &out), c.code);
        EXPECT_EQ(lastMessage(), c.message);
        // The firmware's words come out also after a failed run.
        EXPECT_EQ(take(out), "###ERROR IN status: busy###");
    }
}

// Of these four lines, the import report later counts one applied setting and two skipped lines,
// and it names the board.
constexpr char kSmallDiff[] =
    "# Skyvane / TETHRA 4.5.0\n"
    "board_name SPEEDYBEEF405V3\n"
    "set small_angle = 30\n"
    "resource BEEPER 1 C15\n";

TEST_F(FirmwareExports, ImportRefusals) {
    // Seeded non-null so the test can see that refusals reset it to null.
    char* report = reinterpret_cast<char*>(1);
    init();
    EXPECT_EQ(avq_import_skyvane_diff(nullptr, &report), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "diff_text is NULL");
    EXPECT_EQ(report, nullptr);
    // A text that holds only comments and blank lines fails to parse.
    EXPECT_EQ(avq_import_skyvane_diff("# only\n# comments\n\n", &report), AVQ_ERROR_PARSE);
    EXPECT_EQ(lastMessage(), "no Skyvane CLI lines found (expected the output of `diff all`)");

    avq_drone_desc desc;
    avq_drone_desc_defaults(&desc);
    avq_drone* drone = nullptr;
    ASSERT_EQ(avq_drone_create(&desc, &drone), AVQ_OK);
    // Once a drone exists, the armed flag in the latest snapshot blocks the import. Clearing calls
    // makes called("cli") cover only this attempt.
    server().latest.armed = 1;
    server().calls.clear();
    EXPECT_EQ(avq_import_skyvane_diff(kSmallDiff, &report), AVQ_ERROR_BUSY);
    EXPECT_EQ(lastMessage(), "disarm before importing a configuration");
    EXPECT_FALSE(server().called("cli"));

    server().latest.armed = 0;
    // A busy result stops the import before finishImport and leaves no report.
    answer("", 1);
    EXPECT_EQ(avq_import_skyvane_diff(kSmallDiff, &report), AVQ_ERROR_BUSY);
    EXPECT_EQ(lastMessage(), "the Skyvane Configurator is using the CLI");
    EXPECT_FALSE(server().called("finishImport"));
    EXPECT_EQ(report, nullptr);
}

TEST_F(FirmwareExports, ImportRunsTheFilteredTextAndReports) {
    init();
    // The firmware rejects the set line, yet the report still counts it as applied and lists it
    // under rejected.
    answer("###ERROR IN set: INVALID NAME: small_angle###\r\n", 0);
    char* report = nullptr;
    ASSERT_EQ(avq_import_skyvane_diff(kSmallDiff, &report), AVQ_OK);  // with no drone it runs
    const std::string text = take(report);
    EXPECT_NE(text.find("Board: SPEEDYBEEF405V3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Applied 1 settings.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Skipped 2 lines:\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Rejected by Skyvane (1):"), std::string::npos) << text;
    ASSERT_EQ(server().cliTexts.size(), 1u);
    // The set line goes out with a newline on each side inside the single run.
    EXPECT_NE(server().cliTexts[0].find("\nset small_angle = 30\n"), std::string::npos);
    // finishImport receives the id of the context's current preset.
    EXPECT_EQ(server().finishedPresetId, currentPreset(context()).id);

    // A failed run still hands out the report.
    answer("", 2);
    EXPECT_EQ(avq_import_skyvane_diff(kSmallDiff, &report), AVQ_ERROR_INTERNAL);
    EXPECT_EQ(lastMessage(), "CLI session failed");
    EXPECT_NE(take(report).find("Applied 1 settings."), std::string::npos);
}

TEST_F(FirmwareExports, TheDefaultDiffGoesToTheServerAndTheNextStart) {
    // Set before init, the diff reaches the server immediately and is then carried into the start
    // config that init sends.
    avq_set_default_skyvane_diff("set small_angle = 40\n");
    EXPECT_EQ(server().defaultDiff, "set small_angle = 40\n");
    init();
    EXPECT_EQ(server().started.defaultDiff, "set small_angle = 40\n");
    // Null clears the diff both on the server and in the context.
    avq_set_default_skyvane_diff(nullptr);
    EXPECT_EQ(server().defaultDiff, "");
    EXPECT_EQ(context().defaultDiff, "");
}

TEST_F(FirmwareExports, DebugValuesArePaddedWithZeros) {
    int16_t values[8];
    EXPECT_EQ(avq_skyvane_debug(values), AVQ_ERROR_NOT_INITIALIZED);
    init();
    EXPECT_EQ(avq_skyvane_debug(nullptr), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "out_values is NULL");
    server().debug = {7, -2, 300};
    // Filling with 0x55 bytes shows that the zero padding is actually written.
    std::memset(values, 0x55, sizeof values);
    ASSERT_EQ(avq_skyvane_debug(values), AVQ_OK);
    const int16_t expected[8] = {7, -2, 300, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(values, expected, sizeof values), 0);
    // With nine values, only the first eight are copied.
    server().debug = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(avq_skyvane_debug(values), AVQ_OK);
    EXPECT_EQ(values[7], 8);
}

TEST_F(FirmwareExports, ConfiguratorRecord) {
    init();
    // Clients are packed in the upper 32 bits and the port in the lower 32. Here that gives port
    // 5762 and 3 clients.
    server().configuratorPort = (uint64_t{3} << 32) | 5762;
    EXPECT_EQ(avq_configurator_get_info(nullptr), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "info is NULL");

    avq_configurator_info info;
    std::memset(&info, 0x55, sizeof info);
    // A struct_size that covers only the leading fields is kept as given, and address is left
    // unwritten.
    info.struct_size = 16;
    ASSERT_EQ(avq_configurator_get_info(&info), AVQ_OK);
    EXPECT_EQ(info.struct_size, 16u);
    EXPECT_EQ(info.enabled, 1u);
    EXPECT_EQ(info.port, 5762u);
    EXPECT_EQ(info.clients, 3u);
    EXPECT_EQ(static_cast<unsigned char>(info.address[0]), 0x55);

    struct Case {
        ConfiguratorInfo server;
        const char* address;
    };
    // The cases: a default record gives the localhost form, an open record gives its own address,
    // an open record without an address gives "?", and a supported but closed record gives empty
    // text.
    ConfiguratorInfo open;
    open.supported = open.open = true;
    open.address = "192.168.1.20";
    ConfiguratorInfo openNoAddress = open;
    openNoAddress.address.clear();
    ConfiguratorInfo closed;
    closed.supported = true;
    const Case cases[] = {
        {ConfiguratorInfo{}, "ws://localhost:5762"},
        {open, "ws://192.168.1.20:5762"},
        {openNoAddress, "ws://?:5762"},
        {closed, ""},
    };
    for (const Case& c : cases) {
        server().configurator = c.server;
        std::memset(&info, 0x55, sizeof info);
        // A struct_size of 0 is replaced by the full structure size.
        info.struct_size = 0;
        ASSERT_EQ(avq_configurator_get_info(&info), AVQ_OK);
        EXPECT_EQ(info.struct_size, sizeof info);
        EXPECT_STREQ(info.address, c.address);
    }
    // Re-initialising with the no-configurator flag turns the record off.
    avq_global_terminate();
    avq_global_config c = config();
    c.flags = AVQ_CONFIG_NO_CONFIGURATOR;
    ASSERT_EQ(avq_global_init(&c), AVQ_OK);
    // An oversized struct_size is brought down to the library's size.
    info.struct_size = 500;
    ASSERT_EQ(avq_configurator_get_info(&info), AVQ_OK);
    EXPECT_EQ(info.struct_size, sizeof info);
    EXPECT_EQ(info.enabled, 0u);
}

TEST_F(FirmwareExports, PresetListNeedsInitialisation) {
    // Before init, the count is 0 and both lookups return null.
    EXPECT_EQ(avq_preset_count(), 0);
    EXPECT_EQ(avq_preset_name(0), nullptr);
    EXPECT_EQ(avq_preset_directory(), nullptr);
    init();
    ASSERT_EQ(avq_preset_count(), static_cast<int>(context().presets.size()));
    EXPECT_STREQ(avq_preset_name(0), context().presets[0].name.c_str());
    // An index equal to the count is out of range and gives null.
    EXPECT_EQ(avq_preset_name(static_cast<unsigned>(avq_preset_count())), nullptr);
    EXPECT_EQ(std::string(avq_preset_directory()), dataDirText_ + "/presets");
}

}  // namespace
}  // namespace avq::test
