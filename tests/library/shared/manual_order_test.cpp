// In manual timing a step reads the channels that are current when the
// server asks for them, while avq_step has already returned. A game that
// ticks (which waits for the last advance), then sets its sticks, then steps
// feeds each advance only its own sticks: the same script gives the same
// frames, run after run. Each run is a process of its own, with a server
// whose firmware nothing has flown before.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "include/aviqor.h"
#include "tests/library/shared/child_process.h"
#include "tests/library/shared/scripted_library.h"

namespace {

namespace fs = std::filesystem;

// Set in the runs that this test starts: where the run writes its frames.
constexpr char kRecordVariable[] = "AVQ_TEST_MANUAL_ORDER_RECORD";
constexpr float kFrame = 0.01f;  // s, both the step and the tick's dt
enum { kRoll, kPitch, kThrottle, kYaw, kArm, kAngle, kChannels = 12 };

// A short armed flight whose sticks change every frame, so that sticks that
// reached the wrong advance would show; every frame record goes to the file,
// less what follows the wall clock (the radio-active flag).
void recordFlight(const char* path) {
    const fs::path dir = avq::sharedtest::freshFolder("manual-order");
    ASSERT_EQ(avq::sharedtest::startManualTiming(dir.string()), AVQ_OK) << avq_last_error();
    avq_drone* drone = nullptr;
    ASSERT_EQ(avq_drone_create(nullptr, &drone), AVQ_OK) << avq_last_error();
    FILE* out = std::fopen(path, "wb");
    ASSERT_NE(out, nullptr);

    float channels[kChannels];
    for (float& c : channels) c = -1.0f;
    channels[kRoll] = channels[kPitch] = channels[kYaw] = 0;
    channels[kAngle] = 1;
    avq_frame frame{};
    for (int i = 0; i < 700 && !::testing::Test::HasFatalFailure(); ++i) {
        frame.struct_size = sizeof frame;
        ASSERT_EQ(avq_drone_tick(drone, kFrame, &frame), AVQ_OK) << avq_last_error();
        frame.flags &= ~AVQ_FRAME_ACTIVE;
        ASSERT_EQ(std::fwrite(&frame, sizeof frame, 1, out), 1u);
        if (frame.arming_blockers == 0) channels[kArm] = 1;
        if (frame.flags & AVQ_FRAME_ARMED) {
            const float t = static_cast<float>(i) * kFrame;
            channels[kThrottle] = 0.1f + 0.3f * std::sin(7.0f * t);
            channels[kRoll] = 0.4f * std::sin(11.0f * t);
            channels[kPitch] = 0.3f * std::cos(13.0f * t);
        }
        avq_input_set_channels(channels, kChannels);
        ASSERT_EQ(avq_step(kFrame), AVQ_OK) << avq_last_error();
    }
    std::fclose(out);
    EXPECT_TRUE(frame.flags & AVQ_FRAME_ARMED) << frame.arming_text;
    ASSERT_EQ(avq_drone_delete(drone), AVQ_OK);
    avq_global_terminate();
    fs::remove_all(dir);
}

// What a run of the test below does in its own process.
TEST(SharedLibraryManualOrder, RecordedRun) {
    const char* path = std::getenv(kRecordVariable);
    if (!path) GTEST_SKIP() << "a run of TickThenInputThenStepRepeatsExactly";
    recordFlight(path);
}

TEST(SharedLibraryManualOrder, TickThenInputThenStepRepeatsExactly) {
    if (std::getenv(kRecordVariable)) GTEST_SKIP();
    const fs::path base = fs::temp_directory_path() / ("avq-shared-" + std::to_string(getpid()) + "-order");
    std::string frames[2];
    for (int run = 0; run < 2; ++run) {
        const fs::path record = base.string() + "-" + std::to_string(run) + ".frames";
        const fs::path log = base.string() + "-" + std::to_string(run) + ".log";
        const int rc =
            avq::sharedtest::runWithin({"/proc/self/exe", "--gtest_filter=SharedLibraryManualOrder.RecordedRun"}, log,
                                       300, {std::string(kRecordVariable) + "=" + record.string()});
        EXPECT_EQ(rc, 0) << avq::sharedtest::fileText(log);
        frames[run] = avq::sharedtest::fileText(record);
        fs::remove(record);
        fs::remove(log);
    }
    ASSERT_EQ(frames[0].size(), 700 * sizeof(avq_frame));
    ASSERT_EQ(frames[1].size(), frames[0].size());
    for (size_t i = 0; i < 700; ++i) {
        const size_t at = i * sizeof(avq_frame);
        ASSERT_EQ(frames[0].compare(at, sizeof(avq_frame), frames[1], at, sizeof(avq_frame)), 0)
            << "the runs part at frame " << i;
    }
}

}  // namespace
