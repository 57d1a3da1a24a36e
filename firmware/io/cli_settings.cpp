// get and set: the settings table applied to the parameter groups, and the
// settings' sections of a dump. While get, dump or diff compare the
// configuration with its defaults, the configuration sits in the groups'
// copies and RAM holds the defaults.
#include "firmware/io/cli_settings.h"

#include <cstdarg>
#include <cstring>
#include <strings.h>

#include "core/assert.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/io/cli_output.h"
#include "firmware/io/io_groups.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/param_group.h"
#include "firmware/base/print_format.h"

namespace avq::fw {

namespace {

// Id of the group whose copy cliGet reads the stored profile indices from.
constexpr uint16_t kSystemGroup = 18;
constexpr int kHeadingSize = 32;

struct CliSettings {
    int pidProfile = -1;  // chosen by a dump or get; -1: the active one
    int rateProfile = -1;
    bool configCopyActive = false;  // the configuration is in the groups' copies
};
CliSettings settings;

// Every id asked for must be registered; a missing one trips the assert instead of handing back a
// null entry.
const ParamGroupEntry& groupEntry(uint16_t id) {
    const ParamGroupEntry* entry = findParamGroup(id);
    AVQ_ASSERT(entry != nullptr);
    return *entry;
}

// The profile pinned by a dump or get, or else the active one; an active index of kPidProfileCount
// or more falls back to 0.
int selectedPidProfile() {
    return settings.pidProfile >= 0 ? settings.pidProfile : profileIndexOrFirst(getActivePidProfileIndex());
}

int selectedRateProfile() {
    return settings.rateProfile >= 0 ? settings.rateProfile : profileIndexOrFirst(getActiveRateProfileIndex());
}

// Profile and rate groups hold arrays of sets, so the base moves by the selected index times the
// set size before the row's offset is added: profile 2 with offset 4 gives base + 2 *
// sizeof(PidTuningSet) + 4.
uint8_t* addressIn(const SettingRow& row, bool copy) {
    const ParamGroupEntry& entry = groupEntry(row.group);
    uint8_t* base = static_cast<uint8_t*>(copy ? entry.copy : entry.storage);
    if (settingSection(row) == kSectionProfile) base += selectedPidProfile() * sizeof(PidTuningSet);
    if (settingSection(row) == kSectionRates) base += selectedRateProfile() * sizeof(RateProfile);
    return base + row.offset;
}

// Reads through memcpy, so fields need not be aligned; signed types sign-extend into the 64-bit
// result. An unknown type reads as 0.
int64_t readElement(const SettingRow& row, const uint8_t* p) {
    switch (settingType(row)) {
    case kSettingU8:
        return p[0];
    case kSettingI8:
        return int8_t(p[0]);
    case kSettingU16: {
        uint16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case kSettingI16: {
        int16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case kSettingU32: {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case kSettingI32: {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    }
    return 0;
}

void writeElement(const SettingRow& row, uint8_t* p, int64_t number) {
    // The number is cut to 32 bits and the first width bytes are copied: 300 written to a one-byte
    // element stores 44.
    const uint32_t bits = uint32_t(number);
    std::memcpy(p, &bits, size_t(settingValueBytes(row)));  // little-endian: the low bytes
}

// U32 values print unsigned, so values above 2^31 do not show as negative; every other type fits
// int32.
void printNumber(const SettingRow& row, int64_t v) {
    if (settingType(row) == kSettingU32) {
        cliPrint("%u", uint32_t(v));
    } else {
        cliPrint("%d", int32_t(v));
    }
}

// The text of a string row: the field need not hold a terminator.
void printStringValue(const SettingRow& row, const uint8_t* value) {
    // The length is capped at the row's maximum, so a field without a terminator prints exactly
    // its maximum bytes; an empty field prints "-", the same text set takes for empty.
    const size_t length = strnlen(reinterpret_cast<const char*>(value), settingStringMaximum(row));
    if (length == 0) {
        cliPrint("-");
        return;
    }
    char text[256];
    std::memcpy(text, value, length);
    text[length] = '\0';
    cliPrint("%s", text);
}

// Leading decimal digits as "atoi" reads them, kept wide enough that no
// overlong number wraps into range.
int64_t parseNumber(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    // Only one sign is taken: "--5" reads as 0, because the second '-' is not a digit.
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    int64_t v = 0;
    while (*text >= '0' && *text <= '9') {
        // Once the value reaches 2^40, further digits are consumed but no longer added, so the
        // int64 cannot overflow.
        if (v < (int64_t(1) << 40)) v = v * 10 + (*text - '0');
        ++text;
    }
    return negative ? -v : v;
}

// Case-insensitive exact match; -1 when no name matches.
int findValueName(const ValueNameList& list, const char* text) {
    for (int i = 0; i < list.count; ++i) {
        if (strcasecmp(list.names[i], text) == 0) return i;
    }
    return -1;
}

// Elements that something indexes with later are limited one by one.
struct ElementLimit {
    const char* name;
    int min;
    int max;
};
const ElementLimit kElementLimits[] = {
    {"osd_rcchannels", -1, 17},
    {"motor_output_reordering", 0, 7},
};

const ElementLimit* elementLimitOf(const SettingRow& row) {
    for (const ElementLimit& limit : kElementLimits) {
        if (std::strcmp(limit.name, row.name) == 0) return &limit;
    }
    return nullptr;
}

// ---- set ----

bool setArrayValue(const char* command, const SettingRow& row, uint8_t* address, const char* text) {
    // The current elements are copied in first, so a list shorter than the array changes only its
    // leading elements: "1,2" on a 4-element array leaves the last two as they were. Text past the
    // last element is ignored.
    const int count = settingArrayLength(row);
    const int width = settingValueBytes(row);
    // Staging buffer: nothing is written back until every given element has passed its limit, so a
    // refused element leaves the whole array unchanged.
    uint8_t values[64];
    AVQ_ASSERT(count * width <= int(sizeof values));
    std::memcpy(values, address, size_t(count * width));
    const ElementLimit* limit = elementLimitOf(row);
    for (int i = 0; i < count; ++i) {
        // parseNumber stops at the comma, so each pass reads one element; the empty element in
        // "1,,3" reads as 0.
        const int64_t v = parseNumber(text);
        if (limit && (v < limit->min || v > limit->max)) {
            cliPrintError(command, "INVALID VALUE");
            printSettingAllowed(row);
            return false;
        }
        writeElement(row, values + i * width, v);
        const char* comma = std::strchr(text, ',');
        if (!comma) break;
        text = comma + 1;
    }
    std::memcpy(address, values, size_t(count * width));
    return true;
}

bool setStringValue(const char* command, const SettingRow& row, uint8_t* address, const char* text) {
    const size_t length = std::strlen(text);
    const uint8_t max = settingStringMaximum(row);
    const bool writeOnce = settingStringFlags(row) & kStringWriteOnce;
    const bool fieldEmpty = address[0] == '\0';
    const bool differs = strncmp(reinterpret_cast<const char*>(address), text, max) != 0;
    // Refused when the text is empty or longer than the maximum, or when a write-once field
    // already holds a different non-empty value; writing the same value again is allowed.
    if (length > max || length == 0 || (writeOnce && differs && !fieldEmpty)) {
        cliPrintError(command, "STRING MUST BE 1-%d CHARACTERS OR '-' FOR EMPTY", max);
        return false;
    }
    // The whole field is zeroed first, so text shorter than the minimum, or "-", leaves the field
    // empty.
    std::memset(address, 0, max);
    if (length >= settingStringMinimum(row) && std::strcmp(text, "-") != 0) std::memcpy(address, text, length);
    return true;
}

// The number a direct, lookup or bitset value text stands for; false when
// the row refuses it.
bool numberForValue(const SettingRow& row, const char* text, int64_t* number) {
    // A lookup row's number is the name's index in its list, and a bitset row's is the index in
    // the on/off list; array and string rows are refused here.
    switch (settingMode(row)) {
    case kModeDirect:
        *number = parseNumber(text);
        break;
    case kModeLookup:
        *number = findValueName(valueNameList(settingLookupList(row)), text);
        break;
    case kModeBitset:
        *number = findValueName(valueNameList(kOnOffList), text);
        break;
    default:
        return false;
    }
    // Every number, including the -1 for an unknown name, goes through settingAccepts before it is
    // used.
    return settingAccepts(row, *number);
}

// Values are read through settingValueAddress, so this lists the copies while they hold the
// configuration, and live storage otherwise.
void listAllSettings(bool withRange) {
    cliPrint("Current settings: \r\n");
    for (int i = 0; i < settingRowCount(); ++i) {
        const SettingRow& row = settingRows()[i];
        cliPrint("%s = ", row.name);
        printSettingValue("set", row, settingValueAddress(row), withRange);
        cliPrintLineEnd();
    }
}

// ---- dump ----

void dumpSettingsSection(const char* command, int flags, bool (*wanted)(const SettingRow&), const char* heading) {
    // The copies are read as the configuration and storage as the defaults, so the caller must
    // already have moved the configuration into the copies and reset storage.
    beginDumpSection(flags, heading);
    for (int i = 0; i < settingRowCount(); ++i) {
        const SettingRow& row = settingRows()[i];
        if (!wanted(row)) continue;
        const uint8_t* current = addressIn(row, true);
        const uint8_t* defaults = addressIn(row, false);
        const bool equal = settingEqualsDefault(row, current, defaults);
        // With the defaults option, a differing row gets a "#set" line with its default before its
        // own line; the held heading goes out before whichever line prints first.
        if ((flags & kDumpShowDefaults) && !equal) {
            printPendingDumpHeading();
            cliPrint("#set %s = ", row.name);
            printSettingValue(command, row, defaults, false);
            cliPrintLineEnd();
        }
        if ((flags & kDumpDiff) && equal) continue;
        printPendingDumpHeading();
        cliPrint("set %s = ", row.name);
        printSettingValue(command, row, current, false);
        cliPrintLineEnd();
    }
}

// Master dumps include the hardware rows; with kDumpHardwareOnly, dumpMasterSettings picks the
// hardware rows alone.
bool isMasterRow(const SettingRow& row) {
    return settingSection(row) == kSectionMaster || settingSection(row) == kSectionHardware;
}
bool isHardwareRow(const SettingRow& row) { return settingSection(row) == kSectionHardware; }
bool isProfileRow(const SettingRow& row) { return settingSection(row) == kSectionProfile; }
bool isRatesRow(const SettingRow& row) { return settingSection(row) == kSectionRates; }

}  // namespace

int profileIndexOrFirst(uint8_t index) { return index < kPidProfileCount ? index : 0; }

void dumpMasterSettings(const char* command, int flags) {
    dumpSettingsSection(command, flags, flags & kDumpHardwareOnly ? isHardwareRow : isMasterRow, "master");
}

void dumpPidProfile(const char* command, int index, int flags) {
    // Pins the profile so that addressIn reads this set for every profile row. The "profile N"
    // line prints even in a diff. The pin is cleared afterwards so later reads return to the
    // active profile.
    settings.pidProfile = index;
    cliPrint("\r\nprofile %d\r\n", index);
    char heading[kHeadingSize];
    printToBuffer(heading, sizeof heading, "profile %d", index);
    dumpSettingsSection(command, flags, isProfileRow, heading);
    settings.pidProfile = -1;
}

void dumpRateProfile(const char* command, int index, int flags) {
    settings.rateProfile = index;
    cliPrint("\r\nrateprofile %d\r\n", index);
    char heading[kHeadingSize];
    printToBuffer(heading, sizeof heading, "rateprofile %d", index);
    dumpSettingsSection(command, flags, isRatesRow, heading);
    settings.rateProfile = -1;
}

// Follows the configuration: the copies while they hold it, live storage otherwise.
uint8_t* settingValueAddress(const SettingRow& row) { return addressIn(row, isConfigCopyActive()); }

// Arrays compare their whole footprint. Bitsets compare only their own bit, so other flags sharing
// the word are not counted as differences. Every other row compares its value's bytes.
bool settingEqualsDefault(const SettingRow& row, const uint8_t* copyValue, const uint8_t* ramValue) {
    switch (settingMode(row)) {
    case kModeArray:
        return std::memcmp(copyValue, ramValue, size_t(settingFootprintBytes(row))) == 0;
    case kModeBitset: {
        const uint32_t mask = 1u << settingBitNumber(row);
        return (readElement(row, copyValue) & mask) == (readElement(row, ramValue) & mask);
    }
    default:
        return std::memcmp(copyValue, ramValue, size_t(settingValueBytes(row))) == 0;
    }
}

void printSettingValue(const char* command, const SettingRow& row, const uint8_t* value, bool withRange) {
    switch (settingMode(row)) {
    case kModeArray:
        for (int i = 0; i < settingArrayLength(row); ++i) {
            if (i > 0) cliPrint(",");
            printNumber(row, readElement(row, value + i * settingValueBytes(row)));
        }
        return;
    case kModeBitset:
        cliPrint("%s", (readElement(row, value) >> settingBitNumber(row)) & 1 ? "ON" : "OFF");
        return;
    case kModeString:
        printStringValue(row, value);
        return;
    case kModeLookup: {
        const int64_t v = readElement(row, value);
        const ValueNameList& list = valueNameList(settingLookupList(row));
        // An index outside the list prints as a number followed by a corruption error, which also
        // fails a running batch.
        if (v >= 0 && v < list.count) {
            cliPrint("%s", list.names[v]);
            return;
        }
        printNumber(row, v);
        cliPrint("\r\n");
        cliPrintErrorNoLineEnd(command, "CORRUPTED CONFIG: %s = %d", row.name, int32_t(v));
        return;
    }
    case kModeDirect: {
        const int64_t v = readElement(row, value);
        printNumber(row, v);
        // An out-of-range direct value is still printed, then reported as corrupted.
        if (v < settingMinimum(row) || v > settingMaximum(row)) {
            cliPrint("\r\n");
            cliPrintErrorNoLineEnd(command, "CORRUPTED CONFIG: %s = %d", row.name, int32_t(v));
        }
        if (withRange) {
            if (settingType(row) == kSettingU32) {
                cliPrint(" 0 %u", uint32_t(settingMaximum(row)));
            } else {
                cliPrint(" %d %d", int32_t(settingMinimum(row)), int32_t(settingMaximum(row)));
            }
        }
        return;
    }
    }
}

void printSettingAllowed(const SettingRow& row) {
    switch (settingMode(row)) {
    case kModeArray:
        cliPrintLine("Array length: %d", settingArrayLength(row));
        if (const ElementLimit* limit = elementLimitOf(row))
            cliPrintLine("Allowed range: %d - %d", limit->min, limit->max);
        return;
    case kModeBitset:
        cliPrintLine("Allowed values: OFF, ON");
        return;
    case kModeString:
        cliPrintLine("String length: %d - %d", settingStringMinimum(row), settingStringMaximum(row));
        return;
    case kModeLookup: {
        const ValueNameList& list = valueNameList(settingLookupList(row));
        cliPrint("Allowed values: ");
        for (int i = 0; i < list.count; ++i) cliPrint(i ? ", %s" : "%s", list.names[i]);
        cliPrintLineEnd();
        return;
    }
    case kModeDirect:
        if (settingType(row) == kSettingU32) {
            cliPrintLine("Allowed range: 0 - %u", uint32_t(settingMaximum(row)));
        } else {
            cliPrintLine("Allowed range: %d - %d", int32_t(settingMinimum(row)), int32_t(settingMaximum(row)));
        }
        return;
    }
}

// A bitset row reads the whole word, sets its bit when number is nonzero or clears it otherwise,
// and writes the word back, leaving the other bits as they were.
void storeSettingValue(const SettingRow& row, int64_t number) {
    uint8_t* address = settingValueAddress(row);
    if (settingMode(row) != kModeBitset) {
        writeElement(row, address, number);
        return;
    }
    uint32_t word = uint32_t(readElement(row, address));
    const uint32_t mask = 1u << settingBitNumber(row);
    word = number ? (word | mask) : (word & ~mask);
    writeElement(row, address, word);
}

int64_t readSettingValue(const SettingRow& row) {
    const int64_t v = readElement(row, settingValueAddress(row));
    // Bitset values come back as 0 or 1.
    return settingMode(row) == kModeBitset ? (v >> settingBitNumber(row)) & 1 : v;
}

int64_t settingValueByName(const char* name) {
    const SettingRow* row = findSetting(name);
    // An unknown name reads as 0, the same as a setting whose value is zero.
    return row ? readSettingValue(*row) : 0;
}

bool isConfigCopyActive() { return settings.configCopyActive; }
void setConfigCopyActive(bool active) { settings.configCopyActive = active; }

void moveConfigToCopies() {
    // Returns early when the copies already hold the configuration, so a second call cannot
    // overwrite them with defaults.
    if (isConfigCopyActive()) return;
    const ParamGroupEntry* rows = paramGroupRegistry();
    for (int i = 0; i < paramGroupRegistryCount(); ++i)
        std::memcpy(rows[i].copy, rows[i].storage, paramGroupBytes(rows[i]));
    setConfigCopyActive(true);
}

// Copies every group back into storage, undoing a defaults reset, and marks storage as live again.
void restoreConfigFromCopies() {
    const ParamGroupEntry* rows = paramGroupRegistry();
    for (int i = 0; i < paramGroupRegistryCount(); ++i)
        std::memcpy(rows[i].storage, rows[i].copy, paramGroupBytes(rows[i]));
    setConfigCopyActive(false);
}

const void* groupCopy(uint16_t groupId) { return groupEntry(groupId).copy; }
const void* groupStorage(uint16_t groupId) { return groupEntry(groupId).storage; }

void cliGet(const char* command, char* args) {
    // The order matters: the configuration is saved into the copies before storage is reset to
    // defaults, and it is restored before returning, so RAM ends as it began.
    moveConfigToCopies();
    resetConfigurationToDefaults();
    // The profile indices come from the copy, because storage now holds defaults.
    const auto& system = *static_cast<const SystemConfig*>(groupCopy(kSystemGroup));
    settings.pidProfile = profileIndexOrFirst(system.pidProfileIndex);
    settings.rateProfile = profileIndexOrFirst(system.rateProfileIndex);
    bool matched = false;
    for (int i = 0; i < settingRowCount(); ++i) {
        const SettingRow& row = settingRows()[i];
        // An empty argument matches every row; otherwise any row whose name contains the argument,
        // ignoring case.
        if (*args != '\0' && !strcasestr(row.name, args)) continue;
        if (matched) cliPrintLineEnd();
        matched = true;
        const uint8_t* current = addressIn(row, true);
        const uint8_t* defaults = addressIn(row, false);
        cliPrint("%s = ", row.name);
        printSettingValue(command, row, current, false);
        cliPrintLineEnd();
        if (settingSection(row) == kSectionProfile) cliPrintLine("profile %d", settings.pidProfile);
        if (settingSection(row) == kSectionRates) cliPrintLine("rateprofile %d", settings.rateProfile);
        printSettingAllowed(row);
        if (!settingEqualsDefault(row, current, defaults)) {
            cliPrint("Default value: ");
            printSettingValue(command, row, defaults, false);
            cliPrintLineEnd();
        }
    }
    restoreConfigFromCopies();
    settings.pidProfile = -1;
    settings.rateProfile = -1;
    // An error only when no row matched, and it fails a running batch.
    if (!matched) cliPrintError(command, "INVALID NAME: %s", args);
}

void cliSet(const char* command, char* args) {
    // "*" lists every setting with its range; an empty argument lists them without ranges.
    if (*args == '\0' || std::strcmp(args, "*") == 0) {
        listAllSettings(*args == '*');
        return;
    }
    char* equals = std::strchr(args, '=');
    // Without '=', the text is treated as a name to look up, as get does.
    if (!equals) {
        cliGet(command, args);
        return;
    }
    char whole[kCliLineSize];
    // The whole text is kept for the error message, because the name is cut in place below.
    printToBuffer(whole, sizeof whole, "%s", args);
    char* nameEnd = equals;
    while (nameEnd > args && (nameEnd[-1] == ' ' || nameEnd[-1] == '\t')) --nameEnd;
    *nameEnd = '\0';
    const char* value = equals + 1;
    while (*value == ' ' || *value == '\t') ++value;
    const SettingRow* row = findSetting(args);
    if (!row) {
        cliPrintError(command, "INVALID NAME: %s", whole);
        return;
    }
    // The confirmation below reads back from this address, so it shows what was actually stored:
    // an element of 300 in an unlimited byte array reads back as 44.
    uint8_t* address = settingValueAddress(*row);
    if (settingMode(*row) == kModeArray) {
        if (!setArrayValue(command, *row, address, value)) return;
    } else if (settingMode(*row) == kModeString) {
        if (!setStringValue(command, *row, address, value)) return;
    } else {
        int64_t number = 0;
        if (!numberForValue(*row, value, &number)) {
            cliPrintError(command, "INVALID VALUE");
            printSettingAllowed(*row);
            return;
        }
        storeSettingValue(*row, number);
    }
    cliPrint("%s set to ", row->name);
    printSettingValue(command, *row, address, false);
}

// Clears any pinned profile and marks the configuration as sitting in storage; nothing is copied
// back.
void resetCliSettings() { settings = {}; }

}  // namespace avq::fw
