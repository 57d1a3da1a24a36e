// The game's own radio channels, its controls and the input status, through
// the exports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/clock.h"
#include "tests/library/library_fixture.h"

namespace avq::test {
namespace {

// SetUp clears host channels and controls so that state from an earlier test cannot leak into the
// next one.
class InputExports : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        avq_input_clear_channels();
        context().input.setControls({});
    }
    // One channel request as the server makes it, at a shared-clock time.
    ChannelFrame poll(double time) {
        ChannelFrame frame;
        uint8_t disconnected = 0;
        context().input.pollChannels(time, 0.001f, frame, disconnected);
        return frame;
    }
    // Reports the source kind chosen by the most recent poll.
    uint32_t source() { return context().input.status().sourceKind; }
};

// Stamped with the shared clock: fresh for 0.5 s, no lock and no init needed.
TEST_F(InputExports, HostChannelsAreFreshForHalfASecond) {
    // The NaN in channel 3 reads as -1. Channels that are not sent take defaults: 0 for channel 4
    // and -1 for the rest.
    const float values[3] = {0.5f, -0.25f, NAN};
    // The before and after readings bracket the unknown stamp time. before + 0.49 is surely under
    // half a second after the stamp, and after + 0.5 is surely at least half a second after it.
    const double before = nowSeconds();
    avq_input_set_channels(values, 3);
    const double after = nowSeconds();

    const ChannelFrame used = poll(before + 0.49);
    EXPECT_EQ(source(), kSourceHost);
    const float expected[12] = {0.5f, -0.25f, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(used.channels[i], expected[i]) << "channel " << i + 1;

    poll(after + 0.5);
    EXPECT_NE(source(), kSourceHost);

    avq_input_set_channels(nullptr, 12);  // ignored: the old stamp stays stale
    poll(after + 0.5);
    EXPECT_NE(source(), kSourceHost);

    const float all[12] = {0, 0, 0.3f, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    // The count of 20 is passed, but only twelve values are read, so channel 12 reads 1.
    avq_input_set_channels(all, 20);  // more than twelve: the rest is not read
    EXPECT_EQ(poll(nowSeconds()).channels[11], 1.0f);
    EXPECT_EQ(source(), kSourceHost);
    avq_input_clear_channels();
    // Clearing the channels drops the host source at once, without waiting for them to go stale.
    poll(nowSeconds());
    EXPECT_NE(source(), kSourceHost);
}

TEST_F(InputExports, StatusFillsWhatTheRecordHolds) {
    EXPECT_EQ(avq_input_get_status(nullptr), AVQ_ERROR_INVALID_ARGUMENT);
    // A null status is rejected and the reason is stored as the last message.
    EXPECT_EQ(lastMessage(), "status is NULL");

    const float values[4] = {0, 0, 0, 0};
    avq_input_set_channels(values, 4);
    poll(nowSeconds());
    // The buffer is filled with 0xCD so that any byte written past the allowed size shows up.
    std::vector<unsigned char> bytes(200, 0xCD);
    auto* status = reinterpret_cast<avq_input_status*>(bytes.data());
    // A size of 8 covers only struct_size and source, so byte 8 must keep its 0xCD fill. The host
    // source reads as 4.
    status->struct_size = 8;
    ASSERT_EQ(avq_input_get_status(status), AVQ_OK);
    EXPECT_EQ(status->struct_size, 8u);
    EXPECT_EQ(status->source, 4);
    EXPECT_EQ(bytes[8], 0xCD) << "only struct_size and source";

    // A size of 0 asks for the whole record, and the call writes the real size back.
    status->struct_size = 0;  // the whole record
    ASSERT_EQ(avq_input_get_status(status), AVQ_OK);
    EXPECT_EQ(status->struct_size, sizeof(avq_input_status));
    EXPECT_STREQ(status->source_name, "host");
    EXPECT_EQ(status->radio_present, 0u);
    EXPECT_EQ(status->device_count, 0);
    EXPECT_EQ(bytes[sizeof(avq_input_status)], 0xCD);

    // A size larger than the record is reduced to the record's size on return.
    status->struct_size = 500;
    ASSERT_EQ(avq_input_get_status(status), AVQ_OK);
    EXPECT_EQ(status->struct_size, sizeof(avq_input_status));
}

// Builds a control whose default key is 65 and which has no default button. size defaults to the
// full descriptor size.
avq_control_desc control(int32_t id, const char* name, uint32_t size = sizeof(avq_control_desc)) {
    avq_control_desc d{};
    d.struct_size = size;
    d.id = id;
    d.name = name;
    d.kind = 2;  // held while the key is
    d.default_key = 65;
    d.default_button = -1;
    return d;
}

TEST_F(InputExports, ControlsAreCheckedWholeAndPolled) {
    // The library is initialised first because, after termination, setting controls fails as not
    // initialized, as the end of this test shows.
    init();
    avq_control_desc good[2] = {control(1, "respawn"), control(2, "horn")};
    ASSERT_EQ(avq_controls_set(good, 2), AVQ_OK);
    ASSERT_EQ(context().input.controls().size(), 2u);

    const struct {
        avq_control_desc second;
        int code;
        const char* text;
    } bad[] = {{control(3, "respawn"), AVQ_ERROR_INVALID_ARGUMENT, "control 1: id and name must be unique"},
               {control(1, "other"), AVQ_ERROR_INVALID_ARGUMENT, "control 1: id and name must be unique"},
               {control(0, "zero"), AVQ_ERROR_INVALID_ARGUMENT, "control 1: a non-zero id and a name"},
               {control(4, ""), AVQ_ERROR_INVALID_ARGUMENT, "control 1: a non-zero id and a name"}};
    for (const auto& b : bad) {
        avq_control_desc pair[2] = {control(1, "respawn"), b.second};
        EXPECT_EQ(avq_controls_set(pair, 2), b.code);
        EXPECT_EQ(lastMessage(), b.text);
        // A rejected set leaves the previously accepted list of two in place.
        EXPECT_EQ(context().input.controls().size(), 2u) << "a failure changes nothing";
    }
    // A size of 35 is below the descriptor size, so the call reports an ABI mismatch.
    avq_control_desc tooSmall = control(5, "x", 35);
    EXPECT_EQ(avq_controls_set(&tooSmall, 1), AVQ_ERROR_ABI_MISMATCH);
    EXPECT_EQ(lastMessage(), "set struct_size = sizeof(avq_control_desc) in every control");
    EXPECT_EQ(avq_controls_set(nullptr, 1), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "controls is NULL");

    // The first record's size is the stride, even when a later one says less.
    struct Wide {
        avq_control_desc desc;
        char extra[24];
    } wide[2] = {{control(7, "a", sizeof(Wide)), {}}, {control(8, "b", 36), {}}};
    ASSERT_EQ(avq_controls_set(&wide[0].desc, 2), AVQ_OK);
    const std::vector<GameControl> list = context().input.controls();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].id, 8);
    EXPECT_EQ(list[1].name, "b");

    // A held key holds the control at the next channel poll.
    int presses = -1;
    // An unknown id reads as not held, with zero presses.
    EXPECT_EQ(avq_control_poll(99, &presses), 0);
    EXPECT_EQ(presses, 0);
    // Key 65 is the default key of both controls. The key change reaches the controls only at the
    // next channel poll.
    context().input.setKey(65, true);
    poll(nowSeconds());
    EXPECT_EQ(avq_control_poll(7, &presses), 1);
    EXPECT_EQ(presses, 1);
    context().input.setKey(65, false);
    poll(nowSeconds());
    // The presses pointer may be null when only the held state is wanted.
    EXPECT_EQ(avq_control_poll(7, nullptr), 0);

    // A null list with a count of 0 clears all controls.
    ASSERT_EQ(avq_controls_set(nullptr, 0), AVQ_OK);
    EXPECT_TRUE(context().input.controls().empty());
    avq_global_terminate();
    EXPECT_EQ(avq_controls_set(good, 2), AVQ_ERROR_NOT_INITIALIZED);
}

}  // namespace
}  // namespace avq::test
