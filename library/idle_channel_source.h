#pragma once
// Channel source of a library without device input: no devices, the sticks
// centred, throttle and switches low.
#include "core/sim_interface.h"

namespace avq {

class IdleChannelSource final : public ChannelSource {
public:
    bool startDevices(std::string&) override { return true; }
    void stopDevices() override {}
    void configureChannels(const ChannelSettings&) override {}
    void pollChannels(double, float, ChannelFrame& out, uint8_t& disconnected) override {
        out = ChannelFrame{};
        disconnected = 0;
    }
    void clearDisconnected() override {}
};

}  // namespace avq
