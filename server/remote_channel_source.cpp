#include "server/remote_channel_source.h"

#include "core/sim_messages.h"

namespace avq {

namespace {

constexpr char kGoneText[] = "the game's aviqor is gone";
// The game side's answer to a channel request, from a reader that is awake:
// a few microseconds, which a sleep and a wake-up would multiply.
constexpr double kAnswerSoonSpinSeconds = 50e-6;

}  // namespace

RemoteChannelSource::RemoteChannelSource(Socket* link, double replyTimeoutSeconds)
    : link_(link), replyTimeout_(replyTimeoutSeconds) {
    settings_.upAxisVertical = 1.0f;
}

// Never logs: the log forwarder sends through here under the log's own lock.
// A game that stops reading must not hold the simulation thread (or the log):
// a send that misses the reply deadline gives the link up.
bool RemoteChannelSource::send(MessageKind id, const std::string& payload) {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (gone()) return false;
    if (!sendMessageWithin(*link_, id, payload, replyTimeout_)) gone_.store(1);
    return !gone();
}

bool RemoteChannelSource::awaitReply(MessageKind id, std::string& payload) {
    MessageKind replyId = 0;
    const double spin = answerSoon_.load() ? kAnswerSoonSpinSeconds : 0;
    // A late reply could be taken for the next request's: the link is given up.
    if (!replies_.receive(*link_, replyId, payload, kMaxWirePayload, replyTimeout_, spin) || replyId != id) {
        gone_.store(1);
        return false;
    }
    return true;
}

void RemoteChannelSource::configureChannels(const ChannelSettings& settings) { settings_ = settings; }

void RemoteChannelSource::pollChannels(double time, float dt, ChannelFrame& out, uint8_t& disconnected) {
    std::lock_guard<std::mutex> call(callMutex_);
    const std::string request = encodeMessage(ChannelPollRequest{settings_, time, dt});
    std::string reply;
    if (send(kMsgPollChannels, request) && awaitReply(kMsgPollChannels, reply) &&
        reply.size() == kChannelPollReplySize) {
        ChannelPollReply decoded;
        decodeMessage(reply, decoded);
        out = decoded.frame;
        disconnected = decoded.disconnected;
        return;
    }
    // A reply of the wrong size spoils this step only; the link stays up.
    out = ChannelFrame{};
    disconnected = 1;
}

bool RemoteChannelSource::startDevices(std::string& error) {
    std::lock_guard<std::mutex> call(callMutex_);
    std::string reply;
    if (!send(kMsgStartDevices, {}) || !awaitReply(kMsgStartDevices, reply)) {
        error = kGoneText;
        return false;
    }
    OkTextReply decoded;
    decodeMessage(reply, decoded);  // a reply cut short reads as 0 and ""
    error = decoded.text;
    return decoded.ok != 0;
}

void RemoteChannelSource::stopDevices() {
    std::lock_guard<std::mutex> call(callMutex_);
    std::string reply;
    if (send(kMsgStopDevices, {})) awaitReply(kMsgStopDevices, reply);
}

void RemoteChannelSource::clearDisconnected() { send(kMsgClearDisconnected, {}); }

void RemoteChannelSource::sendLogLine(int level, const char* text) {
    if (gone()) return;
    send(kMsgLogLine, encodeMessage(LogLineMessage{static_cast<uint32_t>(level), text}));
}

}  // namespace avq
