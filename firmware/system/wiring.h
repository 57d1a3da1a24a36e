#pragma once
// The wiring between the layers: what the lower layers call upwards through.

namespace avq::fw {

// Registers the reboot handler, the parameter-group registry and the
// configuration actions, the I/O services flight control uses, and the
// scheduler's tasks. Start-up and resetFirmwareState do it; it is idempotent.
void connectFirmwareLayers(void (*reboot)());

}  // namespace avq::fw
