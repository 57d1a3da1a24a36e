// Numbers are read the way atoi reads them; an index is checked on both sides.
#include "firmware/io/cli_channel_commands.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "firmware/base/print_format.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/inflight_adjustments.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/io/cli_output.h"
#include "firmware/io/cli_settings.h"
#include "firmware/io/mode_boxes.h"

namespace avq::fw {

namespace {

// Parameter group numbers whose copy and default records the dump sections compare.
constexpr uint16_t kReceiverGroup = 24;
constexpr uint16_t kModeSwitchGroup = 41;
constexpr uint16_t kAdjustmentGroup = 37;
constexpr uint16_t kChannelRangeGroup = 44;
constexpr uint16_t kFailsafeChannelGroup = 43;

// Valid aux channel indices run from 0 to 13 and adjustment functions from 0 to 35, both ends
// included.
constexpr int kMaxAuxChannelIndex = 13;
constexpr int kMaxAdjustmentFunction = 35;
// Bounds in microseconds for rxrange values and for rxfail set values.
constexpr int kRangeMinUs = 750;
constexpr int kRangeMaxUs = 2250;
constexpr int kLineSize = 128;

// Clamps to 900..2100 and counts 25 µs steps from 900, so steps run from 0 to 48. For example,
// 1510 gives 24, which prints back as 1500, and 800 gives 0.
uint8_t stepFromMicros(int us) {
    if (us < 900) us = 900;
    if (us > 2100) us = 2100;
    return uint8_t((us - 900) / 25);
}

// Turns a stored step back into microseconds, so 24 gives 1500.
int microsFromStep(uint8_t step) { return 900 + 25 * step; }

// ---- line formats, shared by the commands and the dump ----

bool formatAuxLine(char* line, int index, const ModeSwitchRule& rule) {
    // A rule whose box is not found gives no line, and callers print nothing for it.
    const ModeBoxEntry* box = findBoxById(rule.boxId);
    if (!box) return false;
    // A linkedTo of 0 means no link and prints as 0.
    const ModeBoxEntry* linked = rule.linkedTo ? findBoxById(rule.linkedTo) : nullptr;
    printToBuffer(line, kLineSize, "aux %u %u %u %u %u %u %u", unsigned(index), unsigned(box->permanentId),
                  unsigned(rule.auxChannelIndex), unsigned(microsFromStep(rule.startStep)),
                  unsigned(microsFromStep(rule.endStep)), unsigned(rule.logic), linked ? linked->permanentId : 0u);
    return true;
}

void formatAdjustmentLine(char* line, int index, const AdjustmentRange& r) {
    // The second number is written as 0; cliAdjrange reads it and discards it.
    printToBuffer(line, kLineSize, "adjrange %u 0 %u %u %u %u %u %u %u", unsigned(index), unsigned(r.auxChannelIndex),
                  unsigned(microsFromStep(r.startStep)), unsigned(microsFromStep(r.endStep)),
                  unsigned(r.adjustmentIndex), unsigned(r.auxSwitchChannelIndex), unsigned(r.adjustmentCenter),
                  unsigned(r.adjustmentScale));
}

void formatRangeLine(char* line, int channel, const RxChannelRange& r) {
    printToBuffer(line, kLineSize, "rxrange %u %u %u", unsigned(channel), unsigned(r.min), unsigned(r.max));
}

void formatFailsafeLine(char* line, int channel, const RxFailsafeRule& rule) {
    static const char kModes[] = "ahs";
    // Modes 0, 1 and 2 print as a, h and s; any other mode prints as a.
    const char letter = rule.mode < 3 ? kModes[rule.mode] : 'a';
    // Only mode s prints a value: step 30 gives 750 + 25 × 30 = 1500.
    if (rule.mode == 2) {
        printToBuffer(line, kLineSize, "rxfail %u %c %d", unsigned(channel), letter, 750 + 25 * rule.step);
    } else {
        printToBuffer(line, kLineSize, "rxfail %u %c", unsigned(channel), letter);
    }
}

void formatMapLine(char* line, const uint8_t* map) {
    static const char kLetters[] = "AERT1234";
    // map[i] holds the position of the i-th of A, E, R, T, 1, 2, 3, 4; unfilled positions stay
    // '-'. For example, map {1,0,2,3,4,5,6,7} prints EART1234.
    char letters[9] = "--------";
    for (int i = 0; i < 8; ++i) {
        if (map[i] < 8) letters[map[i]] = kLetters[i];
    }
    printToBuffer(line, kLineSize, "map %s", letters);
}

}  // namespace

// ---- aux ----

void cliAux(const char* command, char* args) {
    ModeSwitchRule* rules = modeSwitchConfig().rules;
    char line[kLineSize];
    // With no arguments, every rule that formats is listed.
    if (isBlankArgument(args)) {
        for (int i = 0; i < kModeSwitchRuleCount; ++i) {
            if (formatAuxLine(line, i, rules[i])) cliPrintLine("%s", line);
        }
        return;
    }
    char* cursor = args;
    // A non-numeric index reads as 0.
    const int index = std::atoi(nextCliToken(&cursor));
    if (index < 0 || index >= kModeSwitchRuleCount) {
        cliPrintError(command, "INDEX NOT BETWEEN 0 AND %d", kModeSwitchRuleCount - 1);
        return;
    }
    ModeSwitchRule& rule = rules[index];
    // counted tallies the fields that parsed and passed their checks; a rejected field keeps its
    // old value and does not count, but later fields are still read.
    int counted = 0;
    if (const char* t = nextCliToken(&cursor)) {
        if (const ModeBoxEntry* box = findBoxByPermanentId(std::atoi(t))) {
            rule.boxId = box->boxId;
            ++counted;
        }
    }
    if (const char* t = nextCliToken(&cursor)) {
        const int channel = std::atoi(t);
        if (channel >= 0 && channel <= kMaxAuxChannelIndex) {
            rule.auxChannelIndex = uint8_t(channel);
            ++counted;
        }
    }
    if (const char* t = nextCliToken(&cursor)) {
        rule.startStep = stepFromMicros(std::atoi(t));
        ++counted;
    }
    if (const char* t = nextCliToken(&cursor)) {
        rule.endStep = stepFromMicros(std::atoi(t));
        ++counted;
    }
    if (const char* t = nextCliToken(&cursor)) {
        const int logic = std::atoi(t);
        if (logic >= 0 && logic < 2) {
            rule.logic = logic;
            ++counted;
        }
    }
    if (const char* t = nextCliToken(&cursor)) {
        if (const ModeBoxEntry* box = findBoxByPermanentId(std::atoi(t))) {
            rule.linkedTo = box->boxId;
            ++counted;
        }
    }
    // Fewer than four good fields clear the rule, four reset logic and link, and five reset the
    // link. For example, "aux 0 0 0 1700 2100" sets box, channel and range and zeroes logic and
    // link.
    if (counted < 4) {
        rule = {};
    } else if (counted == 4) {
        rule.logic = 0;
        rule.linkedTo = 0;
    } else if (counted == 5) {
        rule.linkedTo = 0;
    }
    // Rebuilds the mode-switch index so the edited rule takes effect.
    indexModeSwitches();
    // Echoes the rule as stored, in the same line format the dump uses.
    if (formatAuxLine(line, index, rule)) cliPrintLine("%s", line);
}

// ---- adjrange ----

void cliAdjrange(const char* command, char* args) {
    AdjustmentRange* ranges = adjustmentRangeConfig().ranges;
    char line[kLineSize];
    if (isBlankArgument(args)) {
        for (int i = 0; i < kAdjustmentRangeCount; ++i) {
            formatAdjustmentLine(line, i, ranges[i]);
            cliPrintLine("%s", line);
        }
        return;
    }
    char* cursor = args;
    const int index = std::atoi(nextCliToken(&cursor));
    if (index < 0 || index >= kAdjustmentRangeCount) {
        cliPrintError(command, "INDEX NOT BETWEEN 0 AND %d", kAdjustmentRangeCount - 1);
        return;
    }
    AdjustmentRange& range = ranges[index];
    int counted = 0;
    if (nextCliToken(&cursor)) ++counted;  // a number kept for the line format
    if (const char* t = nextCliToken(&cursor)) {
        const int channel = std::atoi(t);
        if (channel >= 0 && channel <= kMaxAuxChannelIndex) {
            range.auxChannelIndex = uint8_t(channel);
            ++counted;
        }
    }
    if (const char* t = nextCliToken(&cursor)) {
        range.startStep = stepFromMicros(std::atoi(t));
        ++counted;
    }
    if (const char* t = nextCliToken(&cursor)) {
        range.endStep = stepFromMicros(std::atoi(t));
        ++counted;
    }
    if (const char* t = nextCliToken(&cursor)) {
        const int function = std::atoi(t);
        if (function >= 0 && function <= kMaxAdjustmentFunction) {
            range.adjustmentIndex = uint8_t(function);
            ++counted;
        }
    }
    if (const char* t = nextCliToken(&cursor)) {
        const int channel = std::atoi(t);
        if (channel >= 0 && channel <= kMaxAuxChannelIndex) {
            range.auxSwitchChannelIndex = uint8_t(channel);
            ++counted;
        }
    }
    // All six leading fields must be present and valid; otherwise the range is cleared and the
    // error printed, so a function of 36 clears it.
    if (counted != 6) {
        range = {};
        cliPrintError(command, "INVALID ARGUMENT COUNT");
        return;
    }
    const char* center = nextCliToken(&cursor);
    const char* scale = nextCliToken(&cursor);
    // Center and scale are optional and default to 0; values are cut to 16 bits.
    range.adjustmentCenter = uint16_t(center ? std::atoi(center) : 0);
    range.adjustmentScale = uint16_t(scale ? std::atoi(scale) : 0);
    // Tells the adjustment code that its ranges changed.
    invalidateAdjustmentRanges();
    formatAdjustmentLine(line, index, range);
    cliPrintLine("%s", line);
}

// ---- rxrange ----

void cliRxrange(const char* command, char* args) {
    RxChannelRange* ranges = rxChannelRangeConfig().ranges;
    char line[kLineSize];
    if (isBlankArgument(args)) {
        for (int i = 0; i < kRxChannelRangeCount; ++i) {
            formatRangeLine(line, i, ranges[i]);
            cliPrintLine("%s", line);
        }
        return;
    }
    // Any argument starting with "reset", in any case, restores the default ranges and prints
    // nothing.
    if (strncasecmp(args, "reset", 5) == 0) {
        fillDefaultChannelRanges(ranges);
        return;
    }
    char* cursor = args;
    const int channel = std::atoi(nextCliToken(&cursor));
    if (channel < 0 || channel >= kRxChannelRangeCount) {
        cliPrintError(command, "CHANNEL NOT BETWEEN 0 AND %d", kRxChannelRangeCount - 1);
        return;
    }
    const char* minText = nextCliToken(&cursor);
    const char* maxText = nextCliToken(&cursor);
    if (!minText || !maxText) {
        cliPrintError(command, "INVALID ARGUMENT COUNT");
        return;
    }
    const int min = std::atoi(minText);
    const int max = std::atoi(maxText);
    // Both ends must lie in 750..2250 or nothing is stored.
    if (min < kRangeMinUs || min > kRangeMaxUs || max < kRangeMinUs || max > kRangeMaxUs) {
        cliPrintError(command, "range min/max NOT BETWEEN %d AND %d", kRangeMinUs, kRangeMaxUs);
        return;
    }
    // Only a fully valid pair is stored, and the echo shows the new range.
    ranges[channel] = RxChannelRange{uint16_t(min), uint16_t(max)};
    formatRangeLine(line, channel, ranges[channel]);
    cliPrintLine("%s", line);
}

// ---- rxfail ----

void cliRxfail(const char* command, char* args) {
    RxFailsafeRule* rules = rxFailsafeConfig().rules;
    char line[kLineSize];
    if (isBlankArgument(args)) {
        for (int i = 0; i < kMaxSupportedRcChannels; ++i) {
            formatFailsafeLine(line, i, rules[i]);
            cliPrintLine("%s", line);
        }
        return;
    }
    char* cursor = args;
    const int channel = std::atoi(nextCliToken(&cursor));
    if (channel < 0 || channel >= kMaxSupportedRcChannels) {
        cliPrintError(command, "CHANNEL NOT BETWEEN 0 AND %d", kMaxSupportedRcChannels - 1);
        return;
    }
    RxFailsafeRule& rule = rules[channel];
    // Without a mode letter, the command only prints the channel's rule.
    if (const char* letter = nextCliToken(&cursor)) {
        const char* modes = "ahs";
        // Only the first character is read, and case matters: "hold" is taken as h, while "H"
        // fails.
        const char* hit = letter[0] ? std::strchr(modes, letter[0]) : nullptr;
        const int mode = hit ? int(hit - modes) : -1;
        const bool flightChannel = channel < 4;
        // Mode a is allowed only on the first four channels.
        if (mode < 0 || (mode == 0 && !flightChannel)) {
            cliPrintError(command, "PARSING FAILED");
            return;
        }
        const char* value = nextCliToken(&cursor);
        // Mode s needs a value, clamped to 750..2250 and stored in 25 µs steps: 1510 becomes step
        // 30, shown as 1500.
        if (mode == 2) {
            if (!value) {
                cliPrintError(command, "INVALID ARGUMENT COUNT");
                return;
            }
            int us = std::atoi(value);
            if (us < kRangeMinUs) us = kRangeMinUs;
            if (us > kRangeMaxUs) us = kRangeMaxUs;
            rule.step = uint8_t((us - kRangeMinUs) / 25);
        } else if (value) {
            cliPrintError(command, "PARSING FAILED");
            return;
        }
        // The mode is written only after every check passes, so an error leaves the rule as it
        // was.
        rule.mode = uint8_t(mode);
    }
    formatFailsafeLine(line, channel, rule);
    cliPrintLine("%s", line);
}

// ---- map ----

void cliMap(const char* command, char* args) {
    uint8_t* map = receiverConfig().channelMap;
    if (!isBlankArgument(args)) {
        // The map must be exactly eight characters.
        if (std::strlen(args) != 8) {
            cliPrintError(command, "INVALID ARGUMENT COUNT");
            return;
        }
        char upper[9] = {};
        for (int i = 0; i < 8; ++i) {
            // Letters are taken in any case; each must be one of AERT12345678 and may appear only
            // once, checked against the characters before it.
            upper[i] = char(std::toupper(uint8_t(args[i])));
            const bool known = std::strchr("AERT12345678", upper[i]) != nullptr;
            const bool repeated = i > 0 && std::memchr(upper, upper[i], size_t(i)) != nullptr;
            if (!known || repeated) {
                cliPrintError(command, "PARSING FAILED");
                return;
            }
        }
        parseChannelMap(upper, map);
    }
    // Both a new map and a bare "map" end by printing the current map.
    char line[kLineSize];
    formatMapLine(line, map);
    cliPrintLine("%s", line);
}

// ---- dump sections ----

void dumpChannelMap(int flags) {
    // Reads the group's copy record and its default record; the line counts as equal when the
    // eight map bytes match.
    const auto& current = copyRecord<ReceiverConfig>(kReceiverGroup);
    const auto& defaults = defaultRecord<ReceiverConfig>(kReceiverGroup);
    char line[kLineSize], defaultText[kLineSize];
    formatMapLine(line, current.channelMap);
    formatMapLine(defaultText, defaults.channelMap);
    beginDumpSection(flags, "map");
    dumpLineWithDefault(flags, std::memcmp(current.channelMap, defaults.channelMap, 8) == 0, line, defaultText);
}

void dumpModeSwitches(int flags) {
    const auto& current = copyRecord<ModeSwitchConfig>(kModeSwitchGroup);
    const auto& defaults = defaultRecord<ModeSwitchConfig>(kModeSwitchGroup);
    beginDumpSection(flags, "aux");
    char line[kLineSize], defaultText[kLineSize];
    for (int i = 0; i < kModeSwitchRuleCount; ++i) {
        // Rules whose current box is unknown are left out, and the default line is printed only
        // when the default rule formats.
        if (!formatAuxLine(line, i, current.rules[i])) continue;
        // Equality is byte-for-byte over the whole rule, so any differing byte marks it changed.
        const bool equal = std::memcmp(&current.rules[i], &defaults.rules[i], sizeof(ModeSwitchRule)) == 0;
        if (formatAuxLine(defaultText, i, defaults.rules[i])) defaultLine(flags, equal, "%s", defaultText);
        dumpLine(flags, equal, "%s", line);
    }
}

void dumpAdjustmentRanges(int flags) {
    const auto& current = copyRecord<AdjustmentRangeConfig>(kAdjustmentGroup);
    const auto& defaults = defaultRecord<AdjustmentRangeConfig>(kAdjustmentGroup);
    beginDumpSection(flags, "adjrange");
    char line[kLineSize], defaultText[kLineSize];
    for (int i = 0; i < kAdjustmentRangeCount; ++i) {
        formatAdjustmentLine(line, i, current.ranges[i]);
        formatAdjustmentLine(defaultText, i, defaults.ranges[i]);
        // Each range is compared byte for byte with its default, and dumpLineWithDefault gets both
        // texts.
        dumpLineWithDefault(flags, std::memcmp(&current.ranges[i], &defaults.ranges[i], sizeof(AdjustmentRange)) == 0,
                            line, defaultText);
    }
}

void dumpChannelRanges(int flags) {
    const auto& current = copyRecord<RxChannelRangeConfig>(kChannelRangeGroup);
    const auto& defaults = defaultRecord<RxChannelRangeConfig>(kChannelRangeGroup);
    beginDumpSection(flags, "rxrange");
    char line[kLineSize], defaultText[kLineSize];
    for (int i = 0; i < kRxChannelRangeCount; ++i) {
        formatRangeLine(line, i, current.ranges[i]);
        formatRangeLine(defaultText, i, defaults.ranges[i]);
        // Same byte-for-byte comparison per channel range as the adjustment section.
        dumpLineWithDefault(flags, std::memcmp(&current.ranges[i], &defaults.ranges[i], sizeof(RxChannelRange)) == 0,
                            line, defaultText);
    }
}

void dumpChannelFailsafe(int flags) {
    const auto& current = copyRecord<RxFailsafeConfig>(kFailsafeChannelGroup);
    const auto& defaults = defaultRecord<RxFailsafeConfig>(kFailsafeChannelGroup);
    beginDumpSection(flags, "rxfail");
    char line[kLineSize], defaultText[kLineSize];
    for (int i = 0; i < kMaxSupportedRcChannels; ++i) {
        formatFailsafeLine(line, i, current.rules[i]);
        formatFailsafeLine(defaultText, i, defaults.rules[i]);
        // Compared byte for byte per channel; the default text uses the same a/h/s format.
        dumpLineWithDefault(flags, std::memcmp(&current.rules[i], &defaults.rules[i], sizeof(RxFailsafeRule)) == 0,
                            line, defaultText);
    }
}

}  // namespace avq::fw
