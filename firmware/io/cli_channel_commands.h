#pragma once

// The commands that say what the receiver's channels do (aux, adjrange,
// rxrange, rxfail, map) and the dump sections of their records.

namespace avq::fw {

void cliAux(const char* command, char* args);
void cliAdjrange(const char* command, char* args);
void cliRxrange(const char* command, char* args);
void cliRxfail(const char* command, char* args);
void cliMap(const char* command, char* args);

// Dump sections, comparing the configuration (in the group copies) with the
// defaults (in RAM).
void dumpChannelMap(int flags);
void dumpModeSwitches(int flags);
void dumpAdjustmentRanges(int flags);
void dumpChannelRanges(int flags);
void dumpChannelFailsafe(int flags);

}  // namespace avq::fw
