#pragma once
#include <cstdint>

#include "firmware/io/settings_table.h"

// get, set, dump and diff over the settings table, and the line printers
// that every section of a dump uses.

namespace avq::fw {

void cliGet(const char* command, char* args);
void cliSet(const char* command, char* args);
void cliDump(const char* command, char* args);
void cliDiff(const char* command, char* args);

// Where a row's value lives now: RAM, or the group's copy while the
// configuration-copy flag is set; profile and rates rows in the profile a
// dump has chosen, else the active one.
uint8_t* settingValueAddress(const SettingRow& row);
bool settingEqualsDefault(const SettingRow& row, const uint8_t* copyValue, const uint8_t* ramValue);
void printSettingValue(const char* command, const SettingRow& row, const uint8_t* value, bool withRange);
void printSettingAllowed(const SettingRow& row);
void storeSettingValue(const SettingRow& row, int64_t number);
// The value where settingValueAddress points (a bitset row: 0 or 1).
int64_t readSettingValue(const SettingRow& row);
// The same for the row of that name; 0 when no row has it.
int64_t settingValueByName(const char* name);

// The user's configuration into the parameter-group copies (unless they hold
// it already), and back.
void moveConfigToCopies();
void restoreConfigFromCopies();
// A group's copy while the configuration-copy flag is set.
const void* groupCopy(uint16_t groupId);
const void* groupStorage(uint16_t groupId);

enum DumpFlags : int {
    kDumpMaster = 0x1,
    kDumpProfile = 0x2,
    kDumpRates = 0x4,
    kDumpAll = 0x8,
    kDumpDiff = 0x10,
    kDumpShowDefaults = 0x20,
    kDumpHardwareOnly = 0x80,
    kDumpBare = 0x100,
};

// A section's heading: printed at once in a dump, before the section's first
// printed line in a diff.
void beginDumpSection(int flags, const char* heading);
// The line and "\r\n", unless a diff and the value equals its default.
void dumpLine(int flags, bool equalsDefault, const char* format, ...) __attribute__((format(printf, 3, 4)));
// With the defaults option and a differing value: "#", the line as it reads
// with the default, "\r\n".
void defaultLine(int flags, bool equalsDefault, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace avq::fw
