// The warhead's state machine on its own: switches, arming, ignition, the
// queue of detonations and the OSD line, stepped by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "server/sim_server.h"
#include "server/warhead.h"
#include "tests/server/local_channels.h"
#include "tests/server/log_capture.h"
#include "tests/server/temp_folder.h"

namespace avq::warhead_test {
namespace {

constexpr float kStep = 0.001f;
constexpr int kArm = 4, kBomb = 10, kExplode = 11;

struct Switches {
    float channels[kChannelCount];
    Switches() {
        for (float& c : channels) c = -1.0f;
    }
    Switches& set(int channel, bool on) {
        channels[channel] = on ? 1.0f : -1.0f;
        return *this;
    }
};

struct WarheadTest : ::testing::Test {
    Warhead warhead;
    double time = 0;
    Vec3 position{1, 2, 3};
    Vec3 velocity{0, 0, 4};

    void SetUp() override { configure(0, 0.075f); }
    void configure(float armingDelay, float ignitionDelay, float minImpactSpeed = 0.25f) {
        WarheadConfig config;
        config.armingDelay = armingDelay;
        config.ignitionDelay = ignitionDelay;
        config.minImpactSpeed = minImpactSpeed;
        warhead.setConfig(config);
        warhead.setInstalled(true, time);
    }
    // One step as the world runs it: the switches before the firmware, the
    // state machine after it. Returns the blast flag; channels as the firmware saw them.
    bool tick(Switches& s, bool armed, float dt = kStep) {
        time += dt;
        warhead.readSwitches(s.channels, armed);
        return warhead.step(dt, time, s.channels, armed, position, velocity);
    }
    // Safe after a reset, then live with the bomb switch on and armed motors.
    void makeLive() {
        warhead.reset(time);
        Switches off;
        tick(off, true);  // the bomb switch off clears the re-arm latch
        Switches on;
        on.set(kBomb, true);
        ASSERT_FALSE(tick(on, true));
        ASSERT_EQ(warhead.state(), kWarheadLive);
    }
    // Counting down the arming delay after the bomb switch went on.
    void startArming(float armingDelay) {
        configure(armingDelay, 0.075f);
        warhead.reset(time);
        Switches s;
        tick(s, true);
        s.set(kBomb, true);
        tick(s, true);
        ASSERT_EQ(warhead.state(), kWarheadArming);
    }
    std::string osd(bool armed = true) {
        char line[24];
        warhead.osdText(line, sizeof line, time, armed);
        return line;
    }
};

TEST_F(WarheadTest, NoDelayGoesLiveAndAnEdgeIgnitesInTheSameStep) {
    test::LogCapture log;
    Switches s;
    tick(s, true);
    s.set(kBomb, true).set(kExplode, true);
    EXPECT_FALSE(tick(s, true));
    EXPECT_EQ(warhead.state(), kWarheadIgnited);
    EXPECT_TRUE(log.has(kLogDetail, "warhead live"));
    EXPECT_TRUE(log.has(kLogDetail, "warhead ignited, 75 ms to the blast"));
    EXPECT_EQ(osd(), "") << "nothing on the OSD once ignited";
}

TEST_F(WarheadTest, ArmingCountsDownOnlyWhileArmed) {
    startArming(2);
    Switches s;
    s.set(kBomb, true);
    EXPECT_EQ(osd(), " ARMING 2");
    for (int i = 0; i < 1100; ++i) tick(s, true);
    EXPECT_EQ(osd(), " ARMING 1");

    // Disarming while arming: safe, and no new countdown until the bomb switch was off.
    tick(s, false);
    EXPECT_EQ(warhead.state(), kWarheadSafe);
    for (int i = 0; i < 10; ++i) tick(s, true);
    EXPECT_EQ(warhead.state(), kWarheadSafe);
    EXPECT_EQ(osd(), "BOMB SW ON") << "the latch is set; blinking, shown in the first 0.6 of a second";
    s.set(kBomb, false);
    tick(s, true);
    s.set(kBomb, true);
    tick(s, true);
    EXPECT_EQ(warhead.state(), kWarheadArming);
    for (int i = 0; i < 2001; ++i) tick(s, true);
    EXPECT_EQ(warhead.state(), kWarheadLive);
    EXPECT_EQ(osd(), " !ACTIVE!");

    // Disarming while live keeps it live; only the bomb switch makes it safe.
    tick(s, false);
    EXPECT_EQ(warhead.state(), kWarheadLive);
    s.set(kBomb, false);
    tick(s, false);
    EXPECT_EQ(warhead.state(), kWarheadSafe);
    EXPECT_EQ(osd(), "BOMB_SAFE");
}

// An impact at the minimum speed ignites; the blast follows the ignition
// delay (at most 1 s), where the impact point has been carried to.
TEST_F(WarheadTest, ImpactIgnitesAfterTheDelayAtTheCarriedPoint) {
    struct Case {
        float delay;
        double blastAfter;
    } cases[] = {{0.075f, 0.075}, {2.0f, 1.0}};
    for (const Case& c : cases) {
        configure(0, c.delay, 3.0f);
        makeLive();
        const Vec3 point{1, 1.9f, 3.5f}, normal{0, 0, -1};
        EXPECT_FALSE(warhead.checkImpact(time, position, velocity, point, normal, 2.99f, 7, 42, 2)) << "too slow";
        ASSERT_EQ(warhead.state(), kWarheadLive);
        const double impact = time;
        EXPECT_FALSE(warhead.checkImpact(time, position, velocity, point, normal, 3.0f, 7, 42, 2));
        ASSERT_EQ(warhead.state(), kWarheadIgnited);
        Switches s;
        s.set(kBomb, true);
        bool blast = false;
        int steps = 0;
        while (!blast && steps < 2000) {
            position.x += 0.01f;
            blast = tick(s, true);
            ++steps;
        }
        ASSERT_TRUE(blast) << c.delay;
        EXPECT_NEAR(time - impact, c.blastAfter, 1.5 * kStep) << c.delay;
        WarheadDetonation d;
        ASSERT_TRUE(warhead.pollDetonation(d));
        EXPECT_EQ(d.cause, kDetonationImpact);
        EXPECT_DOUBLE_EQ(d.time, time);
        EXPECT_NEAR(d.position.x, point.x + 0.01f * static_cast<float>(steps), 1e-3f);
        EXPECT_EQ(d.position.y, point.y);
        EXPECT_EQ(d.surfaceNormal.z, -1.0f);
        EXPECT_EQ(d.material, 7);
        EXPECT_EQ(d.objectId, 42);
        EXPECT_EQ(d.part, 2);
        EXPECT_EQ(d.velocity.z, 4.0f);
        EXPECT_EQ(warhead.state(), kWarheadFinished);
        EXPECT_FALSE(warhead.pollDetonation(d));
        position = Vec3{1, 2, 3};
    }
}

TEST_F(WarheadTest, QueueKeepsTheNewest16) {
    configure(0, 0);
    for (int i = 0; i < 17; ++i) {
        makeLive();
        switch (i % 3) {
        case 0:
            ASSERT_TRUE(warhead.checkImpact(time, position, velocity, position, {0, 1, 0}, 5, 0, 0, -1));
            break;
        case 1: {
            Switches s;
            s.set(kBomb, true).set(kExplode, true);
            ASSERT_TRUE(tick(s, true));
            break;
        }
        default:
            ASSERT_TRUE(warhead.hostDetonate(time, position, velocity, false));
        }
        ASSERT_TRUE(warhead.finished());
    }
    FlightSnapshot snapshot;
    warhead.fillSnapshot(snapshot);
    EXPECT_EQ(snapshot.detonationCount, 17);
    for (int i = 1; i < 17; ++i) {
        WarheadDetonation d;
        ASSERT_TRUE(warhead.pollDetonation(d));
        EXPECT_EQ(d.cause, i % 3) << i;
    }
    WarheadDetonation d;
    EXPECT_FALSE(warhead.pollDetonation(d));
}

// While safe or arming an explode press only shows "NOT ARMED", blinking, for 1.5 s.
TEST_F(WarheadTest, ExplodeWhileSafeOnlyShowsNotArmed) {
    Switches s;
    tick(s, true);
    s.set(kExplode, true);
    const double pressed = time + kStep;
    EXPECT_FALSE(tick(s, true));
    EXPECT_EQ(warhead.state(), kWarheadSafe);
    while (time < pressed + 1.6) {
        const double fraction = std::fmod(time, 1.0);
        const std::string line = osd();
        if (time < pressed + 1.5 - 1e-9) {
            EXPECT_EQ(line, fraction < 0.6 ? "NOT ARMED" : "") << time;
        } else {
            EXPECT_EQ(line, "BOMB_SAFE") << time;
        }
        tick(s, true);
    }
    EXPECT_EQ(warhead.state(), kWarheadSafe);
    WarheadDetonation d;
    EXPECT_FALSE(warhead.pollDetonation(d));
    // Held through a reset, the switch gives no edge.
    warhead.reset(time);
    tick(s, true);
    s.set(kBomb, true);
    tick(s, true);
    EXPECT_EQ(warhead.state(), kWarheadLive);
}

TEST_F(WarheadTest, HostDetonatesLiveOrWithForce) {
    startArming(5);
    EXPECT_FALSE(warhead.hostDetonate(time, position, velocity, false));
    EXPECT_TRUE(warhead.hostDetonate(time, position, velocity, true));
    EXPECT_TRUE(warhead.finished());
    EXPECT_FALSE(warhead.hostDetonate(time, position, velocity, true)) << "finished";
    WarheadDetonation d;
    ASSERT_TRUE(warhead.pollDetonation(d));
    EXPECT_EQ(d.cause, kDetonationHost);
    EXPECT_EQ(d.part, kPartBody);
    EXPECT_EQ(d.position.z, 3.0f);

    Warhead absent;
    EXPECT_FALSE(absent.hostDetonate(0, position, velocity, true)) << "not installed";
}

// The arm switch (channel 5) as the firmware sees it.
TEST_F(WarheadTest, BombSwitchHoldsTheArmChannel) {
    struct Row {
        bool bomb, arm, armed;
        float seen;
    } rows[] = {
        {true, false, false, -1},   // bomb on, disarmed
        {true, true, false, -1},    // arm switch on: held
        {false, true, false, -1},   // bomb safe, arm still on: still held
        {false, false, false, -1},  // arm switch off releases the hold
        {false, true, false, 1},    // and on again arms
    };
    for (const Row& r : rows) {
        Switches s;
        s.set(kBomb, r.bomb).set(kArm, r.arm);
        tick(s, r.armed);
        EXPECT_EQ(s.channels[kArm], r.seen) << r.bomb << r.arm;
    }
    FlightSnapshot snapshot;
    warhead.fillSnapshot(snapshot);
    EXPECT_EQ(snapshot.bombBlocksArming, 0);

    // A finished warhead keeps the drone disarmed while the arm switch is on.
    makeLive();
    ASSERT_TRUE(warhead.hostDetonate(time, position, velocity, false));
    for (bool armed : {true, false}) {
        Switches s;
        s.set(kArm, true);
        tick(s, armed);
        EXPECT_EQ(s.channels[kArm], -1.0f) << armed;
    }
    warhead.fillSnapshot(snapshot);
    EXPECT_EQ(snapshot.bombBlocksArming, 1);

    // Without a warhead nothing is held.
    Warhead absent;
    Switches s;
    s.set(kBomb, true).set(kArm, true);
    absent.readSwitches(s.channels, false);
    EXPECT_EQ(s.channels[kArm], 1.0f);
}

// With the firmware: the bomb switch keeps the motors from arming, and the
// host's command goes through only when live, or with force.
struct ArmedWarhead : ::testing::Test {
    test::TempFolder folder;
    test::LocalChannels channels;
    SimServer server{&channels};

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.start(test::localStartConfig(folder.path.string()), error));
        channels.disconnected = 0;
        WarheadConfig config;
        config.armingDelay = 5;
        server.setWarhead(config, true, -1, -1);
        server.spawn(builtinDefaultPreset(), {0, 20, 0}, Quat{}, Vec3{});
    }
    void set(int channel, bool on) { channels.frame.channels[channel] = on ? 1.0f : -1.0f; }
    const FlightSnapshot& snapshot() { return server.droneWorld().snapshot(); }
    // True as soon as the firmware is armed.
    bool runFor(double seconds) {
        for (int i = 0; i < static_cast<int>(seconds / kStep); ++i) {
            server.advance(kStep);
            if (snapshot().armed) return true;
        }
        return false;
    }
};

