// The command-line session as a person at a terminal drives it (echo,
// completion, editing keys) and what saving, leaving and rebooting keep.
#include <gtest/gtest.h>

#include <string>

#include "firmware/base/board_calls.h"
#include "firmware/flight/control_groups.h"
#include "firmware/io/cli.h"
#include "firmware/tethra/facade.h"
#include "tests/firmware/io/cli_fixture.h"

namespace avq::fw {
namespace {

using test::MemoryPort;

// Opens a terminal session on an in-memory port, so each keystroke's echo can be compared exactly.
class CliSessionTest : public test::CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        port.base.ops = &test::kMemoryOps;
        openCliSession(&port.base, true);
        // Discards the session's opening output, so the first case reads only its own echo.
        port.take();
    }

    // Feeds keystrokes to the port, processes them in one pass and returns everything written
    // since the last take.
    std::string type(const std::string& text) {
        port.type(text);
        runCliInput();
        return port.take();
    }

    MemoryPort port{};
};

TEST_F(CliSessionTest, TerminalKeysEditAndComplete) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Tab or "?" completes a command name. Two matches list both names and reprint the prompt with
    // the stem; a single match is completed and given a space. A leading space and a control byte
    // are dropped, and backspace echoes "\b \b".
    const Case cases[] = {
        {"two matches share a stem", "ser\t", "ser\r\n\033[Kserial\tserialpassthrough\t\r\n# serial"},
        {"one match gets a space", "hel\t", "help "},
        {"question mark completes too", "mcu?", "mcu_id "},
        {"no match does nothing", "xyz\t", "xyz"},
        {"unknown command", "foo\r", "foo\r\n###ERROR IN input: UNKNOWN COMMAND, TRY 'HELP'###\r\n# "},
        {"leading space dropped", " \x01mcu_id\r", "mcu_id\r\nmcu_id 000000000000000100000002\r\n\r\n# "},
        {"backspace",
         "mcu_ix\x7f"
         "d\r",
         "mcu_ix\b \bd\r\nmcu_id 000000000000000100000002\r\n\r\n# "},
        {"backspace on an empty line", "\x7f", ""},
        {"clear screen", "\x0c", "\033[2J\033[1;1H\r\n# "},
        {"comment only", "# note\r", "# note\r\n\r\n# "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(type(c.in), c.out);
        // 300 deletes is more than the 255-character line limit, so the line is empty again; on an
        // empty line a delete echoes nothing.
        type(std::string(300, '\x7f'));  // empty the line again
    }

    // An empty line lists every command, first to last.
    const std::string all = type("\t");
    // Completion from an empty line starts the list with adjrange and aux and ends it with tasks
    // and version.
    EXPECT_EQ(all.rfind("\r\n\033[Kadjrange\taux\t", 0), 0u);
    EXPECT_NE(all.find("tasks\tversion\t\r\n# "), std::string::npos);
}

TEST_F(CliSessionTest, LongLinesKeepTheirFirst255Characters) {
    const std::string echo = type(std::string(300, 'a'));
    // Typing stops echoing after 255 characters, so 300 typed keys echo only 255.
    EXPECT_EQ(echo, std::string(255, 'a'));
}

TEST_F(CliSessionTest, ExitDropsUnsavedChangesAndNorebootKeepsThem) {
    type("set small_angle = 77\r");
    // "exit noreboot" ends the session but keeps the unsaved change in the running configuration.
    const std::string bye = type("exit noreboot\r");
    EXPECT_NE(bye.find("\r\n# leaving CLI mode, no reboot\r\n"), std::string::npos);
    EXPECT_FALSE(isFirmwareCliActive());
    EXPECT_NE(run("get small_angle").find("small_angle = 77\r\n"), std::string::npos);

    openCliSession(&port.base, true);
    type("set small_angle = 66\r");
    const std::string lost = type("exit\r");
    EXPECT_NE(lost.find("\r\n# leaving CLI mode, unsaved changes lost\r\n\r\nRebooting"), std::string::npos);
    EXPECT_FALSE(isFirmwareCliActive());
    // The restart waits for the end of the firmware step: until then the
    // running configuration is untouched.
    EXPECT_TRUE(isRebootRequested());
    // Until the requested reboot runs, the unsaved 66 is still live.
    EXPECT_EQ(imuConfig().small_angle, 66);
    runRequestedReboot();
    EXPECT_FALSE(isRebootRequested());
    // After the reboot, small_angle is back to its default of 25, because 66 was never saved.
    EXPECT_NE(run("get small_angle").find("small_angle = 25\r\n"), std::string::npos);
}

TEST_F(CliSessionTest, SaveNorebootSurvivesARestart) {
    // The commands below run with the session marked closed.
    setCliSessionOpen(false);
    const std::string saved =
        run("set small_angle = 77\nset craft_name = Rocket\nprofile 2\nset p_roll = 99\nsave noreboot");
    EXPECT_NE(saved.find("\r\n# saving\r\n"), std::string::npos);
    EXPECT_EQ(saved.find("Rebooting"), std::string::npos);
    // The restart reloads saved settings, including the selected profile: p_roll reads 99 under
    // profile 2.
    rebootFirmware();
    EXPECT_NE(run("get small_angle").find("small_angle = 77\r\n"), std::string::npos);
    EXPECT_NE(run("get craft_name").find("craft_name = Rocket\r\n"), std::string::npos);
    EXPECT_NE(run("get p_roll").find("p_roll = 99\r\nprofile 2\r\n"), std::string::npos);

    // A plain save reboots; the value is there afterwards.
    const std::string rebooted = run("set small_angle = 88\nsave");
    // A plain "save" reboots at once, and the value is still there afterwards.
    EXPECT_NE(rebooted.find("\r\n# saving\r\n\r\nRebooting"), std::string::npos);
    EXPECT_NE(run("get small_angle").find("small_angle = 88\r\n"), std::string::npos);
}

TEST_F(CliSessionTest, AFailedBatchIsNotSaved) {
    setCliSessionOpen(false);
    // 500 is outside small_angle's 0..180 range, so the batch has an error and its save is
    // refused.
    const std::string refused = run("batch start\nset small_angle = 500\nsave noreboot");
    EXPECT_NE(refused.find("###ERROR IN save: ERRORS WERE DETECTED - PLEASE REVIEW BEFORE CONTINUING###\r\n"
                           "###ERROR IN save: PLEASE FIX ERRORS THEN 'SAVE'###\r\n"),
              std::string::npos);
    // The refusal ends the batch: a later save goes through.
    EXPECT_NE(run("save noreboot").find("# saving"), std::string::npos);
    // A saved batch is over as well: a later error does not block saving.
    run("batch start\nset small_angle = 30\nsave noreboot");
    // This error comes after the batch was saved, so it must not block the save that follows.
    run("set nosuch = 1");
    EXPECT_NE(run("save noreboot").find("# saving"), std::string::npos);
}

}  // namespace
}  // namespace avq::fw
