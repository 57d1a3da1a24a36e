// The overlay's exports on the library's own context, and the server's
// channel request answered on the wire as the library's link reader does.
#include <gtest/gtest.h>

#include <cstring>

#include "core/sim_messages.h"
#include "include/aviqor.h"
#include "library/global_context.h"
#include "library/input/key_codes.h"
#include "tests/library/test_support.h"

namespace avq {
namespace {

// The server's end of a channel link whose other end the library serves.
class ServerChannelRequest : public ::testing::Test {
protected:
    void SetUp() override {
        link_.open(globalContext().input);
        avq_overlay_set_open(0);
    }
    void TearDown() override {
        link_.close();
        avq_overlay_set_open(0);
    }
    // One simulation step's request; the throttle the library answers.
    float throttle() {
        ChannelSettings settings;
        settings.presetId = "freestyler-5";
        time_ += 0.05;
        EXPECT_TRUE(
            sendMessage(link_.server, kMsgPollChannels, encodeMessage(ChannelPollRequest{settings, time_, 0.05f})));
        MessageKind id = 0;
        std::string payload;
        EXPECT_TRUE(receiveMessageWithin(link_.server, id, payload, kMaxWirePayload, 5)) << "no channels";
        EXPECT_EQ(payload.size(), kChannelPollReplySize);
        ChannelFrame frame;
        std::memcpy(&frame, payload.data(), std::min(payload.size(), sizeof frame));
        return frame.channels[2];
    }

    librarytest::ServedChannelLink link_;
    double time_ = 100;
};

TEST_F(ServerChannelRequest, TheThrottleKeyFliesOnlyWhileTheOverlayIsClosed) {
    const int w = 'W';
    const float idle = throttle();
    EXPECT_EQ(avq_input_key(kKeyF8, 1), AVQ_OK);
    ASSERT_EQ(avq_overlay_is_open(), 1);
    avq_input_key(kKeyF8, 0);
    for (int i = 0; i < 10; ++i) {
        avq_input_key(w, 1);
        EXPECT_EQ(throttle(), idle) << i;
    }
    avq_input_key(kKeyF8, 1);
    ASSERT_EQ(avq_overlay_is_open(), 0);
    avq_input_key(w, 1);
    float flown = idle;
    for (int i = 0; i < 10; ++i) flown = throttle();
    EXPECT_GT(flown, idle);
    avq_input_key(w, 0);
}

}  // namespace
}  // namespace avq