TEST_F(ArmedWarhead, BombSwitchBlocksArmingAndTheHostNeedsForce) {
    set(kBomb, true);
    EXPECT_FALSE(runFor(0.3));
    set(kArm, true);
    EXPECT_FALSE(runFor(1.5)) << "held by the bomb switch";
    EXPECT_EQ(snapshot().channels[kArm], -1.0f);
    EXPECT_EQ(snapshot().bombBlocksArming, 1);
    set(kBomb, false);
    EXPECT_FALSE(runFor(0.3)) << "still held until the arm switch was off";
    set(kArm, false);
    EXPECT_FALSE(runFor(0.3));
    set(kArm, true);
    ASSERT_TRUE(runFor(5)) << snapshot().armingBlockers;

    set(kBomb, true);
    server.advance(kStep);
    ASSERT_EQ(snapshot().warheadState, kWarheadArming);
    EXPECT_GT(snapshot().armingCountdown, 4.9f);
    EXPECT_FALSE(server.detonate(false));
    EXPECT_TRUE(server.detonate(true));
    server.advance(kStep);
    EXPECT_EQ(snapshot().warheadState, kWarheadFinished);
    EXPECT_EQ(snapshot().broken, 1);
    EXPECT_EQ(snapshot().videoQuality, 0.0f);
    for (const MotorSnapshot& m : snapshot().motors) EXPECT_EQ(m.rpm, 0.0f);
    WarheadDetonation d;
    ASSERT_TRUE(server.pollDetonation(d));
    EXPECT_EQ(d.cause, kDetonationHost);
    EXPECT_FALSE(server.pollDetonation(d));
}

}  // namespace
}  // namespace avq::warhead_test
