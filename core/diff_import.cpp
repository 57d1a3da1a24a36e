/*
 * Converts a pasted firmware `diff` or `dump` into command text the simulated flight controller
 * can run, plus the notes for a report. filterCliDiff trims each line and drops blanks and
 * comments, keeping the first firmware banner as the source. It hands every other line to
 * sortCommandLine, which uses the lookup tables to accept the line, skip it with a reason, drop it
 * silently, or keep it as a switch range. A SortedLines value and the CliDiffImport result are
 * shared by reference through that pass. The pass carries profile-skipping state from line to
 * line, so line order matters. After all lines are read, remapSwitches rebuilds the switch ranges
 * and writeCommands wraps everything between a defaults reset and a save; formatImportReport later
 * combines the result with the firmware's reply.
 */
#include "core/diff_import.h"

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace avq {
namespace {

// Checks the six ASCII whitespace characters directly, so the result does not depend on the locale
// or on whether char is signed.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// rfind with start position 0 can only match at the very beginning, so this is a cheap prefix
// test; an empty prefix always matches.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Commands whose lines describe hardware or bookkeeping; an empty reason drops
// the line without listing it.
const std::map<std::string, std::string>& skippedCommands() {
    // Built once on first use. The keys are lower-case because sortCommandLine looks up the
    // lower-cased first word. `dshotprog` is also in refusedCommands, but this table is consulted
    // first, so its "ESC programming" reason is the one reported. The batch, save, exit and
    // defaults lines are dropped because writeCommands writes its own reset and save.
    static const std::map<std::string, std::string> table = {
        {"resource", "hardware pin assignment"},
        {"timer", "hardware timer assignment"},
        {"dma", "hardware DMA assignment"},
        {"serial", "serial ports: the simulator receives RC over MSP"},
        {"vtxtable", "VTX frequency table: no video transmitter hardware"},
        {"vtx", "VTX channel switching: no video transmitter hardware"},
        {"led", "LED strip"},
        {"color", "LED strip colours"},
        {"mode_color", "LED strip colours"},
        {"board_name", "board identity"},
        {"manufacturer_id", "board identity"},
        {"mcu_id", "board identity"},
        {"signature", "board identity"},
        {"map", "channel order: aviqor's radio setup maps sticks to AETR"},
        {"mixer", "only Quad X is simulated"},
        {"mmix", "only Quad X is simulated"},
        {"smix", "servos are not simulated"},
        {"servo", "servos are not simulated"},
        {"rxrange", "receiver endpoints: calibrated by aviqor's radio setup"},
        {"batch", ""},
        {"save", ""},
        {"exit", ""},
        {"defaults", ""},
        {"dshotprog", "ESC programming"},
        {"version", ""},
    };
    return table;
}

// Both pointers refer to string literals, so rows can be returned by reference without owning any
// storage.
struct SettingPrefix {
    const char* prefix;
    const char* reason;
};

// Searched in order: `dshot_bidir` must come before `dshot_`.
const std::vector<SettingPrefix>& skippedSettingPrefixes() {
    // Compared with startsWith against the trimmed, lower-cased setting name, and the first
    // matching row wins. For example, `set DShot_Bidir = OFF` is reported as forced on rather than
    // as ESC hardware. The motor protocol, bidirectional DShot and power-on grace settings are
    // skipped because writeCommands always writes its own values for them. A `vcd_video_system`
    // line is caught by `vcd_` and is replaced by the value derived from the ntsc flag.
    static const std::vector<SettingPrefix> table = {
        {"motor_pwm_protocol", "set by aviqor: DShot600"},
        {"motor_pwm_rate", "ESC hardware"},
        {"dshot_bidir", "set by aviqor: bidirectional DShot on"},
        {"dshot_", "DShot ESC hardware"},
        {"motor_poles", "ESC telemetry hardware"},
        {"use_unsynced_pwm", "ESC hardware"},
        {"serialrx_", "receiver hardware: RC arrives over MSP"},
        {"rx_spi_", "receiver hardware"},
        {"spektrum_", "receiver hardware"},
        {"srxl2_", "receiver hardware"},
        {"crsf_", "receiver hardware"},
        {"sbus_", "receiver hardware"},
        {"rssi_", "receiver hardware"},
        {"elrs_", "receiver hardware"},
        {"gyro_to_use", "sensor hardware"},
        {"gyro_1_", "sensor hardware"},
        {"gyro_2_", "sensor hardware"},
        {"gyro_hardware", "sensor hardware"},
        {"acc_hardware", "sensor hardware"},
        {"acc_calibration", "calibration of the real accelerometer (the simulated one is perfect)"},
        {"acc_zero", "calibration of the real accelerometer (the simulated one is perfect)"},
        {"gyro_offset", "calibration of the real gyro"},
        {"baro_", "sensor hardware"},
        {"mag_", "sensor hardware"},
        {"max7456_", "OSD chip hardware"},
        {"osd_displayport_device", "the simulator renders the OSD itself"},
        {"vcd_", "camera hardware"},
        {"vbat_scale", "battery sensor calibration"},
        {"vbat_divider", "battery sensor calibration"},
        {"vbat_multiplier", "battery sensor calibration"},
        {"ibata_", "current sensor calibration"},
        {"current_meter", "the simulator provides current"},
        {"battery_meter", "the simulator provides voltage"},
        {"adc_", "hardware ADC"},
        {"sdcard_", "SD card hardware"},
        {"flash_", "flash chip hardware"},
        {"blackbox_device", "no blackbox storage"},
        {"pinio_", "hardware pins"},
        {"beeper_inversion", "beeper hardware"},
        {"beeper_od", "beeper hardware"},
        {"beeper_frequency", "beeper hardware"},
        {"vtx_", "video transmitter hardware"},
        {"frsky_", "telemetry hardware"},
        {"tlm_", "telemetry hardware"},
        {"ledstrip_", "LED strip"},
        {"camera_control_", "camera hardware"},
        {"system_hse_mhz", "MCU clock"},
        {"cpu_overclock", "MCU clock"},
        {"task_statistics", "MCU"},
        {"debug_mode", "debug output"},
        {"pwr_on_arm_grace", "set to 0 by aviqor"},
        {"gps_provider", "the simulator provides GPS"},
        {"gps_ublox_", "GPS hardware"},
        {"gps_sbas_", "GPS hardware"},
        {"gps_auto_", "GPS hardware"},
        {"gps_baud", "GPS hardware"},
    };
    return table;
}

// Matched exactly and case-sensitively against the feature word, with only a leading '-' removed,
// so `feature osd` in lower case counts as a hardware feature.
const std::set<std::string>& keptFeatures() {
    static const std::set<std::string> table = {
        "AIRMODE", "ANTI_GRAVITY", "DYNAMIC_FILTER", "OSD", "INFLIGHT_ACC_CAL", "GPS",
    };
    return table;
}

// Used only to label report messages; numbers missing from the table are shown as "MODE" by
// modeName.
const std::map<int32_t, const char*>& modeNames() {
    static const std::map<int32_t, const char*> table = {
        {0, "ARM"},
        {1, "ANGLE"},
        {2, "HORIZON"},
        {3, "ALTHOLD"},
        {4, "ANTI GRAVITY"},
        {5, "MAG"},
        {6, "HEADFREE"},
        {7, "HEADADJ"},
        {8, "CAMSTAB"},
        {11, "POS HOLD"},
        {12, "PASSTHRU"},
        {13, "BEEPER"},
        {15, "LEDLOW"},
        {17, "CALIB"},
        {19, "OSD DISABLE"},
        {20, "TELEMETRY"},
        {26, "BLACKBOX"},
        {27, "FAILSAFE"},
        {28, "AIR MODE"},
        {29, "3D DISABLE"},
        {30, "FPV ANGLE MIX"},
        {35, "FLIP OVER AFTER CRASH"},
        {36, "PREARM"},
        {39, "VTX PIT MODE"},
        {44, "PID AUDIO"},
        {45, "PARALYZE"},
        {46, "GPS RESCUE"},
        {47, "ACRO TRAINER"},
        {49, "LAUNCH CONTROL"},
        {51, "STICK COMMANDS DISABLE"},
        {52, "BEEPER MUTE"},
        {53, "READY"},
    };
    return table;
}

// Boot loaders, passthroughs, flash access, binding and reboots would leave the
// simulated board's command line or break the session.
const std::set<std::string>& refusedCommands() {
    // Exact matches on a lower-cased command word. The same set guards typed input through
    // isRefusedCliCommand.
    static const std::set<std::string> table = {
        "bl",          "dfu",        "msc",        "escprog", "serialpassthrough", "gpspassthrough", "flash_erase",
        "flash_write", "flash_read", "flash_scan", "bind_rx", "dshotprog",         "reboot",
    };
    return table;
}

// A range whose start is not below its end can never match. This is why the `900 900` slots that
// writeCommands writes count as cleared.
bool isActive(const AuxRange& range) { return range.start < range.end; }

// Channel numbers as the pilot reads them (AUX1 = index 0); 64-bit so that an
// absurd index cannot overflow.
std::string auxNumber(int32_t channel) { return std::to_string(static_cast<int64_t>(channel) + 1); }

// Callers pass only "profile" or "rateprofile", so any other word is treated as a rate profile.
const char* profileKind(const std::string& command) { return command == "profile" ? "PID profile" : "rate profile"; }

}  // namespace

// Strips blanks from both ends; a text made only of blanks gives an empty string.
std::string trimText(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Only ASCII A–Z are changed; every other byte, including UTF-8, passes through unchanged. The
// text is taken by value so the copy can be edited in place.
std::string toLowerText(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Either '\n' or '\r' ends a line, so "a\r\nb" gives "a", "", "b"; callers discard the empty piece
// after trimming. A final piece with no terminator is kept only when it is non-empty, so "a\n"
// gives just "a".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            lines.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

// Runs of blanks of any length separate words, so no word is ever empty, and an all-blank text
// gives an empty vector.
std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !isBlank(text[i])) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// Reads an optional sign and then digits, stopping at the first non-digit: "12abc" gives 12, while
// "abc" and "-" give 0. "2147483648" is clamped to INT32_MAX. "-2147483648" comes out exact, and
// an over-long negative such as "-99999999999" saturates to INT32_MIN.
int32_t leadingInt(const std::string& word) {
    size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
        negative = word[i] == '-';
        ++i;
    }
    int64_t value = 0;
    // One beyond INT32_MAX, so that after negation the value can still reach INT32_MIN. Saturating
    // at this value also keeps value * 10 + 9 well inside int64.
    const int64_t limit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
        value = value * 10 + (word[i] - '0');
        if (value > limit) value = limit;  // saturate, keep consuming digits
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

const char* modeName(int32_t mode) {
    const auto& names = modeNames();
    auto it = names.find(mode);
    return it == names.end() ? "MODE" : it->second;
}

// These lines override anything accepted earlier because writeCommands emits them after the user's
// lines. For example, an imported `feature -OSD` is re-enabled here. The aux line puts mode 0 (ARM
// in modeNames) on channel 0, which is AUX1, in slot 0; that is why remapSwitches numbers its own
// lines from 1.
std::string forcedSettingsText() {
    return "set motor_pwm_protocol = DSHOT600\n"
           "set dshot_bidir = ON\n"
           "set pwr_on_arm_grace = 0\n"
           "feature OSD\n"
           "feature GPS\n"
           "aux 0 0 0 1700 2100 0 0\n";
}

bool isRefusedCliCommand(const std::string& command) { return refusedCommands().count(command) != 0; }

namespace {

// What the pass over the lines keeps for the switch remapping and the output.
struct SortedLines {
    // Non-switch lines in input order, written verbatim.
    std::vector<std::string> accepted;
    // Every `aux` line with at least six words, active or not; filtering happens in remapSwitches.
    std::vector<AuxRange> ranges;
    // Empty while no profile is being skipped. It is set by a `profile` or `rateprofile` line with
    // an index above 3 and cleared by one of either kind with a lower index.
    std::string skippingProfile;  // kind of profile whose settings are dropped
};

// A null reason means the line is accepted; otherwise the line goes into skipped with its reason
// appended.
void acceptOrSkip(const std::string& line, const char* reason, SortedLines& lines, CliDiffImport& result) {
    if (reason) {
        result.skipped.push_back(line + "  -> " + reason);
    } else {
        lines.accepted.push_back(line);
    }
}

// Why a `feature` line is left out; null when the feature is simulated.
const char* featureReason(std::string feature) {
    // The leading '-' is removed so that disabling a simulated feature (for example `feature
    // -GPS`) is accepted like enabling it.
    if (!feature.empty() && feature[0] == '-') feature.erase(0, 1);
    return keptFeatures().count(feature) ? nullptr : "hardware feature, not simulated";
}

// Why a `set` line is left out; null when the setting is taken.
const char* settingReason(const std::string& line) {
    // The line is trimmed and its first word is "set" in some letter case, so dropping three
    // characters leaves the assignment. The name is whatever comes before '=', or the whole rest
    // when there is no '='. For example, "set Gyro_1_Align = CW0" gives "gyro_1_align".
    std::string name = trimText(line.substr(3));
    name = toLowerText(trimText(name.substr(0, name.find('='))));
    for (const SettingPrefix& row : skippedSettingPrefixes()) {
        if (startsWith(name, row.prefix)) return row.reason;
    }
    return nullptr;
}

// The caller guarantees at least six words, so indexes 1 to 5 exist; logic and linked mode default
// to 0 when the line stops early.
AuxRange parseAuxLine(const std::string& line, const std::vector<std::string>& words) {
    AuxRange range;
    range.line = line;
    range.index = leadingInt(words[1]);
    range.mode = leadingInt(words[2]);
    range.channel = leadingInt(words[3]);
    range.start = leadingInt(words[4]);
    range.end = leadingInt(words[5]);
    range.logic = words.size() > 6 ? leadingInt(words[6]) : 0;
    range.linkedMode = words.size() > 7 ? leadingInt(words[7]) : 0;
    return range;
}

// One command line (trimmed, not a comment): accepted, skipped with its
// reason, dropped, or kept as a switch range for the remapping.
void sortCommandLine(const std::string& line, SortedLines& lines, CliDiffImport& result) {
    // The line is trimmed and non-empty, so words[0] always exists.
    const std::vector<std::string> words = splitWords(line);
    const std::string command = toLowerText(words[0]);

    // Indexes 0 to 3 are accepted. A higher index is skipped along with every following `set`
    // line, until another profile line with a lower index arrives. Both kinds share one state, so
    // for example `profile 5` followed by `rateprofile 0` ends the skipping.
    if (command == "profile" || command == "rateprofile") {
        if (words.size() > 1 && leadingInt(words[1]) > 3) {
            lines.skippingProfile = profileKind(command);
            result.skipped.push_back(line + "  -> this Skyvane has 4 " + lines.skippingProfile + "s");
        } else {
            lines.accepted.push_back(line);
            lines.skippingProfile.clear();
        }
        return;
    }
    // Only `set` lines are swallowed while a profile is skipped; other commands are still sorted
    // normally.
    if (command == "set" && !lines.skippingProfile.empty()) {
        result.skipped.push_back(line + "  -> belongs to a skipped " + lines.skippingProfile);
        return;
    }
    auto skippedCommand = skippedCommands().find(command);
    if (skippedCommand != skippedCommands().end()) {
        // Each board_name line overwrites the last, so the final one is reported.
        if (command == "board_name" && words.size() > 1) result.board = words[1];
        if (!skippedCommand->second.empty()) result.skipped.push_back(line + "  -> " + skippedCommand->second);
        return;
    }
    // An imported text must not do what typed input may not do either.
    if (isRefusedCliCommand(command)) {
        result.skipped.push_back(line + "  -> not available in the simulator");
        return;
    }
    // A bare `feature` with no name is dropped without a note. An `aux` line with fewer than six
    // words falls through to the last branch and is passed on unchanged.
    if (command == "feature") {
        if (words.size() >= 2) acceptOrSkip(line, featureReason(words[1]), lines, result);
    } else if (command == "set") {
        acceptOrSkip(line, settingReason(line), lines, result);
    } else if (command == "aux" && words.size() >= 6) {
        lines.ranges.push_back(parseAuxLine(line, words));
    } else if (command == "adjrange") {
        acceptOrSkip(line, "in-flight adjustments are not mapped to the simulator's switches", lines, result);
    } else {
        lines.accepted.push_back(line);
    }
}

// Switch remapping: ARM goes to AUX1 and takes every mode that shared its
// switch along; the other switches fill AUX2..AUX6 in input order. Returns
// the rebuilt aux lines.
std::vector<std::string> remapSwitches(const std::vector<AuxRange>& ranges, CliDiffImport& result) {
    // Only the first active ARM range chooses the ARM switch. Every mode-0 range, and every
    // inactive range, is then left out without a note, because the forced line puts ARM on AUX1.
    bool hasArm = false;
    int32_t armChannel = 0;
    for (const AuxRange& range : ranges) {
        if (range.mode == 0 && isActive(range)) {
            hasArm = true;
            armChannel = range.channel;
            break;
        }
    }
    // Maps input channels to output channels. Pre-mapping ARM's channel to 0 makes every mode that
    // shared ARM's switch follow it to AUX1.
    std::map<int32_t, int32_t> newChannel;
    if (hasArm) newChannel[armChannel] = 0;
    // Free channels run from 1 to 5 (AUX2–AUX6). Line indexes start at 1 because slot 0 holds the
    // forced ARM range.
    int32_t nextFree = 1;
    int32_t nextIndex = 1;
    int written = 0;
    std::vector<std::string> auxLines;
    for (const AuxRange& range : ranges) {
        if (range.mode == 0 || !isActive(range)) continue;
        auto mapped = newChannel.find(range.channel);
        if (mapped == newChannel.end()) {
            // For example, with ARM on AUX1 and modes on AUX2 through AUX7, the first five new
            // switches take AUX2–AUX6 and the sixth is skipped. Without an active ARM range,
            // nothing is ever placed on AUX1.
            if (nextFree > 5) {
                result.skipped.push_back(range.line + "  -> " + modeName(range.mode) +
                                         ": more switches than AUX2-AUX6 available");
                continue;
            }
            mapped = newChannel.emplace(range.channel, nextFree++).first;
        }
        const int32_t channel = mapped->second;
        // One note is added per range, so two modes on the same moved switch produce two notes.
        if (channel != range.channel) {
            result.moved.push_back(std::string(modeName(range.mode)) + ": AUX" + auxNumber(range.channel) + " -> AUX" +
                                   auxNumber(channel));
        }
        // Stops after 19 lines, indexes 1 to 19, so that together with slot 0 they fit the 20
        // slots that writeCommands clears. Start, end, logic and linked mode are copied unchanged.
        if (written == 19) break;
        auxLines.push_back("aux " + std::to_string(nextIndex) + " " + std::to_string(range.mode) + " " +
                           std::to_string(channel) + " " + std::to_string(range.start) + " " +
                           std::to_string(range.end) + " " + std::to_string(range.logic) + " " +
                           std::to_string(range.linkedMode));
        ++nextIndex;
        ++written;
    }
    // Added last, and only when ARM was not already on AUX1 in the input.
    if (hasArm && armChannel > 0) result.moved.push_back("ARM: AUX" + auxNumber(armChannel) + " -> AUX1");
    return auxLines;
}

// The accepted lines and the rebuilt switches inside the lines the simulator
// always sets.
void writeCommands(const SortedLines& lines, const std::vector<std::string>& auxLines, bool ntsc,
                   CliDiffImport& result) {
    // Order matters. The defaults reset comes first, then the user's lines, then the 20 cleared
    // switch slots. The forced settings and video system follow, so they override the user's
    // lines, and the rebuilt switches come after the clearing so they are not wiped. The save
    // comes last.
    std::string& out = result.commands;
    out += "defaults nosave\n";
    out += "set motor_pwm_protocol = DSHOT600\n";
    out += "set dshot_bidir = ON\n";
    for (const std::string& line : lines.accepted) {
        out += line;
        out += '\n';
        result.applied.push_back(line);
    }
    // Start and end of 900 make each slot inactive under the isActive rule, removing any switch
    // ranges left by the defaults.
    for (int i = 0; i < 20; ++i) out += "aux " + std::to_string(i) + " 0 0 900 900 0 0\n";
    out += forcedSettingsText();
    // The video system comes only from the ntsc flag, because imported `vcd_` settings are
    // skipped.
    out += std::string("set vcd_video_system = ") + (ntsc ? "NTSC" : "PAL") + "\n";
    for (const std::string& line : auxLines) {
        out += line;
        out += '\n';
        result.applied.push_back(line);
    }
    out += "save noreboot\n";
}

}  // namespace

// The switch remapping runs after all lines are sorted, because the ARM line can appear after the
// ranges that share its switch.
CliDiffImport filterCliDiff(const std::string& text, bool ntsc) {
    CliDiffImport result;
    SortedLines lines;
    for (const std::string& rawLine : splitLines(text)) {
        const std::string line = trimText(rawLine);
        if (line.empty()) continue;
        // Only the first comment containing the firmware banner becomes the source, stored without
        // its '#'; every other comment is dropped.
        if (line[0] == '#') {
            if (result.source.empty() && line.find("Skyvane /") != std::string::npos) {
                result.source = trimText(line.substr(1));
            }
            continue;
        }
        if (startsWith(line, "Entering CLI Mode") || startsWith(line, "###")) continue;
        sortCommandLine(line, lines, result);
    }
    const std::vector<std::string> auxLines = remapSwitches(lines.ranges, result);
    writeCommands(lines, auxLines, ntsc, result);
    return result;
}

// Builds the report in sections: source, board, count of applied lines, moved switches, the fixed
// notice, skipped lines, and finally the lines the firmware rejected. The rejections are found by
// scanning firmwareOutput for two markers.
std::string formatImportReport(const CliDiffImport& import, const std::string& firmwareOutput) {
    std::string report;
    auto addLine = [&report](const std::string& line) {
        report += line;
        report += '\n';
    };
    if (!import.source.empty()) addLine("Source: " + import.source);
    if (!import.board.empty()) addLine("Board: " + import.board);
    addLine("Applied " + std::to_string(import.applied.size()) + " settings.");
    if (!import.moved.empty()) {
        addLine("");
        addLine("Switches moved (flip these on your radio):");
        for (const std::string& note : import.moved) addLine("  " + note);
    }
    addLine("");
    addLine(
        "Always set by aviqor: motor protocol DShot600 with bidirectional DShot, ARM on AUX1, "
        "no power-on arming delay, MSP receiver.");
    if (!import.skipped.empty()) {
        addLine("");
        addLine("Skipped " + std::to_string(import.skipped.size()) + " lines:");
        for (const std::string& entry : import.skipped) addLine("  " + entry);
    }

    std::vector<std::string> rejected;
    // Each error block runs from just after the first "###" up to the next "###", or to the end of
    // the output when there is none. For example, "###ERROR: bad value###" gives "ERROR: bad
    // value". The search resumes after the closing marker.
    static const std::string errorMarker = "###ERROR";
    for (size_t pos = firmwareOutput.find(errorMarker); pos != std::string::npos;) {
        const size_t close = firmwareOutput.find("###", pos + errorMarker.size());
        const size_t stop = close == std::string::npos ? firmwareOutput.size() : close;
        rejected.push_back(trimText(firmwareOutput.substr(pos + 3, stop - (pos + 3))));
        if (close == std::string::npos) break;
        pos = firmwareOutput.find(errorMarker, close + 3);
    }
    // Each unknown-command report keeps the rest of its line after the marker, and the search
    // resumes at that line's end.
    static const std::string unknownMarker = "ERR_CMD_NA: ";
    for (size_t pos = firmwareOutput.find(unknownMarker); pos != std::string::npos;) {
        const size_t from = pos + unknownMarker.size();
        size_t lineEnd = firmwareOutput.find_first_of("\r\n", from);
        if (lineEnd == std::string::npos) lineEnd = firmwareOutput.size();
        rejected.push_back("unknown command: " + trimText(firmwareOutput.substr(from, lineEnd - from)));
        pos = firmwareOutput.find(unknownMarker, lineEnd);
    }
    if (!rejected.empty()) {
        addLine("");
        addLine("Rejected by Skyvane (" + std::to_string(rejected.size()) + "):");
        for (const std::string& entry : rejected) addLine("  " + entry);
    }
    return report;
}

}  // namespace avq
