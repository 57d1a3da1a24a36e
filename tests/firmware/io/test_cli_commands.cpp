// Command text in, exact text out, through the server's road into the
// firmware's command line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "firmware/flight/control_groups.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/io/io_groups.h"
#include "firmware/base/config_groups.h"
#include "tests/firmware/io/cli_fixture.h"

namespace avq::fw {
namespace {

using test::CliFixture;
using test::countOf;

using CliCommands = CliFixture;

// Splits text at each "\r\n" pair and drops the separators; a bare "\n" is not a separator and
// stays inside its line. A trailing "\r\n" adds no empty line, but blank lines between separators
// are kept: "a\r\n\r\nb" gives "a", "", "b", while "a\r\n" gives only "a".
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Each pass takes the text before the next separator at or after start, then moves start two
    // characters past that separator.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    // Only a non-empty remainder after the last separator becomes a line.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Several commands in one input, split by "\n", run in order and their outputs are joined with
// nothing between them. A successful "set" ends without "\r\n", so "set ... 30" followed by "get
// ..." reads "fpv_mix_degrees set to 30fpv_mix_degrees = 30...".
TEST_F(CliCommands, AnswersAreExact) {
    // Pairs an input text with the complete expected output, so any extra or missing character
    // fails the case.
    struct Case {
        const char* in;
        const char* out;
    };
    // Across these cases, a non-numeric value comes out as 0: small_angle accepts it because its
    // range starts at 0, while gyro_calib_duration refuses it because its range starts at 50.
    // Out-of-range aux ends are clamped (850 and 2200 become 900 and 2100), and a short array is
    // padded with zeros (1,2 becomes 1,2,0,0). A 17-character craft_name and an empty one are both
    // refused; "-" is the way to clear it.
    const Case cases[] = {
        {"foo", "ERR_CMD_NA: foo\r\n"},
        {"gets", "ERR_CMD_NA: gets\r\n"},
        {"# just a comment", ""},
        {"set fpv_mix_degrees = 30", "fpv_mix_degrees set to 30"},
        {"set fpv_mix_degrees = 30\nget fpv_mix_degrees",
         "fpv_mix_degrees set to 30fpv_mix_degrees = 30\r\nAllowed range: 0 - 90\r\nDefault value: 0\r\n"},
        {"SET small_angle = 180 # note", "small_angle set to 180"},
        {"set small_angle=181", "###ERROR IN set: INVALID VALUE###\r\nAllowed range: 0 - 180\r\n"},
        {"set small_angle = abc", "small_angle set to 0"},
        {"set gyro_calib_duration = abc", "###ERROR IN set: INVALID VALUE###\r\nAllowed range: 50 - 3000\r\n"},
        {"set motor_pwm_protocol = dshot600", "motor_pwm_protocol set to DSHOT600"},
        {"set rates_type = skyvane", "rates_type set to SKYVANE"},
        {"set blackbox_disable_pids = ON", "blackbox_disable_pids set to ON"},
        {"set blackbox_disable_pids = 1", "###ERROR IN set: INVALID VALUE###\r\nAllowed values: OFF, ON\r\n"},
        {"set nosuch = 1", "###ERROR IN set: INVALID NAME: nosuch = 1###\r\n"},
        {"set acc_calibration = 1,2", "acc_calibration set to 1,2,0,0"},
        {"set craft_name = ", "###ERROR IN set: STRING MUST BE 1-16 CHARACTERS OR '-' FOR EMPTY###\r\n"},
        {"set craft_name = ABCDEFGHIJKLMNOPQ",
         "###ERROR IN set: STRING MUST BE 1-16 CHARACTERS OR '-' FOR EMPTY###\r\n"},
        {"set craft_name = Rocket\nset craft_name = -", "craft_name set to Rocketcraft_name set to -"},
        {"get nosuch", "###ERROR IN get: INVALID NAME: nosuch###\r\n"},
        {"aux 0 0 0 1700 2100 0 0", "aux 0 0 0 1700 2100 0 0\r\n"},
        {"aux 0 0 0 850 2200", "aux 0 0 0 900 2100 0 0\r\n"},
        {"aux 20", "###ERROR IN aux: INDEX NOT BETWEEN 0 AND 19###\r\n"},
        {"aux -1 0 0 900 2100", "###ERROR IN aux: INDEX NOT BETWEEN 0 AND 19###\r\n"},
        {"map TAER1234\nmap", "map TAER1234\r\nmap TAER1234\r\n"},
        {"map TAER1233", "###ERROR IN map: PARSING FAILED###\r\n"},
        {"map TAER", "###ERROR IN map: INVALID ARGUMENT COUNT###\r\n"},
        {"feature LED_STRIP", "Unavailable LED_STRIP\r\n"},
        {"feature -AIR", "Disabled AIRMODE\r\n"},
        {"feature -AIR\nfeature -AIR", "Disabled AIRMODE\r\nAlreadyDisabled AIRMODE\r\n"},
        {"feature NOSUCH", "###ERROR IN feature: INVALID NAME: NOSUCH###\r\n"},
        {"mcu_id", "mcu_id 000000000000000100000002\r\n"},
        {"version", "# Skyvane / Tethra (SITL) 2025.12.0 Dec  5 2026 / 18:11:38 (aviqor) MSP API: 1.47\r\n"},
        {"rxfail 2 s 1000", "rxfail 2 s 1000\r\n"},
        {"rxfail 2 s", "###ERROR IN rxfail: INVALID ARGUMENT COUNT###\r\n"},
        {"rxfail 5 a", "###ERROR IN rxfail: PARSING FAILED###\r\n"},
        {"rxfail 18", "###ERROR IN rxfail: CHANNEL NOT BETWEEN 0 AND 17###\r\n"},
        {"rxfail -1", "###ERROR IN rxfail: CHANNEL NOT BETWEEN 0 AND 17###\r\n"},
        {"rxrange 4 1000 2000", "###ERROR IN rxrange: CHANNEL NOT BETWEEN 0 AND 3###\r\n"},
        {"rxrange -1 1000 2000", "###ERROR IN rxrange: CHANNEL NOT BETWEEN 0 AND 3###\r\n"},
        {"rxrange 1 700 2000", "###ERROR IN rxrange: range min/max NOT BETWEEN 750 AND 2250###\r\n"},
        {"rxrange 1 1100 1900", "rxrange 1 1100 1900\r\n"},
        {"serial 0 1 115200", "###ERROR IN serial: INVALID ARGUMENT COUNT###\r\n"},
        {"serial 0 1 115200 57600 0 115200", "serial UART1 1 115200 57600 0 115200\r\n"},
        {"serial 99 1 115200 57600 0 115200", "###ERROR IN serial: PARSING FAILED###\r\n"},
        {"mmix 8 1 0 0 0", "###ERROR IN mmix: INDEX NOT BETWEEN 0 AND 7###\r\n"},
        {"mmix -1 1 0 0 0", "###ERROR IN mmix: INDEX NOT BETWEEN 0 AND 7###\r\n"},
        {"mmix 0 1 0 0", "###ERROR IN mmix: INVALID ARGUMENT COUNT###\r\n"},
        {"profile 4", "###ERROR IN profile: PROFILE OUTSIDE OF [0..3]###\r\n"},
        {"profile -1", "###ERROR IN profile: PROFILE OUTSIDE OF [0..3]###\r\n"},
        {"profile 2\nprofile", "profile 2\r\nprofile 2\r\n"},
        {"rateprofile -1", "###ERROR IN rateprofile: RATE PROFILE OUTSIDE OF [0..3]###\r\n"},
        {"play_sound -1", "No sound for index -1\r\n"},
        {"play_sound 24", "No sound for index 24\r\n"},
        {"play_sound 4", "Playing sound 4: ARMING\r\n"},
        {"motor 0", "Using output 0.\r\n###ERROR IN motor: INVALID ARGUMENT COUNT###\r\n"},
        {"motor 4 1500", "###ERROR IN motor: INVALID OUTPUT NUMBER. RANGE: 0 - 3.###\r\n"},
        {"motor -1 1500", "###ERROR IN motor: INVALID OUTPUT NUMBER. RANGE: 0 - 3.###\r\n"},
        {"motor 256 1500", "###ERROR IN motor: INVALID OUTPUT NUMBER. RANGE: 0 - 3.###\r\n"},
        {"motor 0 2500", "Using output 0.\r\n###ERROR IN motor: VALUE NOT BETWEEN 1000 AND 2000###\r\n"},
        {"batch start\nset nosuch = 1\nbatch end",
         "Command batch started\r\n###ERROR IN set: INVALID NAME: nosuch = 1###\r\n"
         "ERRORS WERE DETECTED - PLEASE REVIEW BEFORE CONTINUING\r\n"},
        {"batch start\nbatch end", "Command batch started\r\nCommand batch ended\r\n"},
        {"batch middle", "###ERROR IN batch: Invalid option###\r\n"},
        {"beeper -ALL\nbeeper ALL\nbeeper", "Disabled ALL\r\nEnabled ALL\r\nDisabled:  none\r\n"},
        {"beacon RX_SET\nbeacon", "Enabled RX_SET\r\nDisabled:  RX_LOST\r\n"},
        {"mixer QUADX", "Mixer: QUADX\r\n"},
        {"mixer NOSUCH", "###ERROR IN mixer: INVALID NAME: NOSUCH###\r\n"},
        {"signature 12", "###ERROR IN signature: INVALID LENGTH: 2 (EXPECTED: 64)###\r\n"},
        {"signature", "signature \r\n"},
        {"set osd_framerate_hz = 0", "###ERROR IN set: INVALID VALUE###\r\nAllowed range: 1 - 60\r\n"},
        {"set osd_rcchannels = 1,18",
         "###ERROR IN set: INVALID VALUE###\r\nArray length: 4\r\nAllowed range: -1 - 17\r\n"},
        {"set osd_rcchannels = 1,17,-1", "osd_rcchannels set to 1,17,-1,-1"},
        {"serialpassthrough", "###ERROR IN serialpassthrough: INVALID ARGUMENT COUNT###\r\n"},
        {"serialpassthrough UART2 115200", "Port1: UART2\r\nPort1 could not be opened.\r\n"},
        {"gpspassthrough", "GPS forwarding failed\r\n"},
        {"help nosuchthing", "###ERROR IN help: NO MATCHES FOR 'nosuchthing'###\r\n"},
        {"help play_sound", "play_sound\r\n\t[<index>]\r\n"},
        {"bl flash", "###ERROR IN bl: Invalid option###\r\n"},
        {"defaults bogus", "###ERROR IN defaults: PARSING FAILED###\r\n"},
    };
    // Every case is checked against the same starting configuration, whatever the earlier cases
    // changed.
    for (const Case& c : cases) {
        // Failures are labelled with the input text, because one test holds many cases.
        SCOPED_TRACE(c.in);
        EXPECT_EQ(run(c.in), c.out);
        // Resets the configuration without saving after each case. Without it, "feature -AIR" run
        // after an earlier case that already disabled AIRMODE would answer "AlreadyDisabled
        // AIRMODE" rather than "Disabled AIRMODE".
        run("defaults nosave");
    }
}

// A negative roll must come back negative in the board alignment config, and yaw must accept 270.
TEST_F(CliCommands, ABoardTurnedTheOtherWayKeepsItsSign) {
    EXPECT_EQ(run("set align_board_roll = -90"), "align_board_roll set to -90");
    // What the gyro's board alignment reads, not a 16-bit value in a wider word.
    EXPECT_EQ(boardAlignmentConfig().align_board_roll, -90);
    // 270 is outside -180..180 and still kept exactly.
    EXPECT_EQ(run("set align_board_yaw = 270"), "align_board_yaw set to 270");
    EXPECT_EQ(boardAlignmentConfig().align_board_yaw, 270);
}

TEST_F(CliCommands, HelpListsEveryCommand) {
    const std::string help = run("help");
    // rfind with position 0 is a prefix test: it passes only if the help text starts with the
    // adjrange entry.
    EXPECT_EQ(help.rfind("adjrange - configure adjustment ranges\r\n\t<index> <unused> <range channel> <start> "
                         "<end> <function> <select channel> [<center> <scale>]\r\n",
                         0),
              0u);
    int rows = 0;
    // Argument lines start with a tab, so counting the non-empty lines without one counts the
    // commands.
    for (const std::string& line : linesOf(help)) rows += !line.empty() && line[0] != '\t';
    EXPECT_EQ(rows, 38);
}

TEST_F(CliCommands, GetListsMatchingSettingsWithTheirLimits) {
    // A partial name lists every setting containing it, with a blank line between entries and each
    // entry followed by its limits.
    EXPECT_EQ(run("get gyro_lpf"),
              "gyro_lpf1_type = PT1\r\nAllowed values: PT1, BIQUAD, PT2, PT3\r\n"
              "\r\ngyro_lpf1_static_hz = 250\r\nAllowed range: 0 - 1000\r\n"
              "\r\ngyro_lpf2_type = PT1\r\nAllowed values: PT1, BIQUAD, PT2, PT3\r\n"
              "\r\ngyro_lpf2_static_hz = 500\r\nAllowed range: 0 - 1000\r\n"
              "\r\ngyro_lpf1_dyn_min_hz = 250\r\nAllowed range: 0 - 1000\r\n"
              "\r\ngyro_lpf1_dyn_max_hz = 500\r\nAllowed range: 0 - 1000\r\n"
              "\r\ngyro_lpf1_dyn_expo = 5\r\nAllowed range: 0 - 10\r\n");
    // A per-profile setting names the current profile, here 0, on its own line in the "get"
    // answer.
    EXPECT_EQ(run("set p_roll = 60\nget p_roll"),
              "p_roll set to 60p_roll = 60\r\nprofile 0\r\nAllowed range: 0 - 250\r\nDefault value: 45\r\n");

    const std::string all = run("get");
    int settings = 0;
    // Each setting prints as "name = value" on one line, so counting lines with " = " counts the
    // settings.
    for (const std::string& line : linesOf(all)) settings += line.find(" = ") != std::string::npos;
    EXPECT_EQ(settings, 521);
    // No setting may print as corrupted when every setting is listed.
    EXPECT_EQ(countOf(all, "CORRUPTED"), 0);
}

TEST_F(CliCommands, OverlongLinesKeepTheirFirst255Characters) {
    // "get " and 296 letters: the line keeps 255 characters.
    const std::string answer = run("get " + std::string(296, 'x'));
    // "get " plus 296 letters is 300 characters. Keeping 255 leaves 251 letters of the name, which
    // is exactly what the error message echoes.
    EXPECT_EQ(answer, "###ERROR IN get: INVALID NAME: " + std::string(251, 'x') + "###\r\n");
}

TEST_F(CliCommands, DiffOfDefaultsIsTheSkeleton) {
    // With nothing changed, the diff holds only the fixed frame: the reset, version, batch,
    // identity lines, every profile and rate profile heading with empty bodies, the restore lines
    // and a closing "save" without a line end.
    const std::string diff = run("defaults nosave\ndiff all");
    EXPECT_EQ(diff,
              "\r\n# resetting to defaults\r\n"
              "\r\n# version\r\n"
              "# Skyvane / Tethra (SITL) 2025.12.0 Dec  5 2026 / 18:11:38 (aviqor) MSP API: 1.47\r\n"
              "\r\n# start the command batch\r\nbatch start\r\n"
              "\r\n# reset configuration to default settings\r\ndefaults nosave\r\n"
              "\r\n"
              "mcu_id 000000000000000100000002\r\n"
              "signature \r\n"
              "\r\nprofile 0\r\n\r\nprofile 1\r\n\r\nprofile 2\r\n\r\nprofile 3\r\n"
              "\r\n# restore original profile selection\r\nprofile 0\r\n"
              "\r\nrateprofile 0\r\n\r\nrateprofile 1\r\n\r\nrateprofile 2\r\n\r\nrateprofile 3\r\n"
              "\r\n# restore original rateprofile selection\r\nrateprofile 0\r\n"
              "\r\n# save configuration\r\nsave");
}

// Changes in several sections, including one in profile 1, must each show up under their own
// heading.
TEST_F(CliCommands, DiffShowsChangesUnderTheirSections) {
    const std::string diff =
        run("defaults nosave\nset craft_name = Rocket\nfeature -AIRMODE\nset small_angle = 180\n"
            "profile 1\nset p_pitch = 60\naux 0 0 0 1700 2100 0 0\ndiff all defaults");
    EXPECT_NE(diff.find("\r\n# name: Rocket\r\n"), std::string::npos);
    // The default value is shown first as a commented line, then the command that changes it.
    EXPECT_NE(diff.find("\r\n# feature\r\n#feature AIRMODE\r\nfeature -AIRMODE\r\n"), std::string::npos);
    EXPECT_NE(diff.find("\r\n# aux\r\n#aux 0 0 0 900 900 0 0\r\naux 0 0 0 1700 2100 0 0\r\n"), std::string::npos);
    EXPECT_NE(diff.find("\r\n# master\r\n#set small_angle = 25\r\nset small_angle = 180\r\n"), std::string::npos);
    EXPECT_NE(diff.find("\r\nprofile 1\r\n\r\n# profile 1\r\n#set p_pitch = 47\r\nset p_pitch = 60\r\n"),
              std::string::npos);
    // The session was left on profile 1, so the restore line selects profile 1 rather than 0.
    EXPECT_NE(diff.find("\r\n# restore original profile selection\r\nprofile 1\r\n"), std::string::npos);
    // An unchanged section has no heading.
    EXPECT_EQ(diff.find("# serial"), std::string::npos);
    // Profile 0 was not changed, so it has no "# profile 0" heading.
    EXPECT_EQ(diff.find("# profile 0"), std::string::npos);
}

TEST_F(CliCommands, DumpBareHasNoBatchOrRestoreLines) {
    const std::string dump = run("dump all bare");
    EXPECT_EQ(countOf(dump, "batch"), 0);
    EXPECT_EQ(countOf(dump, "restore"), 0);
    EXPECT_EQ(countOf(dump, "# save"), 0);
    // The last four characters must not be "save": a bare dump has no closing save command.
    EXPECT_NE(dump.substr(dump.size() - 4), "save");
    EXPECT_EQ(countOf(dump, "CORRUPTED"), 0);
    // Every setting once per section it belongs to: 4 PID and 4 rate profiles.
    EXPECT_EQ(countOf(dump, "\r\nset "), 352 + 36 + 4 * 113 + 4 * 20);

    const std::string master = run("dump");
    EXPECT_NE(master.find("\r\n# end the command batch\r\nbatch end\r\n"), std::string::npos);
    // A plain dump contains only the current profile, so just one "profile" line.
    EXPECT_EQ(countOf(master, "\r\nprofile "), 1);
    const std::string hardware = run("dump hardware");
    // "dump hardware" gives 36 set lines, matching the 36 term in the bare-dump total.
    EXPECT_EQ(countOf(hardware, "\r\nset "), 36);
    // "dump profile" gives the 113 settings of a single PID profile.
    EXPECT_EQ(countOf(run("dump profile"), "\r\nset "), 113);
    // Nothing differs from the defaults, so the rate profile diff has no set lines.
    EXPECT_EQ(countOf(run("diff rates"), "\r\nset "), 0);
}

}  // namespace
}  // namespace avq::fw
