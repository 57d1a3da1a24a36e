// Wind records and the simulation's time against the fake server.
#include <gtest/gtest.h>

#include <cmath>

#include "library/display_clock.h"
#include "tests/library/library_fixture.h"

namespace avq::test {
namespace {

// Each test drives the library against the fake server through the LibraryTest fixture, reading
// what the library stored in context() and what server() was asked to do.
class WindTime : public LibraryTest {};

TEST_F(WindTime, GameWind) {
    // Preset 1 at 100 units per metre makes game values centimetres: 300 on x is stored as 3 m/s,
    // and a 2500 reference height as 25 m.
    const avq_coords centimetres = avq_coords_preset(1, 100);
    init(0, &centimetres);
    avq_wind w;
    avq_wind_defaults(&w);
    w.velocity[0] = 300;
    w.turbulence = 3;
    ASSERT_EQ(avq_wind_set(&w), AVQ_OK);
    const GameWind& g = context().gameWind;
    EXPECT_TRUE(g.set);
    expectNear(g.velocity, {3, 0, 0});
    // The reference height left by avq_wind_defaults is stored as 10 m, and the given turbulence
    // of 3 comes back as 1.
    EXPECT_EQ(g.referenceHeight, 10.0f);
    EXPECT_EQ(g.turbulence, 1.0f);
    w.reference_height = 2500;
    w.flags = AVQ_WIND_NO_MEAN;
    ASSERT_EQ(avq_wind_set(&w), AVQ_OK);
    EXPECT_EQ(context().gameWind.referenceHeight, 25.0f);
    EXPECT_TRUE(context().gameWind.noMean);
    EXPECT_FALSE(context().gameWind.unsheltered);

    // A struct_size other than sizeof(avq_wind) is refused as an ABI mismatch.
    w.struct_size = 27;
    EXPECT_EQ(avq_wind_set(&w), AVQ_ERROR_ABI_MISMATCH);
    EXPECT_EQ(lastMessage(), "set wind->struct_size = sizeof(avq_wind)");
    avq_wind_defaults(&w);
    // One non-finite component refuses the whole record and leaves the previous wind, with its 25
    // m reference height, in place.
    w.velocity[2] = NAN;
    EXPECT_EQ(avq_wind_set(&w), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "wind values are not finite");
    EXPECT_EQ(context().gameWind.referenceHeight, 25.0f);

    // NULL removes the game's wind: set goes false, the reference height returns to 10 and
    // turbulence to -1.
    ASSERT_EQ(avq_wind_set(nullptr), AVQ_OK);
    EXPECT_FALSE(context().gameWind.set);
    EXPECT_EQ(context().gameWind.referenceHeight, 10.0f);
    EXPECT_EQ(context().gameWind.turbulence, -1.0f);
}

TEST_F(WindTime, SourcesKeepTheFirst32ValidOnes) {
    init();
    avq_wind_source sources[40] = {};
    for (int i = 0; i < 40; ++i) {
        sources[i].position[0] = static_cast<float>(i);
        sources[i].direction[1] = 2;
        sources[i].speed = 5;
        sources[i].kind = i % 3;
    }
    // Source 3 is dropped for its NaN, so each later source moves up one slot: list[3] holds
    // source 4, list[31] holds source 32, and sources 33 to 39 fall past the limit of 32.
    sources[3].direction[0] = NAN;
    // A zero-length direction becomes straight down, {0,-1,0}; the length of 2 used elsewhere is
    // normalised to 1.
    sources[4].direction[1] = 0;  // no length: straight down
    ASSERT_EQ(avq_wind_set_sources(sources, 40), AVQ_OK);
    const auto& list = context().windSources;
    ASSERT_EQ(list.size(), 32u);
    EXPECT_EQ(list[3].position.x, 4.0f);
    expectNear(list[3].direction, {0, -1, 0});
    expectNear(list[0].direction, {0, 1, 0});
    EXPECT_EQ(list[31].position.x, 32.0f);
    EXPECT_EQ(list[1].kind, 1);
    EXPECT_EQ(list[2].kind, 0);
    // The range, left at zero in every source, reads back as -1.
    EXPECT_EQ(list[0].range, -1.0f);
    // A NULL array is refused only when a count comes with it; NULL with 0 clears the list.
    EXPECT_EQ(avq_wind_set_sources(nullptr, 1), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "sources is NULL");
    ASSERT_EQ(avq_wind_set_sources(nullptr, 0), AVQ_OK);
    EXPECT_TRUE(context().windSources.empty());
}

TEST_F(WindTime, Blasts) {
    init();
    const float p[3] = {1, 2, 3};
    // Zero or NaN strength and a NULL position each refuse the blast.
    EXPECT_EQ(avq_wind_add_blast(p, 0), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "invalid blast");
    EXPECT_EQ(avq_wind_add_blast(p, NAN), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(avq_wind_add_blast(nullptr, 1), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "position is NULL");
    ASSERT_EQ(avq_wind_add_blast(p, 4), AVQ_OK);
    // The z sign flips between the game's default coordinates and the server's, so {1,2,3} arrives
    // as {1,2,-3}.
    expectNear(server().blastPosition, {1, 2, -3});
    EXPECT_EQ(server().blastStrength, 4.0f);
    // With wind disabled in the settings, the call still succeeds but never reaches the server.
    context().settings.windEnabled = false;
    server().calls.clear();
    EXPECT_EQ(avq_wind_add_blast(p, 4), AVQ_OK);
    EXPECT_FALSE(server().called("addWindBlast"));
}

// These calls reach the server without avq_global_init.
TEST_F(WindTime, PauseAndScaleNeedNoInit) {
    // The time scale is held to 0.05..4: 0 gives 0.05, 10 gives 4, and NaN leaves the last value.
    avq_set_time_scale(0);
    EXPECT_EQ(server().timeScale, 0.05f);
    avq_set_time_scale(10);
    EXPECT_EQ(server().timeScale, 4.0f);
    avq_set_time_scale(NAN);
    EXPECT_EQ(server().timeScale, 4.0f);
    // Any nonzero value pauses; avq_is_paused also reports 1 while the server is stalled, even
    // when it is not paused.
    avq_set_paused(7);
    EXPECT_TRUE(server().paused);
    EXPECT_EQ(avq_is_paused(), 1);
    avq_set_paused(0);
    EXPECT_EQ(avq_is_paused(), 0);
    server().stalled = true;
    EXPECT_EQ(avq_is_paused(), 1);
}

TEST_F(WindTime, StepNeedsManualTimingAndSaneSeconds) {
    init();
    // init() without an argument leaves timing other than manual, so avq_step refuses without
    // advancing the server.
    EXPECT_EQ(avq_step(0.01f), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "avq_step requires timing = AVQ_TIMING_MANUAL");
    EXPECT_FALSE(server().called("advance"));
    avq_global_terminate();
    init(AVQ_TIMING_MANUAL);
    // The range 0..60 is inclusive: 61, values below 0 and non-finite values are refused, while 60
    // and 0 both reach advance.
    for (float bad : {61.0f, -0.001f, NAN, INFINITY}) {
        EXPECT_EQ(avq_step(bad), AVQ_ERROR_INVALID_ARGUMENT) << bad;
        EXPECT_EQ(lastMessage(), "seconds must be 0..60");
    }
    EXPECT_FALSE(server().called("advance"));
    EXPECT_EQ(avq_step(60), AVQ_OK);
    EXPECT_EQ(avq_step(0), AVQ_OK);
    EXPECT_EQ(server().advances, (std::vector<float>{60, 0}));
}

TEST_F(WindTime, StepStampsQueuedMovesWithTheGameClocksLead) {
    init(AVQ_TIMING_MANUAL);
    server().simTimeValue = 10;
    // Surface object 3's queued move is sent at the step, and the queue is emptied.
    context().queuedMoves.push_back({3, SurfacePose{}});
    ASSERT_EQ(avq_step(0.02f), AVQ_OK);
    ASSERT_EQ(server().moves.size(), 1u);
    // Synced at the first step: the game clock starts level with the simulation.
    EXPECT_EQ(server().moves[0].time, 10.0);
    // In these numbers offsetB is the game clock's lead over the simulation before the step and
    // offsetA is offsetB plus the step's seconds: here 0 + 0.02.
    EXPECT_NEAR(server().moves[0].offsetA, 0.02, 1e-6);
    EXPECT_NEAR(server().moves[0].offsetB, 0.0, 1e-9);
    EXPECT_TRUE(context().queuedMoves.empty());

    // The simulation took 0.019 s of the 0.02: the clock keeps its lead.
    server().simTimeValue = 10.019;
    context().queuedMoves.push_back({3, SurfacePose{}});
    ASSERT_EQ(avq_step(0.02f), AVQ_OK);
    // The game clock stood at 10.02 against a simulation at 10.019, so offsetB is 0.001 and
    // offsetA is 0.001 + 0.02 = 0.021.
    EXPECT_NEAR(server().moves[1].offsetB, 0.001, 1e-6);
    EXPECT_NEAR(server().moves[1].offsetA, 0.021, 1e-6);

    // Far off: synced again.
    server().simTimeValue = 20;
    context().queuedMoves.push_back({3, SurfacePose{}});
    ASSERT_EQ(avq_step(0.01f), AVQ_OK);
    // A simulation at 20 is far from the game clock's 10.04, so the clock starts level again:
    // offsetB is 0 and offsetA is just the 0.01 step.
    EXPECT_NEAR(server().moves[2].offsetB, 0.0, 1e-9);
    EXPECT_NEAR(server().moves[2].offsetA, 0.01, 1e-6);
}

class DisplayClockTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        init();
    }
    // One display frame of dt seconds, with the running flag set and the server's current paused
    // state.
    void frame(double dt) { syncSimulationClock(context(), dt, true, server().pausedState()); }
    const DisplayClock& clock() { return context().displayClock; }
};

TEST_F(DisplayClockTest, FirstStepAfterAPauseTakesTheServersTime) {
    server().simTimeValue = 5;
    server().paused = true;
    // While the server is paused the clock does not track and shows the server's time as it
    // stands.
    frame(0.016);
    EXPECT_FALSE(clock().tracking);
    EXPECT_EQ(clock().displayTime, 5.0);
    server().paused = false;
    server().simTimeValue = 5.5;
    context().queuedMoves.push_back({1, SurfacePose{}});
    // The first unpaused frame starts tracking from the server's 5.5 and stamps the queued move
    // with no offset.
    frame(0.016);
    EXPECT_TRUE(clock().tracking);
    EXPECT_EQ(clock().publishedTime, 5.5);
    ASSERT_EQ(server().moves.size(), 1u);
    EXPECT_EQ(server().moves[0].offsetA, 0.0);
    EXPECT_EQ(server().moves[0].offsetB, 0.0);
}

TEST_F(DisplayClockTest, HalfSpeedServerSettlesTheRate) {
    double sim = 1;
    server().simTimeValue = sim;
    frame(0.01);
    for (int i = 0; i < 100; ++i) {
        sim += 0.005;
        server().simTimeValue = sim;
        // Each 0.01 s frame sees the server advance 0.005 s, so the measured rate settles at 0.5
        // and the next frame moves the display by 0.5 x 0.01.
        frame(0.01);
    }
    EXPECT_NEAR(clock().rate, 0.5, 1e-6);
    const double before = clock().displayTime;
    sim += 0.005;
    server().simTimeValue = sim;
    frame(0.01);
    EXPECT_NEAR(clock().displayTime - before, 0.005, 1e-4);
    // History spans at most one second of game time, which at 0.01 s frames is about a hundred
    // samples, and keeps at least two to measure a rate from.
    EXPECT_LE(clock().history.size(), 102u);
    EXPECT_GE(clock().history.size(), 2u);
    EXPECT_LE(context().displayClock.gameTime - clock().history.front().first, 1.0 + 1e-9);
}

TEST_F(DisplayClockTest, SnapsOnAJumpAndCorrectsFullyOnLongFrames) {
    server().simTimeValue = 1;
    frame(0.01);
    server().simTimeValue = 1.01;
    frame(0.01);
    // After frames at 1 and 1.01, a server time this far from the prediction is not blended: the
    // display snaps to it.
    server().simTimeValue = 1.5;  // 0.48 s ahead of the prediction
    frame(0.01);
    EXPECT_EQ(clock().displayTime, 1.5);
    // A 0.6 s frame: 2 x frame time is above 1, the error is taken whole.
    const double before = clock().displayTime;
    server().simTimeValue = before + 0.6 + 0.05;
    // The share of the error taken is 2 x dt, capped at 1: 0.6 s gives 1.2, so the display lands
    // on the server's time.
    frame(0.6);
    EXPECT_NEAR(clock().displayTime, server().simTimeValue, 1e-9);
    // A short frame only takes 2 x frame time of the error.
    const double previous = clock().displayTime;
    server().simTimeValue = previous + 0.01 + 0.05;
    frame(0.01);
    const double predicted = previous + clock().rate * 0.01;
    // At 0.01 s the share is 0.02, so a gap of roughly 0.05 s moves the display about 0.001 past
    // its prediction.
    EXPECT_NEAR(clock().displayTime, predicted + (server().simTimeValue - predicted) * 0.02, 1e-9);
}

TEST_F(DisplayClockTest, RunningFlagClearedEndsTracking) {
    server().simTimeValue = 1;
    frame(0.01);
    server().simTimeValue = 1.01;
    frame(0.01);
    EXPECT_TRUE(clock().tracking);
    // Clearing the running flag ends tracking and empties the history; afterwards a stalled server
    // keeps the clock from tracking again.
    syncSimulationClock(context(), 0, false);
    EXPECT_FALSE(clock().tracking);
    EXPECT_TRUE(clock().history.empty());
    server().stalled = true;
    frame(0.01);
    EXPECT_FALSE(clock().tracking);
}

}  // namespace
}  // namespace avq::test
