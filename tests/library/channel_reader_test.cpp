// The library's side of the channel link: each request of the server gets
// exactly the reply the server waits for (or none), from the channel source.
#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "core/sim_messages.h"
#include "library/channel_reader.h"
#include "tests/library/test_support.h"

namespace avq {
namespace {

using librarytest::FakeChannelSource;
using librarytest::LogCapture;

// The server's end in the test, the library's end served on a thread.
class ChannelReaderTest : public ::testing::Test {
protected:
    void SetUp() override { link_.open(source_); }
    void TearDown() override { link_.close(); }

    void send(MessageKind id, const std::string& payload = {}) { ASSERT_TRUE(sendMessage(link_.server, id, payload)); }
    // The next reply within a deadline; a missing reply fails, never hangs.
    std::string reply(MessageKind expectedId) {
        MessageKind id = 0;
        std::string payload;
        EXPECT_TRUE(receiveMessageWithin(link_.server, id, payload, kMaxWirePayload, 5))
            << "no reply to " << expectedId;
        EXPECT_EQ(id, expectedId);
        return payload;
    }
    // The reader ends when the server closes its end.
    bool readerEndsWithin(double seconds) {
        closeSocket(link_.server);
        return link_.reader.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
    }

    FakeChannelSource source_;
    librarytest::ServedChannelLink link_;
};

ChannelSettings sampleSettings() {
    ChannelSettings s;
    s.presetId = "cinewhoop";
    s.verticalSpeed = -1.5f;
    s.upAxisVertical = 0.5f;
    s.airborne = 1;
    return s;
}

TEST_F(ChannelReaderTest, PollConfiguresThenPollsAndRepliesWithTheFrame) {
    for (int i = 0; i < kChannelCount; ++i) source_.frame.channels[i] = 0.05f * static_cast<float>(i);
    source_.disconnected = 1;
    send(kMsgPollChannels, encodeMessage(ChannelPollRequest{sampleSettings(), 12.25, 0.001f}));
    const std::string payload = reply(kMsgPollChannels);
    ASSERT_EQ(payload.size(), kChannelPollReplySize);
    ChannelFrame frame;
    std::memcpy(&frame, payload.data(), sizeof frame);
    for (int i = 0; i < kChannelCount; ++i) EXPECT_EQ(frame.channels[i], source_.frame.channels[i]) << i;
    EXPECT_EQ(payload[48], 1);

    const auto calls = source_.calls();
    EXPECT_EQ(calls.configures, 1);
    EXPECT_EQ(calls.polls, 1);
    EXPECT_EQ(calls.settings.presetId, "cinewhoop");
    EXPECT_EQ(calls.settings.verticalSpeed, -1.5f);
    EXPECT_EQ(calls.settings.airborne, 1);
    EXPECT_EQ(calls.time, 12.25);
    EXPECT_EQ(calls.dt, 0.001f);
}

TEST_F(ChannelReaderTest, ShortPollGetsTheDefaultChannelsWithoutAskingTheSource) {
    source_.frame.channels[0] = 0.9f;
    source_.disconnected = 1;
    // Settings whole, time and step missing; then nothing at all.
    std::string cut;
    writeChannelSettings(cut, sampleSettings());
    for (const std::string& payload : {cut, std::string()}) {
        send(kMsgPollChannels, payload);
        const std::string answer = reply(kMsgPollChannels);
        ASSERT_EQ(answer.size(), kChannelPollReplySize);
        const float expected[kChannelCount] = {0, 0, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1};
        EXPECT_EQ(std::memcmp(answer.data(), expected, sizeof expected), 0);
        EXPECT_EQ(answer[48], 0);
    }
    EXPECT_EQ(source_.calls().configures, 0);
    EXPECT_EQ(source_.calls().polls, 0);
}

// Requests without a reply (201, 204, unknown ids) leave nothing on the link:
// the next reply read is the one of the request that follows them.
TEST_F(ChannelReaderTest, OnlyPollStartAndStopAreAnswered) {
    LogCapture log;
    send(kMsgClearDisconnected);
    send(kMsgLogLine, encodeMessage(LogLineMessage{kLogWarning, "gyro 100% saturated %s %n"}));
    send(205, "xyz");
    send(kMsgStopDevices);
    EXPECT_EQ(reply(kMsgStopDevices), "");

    const auto calls = source_.calls();
    EXPECT_EQ(calls.clears, 1);
    EXPECT_EQ(calls.stops, 1);
    EXPECT_EQ(log.count(kLogWarning, "gyro 100% saturated %s %n"), 1);
}

TEST_F(ChannelReaderTest, StartDevicesAnswersTheResultAndTheSourcesText) {
    source_.startResult = false;
    source_.startText = "no radio found";
    send(kMsgStartDevices);
    OkTextReply failed;
    ASSERT_TRUE(decodeMessage(reply(kMsgStartDevices), failed));
    EXPECT_EQ(failed.ok, 0);
    EXPECT_EQ(failed.text, "no radio found");

    source_.startResult = true;
    source_.startText.clear();
    send(kMsgStartDevices);
    OkTextReply started;
    ASSERT_TRUE(decodeMessage(reply(kMsgStartDevices), started));
    EXPECT_EQ(started.ok, 1);
    EXPECT_EQ(started.text, "");
}

TEST_F(ChannelReaderTest, ShortLogLineIsDropped) {
    LogCapture log;
    std::string levelOnly;
    writeU32(levelOnly, kLogError);
    send(kMsgLogLine, levelOnly);
    send(kMsgStopDevices);
    reply(kMsgStopDevices);
    EXPECT_EQ(log.countAtLevel(kLogError), 0);
}

TEST_F(ChannelReaderTest, ClosedLinkStopsTheDevicesOnce) {
    ASSERT_TRUE(readerEndsWithin(5));
    EXPECT_EQ(source_.calls().stops, 1);
}

}  // namespace
}  // namespace avq
