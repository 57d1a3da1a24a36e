#pragma once
// A channel source in the test's own process, answering at once as a game
// side without devices would.
#include <atomic>
#include <string>

#include "core/sim_interface.h"
#include "core/wire.h"

namespace avq::test {

struct LocalChannels final : ChannelSource {
    std::atomic<int> starts{0}, stops{0}, polls{0};
    ChannelFrame frame;
    uint8_t disconnected = 1;

    bool startDevices(std::string& error) override {
        ++starts;
        error = "no devices";
        return false;
    }
    void stopDevices() override { ++stops; }
    void configureChannels(const ChannelSettings&) override {}
    void pollChannels(double, float, ChannelFrame& out, uint8_t& lost) override {
        ++polls;
        out = frame;
        lost = disconnected;
    }
    void clearDisconnected() override {}
};

// Manual timing with its configuration files in the folder, and no
// configurator ports: tests run side by side.
inline StartConfig localStartConfig(const std::string& eepromFolder) {
    StartConfig config;
    config.eepromFolder = eepromFolder;
    config.configuratorEnabled = 0;
    config.threaded = 0;
    return config;
}

}  // namespace avq::test
