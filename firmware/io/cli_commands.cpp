// The configuration commands of the command line (modes, ranges, failsafe
// channels, channel map, features, beeper conditions, mixer, serial ports,
// profiles, batches, board identity) and the dump sections of their records.
// Numbers are read the way atoi reads them; an index is checked on both sides.
#include "firmware/flight/setpoints.h"
#include "firmware/io/cli_commands.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "firmware/flight/active_profile.h"
#include "firmware/flight/board_identity.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/inflight_adjustments.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/flight/pid_loop.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/flight/beeper.h"
#include "firmware/io/cli.h"
#include "firmware/io/cli_settings.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/mode_boxes.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/firmware_identity.h"
#include "firmware/base/number_text.h"
#include "firmware/base/print_format.h"
#include "firmware/base/serial.h"
#include "firmware/flight/simplified_tuning.h"

namespace avq::fw {

namespace {

constexpr uint16_t kFeatureGroup = 19;
constexpr uint16_t kSerialGroup = 13;
constexpr uint16_t kMixerGroup = 20;
constexpr uint16_t kMotorMixGroup = 4;
constexpr uint16_t kBeeperGroup = 502;
constexpr uint16_t kReceiverGroup = 24;
constexpr uint16_t kModeSwitchGroup = 41;
constexpr uint16_t kAdjustmentGroup = 37;
constexpr uint16_t kChannelRangeGroup = 44;
constexpr uint16_t kFailsafeChannelGroup = 43;

constexpr int kMaxAuxChannelIndex = 13;
constexpr int kMaxAdjustmentFunction = 35;
constexpr int kRangeMinUs = 750;
constexpr int kRangeMaxUs = 2250;
constexpr uint32_t kBeeperOffered = 0x7FFFFF;
constexpr uint32_t kBeaconOffered = 0x202;
constexpr int kLineSize = 128;

// Bit = feature; the unnamed bits have no entry.
const char* const kFeatureNames[29] = {
    "RX_PPM", nullptr, "INFLIGHT_ACC_CAL", "RX_SERIAL", "MOTOR_STOP", "SERVO_TILT", "SOFTSERIAL", "GPS",
    "OPTICALFLOW", "RANGEFINDER", "TELEMETRY", nullptr, "3D", "RX_PARALLEL_PWM", nullptr, "RSSI_ADC",
    "LED_STRIP", "DISPLAY", "OSD", nullptr, "CHANNEL_FORWARDING", "TRANSPONDER", "AIRMODE", nullptr, nullptr,
    "RX_SPI", nullptr, "ESC_SENSOR", "ANTI_GRAVITY",
};
constexpr int kFeatureSlots = sizeof(kFeatureNames) / sizeof(kFeatureNames[0]);

bool isBlank(const char* text) { return text == nullptr || *text == '\0'; }

// "list" begins with the (non-empty) argument.
bool asksForList(const char* args)
{
    const size_t n = std::strlen(args);
    return n > 0 && strncasecmp("list", args, n) == 0;
}

uint8_t stepFromMicros(int us)
{
    if (us < 900) us = 900;
    if (us > 2100) us = 2100;
    return uint8_t((us - 900) / 25);
}

int microsFromStep(uint8_t step) { return 900 + 25 * step; }

template <typename T>
const T& copyRecord(uint16_t group)
{
    return *static_cast<const T*>(groupCopy(group));
}
template <typename T>
const T& defaultRecord(uint16_t group)
{
    return *static_cast<const T*>(groupStorage(group));
}

// ---- line formats, shared by the commands and the dump ----

bool formatAuxLine(char* line, int index, const ModeSwitchRule& rule)
{
    const ModeBoxEntry* box = findBoxById(rule.boxId);
    if (!box) return false;
    const ModeBoxEntry* linked = rule.linkedTo ? findBoxById(rule.linkedTo) : nullptr;
    printToBuffer(line, kLineSize, "aux %u %u %u %u %u %u %u", unsigned(index), unsigned(box->permanentId),
                  unsigned(rule.auxChannelIndex), unsigned(microsFromStep(rule.startStep)),
                  unsigned(microsFromStep(rule.endStep)), unsigned(rule.logic), linked ? linked->permanentId : 0u);
    return true;
}

void formatAdjustmentLine(char* line, int index, const AdjustmentRange& r)
{
    printToBuffer(line, kLineSize, "adjrange %u 0 %u %u %u %u %u %u %u", unsigned(index),
                  unsigned(r.auxChannelIndex), unsigned(microsFromStep(r.startStep)),
                  unsigned(microsFromStep(r.endStep)), unsigned(r.adjustmentIndex), unsigned(r.auxSwitchChannelIndex),
                  unsigned(r.adjustmentCenter), unsigned(r.adjustmentScale));
}

void formatRangeLine(char* line, int channel, const RxChannelRange& r)
{
    printToBuffer(line, kLineSize, "rxrange %u %u %u", unsigned(channel), unsigned(r.min), unsigned(r.max));
}

void formatFailsafeLine(char* line, int channel, const RxFailsafeRule& rule)
{
    static const char kModes[] = "ahs";
    const char letter = rule.mode < 3 ? kModes[rule.mode] : 'a';
    if (rule.mode == 2) {
        printToBuffer(line, kLineSize, "rxfail %u %c %d", unsigned(channel), letter, 750 + 25 * rule.step);
    } else {
        printToBuffer(line, kLineSize, "rxfail %u %c", unsigned(channel), letter);
    }
}

void formatSerialLine(char* line, const SerialPortEntry& port)
{
    long bauds[4];
    for (int i = 0; i < 4; ++i) bauds[i] = long(kBaudRates[port.baudIndexes[i] & 0x0F]);
    printToBuffer(line, kLineSize, "serial %s %d %ld %ld %ld %ld", portNameOrDefault(port.identifier, "INVALID"),
                  int(port.functionMask), bauds[0], bauds[1], bauds[2], bauds[3]);
}

void formatMapLine(char* line, const uint8_t* map)
{
    static const char kLetters[] = "AERT1234";
    char letters[9] = "--------";
    for (int i = 0; i < 8; ++i) {
        if (map[i] < 8) letters[map[i]] = kLetters[i];
    }
    printToBuffer(line, kLineSize, "map %s", letters);
}

void formatMixRowLine(char* line, int index, const MotorMixRow& row)
{
    char t[16], r[16], p[16], y[16];
    floatToText(row.throttle, t);
    floatToText(row.roll, r);
    floatToText(row.pitch, p);
    floatToText(row.yaw, y);
    printToBuffer(line, kLineSize, "mmix %d %s %s %s %s", index, t, r, p, y);
}

void printMixRows(const MotorMixRow* rows)
{
    char line[kLineSize];
    for (int i = 0; i < kMotorMixRowCount && rows[i].throttle != 0.0f; ++i) {
        formatMixRowLine(line, i, rows[i]);
        cliPrintLine("%s", line);
    }
}

void printBoth(int flags, bool equal, const char* current, const char* defaults)
{
    defaultLine(flags, equal, "%s", defaults);
    dumpLine(flags, equal, "%s", current);
}

// ---- features ----

int findFeature(const char* name)
{
    const size_t n = std::strlen(name);
    for (int bit = 0; bit < kFeatureSlots; ++bit) {
        if (kFeatureNames[bit] && strncasecmp(kFeatureNames[bit], name, n) == 0) return bit;
    }
    return -1;
}

void listFeatures(const char* label, uint32_t mask)
{
    cliPrint("%s", label);
    for (int bit = 0; bit < kFeatureSlots; ++bit) {
        if (!kFeatureNames[bit] || !(mask & (1u << bit))) continue;
        cliPrint(bit == 0 ? "%s" : " %s", kFeatureNames[bit]);
    }
    cliPrintLineEnd();
}

// ---- beeper and beacon conditions ----

int findCondition(const char* name, uint32_t offered)
{
    const size_t n = std::strlen(name);
    for (int row = 0; row < beeperModeCount(); ++row) {
        const bool isAll = beeperModeIdAt(row) == kBeeperAll;
        if (!isAll && !(beeperModeMaskAt(row) & offered)) continue;
        if (strncasecmp(beeperModeNameAt(row), name, n) == 0) return row;
    }
    return -1;
}

void conditionCommand(const char* command, char* args, uint32_t* offFlags, uint32_t offered)
{
    if (isBlank(args)) {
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
    const bool off = args[0] == '-';
    const int row = findCondition(off ? args + 1 : args, offered);
    if (row < 0) {
        cliPrintError(command, "INVALID NAME: %s", args);
        return;
    }
    const bool all = beeperModeIdAt(row) == kBeeperAll;
    const uint32_t mask = all ? offered : beeperModeMaskAt(row);
    if (off) {
        *offFlags |= mask;
    } else {
        *offFlags &= ~mask;
    }
    cliPrintLine("%s %s", off ? "Disabled" : "Enabled", beeperModeNameAt(row));
}

void dumpConditions(int flags, const char* word, uint32_t current, uint32_t defaults, uint32_t offered)
{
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

int findMixerKind(const char* name)
{
    const size_t n = std::strlen(name);
    for (int kind = 1; kind <= kMixerKindCount; ++kind) {
        if (strncasecmp(mixerKindName(uint8_t(kind)), name, n) == 0) return kind;
    }
    return 0;
}

const char* mixerNameOrUnknown(uint8_t kind)
{
    const char* name = mixerKindName(kind);
    return name ? name : "";
}

// ---- serial ports ----

// A port name, or a number: 0..19 name UART1 onwards, larger ones are
// identifiers themselves.
int32_t parsePortId(const char* token)
{
    const int32_t byName = portIdFromName(token, strcasecmp);
    if (byName >= 0) return byName;
    const int n = std::atoi(token);
    if (n < 0) return SERIAL_PORT_NONE;
    return n < 20 ? n + SERIAL_PORT_UART1 : n;
}

// The baud index of an exact table rate within the field's accepted span.
bool acceptBaud(const char* token, int lowest, int highest, uint8_t* index)
{
    const uint32_t rate = uint32_t(std::strtoul(token, nullptr, 10));
    const uint8_t i = baudIndexFromRate(rate);
    if (kBaudRates[i] != rate || i < lowest || i > highest) return false;
    *index = i;
    return true;
}

// ---- board identity ----

void hexText(char* out, const uint8_t* bytes, int count)
{
    for (int i = 0; i < count; ++i) printToBuffer(out + 2 * i, 3, "%02x", bytes[i]);
    out[2 * count] = '\0';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

using IdentityStore = bool (*)(const char*);
using IdentityRead = const char* (*)();

void identityCommand(const char* command, char* args, const char* upperName, IdentityRead read,
                     IdentityStore store)
{
    if (!isBlank(args)) {
        const char* current = read();
        if (isBoardIdentityFixed() && current[0] != '\0' && std::strcmp(current, args) != 0) {
            cliPrintError(command, "%s CANNOT BE CHANGED. CURRENT VALUE: '%s'", upperName, current);
            return;
        }
        if (!isConfigCopyActive()) {
            store(args);
            markBoardIdentityChanged();
            char heading[32];
            printToBuffer(heading, sizeof heading, "Set %s.", command);
            cliPrintHeading(heading);
        }
    }
    cliPrintLine("%s %s", command, read());
}

}  // namespace

// ---- aux ----

void cliAux(const char* command, char* args)
{
    ModeSwitchRule* rules = modeSwitchConfig().rules;
    char line[kLineSize];
    if (isBlank(args)) {
        for (int i = 0; i < kModeSwitchRuleCount; ++i) {
            if (formatAuxLine(line, i, rules[i])) cliPrintLine("%s", line);
        }
        return;
    }
    char* cursor = args;
    const int index = std::atoi(nextCliToken(&cursor));
    if (index < 0 || index >= kModeSwitchRuleCount) {
        cliPrintError(command, "INDEX NOT BETWEEN 0 AND %d", kModeSwitchRuleCount - 1);
        return;
    }
    ModeSwitchRule& rule = rules[index];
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
    if (counted < 4) {
        rule = {};
    } else if (counted == 4) {
        rule.logic = 0;
        rule.linkedTo = 0;
    } else if (counted == 5) {
        rule.linkedTo = 0;
    }
    indexModeSwitches();
    if (formatAuxLine(line, index, rule)) cliPrintLine("%s", line);
}

// ---- adjrange ----

void cliAdjrange(const char* command, char* args)
{
    AdjustmentRange* ranges = adjustmentRangeConfig().ranges;
    char line[kLineSize];
    if (isBlank(args)) {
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
    if (counted != 6) {
        range = {};
        cliPrintError(command, "INVALID ARGUMENT COUNT");
        return;
    }
    const char* center = nextCliToken(&cursor);
    const char* scale = nextCliToken(&cursor);
    range.adjustmentCenter = uint16_t(center ? std::atoi(center) : 0);
    range.adjustmentScale = uint16_t(scale ? std::atoi(scale) : 0);
    invalidateAdjustmentRanges();
    formatAdjustmentLine(line, index, range);
    cliPrintLine("%s", line);
}

// ---- rxrange ----

void cliRxrange(const char* command, char* args)
{
    RxChannelRange* ranges = rxChannelRangeConfig().ranges;
    char line[kLineSize];
    if (isBlank(args)) {
        for (int i = 0; i < kRxChannelRangeCount; ++i) {
            formatRangeLine(line, i, ranges[i]);
            cliPrintLine("%s", line);
        }
        return;
    }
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
    if (min < kRangeMinUs || min > kRangeMaxUs || max < kRangeMinUs || max > kRangeMaxUs) {
        cliPrintError(command, "range min/max NOT BETWEEN %d AND %d", kRangeMinUs, kRangeMaxUs);
        return;
    }
    ranges[channel] = RxChannelRange{uint16_t(min), uint16_t(max)};
    formatRangeLine(line, channel, ranges[channel]);
    cliPrintLine("%s", line);
}

// ---- rxfail ----

void cliRxfail(const char* command, char* args)
{
    RxFailsafeRule* rules = rxFailsafeConfig().rules;
    char line[kLineSize];
    if (isBlank(args)) {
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
    if (const char* letter = nextCliToken(&cursor)) {
        const char* modes = "ahs";
        const char* hit = letter[0] ? std::strchr(modes, letter[0]) : nullptr;
        const int mode = hit ? int(hit - modes) : -1;
        const bool flightChannel = channel < 4;
        if (mode < 0 || (mode == 0 && !flightChannel)) {
            cliPrintError(command, "PARSING FAILED");
            return;
        }
        const char* value = nextCliToken(&cursor);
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
        rule.mode = uint8_t(mode);
    }
    formatFailsafeLine(line, channel, rule);
    cliPrintLine("%s", line);
}

// ---- map ----

void cliMap(const char* command, char* args)
{
    uint8_t* map = receiverConfig().channelMap;
    if (!isBlank(args)) {
        if (std::strlen(args) != 8) {
            cliPrintError(command, "INVALID ARGUMENT COUNT");
            return;
        }
        char upper[9] = {};
        for (int i = 0; i < 8; ++i) {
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
    char line[kLineSize];
    formatMapLine(line, map);
    cliPrintLine("%s", line);
}

// ---- feature ----

void cliFeature(const char* command, char* args)
{
    const uint32_t configured = featureConfig().enabledFeatures;
    if (isBlank(args) || asksForList(args)) {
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
    if (!(kSupportedFeatures & mask)) {
        state = "Unavailable";
    } else if (remove) {
        state = (configured & mask) ? "Disabled" : "AlreadyDisabled";
        removeConfiguredFeatures(mask);
    } else {
        state = (configured & mask) ? "AlreadyEnabled" : "Enabled";
        addConfiguredFeatures(mask);
    }
    cliPrintLine("%s %s", state, kFeatureNames[bit]);
}

// ---- beeper and beacon ----

void cliBeeper(const char* command, char* args)
{
    conditionCommand(command, args, &beeperConfig().beeperOffFlags, kBeeperOffered);
}

void cliBeacon(const char* command, char* args)
{
    conditionCommand(command, args, &beeperConfig().dshotBeaconOffFlags, kBeaconOffered);
}

// ---- mixer and mmix ----

void cliMixer(const char* command, char* args)
{
    if (asksForList(args)) {
        cliPrint("Available:");
        for (int kind = 1; kind <= kMixerKindCount; ++kind) cliPrint(" %s", mixerKindName(uint8_t(kind)));
        cliPrintLineEnd();
        return;
    }
    if (!isBlank(args)) {
        const int kind = findMixerKind(args);
        if (kind == 0) {
            cliPrintError(command, "INVALID NAME: %s", args);
            return;
        }
        mixerConfig().mixerMode = uint8_t(kind);
    }
    cliPrintLine("Mixer: %s", mixerNameOrUnknown(mixerConfig().mixerMode));
}

void cliMmix(const char* command, char* args)
{
    MotorMixRow* rows = motorMixConfig().rows;
    if (strncasecmp(args, "reset", 5) == 0) {
        for (int i = 0; i < kMotorMixRowCount; ++i) rows[i].throttle = 0.0f;
        return;
    }
    if (strncasecmp(args, "load", 4) == 0) {
        char* name = args + 4;
        while (*name == ' ') ++name;
        const int kind = isBlank(name) ? 0 : findMixerKind(name);
        if (kind == 0) {
            cliPrintError(command, "INVALID NAME: %s", name);
            return;
        }
        loadMixerPreset(uint8_t(kind), rows);
        cliPrintLine("Loaded %s", mixerKindName(uint8_t(kind)));
    } else if (!isBlank(args)) {
        char* cursor = args;
        const int index = std::atoi(nextCliToken(&cursor));
        if (index < 0 || index >= kMotorMixRowCount) {
            cliPrintError(command, "INDEX NOT BETWEEN 0 AND %d", kMotorMixRowCount - 1);
            return;
        }
        float values[4];
        int count = 0;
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

void cliSerial(const char* command, char* args)
{
    SerialEndpointConfig& config = serialEndpointConfig();
    char line[kLineSize];
    if (isBlank(args)) {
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
    int accepted = 1;
    if (const char* t = nextCliToken(&cursor)) {
        changed.functionMask = uint32_t(std::strtoul(t, nullptr, 10));
        ++accepted;
    }
    static const int kLowest[4] = {1, 1, 0, 2};
    static const int kHighest[4] = {12, 6, 5, 15};
    for (int i = 0; i < 4 && accepted == 2 + i; ++i) {
        const char* t = nextCliToken(&cursor);
        if (t && acceptBaud(t, kLowest[i], kHighest[i], &changed.baudIndexes[i])) ++accepted;
    }
    if (accepted < 6) {
        cliPrintError(command, "INVALID ARGUMENT COUNT");
        return;
    }
    *port = changed;
    formatSerialLine(line, *port);
    cliPrintLine("%s", line);
}

// ---- batch, profiles, simplified tuning ----

void cliBatch(const char* command, char* args)
{
    if (strncasecmp(args, "start", 5) == 0) {
        startCliBatch();
        cliPrintLine("Command batch started");
    } else if (strncasecmp(args, "end", 3) == 0) {
        cliPrintLine(hasCliBatchFailed() ? "ERRORS WERE DETECTED - PLEASE REVIEW BEFORE CONTINUING"
                                         : "Command batch ended");
        clearCliBatch();
    } else {
        cliPrintError(command, "Invalid option");
    }
}

void cliProfile(const char* command, char* args)
{
    if (!isBlank(args)) {
        const int index = std::atoi(args);
        if (index < 0 || index >= kPidProfileCount) {
            cliPrintError(command, "PROFILE OUTSIDE OF [0..%d]", kPidProfileCount - 1);
            return;
        }
        switchPidProfile(uint8_t(index));
    }
    cliPrintLine("profile %d", getActivePidProfileIndex());
}

void cliRateProfile(const char* command, char* args)
{
    if (!isBlank(args)) {
        const int index = std::atoi(args);
        if (index < 0 || index >= kRateProfileCount) {
            cliPrintError(command, "RATE PROFILE OUTSIDE OF [0..%d]", kRateProfileCount - 1);
            return;
        }
        switchRateProfile(uint8_t(index));
    }
    cliPrintLine("rateprofile %d", getActiveRateProfileIndex());
}

void applySimplifiedTuningToAllProfiles()
{
    for (PidTuningSet& profile : pidProfileSet().profiles) applySimplifiedTuning(&profile, &gyroConfig());
}

void cliSimplifiedTuning(const char* command, char* args)
{
    if (strcasecmp(args, "apply") == 0) {
        applySimplifiedTuningToAllProfiles();
        cliPrintLine("Applied simplified tuning.");
    } else if (strcasecmp(args, "disable") == 0) {
        for (PidTuningSet& profile : pidProfileSet().profiles) disableSimplifiedTuning(&profile, &gyroConfig());
        cliPrintLine("Disabled simplified tuning.");
    } else {
        cliPrintError(command, "PARSING FAILED");
    }
}

// ---- board identity, version ----

void cliManufacturerId(const char* command, char* args)
{
    identityCommand(command, args, "MANUFACTURER_ID", readManufacturerId, storeManufacturerId);
}

void cliBoardName(const char* command, char* args)
{
    identityCommand(command, args, "BOARD_NAME", readBoardName, storeBoardName);
}

void cliSignature(const char* command, char* args)
{
    constexpr int kHexLength = 2 * kBoardSignatureBytes;
    char current[kHexLength + 1];
    hexText(current, readBoardSignature(), kBoardSignatureBytes);
    if (isBlank(args)) {
        const bool shown = wasBoardSignatureChanged() || isBoardSignatureFixed();
        cliPrintLine("signature %s", shown ? current : "");
        return;
    }
    const int length = int(std::strlen(args));
    if (length != kHexLength) {
        cliPrintError(command, "INVALID LENGTH: %d (EXPECTED: %d)", length, kHexLength);
        return;
    }
    uint8_t bytes[kBoardSignatureBytes];
    for (int i = 0; i < kHexLength; ++i) {
        const int digit = hexDigit(args[i]);
        if (digit < 0) {
            cliPrintError(command, "INVALID CHARACTER FOUND: %c", args[i]);
            return;
        }
        if (i % 2 == 0) {
            bytes[i / 2] = uint8_t(digit << 4);
        } else {
            bytes[i / 2] |= uint8_t(digit);
        }
    }
    if (isBoardSignatureFixed() && std::memcmp(bytes, readBoardSignature(), kBoardSignatureBytes) != 0) {
        cliPrintError(command, "SIGNATURE CANNOT BE CHANGED. CURRENT VALUE: '%s'", current);
        return;
    }
    if (isConfigCopyActive()) return;
    storeBoardSignature(bytes);
    markBoardSignatureChanged();
    cliPrintHeading("Set signature.");
    hexText(current, readBoardSignature(), kBoardSignatureBytes);
    cliPrintLine("signature %s", current);
}

void cliMcuId(const char*, char*) { printMcuIdLine(); }

void cliVersion(const char*, char*)
{
    printVersionLine();
    if (readManufacturerId()[0] != '\0' && readBoardName()[0] != '\0')
        cliPrintLine("# board: manufacturer_id: %s, board_name: %s", readManufacturerId(), readBoardName());
}

void printVersionLine()
{
    char board[5];
    std::memcpy(board, systemConfig().boardIdentifier, 4);
    board[4] = '\0';
    cliPrintLine("# %s / %s (%s) %s %s / %s (%s) MSP API: %d.%d", kFirmwareName, kTargetName, board,
                 kFirmwareVersion, kBuildDate, kBuildTime, kBuildRevision, kMspApiMajor, kMspApiMinor);
}

void printBoardNameLine(int flags)
{
    dumpLine(flags, readBoardName()[0] == '\0', "board_name %s", readBoardName());
}

void printManufacturerIdLine(int flags)
{
    dumpLine(flags, readManufacturerId()[0] == '\0', "manufacturer_id %s", readManufacturerId());
}

void printMcuIdLine() { cliPrintLine("mcu_id %08x%08x%08x", 0u, 1u, 2u); }

void printSignatureLine() { cliSignature("signature", const_cast<char*>("")); }

// ---- dump sections ----

void dumpFeatures(int flags)
{
    const uint32_t current = copyRecord<FeatureConfig>(kFeatureGroup).enabledFeatures;
    const uint32_t defaults = defaultRecord<FeatureConfig>(kFeatureGroup).enabledFeatures;
    beginDumpSection(flags, "feature");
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
        const bool equal = (defaults & mask) != 0;
        defaultLine(flags, equal, "feature -%s", kFeatureNames[bit]);
        dumpLine(flags, equal, "feature %s", kFeatureNames[bit]);
    }
}

void dumpSerialPorts(int flags)
{
    const auto& current = copyRecord<SerialEndpointConfig>(kSerialGroup);
    const auto& defaults = defaultRecord<SerialEndpointConfig>(kSerialGroup);
    beginDumpSection(flags, "serial");
    for (int i = 0; i < kSerialPortCount; ++i) {
        if (current.ports[i].identifier == SERIAL_PORT_NONE) continue;
        char line[kLineSize], defaultText[kLineSize];
        formatSerialLine(line, current.ports[i]);
        formatSerialLine(defaultText, defaults.ports[i]);
        printBoth(flags, std::memcmp(&current.ports[i], &defaults.ports[i], sizeof(SerialPortEntry)) == 0, line,
                  defaultText);
    }
}

void dumpMixer(int flags)
{
    const auto& current = copyRecord<MixerConfig>(kMixerGroup);
    const auto& defaults = defaultRecord<MixerConfig>(kMixerGroup);
    beginDumpSection(flags, "mixer");
    const bool equal = current.mixerMode == defaults.mixerMode;
    defaultLine(flags, equal, "mixer %s", mixerNameOrUnknown(defaults.mixerMode));
    dumpLine(flags, equal, "mixer %s", mixerNameOrUnknown(current.mixerMode));
    const auto& mix = copyRecord<MotorMixConfig>(kMotorMixGroup);
    const auto& defaultMix = defaultRecord<MotorMixConfig>(kMotorMixGroup);
    dumpLine(flags, defaultMix.rows[0].throttle == 0.0f, "\r\nmmix reset");
    char line[kLineSize];
    for (int i = 0; i < kMotorMixRowCount && mix.rows[i].throttle != 0.0f; ++i) {
        formatMixRowLine(line, i, mix.rows[i]);
        dumpLine(flags, std::memcmp(&mix.rows[i], &defaultMix.rows[i], sizeof(MotorMixRow)) == 0, "%s", line);
    }
}

void dumpBeeperConditions(int flags)
{
    const auto& current = copyRecord<BeeperConfig>(kBeeperGroup);
    const auto& defaults = defaultRecord<BeeperConfig>(kBeeperGroup);
    dumpConditions(flags, "beeper", current.beeperOffFlags, defaults.beeperOffFlags, kBeeperOffered);
    dumpConditions(flags, "beacon", current.dshotBeaconOffFlags, defaults.dshotBeaconOffFlags, kBeaconOffered);
}

void dumpChannelMap(int flags)
{
    const auto& current = copyRecord<ReceiverConfig>(kReceiverGroup);
    const auto& defaults = defaultRecord<ReceiverConfig>(kReceiverGroup);
    char line[kLineSize], defaultText[kLineSize];
    formatMapLine(line, current.channelMap);
    formatMapLine(defaultText, defaults.channelMap);
    beginDumpSection(flags, "map");
    printBoth(flags, std::memcmp(current.channelMap, defaults.channelMap, 8) == 0, line, defaultText);
}

void dumpModeSwitches(int flags)
{
    const auto& current = copyRecord<ModeSwitchConfig>(kModeSwitchGroup);
    const auto& defaults = defaultRecord<ModeSwitchConfig>(kModeSwitchGroup);
    beginDumpSection(flags, "aux");
    char line[kLineSize], defaultText[kLineSize];
    for (int i = 0; i < kModeSwitchRuleCount; ++i) {
        if (!formatAuxLine(line, i, current.rules[i])) continue;
        const bool equal = std::memcmp(&current.rules[i], &defaults.rules[i], sizeof(ModeSwitchRule)) == 0;
        if (formatAuxLine(defaultText, i, defaults.rules[i])) defaultLine(flags, equal, "%s", defaultText);
        dumpLine(flags, equal, "%s", line);
    }
}

void dumpAdjustmentRanges(int flags)
{
    const auto& current = copyRecord<AdjustmentRangeConfig>(kAdjustmentGroup);
    const auto& defaults = defaultRecord<AdjustmentRangeConfig>(kAdjustmentGroup);
    beginDumpSection(flags, "adjrange");
    char line[kLineSize], defaultText[kLineSize];
    for (int i = 0; i < kAdjustmentRangeCount; ++i) {
        formatAdjustmentLine(line, i, current.ranges[i]);
        formatAdjustmentLine(defaultText, i, defaults.ranges[i]);
        printBoth(flags, std::memcmp(&current.ranges[i], &defaults.ranges[i], sizeof(AdjustmentRange)) == 0, line,
                  defaultText);
    }
}

void dumpChannelRanges(int flags)
{
    const auto& current = copyRecord<RxChannelRangeConfig>(kChannelRangeGroup);
    const auto& defaults = defaultRecord<RxChannelRangeConfig>(kChannelRangeGroup);
    beginDumpSection(flags, "rxrange");
    char line[kLineSize], defaultText[kLineSize];
    for (int i = 0; i < kRxChannelRangeCount; ++i) {
        formatRangeLine(line, i, current.ranges[i]);
        formatRangeLine(defaultText, i, defaults.ranges[i]);
        printBoth(flags, std::memcmp(&current.ranges[i], &defaults.ranges[i], sizeof(RxChannelRange)) == 0, line,
                  defaultText);
    }
}

void dumpChannelFailsafe(int flags)
{
    const auto& current = copyRecord<RxFailsafeConfig>(kFailsafeChannelGroup);
    const auto& defaults = defaultRecord<RxFailsafeConfig>(kFailsafeChannelGroup);
    beginDumpSection(flags, "rxfail");
    char line[kLineSize], defaultText[kLineSize];
    for (int i = 0; i < kMaxSupportedRcChannels; ++i) {
        formatFailsafeLine(line, i, current.rules[i]);
        formatFailsafeLine(defaultText, i, defaults.rules[i]);
        printBoth(flags, std::memcmp(&current.rules[i], &defaults.rules[i], sizeof(RxFailsafeRule)) == 0, line,
                  defaultText);
    }
}

}  // namespace avq::fw
