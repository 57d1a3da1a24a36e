#pragma once
// The game side's radio input, asked for over the channel link: each
// operation is one request (and, where due, its reply) on that link.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/sim_interface.h"
#include "core/socket.h"
#include "core/wire.h"

namespace avq {

// The game side answers at once from its reader thread; this bounds how long
// a dead reader can hold the simulation thread before the link counts as gone.
constexpr double kChannelReplyTimeout = 10.0;

class RemoteChannelSource final : public ChannelSource {
public:
    // The link stays owned by the caller and is never closed here.
    explicit RemoteChannelSource(Socket* link, double replyTimeoutSeconds = kChannelReplyTimeout);

    bool startDevices(std::string& error) override;
    void stopDevices() override;
    void configureChannels(const ChannelSettings& settings) override;
    void pollChannels(double time, float dt, ChannelFrame& out, uint8_t& disconnected) override;
    void clearDisconnected() override;

    // One log line, no reply; dropped once the link is gone. Takes only the
    // socket mutex, so it may run while another thread awaits a reply.
    void sendLogLine(int level, const char* text);

    // Once gone, every operation returns its default at once.
    bool gone() const { return gone_.load() != 0; }

    // While an advance runs, the game side answers from a reader that does
    // not sleep: each wait for a reply first spins a little.
    void setAnswerSoon(bool soon) { answerSoon_.store(soon); }

private:
    bool send(MessageKind id, const std::string& payload);
    bool awaitReply(MessageKind id, std::string& payload);

    Socket* link_;
    double replyTimeout_;
    MessageReader replies_;  // under the call mutex
    std::atomic<bool> answerSoon_{false};
    std::mutex callMutex_;    // one request and its reply at a time; before socketMutex_
    std::mutex socketMutex_;  // keeps each send whole
    std::atomic<uint8_t> gone_{0};
    ChannelSettings settings_;
};

}  // namespace avq
