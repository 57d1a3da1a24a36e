#pragma once
// Brings the firmware from nothing to a state in which the scheduler can run.
// It runs again in place on every reboot, so each step (re)initialises its own
// state rather than relying on zeroed memory.

namespace avq::fw {

void bootFirmware();

// Puts the flight modules that every boot starts afresh back to their
// power-on state; the configuration load re-derives what settings decide.
// Start-up calls it on each boot, resetFirmwareState as part of the whole.
void resetFlightModulesForBoot();

// Whether a stored board identifier names this board: "SITL" in any case,
// compared over five characters so the terminating zero counts.
bool isSimulatorBoardIdentifier(const char* identifier);

// The display the OSD was given at the last boot (none when the OSD is off).
struct DisplaySurface;
DisplaySurface* bootOsdDisplay();
void resetBootState();

}  // namespace avq::fw
