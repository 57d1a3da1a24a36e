/*
 * Checks how buildAudioScene turns one frame of drone and listener state into the AudioScene
 * parameters that the audio engine plays, and checks the hearFromPilot rule. Each test starts from
 * ahead(), changes a few inputs, builds a scene and compares gain, delay, cutoffs, direction,
 * reflections, reverb and motor fields with values worked out by hand. A ListenerYaw carries the
 * listener's head turn from one build to the next. build() makes a fresh one for every call, so
 * only the yaw test sees it change over time.
 */
#include "library/frame/audio_scene.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/drone_preset.h"

namespace avq {
namespace {

// A listener at the origin and a drone straight ahead at distance r, at rest.
AudioSceneInput ahead(float r) {
    // Only the position, hearing mode, a 60 Hz step and the default preset's sound are set; the
    // velocity, surroundings and motors keep their default values.
    AudioSceneInput in;
    in.position = {0, 0, r};
    in.hearFromPilot = true;
    in.dt = 1.0f / 60;
    in.preset = presetSound(builtinDefaultPreset());
    return in;
}

// A new ListenerYaw per call makes every build behave as a first frame, in which the listener
// faces the drone at once.
AudioScene build(const AudioSceneInput& in) {
    ListenerYaw yaw;
    return buildAudioScene(in, yaw);
}

// Setting 1 never hears from the pilot and setting 2 always does, whatever the view; setting 0
// hears from the pilot only in views 2 and 3.
TEST(AudioScene, HearFromFollowsTheSettingAndTheView) {
    for (int view = 0; view < 4; ++view) {
        EXPECT_FALSE(hearFromPilot(1, view)) << view;
        EXPECT_TRUE(hearFromPilot(2, view)) << view;
        EXPECT_EQ(hearFromPilot(0, view), view == 2 || view == 3) << view;
    }
}

// The cases fit a gain of 2 / distance capped at 1 (20 m gives 0.1), and a delay of distance over
// 343 minus the approach speed, held at 171.5 or more. For example, approaching at 200 m/s gives
// 20 / 171.5 and receding at 100 m/s gives 20 / 443. Each obstacle costs 12 dB, and the occlusion
// cutoff is 20000 / (11.5 n^1.5 + 1), so one obstacle gives 1600 Hz.
TEST(AudioScene, DistanceObstaclesAndMotionTable) {
    struct Case {
        const char* name;
        float distance, approach;  // m, m/s toward the listener
        float obstacles;
        float gain, delay, airCutoff, occlusionCutoff;
    };
    const float open = 20000;
    const Case cases[] = {
        {"20 m at rest", 20, 0, 0, 0.1f, 20 / 343.0f, 8660.25f, open},
        {"one obstacle: 12 dB less", 20, 0, 1, 0.1f * 0.25119f, 20 / 343.0f, 8660.25f, 1600},
        {"three obstacles: 24 dB less", 20, 0, 3, 0.1f * 0.063096f, 20 / 343.0f, 8660.25f,
         20000 / (11.5f * std::pow(3.0f, 1.5f) + 1)},
        {"approaching at 200 m/s: held at 171.5 m/s", 20, 200, 0, 0.1f, 20 / 171.5f, 8660.25f, open},
        {"receding at 100 m/s", 20, -100, 0, 0.1f, 20 / 443.0f, 8660.25f, open},
        {"2 m: full gain", 2, 0, 0, 1, 2 / 343.0f, open, open},
        {"0.2 m: the distance factor stops growing", 0.2f, 0, 0, 1, 0.2f / 343, open, open},
    };
    for (const Case& c : cases) {
        AudioSceneInput in = ahead(c.distance);
        // The drone sits on +z, so a positive approach is a velocity toward -z.
        in.velocity = {0, 0, -c.approach};
        in.surroundings.valid = true;
        in.surroundings.obstacles = c.obstacles;
        AudioScene s = build(in);
        EXPECT_NEAR(s.gain, c.gain, 1e-4) << c.name;
        EXPECT_NEAR(s.delay, c.delay, 1e-6) << c.name;
        EXPECT_NEAR(s.airCutoff, c.airCutoff, 0.5) << c.name;
        EXPECT_NEAR(s.occlusionCutoff, c.occlusionCutoff, 0.5) << c.name;
        EXPECT_EQ(s.listenerIsPilot, 1.0f);
    }
    // Obstacles count only from a valid room probe.
    AudioSceneInput in = ahead(20);
    // The surroundings are still marked invalid, so the two obstacles change nothing and the gain
    // stays 0.1.
    in.surroundings.obstacles = 2;
    EXPECT_NEAR(build(in).gain, 0.1f, 1e-6);
}

TEST(AudioScene, DirectionFromTheListenersOrientation) {
    // Turned 90 degrees about up: the listener looks along +x.
    const Quat facingX{0, std::sqrt(0.5f), 0, std::sqrt(0.5f)};
    struct Case {
        const char* name;
        Vec3 drone;
        bool oriented;
        float pan, front;
    };
    const Case cases[] = {
        {"ahead, no orientation", {0, 0, 20}, false, 0, 1},
        {"ahead of a listener facing +x", {20, 0, 0}, true, 0, 1},
        {"+z is then on the left", {0, 0, 20}, true, -1, 0},
        {"behind", {-20, 0, 0}, true, 0, -1},
        {"0.2 m to the side: pulled to the centre", {0, 0, 0.2f}, true, -0.2f, 0.8f},
        {"at the listener", {0, 0, 0}, true, 0, 1},
    };
    for (const Case& c : cases) {
        // The position is replaced in every case; the orientation is set every time but counts
        // only when hasListenerOrientation is true.
        AudioSceneInput in = ahead(0);
        in.position = c.drone;
        in.hasListenerOrientation = c.oriented;
        in.listenerOrientation = facingX;
        AudioScene s = build(in);
        EXPECT_NEAR(s.pan, c.pan, 1e-5) << c.name;
        EXPECT_NEAR(s.front, c.front, 1e-5) << c.name;
    }
}

// Here dt is 0.3 s, which the expected value treats as one time constant. The 90 degree jump gives
// a yaw of pi/2 times (1 - e^-1), about 0.99 rad, so the pan is cos(0.99), about 0.55.
TEST(AudioScene, WithoutAnOrientationTheListenerTurnsTowardTheDrone) {
    ListenerYaw yaw;
    AudioSceneInput in = ahead(10);
    in.dt = 0.3f;
    EXPECT_NEAR(buildAudioScene(in, yaw).pan, 0, 1e-6);  // the first frame faces it
    EXPECT_TRUE(yaw.initialised);
    in.position = {10, 0, 0};  // the drone jumps to the right
    AudioScene s = buildAudioScene(in, yaw);
    // One time constant: the head turned 63 % of the way.
    EXPECT_NEAR(yaw.yaw, float(M_PI / 2) * (1 - std::exp(-1.0f)), 1e-4);
    EXPECT_NEAR(s.pan, std::cos(yaw.yaw), 1e-4);
    EXPECT_GT(s.pan, 0.3f);
    // A drone straight overhead leaves the yaw where it was.
    const float before = yaw.yaw;
    // Straight up has no horizontal direction to turn toward.
    in.position = {0, 10, 0};
    buildAudioScene(in, yaw);
    EXPECT_EQ(yaw.yaw, before);
}

TEST(AudioScene, GroundReflection) {
    AudioScene s = build(ahead(20));
    // The reflected path is sqrt(3.2^2 + 20^2), about 20.25 m, so the reflection arrives about
    // 0.74 ms after the direct sound at a gain of about 0.494.
    const float reflected = std::sqrt(3.2f * 3.2f + 400);
    EXPECT_NEAR(s.groundDelay, (reflected - 20) / 343, 1e-6);
    EXPECT_NEAR(s.groundGain, 0.5f * 20 / reflected, 1e-6);
    AudioSceneInput low = ahead(20);
    low.position.y = -2;  // below the ground under the listener
    EXPECT_EQ(build(low).groundGain, 0.0f);
    EXPECT_EQ(build(ahead(0.4f)).groundGain, 0.0f);
}

// With no room probe there is no echo and no reverb, and the decay rests at 0.5 s.
TEST(AudioScene, RoomEchoAndReverb) {
    AudioSceneInput in = ahead(20);
    AudioScene none = build(in);
    EXPECT_EQ(none.echoGain, 0.0f);
    EXPECT_EQ(none.echoDelay, 0.0f);
    EXPECT_EQ(none.reverbSend, 0.0f);
    EXPECT_EQ(none.reverbAmount, 0.0f);
    EXPECT_EQ(none.reverbDecay, 0.5f);

    // The echo delay of 40 / 343 is a 20 m trip out and back. The decay is 0.04 x 30 + 0.3 = 1.5
    // s; enclosure 0.2 gives 0.6, and a value of 100 with full enclosure is capped at 2.5.
    in.surroundings = {true, 0, 0.8f, 0.5f, 20, 30};
    AudioScene hall = build(in);
    EXPECT_NEAR(hall.echoDelay, 40 / 343.0f, 1e-6);
    EXPECT_NEAR(hall.echoGain, 0.35f * 0.5f * 0.5f * (1 - 0.48f), 1e-6);
    const float z = 0.6f * 0.8f + 0.15f * 0.5f;
    EXPECT_NEAR(hall.reverbSend, z * std::sqrt(0.1f), 1e-6);  // gain / E = 1, times sqrt(t)
    EXPECT_NEAR(hall.reverbAmount, 0.25f * z, 1e-6);
    EXPECT_NEAR(hall.reverbDecay, 0.04f * 30 + 0.3f, 1e-6);
    in.surroundings.enclosure = 0.2f;
    EXPECT_EQ(build(in).reverbDecay, 0.6f);
    in.surroundings = {true, 0, 1, 0.5f, 20, 100};
    EXPECT_EQ(build(in).reverbDecay, 2.5f);
}

TEST(AudioScene, MotorsBeeperAndAirflow) {
    AudioSceneInput in = ahead(5);
    in.preset.motorPositions[0] = {0.1f, 0, 0.1f};
    in.preset.motorPositions[1] = {-0.1f, 0, 0.1f};
    in.preset.motorPositions[2] = {0.05f, 0, -0.1f};
    in.preset.motorPositions[3] = {-0.3f, 0, -0.1f};
    in.motors[0] = {20000, 0, -70, 0.25f};
    in.motors[1] = {21000, 0, 17.5f, 0};
    in.beeperSwitch = 1;
    in.velocity = {3, 0, 4};
    in.hearFromPilot = false;
    AudioScene s = build(in);
    EXPECT_EQ(s.motorRpm[1], 21000);
    EXPECT_EQ(s.motorLoad[0], 1.0f);
    EXPECT_FLOAT_EQ(s.motorLoad[1], 0.5f);
    EXPECT_EQ(s.propDamage[0], 0.25f);
    EXPECT_NEAR(s.motorPan[0], std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(s.motorPan[1], -std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(s.motorPan[2], 0.5f * std::sqrt(0.5f), 1e-6);
    EXPECT_EQ(s.motorPan[3], -1.0f);
    EXPECT_EQ(s.beeperSwitch, 0);  // only while the beeper sounds
    EXPECT_NEAR(s.airflow, 5, 1e-5);
    EXPECT_EQ(s.listenerIsPilot, 0.0f);

    in.beeperOn = true;
    in.pausedOrStalled = true;
    // Wind equal to the velocity leaves no relative airflow, so only the thrust counts: 16 N in
    // total over 2.45 x the prop disc area, then times 0.25 under the square root.
    in.wind = {3, 0, 4};
    const float area = float(M_PI) / 4 * in.preset.propDiameter * in.preset.propDiameter;
    for (AudioMotorInput& m : in.motors) m.thrust = 4;
    s = build(in);
    EXPECT_EQ(s.beeperOn, 1);
    EXPECT_EQ(s.beeperSwitch, 1);
    EXPECT_EQ(s.paused, 1);
    EXPECT_NEAR(s.airflow, std::sqrt(4 * 4 / (2.45f * area) * 0.25f), 1e-4);

    // Motor 0 at the centre gives a reference distance of zero.
    in.preset.motorPositions[0] = {};
    EXPECT_EQ(build(in).motorPan[3], 0.0f);  // no reach: no pans
}

// presetSound copies the motor positions and prop sizes out of the flight and collision models,
// and the scene takes the sound fields from the preset unchanged.
TEST(AudioScene, PresetGivesTheSound) {
    DronePreset p = builtinDefaultPreset();
    p.soundMaxRpm = 28000;
    p.bladeCountF = 2;
    p.windNoiseCutoffHz = 900;
    AudioSceneInput in = ahead(5);
    in.preset = presetSound(p);
    EXPECT_EQ(in.preset.motorPositions[2].x, p.flightModel.motorPos[2].x);
    EXPECT_EQ(in.preset.propDiameter, p.flightModel.propDiameter);
    EXPECT_EQ(in.preset.propRadius, p.collision.propRadius);
    AudioScene s = build(in);
    EXPECT_EQ(s.soundMaxRpm, 28000);
    EXPECT_EQ(s.bladeCount, 2);
    EXPECT_EQ(s.windNoiseCutoff, 900);
    EXPECT_EQ(s.windNoiseLevel, p.windNoiseLevel);
    EXPECT_EQ(s.buffetDb, p.windNoiseBuffetDb);
}

}  // namespace
}  // namespace avq
