// The channel source against a real loopback link, with this test as the
// game side's reader.
#include "server/remote_channel_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>

#include "core/log.h"
#include "core/sim_messages.h"

namespace avq {
namespace {

// Seconds allowed for the accept and for each read on the game side, so a missing message fails
// the test instead of hanging it.
constexpr double kWait = 5.0;  // every read of the game side has a deadline

// Holds the type's own member defaults; the closed-link test shows channel 2 of this frame is -1.
const ChannelFrame kDefaultFrame{};

struct ChannelLink : ::testing::Test {
    Socket listener, serverEnd, gameEnd;

    // The listener takes port 0 and reports the port it got; serverEnd is handed to
    // RemoteChannelSource, and gameEnd plays the game's side.
    void SetUp() override {
        uint16_t port = 0;
        std::string error;
        ASSERT_TRUE(listenLoopback(listener, port, error)) << error;
        ASSERT_TRUE(connectLoopback(serverEnd, port, error)) << error;
        ASSERT_TRUE(acceptConnection(listener, gameEnd, kWait, error)) << error;
    }

    // The next message the server sent to the game side.
    std::pair<MessageKind, std::string> receive() {
        MessageKind id = 0;
        std::string payload;
        EXPECT_TRUE(receiveMessageWithin(gameEnd, id, payload, kMaxWirePayload, kWait));
        return {id, payload};
    }
    // True when gameEnd has nothing readable within the time given, 50 ms by default.
    bool nothingSent(double seconds = 0.05) { return !waitReadable(gameEnd, seconds); }
    void answer(MessageKind id, const std::string& payload) { ASSERT_TRUE(sendMessage(gameEnd, id, payload)); }
};

// Compares the frames byte for byte over the whole struct.
bool sameFrame(const ChannelFrame& a, const ChannelFrame& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct PollResult {
    ChannelFrame frame;
    // Starts at 9, neither 0 nor 1, so an expectation of 0 or 1 passes only if pollChannels wrote
    // the flag.
    uint8_t disconnected = 9;
};

// A poll on its own thread, as the simulation thread makes it.
std::future<PollResult> startPoll(RemoteChannelSource& source, double time = 1.0) {
    // pollChannels blocks until the game side answers, so it runs on its own thread while the test
    // thread plays the game side; source is captured by reference and must outlive the future.
    return std::async(std::launch::async, [&source, time] {
        PollResult r;
        source.pollChannels(time, 0.001f, r.frame, r.disconnected);
        return r;
    });
}

TEST_F(ChannelLink, PollCarriesSettingsAndReturnsTheAnswer) {
    RemoteChannelSource source(&serverEnd);
    // These settings go out with every later poll request.
    source.configureChannels({"whoop-65", -0.5f, 0.75f, 1});
    ChannelFrame sent;
    // Each channel gets a distinct value, from -0.5 upward in steps of 0.1, so a swapped or
    // dropped channel would fail the comparison.
    for (int i = 0; i < kChannelCount; ++i) sent.channels[i] = 0.1f * i - 0.5f;

    auto poll = startPoll(source, 3.25);
    auto [id, payload] = receive();
    ASSERT_EQ(id, kMsgPollChannels);
    ChannelPollRequest request;
    ASSERT_TRUE(decodeMessage(payload, request));
    EXPECT_EQ(request.settings.presetId, "whoop-65");
    EXPECT_EQ(request.settings.verticalSpeed, -0.5f);
    EXPECT_EQ(request.settings.upAxisVertical, 0.75f);
    EXPECT_EQ(request.settings.airborne, 1);
    EXPECT_EQ(request.time, 3.25);
    EXPECT_EQ(request.dt, 0.001f);
    answer(kMsgPollChannels, encodeMessage(ChannelPollReply{sent, 0}));
    PollResult result = poll.get();
    EXPECT_TRUE(sameFrame(result.frame, sent));
    EXPECT_EQ(result.disconnected, 0);
}

TEST_F(ChannelLink, StartsWithLevelSettings) {
    RemoteChannelSource source(&serverEnd);
    auto poll = startPoll(source);
    ChannelPollRequest request;
    ASSERT_TRUE(decodeMessage(receive().second, request));
    // Before any configureChannels call, a request carries an empty preset id, an upAxisVertical
    // of 1 and airborne 0.
    EXPECT_EQ(request.settings.presetId, "");
    EXPECT_EQ(request.settings.upAxisVertical, 1.0f);
    EXPECT_EQ(request.settings.airborne, 0);
    // Closing the game end lets the blocked poll return, so get() does not wait on an answer.
    closeSocket(gameEnd);
    poll.get();
}

// A reply of the wrong size spoils that step only.
TEST_F(ChannelLink, WrongSizedPollReplyGivesDefaultsForOneStep) {
    RemoteChannelSource source(&serverEnd);
    ChannelFrame sent;
    sent.channels[2] = 0.5f;
    const std::string whole = encodeMessage(ChannelPollReply{sent, 0});
    // The replies are the first 48 bytes, the whole reply plus one byte, and the whole reply. The
    // whole reply comes last, which shows the link recovers after a bad step.
    for (const std::string& reply : {whole.substr(0, 48), whole + "x", whole}) {
        auto poll = startPoll(source);
        EXPECT_EQ(receive().first, kMsgPollChannels);
        answer(kMsgPollChannels, reply);
        PollResult result = poll.get();
        // This bool shadows the encoded string of the same name and holds whether this reply has
        // the exact reply size.
        const bool whole = reply.size() == kChannelPollReplySize;
        EXPECT_TRUE(sameFrame(result.frame, whole ? sent : kDefaultFrame)) << reply.size();
        EXPECT_EQ(result.disconnected, whole ? 0 : 1) << reply.size();
        EXPECT_FALSE(source.gone());
    }
}

// Once the game side has closed the link, polls give the default frame with
// disconnected set, and nothing more is sent.
TEST_F(ChannelLink, ClosedLinkGivesDefaultsAndSendsNoMore) {
    RemoteChannelSource source(&serverEnd);
    closeSocket(gameEnd);
    for (int i = 0; i < 3; ++i) {
        ChannelFrame out;
        out.channels[0] = 0.9f;
        uint8_t disconnected = 0;
        // The frame and flag are preset to other values, so the checks prove pollChannels
        // overwrote both.
        source.pollChannels(1, 0.001f, out, disconnected);
        EXPECT_TRUE(sameFrame(out, kDefaultFrame));
        EXPECT_EQ(out.channels[2], -1.0f);
        EXPECT_EQ(disconnected, 1);
        EXPECT_TRUE(source.gone());
    }
    std::string error;
    // Once the link is gone, startDevices fails with this text.
    EXPECT_FALSE(source.startDevices(error));
    EXPECT_EQ(error, "the game's aviqor is gone");
}

TEST_F(ChannelLink, WrongReplyIdOrSilenceMakesTheLinkGone) {
    {
        RemoteChannelSource source(&serverEnd);
        auto poll = startPoll(source);
        receive();
        // A reply id that does not match the request marks the link gone, even though the payload
        // is well formed.
        answer(kMsgStartDevices, encodeMessage(ChannelPollReply{}));
        EXPECT_EQ(poll.get().disconnected, 1);
        EXPECT_TRUE(source.gone());
    }
    {
        // The second argument shortens the wait for an answer: unanswered, startDevices gives up
        // well inside the 3 s bound checked below.
        RemoteChannelSource source(&serverEnd, 0.2);
        auto start = std::chrono::steady_clock::now();
        std::string error;
        EXPECT_FALSE(source.startDevices(error));
        EXPECT_EQ(error, "the game's aviqor is gone");
        EXPECT_TRUE(source.gone());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        // The request was still sent before the source gave up.
        EXPECT_EQ(receive().first, kMsgStartDevices);
    }
}

TEST_F(ChannelLink, DeviceRequests) {
    RemoteChannelSource source(&serverEnd);
    struct Case {
        std::string reply;
        bool ok;
        const char* error;
    };
    // The rows are a success, a failure carrying its text, a lone flag byte with no text, and an
    // empty payload; the error starts as "previous" in each row, so every row shows it is
    // overwritten.
    const Case cases[] = {
        {encodeMessage(OkTextReply{1, ""}), true, ""},
        {encodeMessage(OkTextReply{0, "no radio found"}), false, "no radio found"},
        {std::string(1, '\x01'), true, ""},  // cut short: the text reads as empty
        {"", false, ""},
    };
    for (const Case& c : cases) {
        auto start = std::async(std::launch::async, [&] {
            std::string error = "previous";
            bool ok = source.startDevices(error);
            return std::make_pair(ok, error);
        });
        EXPECT_EQ(receive().first, kMsgStartDevices);
        answer(kMsgStartDevices, c.reply);
        auto [ok, error] = start.get();
        EXPECT_EQ(ok, c.ok) << c.reply.size();
        EXPECT_EQ(error, c.error) << c.reply.size();
    }

    auto stop = std::async(std::launch::async, [&] { source.stopDevices(); });
    EXPECT_EQ(receive(), std::make_pair(kMsgStopDevices, std::string()));
    // stopDevices waits for an answer but accepts any payload, and the link stays up.
    answer(kMsgStopDevices, "any payload");
    stop.get();
    EXPECT_FALSE(source.gone());

    // Sent without waiting for anything.
    source.clearDisconnected();
    EXPECT_EQ(receive(), std::make_pair(kMsgClearDisconnected, std::string()));
    // No further message follows the clear request.
    EXPECT_TRUE(nothingSent());
}

// Log lines go out while a poll waits for its answer.
TEST_F(ChannelLink, LogLinesPassWhileAReplyIsAwaited) {
    RemoteChannelSource source(&serverEnd);
    auto poll = startPoll(source);
    EXPECT_EQ(receive().first, kMsgPollChannels);
    // The log line goes out on the same socket while the poll still waits for its answer.
    source.sendLogLine(kLogWarning, "while waiting");
    auto [id, payload] = receive();
    ASSERT_EQ(id, kMsgLogLine);
    LogLineMessage line;
    ASSERT_TRUE(decodeMessage(payload, line));
    // kLogWarning arrives as level 2.
    EXPECT_EQ(line.level, 2u);
    EXPECT_EQ(line.text, "while waiting");
    answer(kMsgPollChannels, encodeMessage(ChannelPollReply{{}, 0}));
    EXPECT_EQ(poll.get().disconnected, 0);

    closeSocket(gameEnd);
    source.clearDisconnected();  // a send may still succeed into the buffer
    source.sendLogLine(kLogInfo, "x");
    source.sendLogLine(kLogInfo, "y");
    // After closing, the poll finds the link gone even though the earlier sends may have seemed to
    // succeed.
    startPoll(source).get();
    EXPECT_TRUE(source.gone());
}

}  // namespace
}  // namespace avq
