#pragma once
#include <cstdint>

#include "firmware/io/settings_values.h"

// The named settings of the command line: one constant row per setting that
// points at a field of a parameter group, with the value-name lists of the
// settings that take a name (settings_values). Group and offset of a row are
// the EEPROM image's file format: a row never moves.

namespace avq::fw {

enum SettingType : uint8_t {
    kSettingU8 = 0,
    kSettingI8 = 1,
    kSettingU16 = 2,
    kSettingI16 = 3,
    kSettingU32 = 4,
    kSettingI32 = 5,
};
enum SettingSection : uint8_t {
    kSectionMaster = 0,
    kSectionProfile = 8,
    kSectionRates = 16,
    kSectionHardware = 24,
};
enum SettingMode : uint8_t {
    kModeDirect = 0,
    kModeLookup = 32,
    kModeArray = 64,
    kModeBitset = 96,
    kModeString = 128,
};
constexpr uint8_t kSettingTypeMask = 0x07;
constexpr uint8_t kSettingSectionMask = 0x18;
constexpr uint8_t kSettingModeMask = 0xE0;
// String rows: may only be set while the field is empty.
constexpr uint8_t kStringWriteOnce = 1;

// config by mode: direct 8/16-bit: minimum and maximum as two 16-bit numbers;
// direct uint32: the maximum; direct int32: m of -m..m; lookup: list index;
// array: element count; bitset: bit number; string: minimum, maximum, flags.
struct __attribute__((packed)) SettingRow {
    const char* name;
    uint8_t type;
    uint8_t config[4];
    uint16_t group;
    uint16_t offset;  // inside one profile for profile and rates rows
};
static_assert(sizeof(SettingRow) == 17);

constexpr int kSettingRowCount = 521;

const SettingRow* settingRows();
uint16_t settingRowCount();

inline SettingType settingType(const SettingRow& row) { return SettingType(row.type & kSettingTypeMask); }
inline SettingSection settingSection(const SettingRow& row) { return SettingSection(row.type & kSettingSectionMask); }
inline SettingMode settingMode(const SettingRow& row) { return SettingMode(row.type & kSettingModeMask); }
// Bytes of one value (one element of an array row).
int settingValueBytes(const SettingRow& row);
// Direct rows: the accepted range (uint32: 0..maximum; int32: -m..m).
int64_t settingMinimum(const SettingRow& row);
int64_t settingMaximum(const SettingRow& row);
// The values a direct, lookup or bitset row takes; false for array and
// string rows, which take no single number.
bool settingRange(const SettingRow& row, int64_t* low, int64_t* high);
// Whether a direct, lookup or bitset row takes this number as its value
// (array and string rows take none).
bool settingAccepts(const SettingRow& row, int64_t value);
inline uint8_t settingLookupList(const SettingRow& row) { return row.config[0]; }
inline uint8_t settingArrayLength(const SettingRow& row) { return row.config[0]; }
inline uint8_t settingBitNumber(const SettingRow& row) { return row.config[0]; }
inline uint8_t settingStringMinimum(const SettingRow& row) { return row.config[0]; }
inline uint8_t settingStringMaximum(const SettingRow& row) { return row.config[1]; }
inline uint8_t settingStringFlags(const SettingRow& row) { return row.config[2]; }
// Bytes the row covers in its record: the value, all array elements, or the
// whole text field.
int settingFootprintBytes(const SettingRow& row);

// The first row named exactly so (case-insensitive), or null.
const SettingRow* findSetting(const char* name);

}  // namespace avq::fw
