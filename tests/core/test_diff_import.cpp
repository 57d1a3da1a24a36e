/*
 * Tests the import of a firmware `diff all` into the simulator. filterCliDiff sorts every line
 * into applied, skipped with a reason, or silently dropped. It also renumbers aux slots and remaps
 * switch channels so that ARM sits on AUX1, then builds the command text. formatImportReport joins
 * that result with the firmware's reply into a readable report. In the cases here, the commands
 * are kHead, twenty cleared aux slots, the forced settings, the video system, the applied lines
 * and "save noreboot", in that order. The text helpers and modeName are checked first, because the
 * filter and the report depend on them.
 */
#include "core/diff_import.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace avq {
namespace {

using Lines = std::vector<std::string>;

std::string fixturePath(const std::string& name) {
    // Fixture files are read from the source tree named by AVQ_SOURCE_DIR.
    return std::string(AVQ_SOURCE_DIR) + "/tests/core/fixtures/diff_import/" + name;
}

std::string readFixture(const std::string& name) {
    // Binary mode keeps the fixture's CRLF endings. A missing file records a test failure but
    // still returns an empty string, so the comparison that uses it fails too.
    std::ifstream in(fixturePath(name), std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fixed lines of every import, around the accepted and the remapped lines.
const char* kHead = "defaults nosave\nset motor_pwm_protocol = DSHOT600\nset dshot_bidir = ON\n";

// The fixed middle of every import. Slots 0-19 are cleared with an inactive 900-900 range. Then
// forcedSettingsText writes slot 0 again as ARM (mode 0) on channel 0. The video system comes
// last.
std::string clearAndForced(bool ntsc) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "aux " + std::to_string(i) + " 0 0 900 900 0 0\n";
    text += forcedSettingsText();
    text += std::string("set vcd_video_system = ") + (ntsc ? "NTSC" : "PAL") + "\n";
    return text;
}

TEST(DiffImportText, UtilitiesSplitTrimAndReadNumbers) {
    // trimText strips space, tab, CR, LF, vertical tab and form feed at both ends, and keeps inner
    // spaces.
    EXPECT_EQ(trimText(" \t\r\n\v\fset x = 1 \r\n"), "set x = 1");
    EXPECT_EQ(trimText("   "), "");
    EXPECT_EQ(trimText(" \t 42 \r\n"), "42");
    EXPECT_EQ(trimText("a b"), "a b");
    EXPECT_EQ(trimText(" \r\n\t"), "");
    EXPECT_EQ(toLowerText("Set DSHOT_Edt=ON 5"), "set dshot_edt=on 5");

    EXPECT_EQ(splitLines(""), Lines{});
    // CR and LF each end a line, so CRLF gives an empty line between the two. A final terminator
    // adds no empty line, while two bare LFs give two empty lines.
    EXPECT_EQ(splitLines("a\r\nb"), (Lines{"a", "", "b"}));
    EXPECT_EQ(splitLines("a\rb\n"), (Lines{"a", "b"}));
    EXPECT_EQ(splitLines("\n\n"), (Lines{"", ""}));
    EXPECT_EQ(splitWords("  aux\t0  1 \n"), (Lines{"aux", "0", "1"}));
    EXPECT_EQ(splitWords(""), Lines{});

    struct Case {
        const char* word;
        int32_t value;
    };
    // leadingInt reads an optional sign and the digits after it, and ignores the rest of the word.
    // It gives 0 when no digit starts the word, and it saturates to the int32 range instead of
    // wrapping.
    const Case cases[] = {
        {"42", 42},
        {"-7", -7},
        {"+5", 5},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"2147483647", 2147483647},
        {"99999999999999999999", 2147483647},
        {"-99999999999999999999", -2147483647 - 1},
        {"-2147483648", -2147483647 - 1},
    };
    for (const Case& c : cases) EXPECT_EQ(leadingInt(c.word), c.value) << c.word;
}

TEST(DiffImportText, ModeNamesAndForcedLines) {
    // Mode numbers without a name, negative ones included, come out as the generic "MODE".
    EXPECT_STREQ(modeName(0), "ARM");
    EXPECT_STREQ(modeName(35), "FLIP OVER AFTER CRASH");
    EXPECT_STREQ(modeName(53), "READY");
    EXPECT_STREQ(modeName(9), "MODE");
    EXPECT_STREQ(modeName(99), "MODE");
    EXPECT_STREQ(modeName(-1), "MODE");
    EXPECT_EQ(forcedSettingsText(),
              "set motor_pwm_protocol = DSHOT600\nset dshot_bidir = ON\nset pwr_on_arm_grace = 0\n"
              "feature OSD\nfeature GPS\naux 0 0 0 1700 2100 0 0\n");
}

// How a single line of a diff is classified: applied as is, listed as skipped
// with its reason, or dropped without a trace.
TEST(DiffImportFilter, SingleLineClassification) {
    struct Case {
        const char* line;
        const char* applied;  // null: not applied
        const char* skipped;  // null: not listed
    };
    // The keyword is matched without regard to case, but feature names are matched as written, so
    // "feature airmode" is skipped. A skipped line is quoted trimmed, followed by two spaces, an
    // arrow and the reason. "profile 2" and "rateprofile 3" pass, while "profile 5" and
    // "rateprofile 4" are skipped. A bare "profile" or "set" passes. A short aux line passes
    // untouched, but a full one moves up one slot because slot 0 holds the forced ARM.
    const Case cases[] = {
        {"", nullptr, nullptr},
        {"   \t ", nullptr, nullptr},
        {"# a comment", nullptr, nullptr},
        {"Entering CLI Mode, type 'exit' to reboot", nullptr, nullptr},
        {"###ERROR IN set: INVALID NAME###", nullptr, nullptr},
        {"  set p_roll = 52  ", "set p_roll = 52", nullptr},
        {"SET Roll_RC_Rate = 7", "SET Roll_RC_Rate = 7", nullptr},
        {"profile 2", "profile 2", nullptr},
        {"profile", "profile", nullptr},
        {"rateprofile 3", "rateprofile 3", nullptr},
        {"profile 5", nullptr, "profile 5  -> this Skyvane has 4 PID profiles"},
        {"rateprofile 4", nullptr, "rateprofile 4  -> this Skyvane has 4 rate profiles"},
        {"resource MOTOR 1 B00", nullptr, "resource MOTOR 1 B00  -> hardware pin assignment"},
        {"timer B00 AF2", nullptr, "timer B00 AF2  -> hardware timer assignment"},
        {"dma ADC 1 1", nullptr, "dma ADC 1 1  -> hardware DMA assignment"},
        {"serial 0 64 115200 57600 0 115200", nullptr,
         "serial 0 64 115200 57600 0 115200  -> serial ports: the simulator receives RC over MSP"},
        {"vtxtable bands 5", nullptr, "vtxtable bands 5  -> VTX frequency table: no video transmitter hardware"},
        {"vtx 0 0 0 0 0 900 900", nullptr,
         "vtx 0 0 0 0 0 900 900  -> VTX channel switching: no video transmitter hardware"},
        {"led 0 0,0::C:0", nullptr, "led 0 0,0::C:0  -> LED strip"},
        {"color 1 20,100,100", nullptr, "color 1 20,100,100  -> LED strip colours"},
        {"mode_color 0 0 1", nullptr, "mode_color 0 0 1  -> LED strip colours"},
        {"manufacturer_id ACME", nullptr, "manufacturer_id ACME  -> board identity"},
        {"mcu_id 0012abcd", nullptr, "mcu_id 0012abcd  -> board identity"},
        {"signature", nullptr, "signature  -> board identity"},
        {"map TAER1234", nullptr, "map TAER1234  -> channel order: aviqor's radio setup maps sticks to AETR"},
        {"mixer QUADX", nullptr, "mixer QUADX  -> only Quad X is simulated"},
        {"mmix 0 1 -1 1 -1", nullptr, "mmix 0 1 -1 1 -1  -> only Quad X is simulated"},
        {"smix reset", nullptr, "smix reset  -> servos are not simulated"},
        {"servo 0 1000 2000 1500 100 -1", nullptr, "servo 0 1000 2000 1500 100 -1  -> servos are not simulated"},
        {"rxrange 0 1000 2000", nullptr,
         "rxrange 0 1000 2000  -> receiver endpoints: calibrated by aviqor's radio setup"},
        {"batch start", nullptr, nullptr},
        {"batch end", nullptr, nullptr},
        {"save", nullptr, nullptr},
        {"exit", nullptr, nullptr},
        {"defaults nosave", nullptr, nullptr},
        {"version", nullptr, nullptr},
        {"dshotprog 0 255", nullptr, "dshotprog 0 255  -> ESC programming"},
        // Lines that typed input may not run are not run from a diff either.
        {"bl", nullptr, "bl  -> not available in the simulator"},
        {"REBOOT", nullptr, "REBOOT  -> not available in the simulator"},
        {"flash_erase", nullptr, "flash_erase  -> not available in the simulator"},
        {"dfu", nullptr, "dfu  -> not available in the simulator"},
        {"msc", nullptr, "msc  -> not available in the simulator"},
        {"escprog blheli 255", nullptr, "escprog blheli 255  -> not available in the simulator"},
        {"serialpassthrough 1 115200", nullptr, "serialpassthrough 1 115200  -> not available in the simulator"},
        {"gpspassthrough", nullptr, "gpspassthrough  -> not available in the simulator"},
        {"flash_write 0 abc", nullptr, "flash_write 0 abc  -> not available in the simulator"},
        {"flash_read 0 16", nullptr, "flash_read 0 16  -> not available in the simulator"},
        {"flash_scan", nullptr, "flash_scan  -> not available in the simulator"},
        {"bind_rx", nullptr, "bind_rx  -> not available in the simulator"},
        {"blackbox", "blackbox", nullptr},
        {"feature AIRMODE", "feature AIRMODE", nullptr},
        {"feature -AIRMODE", "feature -AIRMODE", nullptr},
        {"feature -DYNAMIC_FILTER", "feature -DYNAMIC_FILTER", nullptr},
        {"feature INFLIGHT_ACC_CAL", "feature INFLIGHT_ACC_CAL", nullptr},
        {"feature LED_STRIP", nullptr, "feature LED_STRIP  -> hardware feature, not simulated"},
        {"feature airmode", nullptr, "feature airmode  -> hardware feature, not simulated"},
        {"feature --OSD", nullptr, "feature --OSD  -> hardware feature, not simulated"},
        {"feature", nullptr, nullptr},
        {"set DSHOT_EDT=ON", nullptr, "set DSHOT_EDT=ON  -> DShot ESC hardware"},
        {"set dshot_bidir = OFF", nullptr, "set dshot_bidir = OFF  -> set by aviqor: bidirectional DShot on"},
        {"set motor_pwm_protocol = MULTISHOT", nullptr,
         "set motor_pwm_protocol = MULTISHOT  -> set by aviqor: DShot600"},
        {"set motor_poles = 14", nullptr, "set motor_poles = 14  -> ESC telemetry hardware"},
        {"set serialrx_provider = CRSF", nullptr,
         "set serialrx_provider = CRSF  -> receiver hardware: RC arrives over MSP"},
        {"set rssi_channel = 0", nullptr, "set rssi_channel = 0  -> receiver hardware"},
        {"set gyro_1_align = CW0", nullptr, "set gyro_1_align = CW0  -> sensor hardware"},
        {"set acc_calibration = 1,2,3,1", nullptr,
         "set acc_calibration = 1,2,3,1  -> calibration of the real accelerometer (the simulated one is perfect)"},
        {"set vbat_scale = 110", nullptr, "set vbat_scale = 110  -> battery sensor calibration"},
        {"set osd_displayport_device = MAX7456", nullptr,
         "set osd_displayport_device = MAX7456  -> the simulator renders the OSD itself"},
        {"set vcd_video_system = NTSC", nullptr, "set vcd_video_system = NTSC  -> camera hardware"},
        {"set blackbox_device = SPIFLASH", nullptr, "set blackbox_device = SPIFLASH  -> no blackbox storage"},
        {"set debug_mode = GYRO_SCALED", nullptr, "set debug_mode = GYRO_SCALED  -> debug output"},
        {"set pwr_on_arm_grace = 5", nullptr, "set pwr_on_arm_grace = 5  -> set to 0 by aviqor"},
        {"set gps_provider = UBLOX", nullptr, "set gps_provider = UBLOX  -> the simulator provides GPS"},
        {"set gps_baudrate = 57600", nullptr, "set gps_baudrate = 57600  -> GPS hardware"},
        {"set gps_rescue_min_sats = 8", "set gps_rescue_min_sats = 8", nullptr},
        {"set", "set", nullptr},
        {"aux 0 0 0", "aux 0 0 0", nullptr},
        {"aux 0 1 1 1700 2100 0 0", "aux 1 1 1 1700 2100 0 0", nullptr},
        {"adjrange 0 0 1 900 2100 12 1 0 0", nullptr,
         "adjrange 0 0 1 900 2100 12 1 0 0  -> in-flight adjustments are not mapped to the simulator's switches"},
        {"get p_roll", "get p_roll", nullptr},
        {"beacon RX_LOST", "beacon RX_LOST", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const CliDiffImport result = filterCliDiff(c.line, false);
        EXPECT_EQ(result.applied, c.applied ? Lines{c.applied} : Lines{});
        EXPECT_EQ(result.skipped, c.skipped ? Lines{c.skipped} : Lines{});
        EXPECT_TRUE(result.moved.empty());
        // Whatever was refused or skipped never reaches the commands.
        if (c.skipped) {
            // The skipped line, trimmed and followed by a newline, must not appear anywhere in the
            // command text.
            EXPECT_EQ(result.commands.find(trimText(c.line) + "\n"), std::string::npos);
        }
    }
}

TEST(DiffImportFilter, EmptyTextGivesOnlyTheFixedLines) {
    for (bool ntsc : {false, true}) {
        // Even empty input gives a complete reset: head, cleared slots, forced settings, video
        // system and save.
        const CliDiffImport result = filterCliDiff("", ntsc);
        EXPECT_TRUE(result.applied.empty());
        EXPECT_TRUE(result.skipped.empty());
        EXPECT_TRUE(result.moved.empty());
        EXPECT_TRUE(result.board.empty());
        EXPECT_TRUE(result.source.empty());
        EXPECT_EQ(result.commands, std::string(kHead) + clearAndForced(ntsc) + "save noreboot\n");
    }
}

TEST(DiffImportFilter, BannerBoardAndProfileSkipping) {
    // Only the first banner comment sets the source, and its spaces are trimmed. Every board_name
    // line is listed as skipped. The board is the word after board_name on the last such line, and
    // "extra" is ignored.
    const std::string text =
        "# diff all\n"
        "#   Skyvane / SIMF405 (S405) 4.5.1 Mar 2 2026  \n"
        "# Skyvane / OTHER banner\n"
        "board_name FIRST\n"
        "board_name\n"
        "board_name SECOND extra\n"
        "profile 5\n"
        "set p_roll = 40\n"
        "aux 0 1 1 1700 2100 0 0\n"
        "set d_roll = 30\n"
        "rateprofile 6\n"
        "set roll_rc_rate = 10\n"
        "profile 9\n"
        "set p_pitch = 1\n"
        "rateprofile 0\n"
        "set p_yaw = 2\n";
    // An out-of-range profile or rateprofile marks later set lines as belonging to a skipped
    // profile of that kind. The aux line in between does not end this. The valid "rateprofile 0"
    // ends it, so p_yaw is applied. Applied aux lines come after all the other applied lines.
    const CliDiffImport result = filterCliDiff(text, false);
    EXPECT_EQ(result.source, "Skyvane / SIMF405 (S405) 4.5.1 Mar 2 2026");
    EXPECT_EQ(result.board, "SECOND");
    EXPECT_EQ(result.skipped, (Lines{
                                  "board_name FIRST  -> board identity",
                                  "board_name  -> board identity",
                                  "board_name SECOND extra  -> board identity",
                                  "profile 5  -> this Skyvane has 4 PID profiles",
                                  "set p_roll = 40  -> belongs to a skipped PID profile",
                                  "set d_roll = 30  -> belongs to a skipped PID profile",
                                  "rateprofile 6  -> this Skyvane has 4 rate profiles",
                                  "set roll_rc_rate = 10  -> belongs to a skipped rate profile",
                                  "profile 9  -> this Skyvane has 4 PID profiles",
                                  "set p_pitch = 1  -> belongs to a skipped PID profile",
                              }));
    // The aux line inside the skipped profile is still a switch.
    EXPECT_EQ(result.applied, (Lines{"rateprofile 0", "set p_yaw = 2", "aux 1 1 1 1700 2100 0 0"}));
}

TEST(DiffImportFilter, ArmSharedSwitchMovesToAux1) {
    // ARM is on channel 2 (AUX3), which becomes channel 0 (AUX1), and ANGLE goes with it because
    // it shares that channel. Other channels are packed from AUX2 upward, so BEEPER's channel 4
    // (AUX5) becomes channel 1. Only the first ARM range counts. Inactive ranges (900-900, or
    // start above end) vanish without a note. The ranges that remain are renumbered from slot 1,
    // and the ARM note comes after the others.
    const std::string text =
        "aux 0 0 2 1700 2100 0 0\n"
        "aux 1 1 2 1300 1700 0 0\n"
        "aux 2 13 4 1800 2100 1 0\n"
        "aux 3 0 2 1200 1300 0 0\n"   // second ARM range: dropped
        "aux 4 28 5 900 900 0 0\n"    // inactive: dropped
        "aux 5 2 4 1500 1400 0 0\n";  // start above end: inactive
    const CliDiffImport result = filterCliDiff(text, true);
    EXPECT_EQ(result.moved, (Lines{"ANGLE: AUX3 -> AUX1", "BEEPER: AUX5 -> AUX2", "ARM: AUX3 -> AUX1"}));
    EXPECT_EQ(result.applied, (Lines{"aux 1 1 0 1300 1700 0 0", "aux 2 13 1 1800 2100 1 0"}));
    EXPECT_TRUE(result.skipped.empty());
    EXPECT_EQ(result.commands, std::string(kHead) + clearAndForced(true) +
                                   "aux 1 1 0 1300 1700 0 0\naux 2 13 1 1800 2100 1 0\nsave noreboot\n");
}

TEST(DiffImportFilter, SixthSwitchChannelIsSkippedOthersStay) {
    // No ARM range: channels 1..6 in input order become AUX2..AUX6, the sixth
    // does not fit; channel 1 is already AUX2 so it gives no note.
    const std::string text =
        "aux 0 1 1 1700 2100 0 0\n"
        "aux 1 2 3 1700 2100 0 0\n"
        "aux 2 13 4 1700 2100 0 0\n"
        "aux 3 28 6 1700 2100 0 0\n"
        "aux 4 35 7 1700 2100 0 0\n"
        "aux 5 19 9 1700 2100 0 0\n"
        "aux 6 46 3 1300 1700 0 0\n"
        "aux 7 99 9 1000 1200 0 0\n";
    const CliDiffImport result = filterCliDiff(text, false);
    // Both ranges on channel 9, the sixth channel in order of use, are skipped, with names from
    // modeName. GPS RESCUE shares channel 3 with HORIZON, so it moves too. Its note comes last
    // because notes follow the order of the aux lines.
    EXPECT_EQ(result.skipped, (Lines{
                                  "aux 5 19 9 1700 2100 0 0  -> OSD DISABLE: more switches than AUX2-AUX6 available",
                                  "aux 7 99 9 1000 1200 0 0  -> MODE: more switches than AUX2-AUX6 available",
                              }));
    EXPECT_EQ(result.applied, (Lines{
                                  "aux 1 1 1 1700 2100 0 0",
                                  "aux 2 2 2 1700 2100 0 0",
                                  "aux 3 13 3 1700 2100 0 0",
                                  "aux 4 28 4 1700 2100 0 0",
                                  "aux 5 35 5 1700 2100 0 0",
                                  "aux 6 46 2 1300 1700 0 0",
                              }));
    EXPECT_EQ(result.moved, (Lines{
                                "HORIZON: AUX4 -> AUX3",
                                "BEEPER: AUX5 -> AUX4",
                                "AIR MODE: AUX7 -> AUX5",
                                "FLIP OVER AFTER CRASH: AUX8 -> AUX6",
                                "GPS RESCUE: AUX4 -> AUX3",
                            }));
}

TEST(DiffImportFilter, AtMostNineteenRangesAreWritten) {
    // One ARM line is followed by 22 ranges on channels 1 and 2. Slot 0 holds ARM, so only slots
    // 1-19 remain. Ranges past the 19th, starting at 1850, are dropped without a skip note.
    // Channels 1 and 2 keep their places, so no move is noted.
    std::string text = "aux 0 0 0 1700 2100 0 0\n";
    for (int i = 0; i < 22; ++i) {
        const int start = 900 + i * 50;
        text += "aux " + std::to_string(i + 1) + " 1 " + std::to_string(1 + i % 2) + " " + std::to_string(start) + " " +
                std::to_string(start + 40) + " 0 0\n";
    }
    const CliDiffImport result = filterCliDiff(text, false);
    ASSERT_EQ(result.applied.size(), 19u);
    EXPECT_EQ(result.applied.front(), "aux 1 1 1 900 940 0 0");
    EXPECT_EQ(result.applied.back(), "aux 19 1 1 1800 1840 0 0");
    EXPECT_EQ(result.commands.find("1850 1890"), std::string::npos);
    EXPECT_TRUE(result.moved.empty());
    EXPECT_TRUE(result.skipped.empty());
}

TEST(DiffImportFilter, AbsurdNumbersInAuxLinesStayDefined) {
    // Channels at the edge of 32 bits must not overflow when shown as AUX n.
    const std::string text =
        "aux 0 0 2147483647 1700 2100 0 0\n"
        "aux 1 1 -2147483648 1700 2100 0 0\n"
        "aux 2 13 99999999999999 1700 2100 zz\n";
    const CliDiffImport result = filterCliDiff(text, false);
    EXPECT_EQ(result.moved,
              (Lines{"ANGLE: AUX-2147483647 -> AUX2", "BEEPER: AUX2147483648 -> AUX1", "ARM: AUX2147483648 -> AUX1"}));
    EXPECT_EQ(result.applied, (Lines{"aux 1 1 1 1700 2100 0 0", "aux 2 13 0 1700 2100 0 0"}));
}

TEST(DiffImportReport, RejectionsAndSections) {
    // Sections come in a fixed order, and the empty ones are left out (source, board, moved,
    // skipped). "Applied" counts every applied line, aux lines included. The rejections list every
    // "###...###" block first, trimmed and in output order. Then every ERR_CMD_NA line follows as
    // "unknown command:" with its trimmed tail. The count covers both kinds.
    CliDiffImport import;
    import.source = "Skyvane / SIMF405 (S405) 4.5.1";
    import.board = "SIMF405";
    import.applied = {"set p_roll = 50", "aux 1 1 1 1700 2100 0 0"};
    import.moved = {"ARM: AUX3 -> AUX1"};
    import.skipped = {"mixer QUADX  -> only Quad X is simulated"};
    const std::string output =
        "# set p_roll = 50\r\n###ERROR IN set: INVALID NAME: foo###\r\n"
        "ERR_CMD_NA: blah blah \r\n"
        "text ###ERROR IN aux: BAD VALUE### more\n"
        "ERR_CMD_NA: last";
    EXPECT_EQ(formatImportReport(import, output),
              "Source: Skyvane / SIMF405 (S405) 4.5.1\n"
              "Board: SIMF405\n"
              "Applied 2 settings.\n"
              "\n"
              "Switches moved (flip these on your radio):\n"
              "  ARM: AUX3 -> AUX1\n"
              "\n"
              "Always set by aviqor: motor protocol DShot600 with bidirectional DShot, ARM on AUX1, no power-on "
              "arming delay, MSP receiver.\n"
              "\n"
              "Skipped 1 lines:\n"
              "  mixer QUADX  -> only Quad X is simulated\n"
              "\n"
              "Rejected by Skyvane (4):\n"
              "  ERROR IN set: INVALID NAME: foo\n"
              "  ERROR IN aux: BAD VALUE\n"
              "  unknown command: blah blah\n"
              "  unknown command: last\n");

    // Minimal report; an unclosed error block runs to the end of the output.
    EXPECT_EQ(formatImportReport(CliDiffImport{}, "x ###ERROR tail  "),
              "Applied 0 settings.\n\nAlways set by aviqor: motor protocol DShot600 with bidirectional DShot, ARM "
              "on AUX1, no power-on arming delay, MSP receiver.\n\nRejected by Skyvane (1):\n  ERROR tail\n");
}

// A real-looking `diff all` of a 4-inch quad, with the firmware's answer to
// the prepared commands, against hand-checked results.
TEST(DiffImportGolden, FourInchQuadDiffAll) {
    const std::string diff = readFixture("quad4_diff_all.txt");
    // The commands and the report must match the hand-checked golden files byte for byte. Fixtures
    // are read in binary mode, so their line endings count.
    const CliDiffImport result = filterCliDiff(diff, false);
    EXPECT_EQ(result.board, "SIMF405");
    EXPECT_EQ(result.commands, readFixture("quad4_commands.golden.txt"));
    EXPECT_EQ(formatImportReport(result, readFixture("quad4_firmware_output.txt")),
              readFixture("quad4_report.golden.txt"));
    // Nothing that leaves the simulated board's command line gets through.
    for (const std::string& line : splitLines(result.commands)) {
        // The lower-cased first word of every command line must not be one that prepared typed
        // input refuses. at(0) would throw on an empty command line.
        EXPECT_FALSE(isRefusedCliCommand(toLowerText(splitWords(line).at(0)))) << line;
    }
}

}  // namespace
}  // namespace avq
