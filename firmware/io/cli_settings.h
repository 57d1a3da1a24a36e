#pragma once
#include <cstdint>

#include "firmware/io/settings_table.h"

// get and set over the settings table, the settings' sections of a dump,
// and the groups' copies that hold the configuration while a command
// compares it with the defaults.

namespace avq::fw {

void cliGet(const char* command, char* args);
void cliSet(const char* command, char* args);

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
// The user's configuration lives in the parameter-group copies meanwhile.
bool isConfigCopyActive();
void setConfigCopyActive(bool active);
// A group's copy while the configuration-copy flag is set.
const void* groupCopy(uint16_t groupId);
const void* groupStorage(uint16_t groupId);
template <typename T>
const T& copyRecord(uint16_t group) {
    return *static_cast<const T*>(groupCopy(group));
}
template <typename T>
const T& defaultRecord(uint16_t group) {
    return *static_cast<const T*>(groupStorage(group));
}

// A profile index from the configuration; a corrupt one must not point
// outside its group.
int profileIndexOrFirst(uint8_t index);

// The settings' sections of a dump (DumpFlags): the master rows (with
// kDumpHardwareOnly the hardware rows alone), and one profile's rows after
// its "profile" or "rateprofile" line.
void dumpMasterSettings(const char* command, int flags);
void dumpPidProfile(const char* command, int index, int flags);
void dumpRateProfile(const char* command, int index, int flags);

void resetCliSettings();

}  // namespace avq::fw
