/*
 * Command handlers for feature, beeper, beacon, mixer, mmix and serial edit the live configuration
 * groups, and dump sections print the same settings by comparing group copies with defaults.
 * Features are bits named by a fixed table whose null entries are never shown or matched. Beeper
 * and beacon share conditionCommand and dumpConditions over different off-flag words, each limited
 * by its own offered mask. Motor mix rows form a list that ends at the first zero-throttle row,
 * and serial lines are built from per-field baud indexes looked up in a rate table.
 */
#include "firmware/io/cli_hardware_commands.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/number_text.h"
#include "firmware/base/print_format.h"
#include "firmware/base/serial.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/io/cli_output.h"
#include "firmware/io/cli_settings.h"
#include "firmware/io/io_groups.h"

namespace avq::fw {

namespace {

// Group ids for fetching copy and default records in the dump sections.
constexpr uint16_t kFeatureGroup = 19;
constexpr uint16_t kSerialGroup = 13;
constexpr uint16_t kMixerGroup = 20;
constexpr uint16_t kMotorMixGroup = 4;
constexpr uint16_t kBeeperGroup = 502;

// Offered masks limit which beeper rows each command accepts, lists and dumps; kBeaconOffered
// allows only the bits set in 0x202.
constexpr uint32_t kBeeperOffered = 0x7FFFFF;
constexpr uint32_t kBeaconOffered = 0x202;
constexpr int kLineSize = 128;

// Bit = feature; the unnamed bits have no entry.
const char* const kFeatureNames[29] = {
    "RX_PPM",
    nullptr,
    "INFLIGHT_ACC_CAL",
    "RX_SERIAL",
    "MOTOR_STOP",
    "SERVO_TILT",
    "SOFTSERIAL",
    "GPS",
    "OPTICALFLOW",
    "RANGEFINDER",
    "TELEMETRY",
    nullptr,
    "3D",
    "RX_PARALLEL_PWM",
    nullptr,
    "RSSI_ADC",
    "LED_STRIP",
    "DISPLAY",
    "OSD",
    nullptr,
    "CHANNEL_FORWARDING",
    "TRANSPONDER",
    "AIRMODE",
    nullptr,
    nullptr,
    "RX_SPI",
    nullptr,
    "ESC_SENSOR",
    "ANTI_GRAVITY",
};
// Slot count derived from the table, so bits 0 through 28 are scanned.
constexpr int kFeatureSlots = sizeof(kFeatureNames) / sizeof(kFeatureNames[0]);

// ---- features ----

int findFeature(const char* name) {
    // Case-insensitive prefix match, with the lowest named bit winning, e.g. "tele" finds
    // TELEMETRY at bit 10.
    const size_t n = std::strlen(name);
    for (int bit = 0; bit < kFeatureSlots; ++bit) {
        if (kFeatureNames[bit] && strncasecmp(kFeatureNames[bit], name, n) == 0) return bit;
    }
    return -1;
}

void listFeatures(const char* label, uint32_t mask) {
    cliPrint("%s", label);
    for (int bit = 0; bit < kFeatureSlots; ++bit) {
        // Unnamed bits and bits outside the mask are skipped.
        if (!kFeatureNames[bit] || !(mask & (1u << bit))) continue;
        cliPrint(bit == 0 ? "%s" : " %s", kFeatureNames[bit]);
    }
    cliPrintLineEnd();
}

// ---- beeper and beacon conditions ----

int findCondition(const char* name, uint32_t offered) {
    // The All row is matched even when its own mask lies outside offered; other rows must be
    // offered.
    const size_t n = std::strlen(name);
    for (int row = 0; row < beeperModeCount(); ++row) {
        const bool isAll = beeperModeIdAt(row) == kBeeperAll;
        if (!isAll && !(beeperModeMaskAt(row) & offered)) continue;
        if (strncasecmp(beeperModeNameAt(row), name, n) == 0) return row;
    }
    return -1;
}

void conditionCommand(const char* command, char* args, uint32_t* offFlags, uint32_t offered) {
    // With no argument, it lists offered rows whose bits are set in the off word, or "none".
    if (isBlankArgument(args)) {
        cliPrint("Disabled:");
        bool any = false;
        for (int row = 0; row < beeperModeCount(); ++row) {
            const uint32_t mask = beeperModeMaskAt(row);
            if (!(mask & offered) || !(*offFlags & mask)) continue;
            cliPrint("  %s", beeperModeNameAt(row));
            any = true;
        }
        if (!any) cliPrint("  none");
        cliPrintLineEnd();
        return;
    }
    if (asksForList(args)) {
        cliPrint("Available:");
        for (int row = 0; row < beeperModeCount(); ++row) {
            if (beeperModeMaskAt(row) & offered) cliPrint(" %s", beeperModeNameAt(row));
        }
        cliPrintLineEnd();
        return;
    }
    // A leading '-' turns a condition off; the name is looked up without it.
    const bool off = args[0] == '-';
    const int row = findCondition(off ? args + 1 : args, offered);
    if (row < 0) {
        cliPrintError(command, "INVALID NAME: %s", args);
        return;
    }
    const bool all = beeperModeIdAt(row) == kBeeperAll;
    // The All row stands for the whole offered mask, so "-ALL" sets every offered bit and "ALL"
    // clears them all.
    const uint32_t mask = all ? offered : beeperModeMaskAt(row);
    if (off) {
        *offFlags |= mask;
    } else {
        *offFlags &= ~mask;
    }
    cliPrintLine("%s %s", off ? "Disabled" : "Enabled", beeperModeNameAt(row));
}

// The flags are off bits, so a row prints as "word -name" when its bit is set and "word name"
// otherwise, once for the default and once for the current value.
void dumpConditions(int flags, const char* word, uint32_t current, uint32_t defaults, uint32_t offered) {
    beginDumpSection(flags, word);
    for (int row = 0; row < beeperModeCount(); ++row) {
        const uint32_t mask = beeperModeMaskAt(row);
        if (!(mask & offered)) continue;
        const bool equal = (current & mask) == (defaults & mask);
        const char* name = beeperModeNameAt(row);
        defaultLine(flags, equal, "%s %s%s", word, (defaults & mask) ? "-" : "", name);
        dumpLine(flags, equal, "%s %s%s", word, (current & mask) ? "-" : "", name);
    }
}

// ---- mixer ----

int findMixerKind(const char* name) {
    const size_t n = std::strlen(name);
    // Kinds run from 1 to kMixerKindCount, so 0 is free to mean not found; the match is a
    // case-insensitive prefix.
    for (int kind = 1; kind <= kMixerKindCount; ++kind) {
        if (strncasecmp(mixerKindName(uint8_t(kind)), name, n) == 0) return kind;
    }
    return 0;
}

const char* mixerNameOrUnknown(uint8_t kind) {
    const char* name = mixerKindName(kind);
    return name ? name : "";
}

void formatMixRowLine(char* line, int index, const MotorMixRow& row) {
    char t[16], r[16], p[16], y[16];
    floatToText(row.throttle, t);
    floatToText(row.roll, r);
    floatToText(row.pitch, p);
    floatToText(row.yaw, y);
    printToBuffer(line, kLineSize, "mmix %d %s %s %s %s", index, t, r, p, y);
}

void printMixRows(const MotorMixRow* rows) {
    char line[kLineSize];
    // Rows are printed up to the first zero-throttle row, which ends the list.
    for (int i = 0; i < kMotorMixRowCount && rows[i].throttle != 0.0f; ++i) {
        formatMixRowLine(line, i, rows[i]);
        cliPrintLine("%s", line);
    }
}

// ---- serial ports ----

void formatSerialLine(char* line, const SerialPortEntry& port) {
    long bauds[4];
    // Only the low four bits of each stored index select a table rate.
    for (int i = 0; i < 4; ++i) bauds[i] = long(kBaudRates[port.baudIndexes[i] & 0x0F]);
    printToBuffer(line, kLineSize, "serial %s %d %ld %ld %ld %ld", portNameOrDefault(port.identifier, "INVALID"),
                  int(port.functionMask), bauds[0], bauds[1], bauds[2], bauds[3]);
}

// A port name, or a number: 0..19 name UART1 onwards, larger ones are
// identifiers themselves.
int32_t parsePortId(const char* token) {
    // A port name wins. Otherwise a number below 20 counts from UART1, e.g. "2" gives
    // SERIAL_PORT_UART1 + 2; 20 and above is taken as the identifier itself, and a negative number
    // gives SERIAL_PORT_NONE.
    const int32_t byName = portIdFromName(token, strcasecmp);
    if (byName >= 0) return byName;
    const int n = std::atoi(token);
    if (n < 0) return SERIAL_PORT_NONE;
    return n < 20 ? n + SERIAL_PORT_UART1 : n;
}

// The baud index of an exact table rate within the field's accepted span.
bool acceptBaud(const char* token, int lowest, int highest, uint8_t* index) {
    // The rate must match its table entry exactly, and the index must lie within the field's span.
    // Non-numeric text reads as 0 and is checked the same way.
    const uint32_t rate = uint32_t(std::strtoul(token, nullptr, 10));
    const uint8_t i = baudIndexFromRate(rate);
    if (kBaudRates[i] != rate || i < lowest || i > highest) return false;
    *index = i;
    return true;
}

}  // namespace

// ---- feature ----

void cliFeature(const char* command, char* args) {
    const uint32_t configured = featureConfig().enabledFeatures;
    // Enabled bits, supported but unset bits, and unsupported bits are listed; null table entries
    // never print.
    if (isBlankArgument(args) || asksForList(args)) {
        listFeatures("Enabled: ", configured);
        listFeatures("Available: ", kSupportedFeatures & ~configured);
        listFeatures("Unavailable: ", ~kSupportedFeatures);
        return;
    }
    const bool remove = args[0] == '-';
    const int bit = findFeature(remove ? args + 1 : args);
    if (bit < 0) {
        cliPrintError(command, "INVALID NAME: %s", args);
        return;
    }
    const uint32_t mask = 1u << bit;
    const char* state;
    // An unsupported feature is only reported and left unchanged.
    if (!(kSupportedFeatures & mask)) {
        state = "Unavailable";
    } else if (remove) {
        // The state is taken before the change, and the bit is removed or added even when it was
        // already in that state.
        state = (configured & mask) ? "Disabled" : "AlreadyDisabled";
        removeConfiguredFeatures(mask);
    } else {
        state = (configured & mask) ? "AlreadyEnabled" : "Enabled";
        addConfiguredFeatures(mask);
    }
    cliPrintLine("%s %s", state, kFeatureNames[bit]);
}

// ---- beeper and beacon ----

void cliBeeper(const char* command, char* args) {
    conditionCommand(command, args, &beeperConfig().beeperOffFlags, kBeeperOffered);
}

void cliBeacon(const char* command, char* args) {
    conditionCommand(command, args, &beeperConfig().dshotBeaconOffFlags, kBeaconOffered);
}

// ---- mixer and mmix ----

void cliMixer(const char* command, char* args) {
    if (asksForList(args)) {
        cliPrint("Available:");
        for (int kind = 1; kind <= kMixerKindCount; ++kind) cliPrint(" %s", mixerKindName(uint8_t(kind)));
        cliPrintLineEnd();
        return;
    }
    if (!isBlankArgument(args)) {
        const int kind = findMixerKind(args);
        if (kind == 0) {
            cliPrintError(command, "INVALID NAME: %s", args);
            return;
        }
        mixerConfig().mixerMode = uint8_t(kind);
    }
    cliPrintLine("Mixer: %s", mixerNameOrUnknown(mixerConfig().mixerMode));
}

void cliMmix(const char* command, char* args) {
    // The rows belong to the live motor mix configuration, so every edit below changes it
    // directly.
    MotorMixRow* rows = motorMixConfig().rows;
    if (strncasecmp(args, "reset", 5) == 0) {
        // Zeroing every throttle empties the list at row 0; reset prints nothing.
        for (int i = 0; i < kMotorMixRowCount; ++i) rows[i].throttle = 0.0f;
        return;
    }
    if (strncasecmp(args, "load", 4) == 0) {
        // Spaces after "load" are skipped, and a blank name is rejected like an unknown one.
        char* name = args + 4;
        while (*name == ' ') ++name;
        const int kind = isBlankArgument(name) ? 0 : findMixerKind(name);
        if (kind == 0) {
            cliPrintError(command, "INVALID NAME: %s", name);
            return;
        }
        loadMixerPreset(uint8_t(kind), rows);
        cliPrintLine("Loaded %s", mixerKindName(uint8_t(kind)));
    } else if (!isBlankArgument(args)) {
        char* cursor = args;
        // atoi reads a missing or non-numeric index as 0, which passes the range check.
        const int index = std::atoi(nextCliToken(&cursor));
        if (index < 0 || index >= kMotorMixRowCount) {
            cliPrintError(command, "INDEX NOT BETWEEN 0 AND %d", kMotorMixRowCount - 1);
            return;
        }
        float values[4];
        int count = 0;
        // All tokens are counted but only the first four are stored; the row is written only when
        // exactly four values follow the index.
        while (const char* t = nextCliToken(&cursor)) {
            if (count < 4) values[count] = textToFloat(t);
            ++count;
        }
        if (count != 4) {
            cliPrintError(command, "INVALID ARGUMENT COUNT");
            return;
        }
        rows[index] = MotorMixRow{values[0], values[1], values[2], values[3]};
    }
    printMixRows(rows);
}

// ---- serial ----

void cliSerial(const char* command, char* args) {
    SerialEndpointConfig& config = serialEndpointConfig();
    char line[kLineSize];
    if (isBlankArgument(args)) {
        for (const SerialPortEntry& port : config.ports) {
            if (port.identifier == SERIAL_PORT_NONE) continue;
            formatSerialLine(line, port);
            cliPrintLine("%s", line);
        }
        return;
    }
    char* cursor = args;
    SerialPortEntry* port = findPortConfigById(parsePortId(nextCliToken(&cursor)));
    if (!port) {
        cliPrintError(command, "PARSING FAILED");
        return;
    }
    SerialPortEntry changed = *port;
    // Counts accepted fields, starting at 1 for the port; a full line has port, function mask and
    // four bauds, six in all.
    int accepted = 1;
    if (const char* t = nextCliToken(&cursor)) {
        changed.functionMask = uint32_t(std::strtoul(t, nullptr, 10));
        ++accepted;
    }
    // Per-field spans of accepted baud indexes, one pair for each of the four baud fields.
    static const int kLowest[4] = {1, 1, 0, 2};
    static const int kHighest[4] = {12, 6, 5, 15};
    // A baud field is read only while every earlier field was accepted, so the first missing or
    // rejected value stops parsing.
    for (int i = 0; i < 4 && accepted == 2 + i; ++i) {
        const char* t = nextCliToken(&cursor);
        if (t && acceptBaud(t, kLowest[i], kHighest[i], &changed.baudIndexes[i])) ++accepted;
    }
    // Edits go to a copy, so a short or rejected line leaves the port entry unchanged.
    if (accepted < 6) {
        cliPrintError(command, "INVALID ARGUMENT COUNT");
        return;
    }
    *port = changed;
    formatSerialLine(line, *port);
    cliPrintLine("%s", line);
}

// ---- dump sections ----

void dumpFeatures(int flags) {
    const uint32_t current = copyRecord<FeatureConfig>(kFeatureGroup).enabledFeatures;
    const uint32_t defaults = defaultRecord<FeatureConfig>(kFeatureGroup).enabledFeatures;
    beginDumpSection(flags, "feature");
    // The first loop emits "feature -X" for features that are on by default, and the second loop
    // emits "feature X" for every enabled feature.
    for (int bit = 0; bit < kFeatureSlots; ++bit) {
        if (!kFeatureNames[bit]) continue;
        const uint32_t mask = 1u << bit;
        // In a diff, "off" is a change only for a feature that is on by default.
        const bool equal = !(defaults & mask) || (current & mask);
        defaultLine(flags, equal, "feature %s", kFeatureNames[bit]);
        dumpLine(flags, equal, "feature -%s", kFeatureNames[bit]);
    }
    for (int bit = 0; bit < kFeatureSlots; ++bit) {
        const uint32_t mask = 1u << bit;
        if (!kFeatureNames[bit] || !(current & mask)) continue;
        // An enabled feature is unchanged only when it is also on by default.
        const bool equal = (defaults & mask) != 0;
        defaultLine(flags, equal, "feature -%s", kFeatureNames[bit]);
        dumpLine(flags, equal, "feature %s", kFeatureNames[bit]);
    }
}

void dumpSerialPorts(int flags) {
    const auto& current = copyRecord<SerialEndpointConfig>(kSerialGroup);
    const auto& defaults = defaultRecord<SerialEndpointConfig>(kSerialGroup);
    beginDumpSection(flags, "serial");
    for (int i = 0; i < kSerialPortCount; ++i) {
        // Ports with no identifier are skipped; a port equals its default only when the whole
        // entry matches byte for byte.
        if (current.ports[i].identifier == SERIAL_PORT_NONE) continue;
        char line[kLineSize], defaultText[kLineSize];
        formatSerialLine(line, current.ports[i]);
        formatSerialLine(defaultText, defaults.ports[i]);
        dumpLineWithDefault(flags, std::memcmp(&current.ports[i], &defaults.ports[i], sizeof(SerialPortEntry)) == 0,
                            line, defaultText);
    }
}

void dumpMixer(int flags) {
    const auto& current = copyRecord<MixerConfig>(kMixerGroup);
    const auto& defaults = defaultRecord<MixerConfig>(kMixerGroup);
    beginDumpSection(flags, "mixer");
    const bool equal = current.mixerMode == defaults.mixerMode;
    defaultLine(flags, equal, "mixer %s", mixerNameOrUnknown(defaults.mixerMode));
    dumpLine(flags, equal, "mixer %s", mixerNameOrUnknown(current.mixerMode));
    const auto& mix = copyRecord<MotorMixConfig>(kMotorMixGroup);
    const auto& defaultMix = defaultRecord<MotorMixConfig>(kMotorMixGroup);
    // "mmix reset" counts as unchanged when the default mix has no rows.
    dumpLine(flags, defaultMix.rows[0].throttle == 0.0f, "\r\nmmix reset");
    char line[kLineSize];
    // Current rows print up to the first zero throttle; each row is compared byte for byte with
    // the default row at the same index.
    for (int i = 0; i < kMotorMixRowCount && mix.rows[i].throttle != 0.0f; ++i) {
        formatMixRowLine(line, i, mix.rows[i]);
        dumpLine(flags, std::memcmp(&mix.rows[i], &defaultMix.rows[i], sizeof(MotorMixRow)) == 0, "%s", line);
    }
}

void dumpBeeperConditions(int flags) {
    const auto& current = copyRecord<BeeperConfig>(kBeeperGroup);
    const auto& defaults = defaultRecord<BeeperConfig>(kBeeperGroup);
    // Both sections read the same condition rows, masked by their own offered sets.
    dumpConditions(flags, "beeper", current.beeperOffFlags, defaults.beeperOffFlags, kBeeperOffered);
    dumpConditions(flags, "beacon", current.dshotBeaconOffFlags, defaults.dshotBeaconOffFlags, kBeaconOffered);
}

}  // namespace avq::fw
