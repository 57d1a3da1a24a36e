/*
 * Checks the CLI text the simulator sends to the flight controller by default, and how typed
 * commands are prepared. buildDefaultDiff yields a fixed list of set, feature and aux lines; the
 * PAL and NTSC versions differ only in the video system and the OSD position rows.
 * buildMissingAuxLines adds wanted switch ranges into the free aux slots of an existing dump.
 * prepareCliCommands turns typed text into commands to run plus a list of refused lines.
 * splitLines, splitWords and leadingInt come from the diff-import header and are used here to take
 * the produced text apart.
 */
#include "core/default_diff.h"

#include "core/diff_import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace avq {
namespace {

using Lines = std::vector<std::string>;

// The exact PAL output. Each aux line uses the fixed 1700-2100 range that formatAuxLine writes,
// and each OSD value is a packed screen cell, checked further down.
const char* kPalDefaultDiff =
    "set motor_pwm_protocol = DSHOT600\n"
    "set dshot_bidir = ON\n"
    "set pwr_on_arm_grace = 0\n"
    "feature OSD\n"
    "feature GPS\n"
    "aux 0 0 0 1700 2100 0 0\n"
    "aux 1 1 1 1700 2100 0 0\n"
    "aux 2 13 2 1700 2100 0 0\n"
    "aux 3 35 3 1700 2100 0 0\n"
    "aux 4 28 4 1700 2100 0 0\n"
    "aux 5 19 5 1700 2100 0 0\n"
    "set crashflip_rate = 30\n"
    "set small_angle = 180\n"
    "set vcd_video_system = PAL\n"
    "set osd_avg_cell_voltage_pos = 2497\n"
    "set osd_vbat_pos = 2465\n"
    "set osd_current_pos = 2487\n"
    "set osd_mah_drawn_pos = 2519\n"
    "set osd_tim_2_pos = 2508\n"
    "set osd_flymode_pos = 2104\n"
    "set osd_throttle_pos = 2081\n"
    "set osd_crosshairs_pos = 2285\n"
    "set osd_warnings_pos = 2377\n"
    "set osd_disarmed_pos = 2186\n"
    "set osd_gps_speed_pos = 2092\n"
    "set osd_craft_name_pos = 2443\n"
    "set craft_name = AVIQOR\n"
    "set osd_custom_msg0_pos = 2154\n";

TEST(DefaultDiff, PalAndNtscDifferOnlyInVideoSystemAndOsdRows) {
    EXPECT_EQ(buildDefaultDiff(false), kPalDefaultDiff);

    const Lines pal = splitLines(buildDefaultDiff(false));
    const Lines ntsc = splitLines(buildDefaultDiff(true));
    // Both systems must give the same number of lines, so the loop below can pair lines by index
    // and collect only the NTSC lines that differ.
    ASSERT_EQ(pal.size(), ntsc.size());
    Lines changed;
    for (size_t i = 0; i < pal.size(); ++i) {
        if (pal[i] != ntsc[i]) changed.push_back(ntsc[i]);
    }
    // NTSC moves bottom rows up. 2497 is 0x800 + 449, which is row 14, column 1 on PAL. 2433 is
    // 0x800 + 385, which is row 12, column 1: two rows (64) less, so it fits the 13 NTSC rows.
    // Rows near the top, such as throttle at 2081 (row 1), stay the same.
    EXPECT_EQ(changed, (Lines{
                           "set vcd_video_system = NTSC",
                           "set osd_avg_cell_voltage_pos = 2433",
                           "set osd_vbat_pos = 2401",
                           "set osd_current_pos = 2423",
                           "set osd_mah_drawn_pos = 2455",
                           "set osd_tim_2_pos = 2444",
                           "set osd_crosshairs_pos = 2253",
                           "set osd_warnings_pos = 2313",
                           "set osd_craft_name_pos = 2379",
                       }));
    // osdDefaultPositionLines gives only the twelve OSD position rows, starting with the
    // cell-voltage row. The custom message row comes separately from customMessagePositionLines.
    EXPECT_EQ(osdDefaultPositionLines(true).rfind("set osd_avg_cell_voltage_pos = 2433\n", 0), 0u);
    EXPECT_EQ(splitLines(osdDefaultPositionLines(false)).size(), 12u);

    // Every position stays on the screen of its video system (0x800 | row * 32 + column).
    for (bool isNtsc : {false, true}) {
        for (const std::string& line : splitLines(osdDefaultPositionLines(isNtsc))) {
            const int value = leadingInt(splitWords(line).back());
            EXPECT_EQ(value & 0x800, 0x800) << line;
            // The row is the low 11 bits divided by 32: PAL allows rows 0-15 and NTSC rows 0-12.
            // The column is the remainder and must stay below 30.
            EXPECT_LT((value & 0x7ff) / 32, isNtsc ? 13 : 16) << line;
            EXPECT_LT((value & 0x7ff) % 32, 30) << line;
        }
    }
    EXPECT_EQ(customMessagePositionLines(), "set osd_custom_msg0_pos = 2154\n");
}

TEST(DefaultDiff, FormatAuxLine) {
    // The slot comes first, then the mode and the channel, then the fixed range and two zeros.
    // Negative numbers are written unchanged.
    EXPECT_EQ(formatAuxLine(3, {35, 3}), "aux 3 35 3 1700 2100 0 0");
    EXPECT_EQ(formatAuxLine(-1, {-2, -3}), "aux -1 -2 -3 1700 2100 0 0");
}

TEST(DefaultDiff, MissingAuxLinesFillFreeSlots) {
    struct Case {
        const char* name;
        std::string auxText;
        std::vector<AuxAssignment> wanted;
        std::string expected;
    };
    // Twenty slots, ranges 6 and 9 inactive, nothing on modes 28/19 or channels 4/5.
    std::string twenty;
    // Slots 0-5 get modes 1-6 and slots 6-19 get modes 46-59, all on channels i % 4 (0-3). With
    // CRLF endings, this checks that such lines are still read as slots.
    for (int i = 0; i < 20; ++i) {
        const bool inactive = i == 6 || i == 9;
        twenty += "aux " + std::to_string(i) + " " + std::to_string(i < 6 ? i + 1 : 40 + i) + " " +
                  std::to_string(i % 4) + (inactive ? " 900 900 0 0\r\n" : " 1300 1700 0 0\r\n");
    }
    const std::vector<AuxAssignment> airAndOsd = {{28, 4}, {19, 5}};
    // The cases pin down these rules. A wanted mode is skipped when an active range already uses
    // its mode or its channel. New ranges go into inactive 900-900 slots in slot order. A repeated
    // slot index replaces the earlier line where it stood. A slot once taken counts as active for
    // later wants. Only lower-case "aux" lines of six or more words are slots. Text with no slot
    // gives no output.
    const Case cases[] = {
        {"no aux lines", "# aux\nset p_roll = 3\n", airAndOsd, ""},
        {"empty text", "", airAndOsd, ""},
        {"two free slots", twenty, airAndOsd, "aux 6 28 4 1700 2100 0 0\naux 9 19 5 1700 2100 0 0\n"},
        {"mode already active elsewhere", "aux 0 28 1 1700 2100 0 0\naux 1 0 0 900 900 0 0\n", {{28, 4}}, ""},
        {"channel used by another mode", "aux 0 1 5 1700 2100 0 0\naux 1 0 0 900 900 0 0\n", {{19, 5}}, ""},
        {"inactive slot of the same mode does not count",
         "aux 0 28 4 900 900 0 0\naux 1 0 0 900 900 0 0\n",
         {{28, 4}},
         "aux 0 28 4 1700 2100 0 0\n"},
        {"every slot active", "aux 0 1 1 1700 2100 0 0\naux 1 13 2 1700 2100 0 0\n", {{28, 4}}, ""},
        {"later line with the same index replaces the slot in place",
         "aux 3 1 1 1700 2100 0 0\naux 4 0 0 900 900 0 0\naux 3 0 0 900 900 0 0\n",
         {{28, 4}, {19, 5}},
         "aux 3 28 4 1700 2100 0 0\naux 4 19 5 1700 2100 0 0\n"},
        {"a taken slot counts as active for the next assignment",
         "aux 0 0 0 900 900 0 0\naux 1 0 0 900 900 0 0\n",
         {{28, 4}, {35, 4}, {28, 2}},
         "aux 0 28 4 1700 2100 0 0\n"},
        {"upper-case aux lines are not slots", "AUX 0 0 0 900 900 0 0\nAux 1 0 0 900 900 0 0\n", airAndOsd, ""},
        {"six words make a slot, five do not", "aux 0 0 0 900 900\naux 1 0 0 900\n", airAndOsd,
         "aux 0 28 4 1700 2100 0 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(buildMissingAuxLines(c.auxText, c.wanted), c.expected);
    }
}

// How a single typed line is prepared: passed (possibly rewritten), refused,
// or dropped.
TEST(PrepareCliCommands, SingleLineTable) {
    // "defaults" expands to "defaults nosave" followed by the whole default diff of the chosen
    // video system.
    const std::string defaultsPal = "defaults nosave\n" + buildDefaultDiff(false);
    struct Case {
        const char* line;
        std::string commands;
        const char* refused;  // null: nothing refused
    };
    // Lines are trimmed, and blank or "#" lines vanish. The first word decides, case-insensitively
    // and only as a whole word, so "rebooting" and "flash_info" pass while "reboot" and
    // "flash_erase" are refused. "save" with any tail becomes "save noreboot", and "exit" with any
    // tail is dropped. A refusal quotes the trimmed line.
    const Case cases[] = {
        {"", "", nullptr},
        {"   ", "", nullptr},
        {"# set p_roll = 1", "", nullptr},
        {"  #comment", "", nullptr},
        {"  set p_roll = 45  ", "set p_roll = 45\n", nullptr},
        {"save", "save noreboot\n", nullptr},
        {"SAVE", "save noreboot\n", nullptr},
        {"Save noreboot", "save noreboot\n", nullptr},
        {"save and reboot please", "save noreboot\n", nullptr},
        {"exit", "", nullptr},
        {"EXIT now", "", nullptr},
        {"defaults nosave", defaultsPal, nullptr},
        {"DEFAULTS", defaultsPal, nullptr},
        {"reboot", "", "reboot: not available in the simulator"},
        {"DFU", "", "DFU: not available in the simulator"},
        {" bl ", "", "bl: not available in the simulator"},
        {"msc", "", "msc: not available in the simulator"},
        {"escprog blheli 255", "", "escprog blheli 255: not available in the simulator"},
        {"serialpassthrough 0 115200", "", "serialpassthrough 0 115200: not available in the simulator"},
        {"gpspassthrough", "", "gpspassthrough: not available in the simulator"},
        {"flash_erase", "", "flash_erase: not available in the simulator"},
        {"flash_write 0 x", "", "flash_write 0 x: not available in the simulator"},
        {"flash_read 0 4", "", "flash_read 0 4: not available in the simulator"},
        {"flash_scan", "", "flash_scan: not available in the simulator"},
        {"bind_rx", "", "bind_rx: not available in the simulator"},
        {"dshotprog 0 255", "", "dshotprog 0 255: not available in the simulator"},
        {"blackbox", "blackbox\n", nullptr},
        {"rebooting", "rebooting\n", nullptr},
        {"flash_info", "flash_info\n", nullptr},
        {"get p_roll", "get p_roll\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const PreparedCliCommands prepared = prepareCliCommands(c.line, false);
        EXPECT_EQ(prepared.commands, c.commands);
        EXPECT_EQ(prepared.refused, c.refused ? Lines{c.refused} : Lines{});
    }
}

TEST(PrepareCliCommands, WholeTexts) {
    // This CRLF text is prepared for NTSC. Kept commands stay in input order, the defaults
    // expansion uses the NTSC diff, and refusals are listed in the order they are met.
    const PreparedCliCommands mixed =
        prepareCliCommands("# backup\r\nset p_roll = 1\r\nreboot\r\ndefaults\r\nbl\r\nsave\r\nexit\r\n", true);
    EXPECT_EQ(mixed.commands, "set p_roll = 1\ndefaults nosave\n" + buildDefaultDiff(true) + "save noreboot\n");
    EXPECT_EQ(mixed.refused, (Lines{"reboot: not available in the simulator", "bl: not available in the simulator"}));

    // Upper-case REBOOT is refused as well. Text holding only comments and blank lines yields an
    // empty command string.
    const PreparedCliCommands nothing = prepareCliCommands("# only\n\nREBOOT\n  # comments\n", false);
    EXPECT_EQ(nothing.commands, "");
    EXPECT_EQ(nothing.refused, Lines{"REBOOT: not available in the simulator"});
}

}  // namespace
}  // namespace avq
