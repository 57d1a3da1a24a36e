// The frame handler's rules: wind, pilot moves, display sizes, overlay
// actions and the warhead's ending.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/frame_rules.h"
#include "host/host_protocol.h"

namespace avq::host {
namespace {

// NaN and infinity feed the cases below that check how each rule treats values that are not
// finite.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(FrameRules, WindIsNeverCalmerThanHalfAMetrePerSecond) {
    struct Case {
        float x, y, wantX, wantY;
    };
    // Each case traces the half-metre floor: (0.3, 0) is stretched along its own direction to
    // (0.5, 0) and (0, -0.1) to (0, -0.5), while (3, 4) of length 5 and (0.5, 0) at exactly 0.5
    // stay as they are; zero, a near-zero (0.0005, 0) and a NaN component all give the fixed (0.4,
    // 0.3), itself of length 0.5.
    const Case cases[] = {{0, 0, 0.4f, 0.3f},       {0.3f, 0, 0.5f, 0},    {3, 4, 3, 4},      {0, -0.1f, 0, -0.5f},
                          {0.0005f, 0, 0.4f, 0.3f}, {kNaN, 1, 0.4f, 0.3f}, {0.5f, 0, 0.5f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        Vec3 w = windForFrame(c.x, c.y);
        EXPECT_NEAR(w.x, c.wantX, 1e-6);
        EXPECT_NEAR(w.y, c.wantY, 1e-6);
        EXPECT_EQ(w.z, 0);
    }
}

TEST(FrameRules, PilotMovesOfTenCentimetresOrLessAreNotPassedOn) {
    const Vec3 last{10, 20, 1};
    // Moves of 0.05 and 0.09 along one axis stay within the 0.1 threshold, while 0.2 exceeds it.
    EXPECT_FALSE(pilotMoved({10.05f, 20, 1}, last));
    EXPECT_FALSE(pilotMoved({10, 20.09f, 1}, last));
    EXPECT_TRUE(pilotMoved({10.2f, 20, 1}, last));
    EXPECT_TRUE(pilotMoved({0, 0, 0}, {1e30f, 0, 0})) << "the first position is always passed";
}

TEST(FrameRules, DisplaySidesAreFiniteAndBounded) {
    EXPECT_EQ(clampDisplaySide(1920), 1920);
    EXPECT_EQ(clampDisplaySide(0), 1);
    EXPECT_EQ(clampDisplaySide(-5), 1);
    EXPECT_EQ(clampDisplaySide(kNaN), 1);
    // Infinity falls to 1 like NaN rather than to the upper bound; only a large finite side such
    // as 1e9 clamps to kMaxDisplaySide.
    EXPECT_EQ(clampDisplaySide(kInf), 1);
    EXPECT_EQ(clampDisplaySide(1e9f), kMaxDisplaySide);
}

TEST(FrameRules, OverlayActionsBecomeEvents) {
    EXPECT_EQ(actionEvent(1), event_bit::kPutAway);
    EXPECT_EQ(actionEvent(2), event_bit::kBackToCar);
    EXPECT_EQ(actionEvent(3), event_bit::kMoveCarHere);
    EXPECT_EQ(actionEvent(4), event_bit::kRespawn);
    EXPECT_EQ(actionEvent(5), event_bit::kReplayPause);
    EXPECT_EQ(actionEvent(6), 0u);
    EXPECT_EQ(actionEvent(-1), 0u);
}

TEST(FrameRules, EndingCountsUnpausedTimeAndFollowsUpOnce) {
    WarheadEnding e;
    endingStart(e, 1.0f, uint32_t(EndingThen::Respawn));
    uint32_t events = 0;
    int fired = 0;
    for (int i = 0; i < 20; ++i) {
        uint32_t ev = endingStep(e, 0.1f, /*paused=*/true);
        EXPECT_EQ(ev, 0u) << "a paused game does not count";
    }
    float elapsed = 0;
    for (int i = 0; i < 30; ++i) {
        uint32_t ev = endingStep(e, 0.1f, false);
        elapsed += 0.1f;
        if (ev) {
            ++fired;
            events |= ev;
            // Summing 0.1 in floats can land slightly below 1.0 at the tenth step, hence the small
            // tolerance.
            EXPECT_GE(elapsed, 1.0f - 1e-5f);
        }
    }
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(events, event_bit::kRespawn);
    EXPECT_FALSE(e.active);

    endingStart(e, 0.5f, uint32_t(EndingThen::Recall));
    EXPECT_EQ(endingStep(e, kNaN, false), 0u) << "a dt that is not finite counts as 0";
    EXPECT_EQ(endingStep(e, -3, false), 0u) << "a negative dt counts as 0";
    EXPECT_EQ(endingStep(e, 0.5f, false), event_bit::kPutAway);

    // A 0.3 s step overruns the 0.2 s ending, which then finishes without giving any event.
    endingStart(e, 0.2f, uint32_t(EndingThen::Nothing));
    EXPECT_EQ(endingStep(e, 0.3f, false), 0u);
    EXPECT_FALSE(e.active);
}

}  // namespace
}  // namespace avq::host
