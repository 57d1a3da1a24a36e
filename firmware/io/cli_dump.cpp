/*
 * Dump and diff print the configuration as replayable commands. dumpOrDiff moves the live
 * configuration into group copies, resets RAM to defaults, prints each section by comparing a copy
 * record with its default record, and then restores the live configuration. parseDumpFlags picks
 * the scope (master, profile, rates, hardware or all) and the defaults and bare modifiers.
 * dumpMaster fixes the section order: version, batch start, identity, name, features, serial, then
 * either master settings alone (hardware) or mixer through failsafe, master settings and profiles,
 * and finally the batch end.
 */
#include "firmware/io/cli_dump.h"

#include <strings.h>

#include <cstring>

#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/io/cli_channel_commands.h"
#include "firmware/io/cli_commands.h"
#include "firmware/io/cli_hardware_commands.h"
#include "firmware/io/cli_output.h"
#include "firmware/io/cli_settings.h"
#include "firmware/io/io_groups.h"

namespace avq::fw {

namespace {

// Group ids used to fetch copy and default records of the system and names configuration.
constexpr uint16_t kSystemGroup = 18;
constexpr uint16_t kNamesGroup = 47;

// The name is copied and terminated at its last byte, so a name filling the whole field still
// prints as a string; "-" stands for an empty name.
void dumpCraftName(int flags) {
    const auto& current = copyRecord<NamesConfig>(kNamesGroup);
    const auto& defaults = defaultRecord<NamesConfig>(kNamesGroup);
    char name[sizeof current.craft_name];
    std::memcpy(name, current.craft_name, sizeof name);
    name[sizeof name - 1] = '\0';
    dumpLine(flags, current.craft_name[0] == defaults.craft_name[0], "\r\n# name: %s", name[0] ? name : "-");
}

// Bare output contains no batch commands, so it can be read without replay wrappers.
void endBatchUnlessBare(int flags) {
    if (flags & kDumpBare) return;
    cliPrintHeading("end the command batch");
    cliPrint("batch end\r\n");
}

// After all profiles are printed, "profile N" and "rateprofile N" restore the original selection,
// so replaying the output leaves the same profiles active. In non-bare output this path ends with
// "save".
void dumpAllProfiles(const char* command, int flags, int activePid, int activeRate) {
    const bool bare = flags & kDumpBare;
    for (int i = 0; i < kPidProfileCount; ++i) dumpPidProfile(command, i, flags);
    if (!bare) {
        cliPrintHeading("restore original profile selection");
        cliPrintLine("profile %d", activePid);
    }
    for (int i = 0; i < kRateProfileCount; ++i) dumpRateProfile(command, i, flags);
    if (!bare) {
        cliPrintHeading("restore original rateprofile selection");
        cliPrintLine("rateprofile %d", activeRate);
        cliPrintHeading("save configuration");
        cliPrint("save");
    }
}

void dumpMaster(const char* command, int flags, int activePid, int activeRate) {
    const bool all = flags & kDumpAll;
    const bool bare = flags & kDumpBare;
    const bool hardwareOnly = flags & kDumpHardwareOnly;
    cliPrintHeading("version");
    printVersionLine();
    if (!bare) {
        cliPrintHeading("start the command batch");
        cliPrint("batch start\r\n");
        // "defaults nosave" appears only for a non-bare "diff all", so replaying a diff starts
        // from defaults.
        if (all && (flags & kDumpDiff)) {
            cliPrintHeading("reset configuration to default settings");
            cliPrint("defaults nosave\r\n");
        }
    }
    cliPrintLineEnd();
    printBoardNameLine(flags);
    printManufacturerIdLine(flags);
    // MCU id and signature lines appear only in a full, non-bare dump.
    if (all && !bare) {
        printMcuIdLine();
        printSignatureLine();
    }
    if (!hardwareOnly) dumpCraftName(flags);
    dumpFeatures(flags);
    dumpSerialPorts(flags);
    // The hardware scope stops after the master settings, skipping the mixer, beeper, channel
    // sections and profiles.
    if (hardwareOnly) {
        dumpMasterSettings(command, flags);
        endBatchUnlessBare(flags);
        return;
    }
    dumpMixer(flags);
    dumpBeeperConditions(flags);
    dumpChannelMap(flags);
    dumpModeSwitches(flags);
    dumpAdjustmentRanges(flags);
    dumpChannelRanges(flags);
    dumpChannelFailsafe(flags);
    dumpMasterSettings(command, flags);
    // "all" prints every profile and returns early; other scopes print only the active PID and
    // rate profiles.
    if (all) {
        dumpAllProfiles(command, flags, activePid, activeRate);
        return;
    }
    dumpPidProfile(command, activePid, flags);
    dumpRateProfile(command, activeRate, flags);
    endBatchUnlessBare(flags);
}

// The scope word defaults to master when none matches. Both modifiers are tested against the text
// takeWord leaves after the scope word.
int parseDumpFlags(const char* args) {
    int flags = kDumpMaster;
    if (takeWord(&args, "master")) {
        flags = kDumpMaster;
    } else if (takeWord(&args, "profile")) {
        flags = kDumpProfile;
    } else if (takeWord(&args, "rates")) {
        flags = kDumpRates;
    } else if (takeWord(&args, "hardware")) {
        flags = kDumpMaster | kDumpHardwareOnly;
    } else if (takeWord(&args, "all")) {
        flags = kDumpAll;
    }
    if (strncasecmp(args, "defaults", 8) == 0) flags |= kDumpShowDefaults;
    if (strncasecmp(args, "bare", 4) == 0) flags |= kDumpBare;
    return flags;
}

void dumpOrDiff(const char* command, const char* args, bool diff) {
    int flags = parseDumpFlags(args);
    if (diff) flags |= kDumpDiff;
    // The copies must be taken before the reset, so copies hold the live configuration and RAM
    // holds defaults to compare against.
    moveConfigToCopies();
    resetConfigurationToDefaults();
    const auto& system = copyRecord<SystemConfig>(kSystemGroup);
    // The active indexes come from the copy, because the system record in RAM now holds defaults.
    const int activePid = profileIndexOrFirst(system.pidProfileIndex);
    const int activeRate = profileIndexOrFirst(system.rateProfileIndex);
    if (flags & (kDumpMaster | kDumpAll)) {
        dumpMaster(command, flags, activePid, activeRate);
    } else if (flags & kDumpProfile) {
        dumpPidProfile(command, activePid, flags);
    } else if (flags & kDumpRates) {
        dumpRateProfile(command, activeRate, flags);
    }
    // Any heading still waiting for a line is dropped; the live configuration is restored on every
    // scope path, including when nothing matched.
    dropPendingDumpHeading();
    restoreConfigFromCopies();
}

}  // namespace

void cliDump(const char* command, char* args) { dumpOrDiff(command, args, false); }
void cliDiff(const char* command, char* args) { dumpOrDiff(command, args, true); }

}  // namespace avq::fw
