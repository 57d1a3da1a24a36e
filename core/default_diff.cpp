/*
 * Builds CLI command text for the simulator. It makes a default diff of forced settings, aux
 * switch ranges, OSD positions and craft name. It also adds aux lines for wanted modes that an
 * existing aux dump leaves unassigned. Finally it turns pasted CLI text into a cleaned command
 * list. prepareCliCommands splices in buildDefaultDiff wherever the text says defaults, so a reset
 * also reapplies these settings.
 */
#include "core/default_diff.h"

#include "core/diff_import.h"

namespace avq {
namespace {

// One OSD element's position setting, with its PAL and NTSC values.
struct OsdPosition {
    const char* setting;
    int pal;
    int ntsc;
};

// Value = 0x800 | row * 32 + column. NTSC has 13 rows against PAL's 16, so the
// bottom elements sit two rows higher there.
constexpr OsdPosition kOsdPositions[] = {
    {"osd_avg_cell_voltage_pos", 2497, 2433}, {"osd_vbat_pos", 2465, 2401},       {"osd_current_pos", 2487, 2423},
    {"osd_mah_drawn_pos", 2519, 2455},        {"osd_tim_2_pos", 2508, 2444},      {"osd_flymode_pos", 2104, 2104},
    {"osd_throttle_pos", 2081, 2081},         {"osd_crosshairs_pos", 2285, 2253}, {"osd_warnings_pos", 2377, 2313},
    {"osd_disarmed_pos", 2186, 2186},         {"osd_gps_speed_pos", 2092, 2092},  {"osd_craft_name_pos", 2443, 2379},
};

struct AuxRangeSlot {
    int32_t index = 0;
    int32_t mode = 0;
    int32_t channel = 0;
    // True when the slot's range start is below its range end. A slot with a range such as 0 0 is
    // free to take.
    bool active = false;
};

}  // namespace

// Every aux line gets the same 1700 to 2100 range and two trailing zeros. Only index, mode and
// channel vary.
std::string formatAuxLine(int32_t index, const AuxAssignment& assignment) {
    return "aux " + std::to_string(index) + " " + std::to_string(assignment.mode) + " " +
           std::to_string(assignment.channel) + " 1700 2100 0 0";
}

std::string osdDefaultPositionLines(bool ntsc) {
    std::string text;
    for (const OsdPosition& position : kOsdPositions) {
        text +=
            std::string("set ") + position.setting + " = " + std::to_string(ntsc ? position.ntsc : position.pal) + "\n";
    }
    return text;
}

std::string customMessagePositionLines() { return "set osd_custom_msg0_pos = 2154\n"; }

std::string buildDefaultDiff(bool ntsc) {
    std::string text = forcedSettingsText();
    text += formatAuxLine(1, {1, 1}) + "\n";
    text += formatAuxLine(2, {13, 2}) + "\n";
    text += formatAuxLine(3, {35, 3}) + "\n";
    text += formatAuxLine(4, {28, 4}) + "\n";
    text += formatAuxLine(5, {19, 5}) + "\n";
    text += "set crashflip_rate = 30\n";
    text += "set small_angle = 180\n";
    // The video system line and the OSD positions both follow ntsc, so the two always agree.
    text += std::string("set vcd_video_system = ") + (ntsc ? "NTSC" : "PAL") + "\n";
    text += osdDefaultPositionLines(ntsc);
    text += "set craft_name = AVIQOR\n";
    text += customMessagePositionLines();
    return text;
}

// Parses aux lines of at least six words. A later line with an index already seen replaces the
// earlier slot.
std::string buildMissingAuxLines(const std::string& auxText, const std::vector<AuxAssignment>& wanted) {
    std::vector<AuxRangeSlot> slots;
    for (const std::string& rawLine : splitLines(auxText)) {
        const std::vector<std::string> words = splitWords(rawLine);
        if (words.size() < 6 || words[0] != "aux") continue;
        AuxRangeSlot slot;
        slot.index = leadingInt(words[1]);
        slot.mode = leadingInt(words[2]);
        slot.channel = leadingInt(words[3]);
        slot.active = leadingInt(words[4]) < leadingInt(words[5]);
        bool replaced = false;
        for (AuxRangeSlot& seen : slots) {
            if (seen.index == slot.index) {
                seen = slot;
                replaced = true;
                break;
            }
        }
        if (!replaced) slots.push_back(slot);
    }

    std::string lines;
    // With no aux lines to start from there are no slots to fill, so an empty string is returned.
    if (slots.empty()) return lines;
    for (const AuxAssignment& assignment : wanted) {
        bool covered = false;
        for (const AuxRangeSlot& slot : slots) {
            // An assignment counts as covered when any active slot already uses its mode or its
            // channel, even if the other half differs.
            if (slot.active && (slot.mode == assignment.mode || slot.channel == assignment.channel)) {
                covered = true;
                break;
            }
        }
        if (covered) continue;
        // Takes the first inactive slot in parse order and marks it used, so later assignments
        // cannot take it too. When no slot is free, the assignment gets no line. For example, with
        // slot 0 active on (1,1), slot 1 inactive and wanted {13,2}, the assignment is not
        // covered, so slot 1 yields aux 1 13 2 1700 2100 0 0.
        for (AuxRangeSlot& slot : slots) {
            if (slot.active) continue;
            slot.active = true;
            slot.mode = assignment.mode;
            slot.channel = assignment.channel;
            lines += formatAuxLine(slot.index, assignment) + "\n";
            break;
        }
    }
    return lines;
}

// Lines are trimmed, and blank or # lines drop out. Refused commands go to refused with a note,
// and save becomes save noreboot. exit is dropped. defaults becomes defaults nosave followed by
// the whole default diff. Anything else passes through trimmed.
PreparedCliCommands prepareCliCommands(const std::string& text, bool ntsc) {
    PreparedCliCommands prepared;
    for (const std::string& rawLine : splitLines(text)) {
        const std::string line = trimText(rawLine);
        if (line.empty() || line[0] == '#') continue;
        // Only the first word, lower-cased, picks the handling. The line passed through keeps its
        // original case.
        const std::string command = toLowerText(splitWords(line)[0]);
        if (isRefusedCliCommand(command)) {
            prepared.refused.push_back(line + ": not available in the simulator");
        } else if (command == "save") {
            prepared.commands += "save noreboot\n";
        } else if (command == "exit") {
            continue;
        } else if (command == "defaults") {
            prepared.commands += "defaults nosave\n";
            prepared.commands += buildDefaultDiff(ntsc);
        } else {
            prepared.commands += line + "\n";
        }
    }
    return prepared;
}

}  // namespace avq
