#pragma once
// The wiring between the layers and the one reset of the whole firmware.

namespace avq::fw {

// Registers what the lower layers call upwards through: the reboot handler,
// the parameter-group registry and the configuration actions, the I/O
// services flight control uses, and the scheduler's tasks. Start-up and
// resetFirmwareState do it; it is idempotent.
void connectFirmwareLayers();

// Puts the flight modules that every boot starts afresh back to their
// power-on state; the configuration load re-derives what settings decide.
// Start-up calls it on each boot, resetFirmwareState as part of the whole.
void resetFlightModulesForBoot();

// Puts every module of the firmware, and the attached board, back to its
// power-on state, as before the first start-up.
void resetFirmwareState();

}  // namespace avq::fw
