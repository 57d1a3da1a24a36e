#pragma once

// The command line's commands for batches, profiles, simplified tuning and
// the board's identity, and the identity's lines in a dump.

namespace avq::fw {

void cliBatch(const char* command, char* args);
void cliProfile(const char* command, char* args);
void cliRateProfile(const char* command, char* args);
void cliSimplifiedTuning(const char* command, char* args);
void cliBoardName(const char* command, char* args);
void cliManufacturerId(const char* command, char* args);
void cliMcuId(const char* command, char* args);
void cliSignature(const char* command, char* args);
void cliVersion(const char* command, char* args);

// The version line shared by `version` and the dump header.
void printVersionLine();
void printBoardNameLine(int dumpFlags);
void printManufacturerIdLine(int dumpFlags);
void printMcuIdLine();
void printSignatureLine();

// Simplified tuning of each PID profile (after a reset to defaults).
void applySimplifiedTuningToAllProfiles();

// The board identity and signature set in this session go to their store
// (on save); nothing is pending afterwards.
void commitBoardIdentityChanges();

void resetCliCommands();

}  // namespace avq::fw
