#pragma once

// The commands that set up the craft's hardware (feature, beeper, beacon,
// mixer, mmix, serial) and the dump sections of their records.

namespace avq::fw {

void cliFeature(const char* command, char* args);
void cliBeeper(const char* command, char* args);
void cliBeacon(const char* command, char* args);
void cliMixer(const char* command, char* args);
void cliMmix(const char* command, char* args);
void cliSerial(const char* command, char* args);

// Dump sections, comparing the configuration (in the group copies) with the
// defaults (in RAM).
void dumpFeatures(int flags);
void dumpSerialPorts(int flags);
void dumpMixer(int flags);
void dumpBeeperConditions(int flags);

}  // namespace avq::fw
