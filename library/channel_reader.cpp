#include "library/channel_reader.h"

#include <algorithm>
#include <chrono>

#include "core/log.h"
#include "core/sim_messages.h"

namespace avq {

namespace {

// Between two channel requests of an advance lies one step of the drone
// world: some microseconds, which a sleep and a wake-up would multiply.
constexpr double kBusySpinSeconds = 100e-6;

// 200: a payload cut short gets the default channels and no call.
std::string answerChannelPoll(const std::string& payload, ChannelSource& channels) {
    ChannelPollRequest request;
    ChannelPollReply reply;
    reply.disconnected = 0;
    if (decodeMessage(payload, request)) {
        channels.configureChannels(request.settings);
        channels.pollChannels(request.time, request.dt, reply.frame, reply.disconnected);
    }
    return encodeMessage(reply);
}

void logForwardedLine(const std::string& payload) {
    LogLineMessage line;
    if (!decodeMessage(payload, line)) return;
    // The text is an argument, never a format.
    logMessage(static_cast<LogLevel>(line.level), "%s", line.text.c_str());
}

}  // namespace

SocketDeadline ServerProgress::deadlineAfter(SocketDeadline since, double seconds) const {
    const SocketDeadline from = std::max(since, lastStep.load());
    return from + std::chrono::duration_cast<SocketDeadline::duration>(std::chrono::duration<double>(seconds));
}

void serveChannelLink(Socket& link, ChannelSource& channels, ServerProgress* progress) {
    MessageReader requests;
    for (;;) {
        MessageKind id = 0;
        std::string payload;
        const double spin = progress && progress->advancing.load() ? kBusySpinSeconds : 0;
        if (!requests.receive(link, id, payload, kMaxWirePayload, -1, spin)) {
            channels.stopDevices();
            return;
        }
        bool sent = true;
        switch (id) {
        case kMsgPollChannels:
            // The server asks before each step: one more step of an advance,
            // whose requests all carry the advance's starting time.
            if (progress) progress->lastStep.store(std::chrono::steady_clock::now());
            sent = sendMessage(link, id, answerChannelPoll(payload, channels));
            break;
        case kMsgClearDisconnected:
            channels.clearDisconnected();
            break;
        case kMsgStartDevices: {
            OkTextReply reply;
            reply.ok = channels.startDevices(reply.text) ? 1 : 0;
            sent = sendMessage(link, id, encodeMessage(reply));
            break;
        }
        case kMsgStopDevices:
            channels.stopDevices();
            sent = sendMessage(link, id, std::string());
            break;
        case kMsgLogLine:
            logForwardedLine(payload);
            break;
        default:
            break;  // nobody waits for an answer to an unknown request
        }
        if (!sent) return;
    }
}

}  // namespace avq
