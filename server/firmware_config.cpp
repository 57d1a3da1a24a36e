// The configuration files' view of this server: the facade's firmware and
// the drone world that steps it, on the thread that owns them.
#include "firmware/tethra/facade.h"
#include "server/sim_server.h"

namespace avq {

// The firmware's output buffer is copied into output and then freed; a null buffer gives an empty
// string. The CLI's result code is returned unchanged.
int32_t SimServer::Firmware::runCli(const std::string& text, std::string& output) {
    char* printed = nullptr;
    const int result = runFirmwareCli(text.c_str(), &printed);
    output = printed ? printed : "";
    freeFirmwareCliOutput(printed);
    return result;
}

int32_t SimServer::Firmware::attachEeprom(const std::string& path) { return attachFirmwareEeprom(path.c_str()); }

bool SimServer::Firmware::configDirty() { return isFirmwareConfigDirty(); }

void SimServer::Firmware::saveConfig() { saveFirmwareConfig(); }

uint32_t SimServer::Firmware::savesDone() { return countFirmwareConfigSaves(); }

void SimServer::Firmware::reboot() { rebootFirmware(); }

bool SimServer::Firmware::gpsFeatureConfigured() { return isGpsFeatureConfigured(); }

bool SimServer::Firmware::gpsTaskActive() { return isGpsTaskActive(); }

bool SimServer::Firmware::needsReboot() { return firmwareNeedsReboot() != 0; }

bool SimServer::Firmware::warmUpBlocked() { return hasFirmwareWarmupBlockers(); }

void SimServer::Firmware::restartOsdSequence() { restartFirmwareOsdSequence(); }

// Steps the server's drone with the input always marked as not lost.
void SimServer::Firmware::step(float seconds, const ChannelFrame& channels) {
    server_.drone_.step(seconds, channels, false);
}

// Hands the preset to the server's drone.
void SimServer::Firmware::applyPreset(const DronePreset& preset) { server_.drone_.applyPreset(preset); }

}  // namespace avq
