#pragma once

// The command line's run-time commands: motor tests and DShot programming,
// sounds, status and task reports, RC smoothing and DShot telemetry, and the
// passthrough commands that this simulated board cannot carry out.

namespace avq::fw {

void cliStatus(const char* command, char* args);
void cliTasks(const char* command, char* args);
void cliMotor(const char* command, char* args);
void cliPlaySound(const char* command, char* args);
void cliRcSmoothingInfo(const char* command, char* args);
void cliDshotTelemetryInfo(const char* command, char* args);
void cliDshotProg(const char* command, char* args);
void cliSerialPassthrough(const char* command, char* args);
void cliGpsPassthrough(const char* command, char* args);

// Commands that leave the session reset what they started.
void resetCliStatus();

}  // namespace avq::fw
