#pragma once
#include <cstddef>
#include <cstdint>

// The command-line commands other than the settings (get, set, dump, diff)
// and the session commands (exit, save, defaults, bl, help), and the dump
// sections of the records they edit.

namespace avq::fw {

void cliAdjrange(const char* command, char* args);
void cliAux(const char* command, char* args);
void cliBatch(const char* command, char* args);
void cliBeacon(const char* command, char* args);
void cliBeeper(const char* command, char* args);
void cliBoardName(const char* command, char* args);
void cliDshotTelemetryInfo(const char* command, char* args);
void cliDshotProg(const char* command, char* args);
void cliFeature(const char* command, char* args);
void cliGpsPassthrough(const char* command, char* args);
void cliManufacturerId(const char* command, char* args);
void cliMap(const char* command, char* args);
void cliMcuId(const char* command, char* args);
void cliMixer(const char* command, char* args);
void cliMmix(const char* command, char* args);
void cliMotor(const char* command, char* args);
void cliPlaySound(const char* command, char* args);
void cliProfile(const char* command, char* args);
void cliRateProfile(const char* command, char* args);
void cliRcSmoothingInfo(const char* command, char* args);
void cliRxfail(const char* command, char* args);
void cliRxrange(const char* command, char* args);
void cliSerial(const char* command, char* args);
void cliSerialPassthrough(const char* command, char* args);
void cliSignature(const char* command, char* args);
void cliSimplifiedTuning(const char* command, char* args);
void cliStatus(const char* command, char* args);
void cliTasks(const char* command, char* args);
void cliVersion(const char* command, char* args);

// The version line shared by `version` and the dump header.
void printVersionLine();
void printBoardNameLine(int dumpFlags);
void printManufacturerIdLine(int dumpFlags);
void printMcuIdLine();
void printSignatureLine();

// Dump sections, comparing the configuration (in the group copies) with the
// defaults (in RAM).
void dumpFeatures(int flags);
void dumpSerialPorts(int flags);
void dumpMixer(int flags);
void dumpBeeperConditions(int flags);
void dumpChannelMap(int flags);
void dumpModeSwitches(int flags);
void dumpAdjustmentRanges(int flags);
void dumpChannelRanges(int flags);
void dumpChannelFailsafe(int flags);

// Simplified tuning of each PID profile (after a reset to defaults).
void applySimplifiedTuningToAllProfiles();

// Commands that leave the session reset what they started.
void resetCliCommandState();

}  // namespace avq::fw
