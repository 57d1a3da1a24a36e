/*
 * Turns one tick's AudioSceneInput into the AudioScene the engine plays: each motor's speed, load,
 * damage and pan, the airflow behind wind noise, and where the drone sits relative to the
 * listener. buildAudioScene sets the plain fields first. It then works out distance gain, Doppler
 * delay and filter cutoffs, and finally calls setDirection and setRoom, which read fields it has
 * already set. The caller's ListenerYaw is the only state kept between calls, and setDirection
 * eases it toward the drone's bearing.
 */
#include "library/frame/audio_scene.h"

#include <algorithm>
#include <cmath>

#include "core/drone_preset.h"

namespace avq {

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kSpeedOfSound = 343.0f;
constexpr float kEarHeight = 1.6f;  // the ground lies this far under the listener

float length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// std::remainder by 2π lands in −π..π, so 3π/2 becomes −π/2 and yaw gaps take the short way round.
float wrapAngle(float a) { return std::remainder(a, 2 * kPi); }

// v rotated by the inverse of the unit quaternion q.
Vec3 rotateInverse(const Quat& q, const Vec3& v) {
    // t = 2 (u x v) with u = -q.xyz; result = v + w t + u x t.
    const float ux = -q.x, uy = -q.y, uz = -q.z;
    const float tx = 2 * (uy * v.z - uz * v.y), ty = 2 * (uz * v.x - ux * v.z), tz = 2 * (ux * v.y - uy * v.x);
    return {v.x + q.w * tx + (uy * tz - uz * ty), v.y + q.w * ty + (uz * tx - ux * tz),
            v.z + q.w * tz + (ux * ty - uy * tx)};
}

// Pan is each motor's x over the first motor's horizontal reach in x and z, clamped to −1..1. With
// motor 0 at x = z = 0.1 the reach is 0.141, so a motor at x = −0.1 pans to −0.71. A zero reach
// centres all four. Load is full at 35 A of current in either direction.
void setMotors(const AudioSceneInput& in, AudioScene& s) {
    const Vec3& first = in.preset.motorPositions[0];
    const float reach = std::sqrt(first.x * first.x + first.z * first.z);
    for (int m = 0; m < 4; ++m) {
        s.motorRpm[m] = in.motors[m].rpm;
        s.motorLoad[m] = std::min(1.0f, std::fabs(in.motors[m].current) / 35.0f);
        s.propDamage[m] = in.motors[m].propDamage;
        s.motorPan[m] = reach > 0 ? std::clamp(in.preset.motorPositions[m].x / reach, -1.0f, 1.0f) : 0.0f;
    }
}

// Air past the drone: its motion through the wind plus the props' wash.
float airflow(const AudioSceneInput& in) {
    float area = kPi / 4 * in.preset.propDiameter * in.preset.propDiameter;
    if (!(area > 0)) area = kPi * in.preset.propRadius * in.preset.propRadius;
    area = std::max(area, 0.0001f);
    const Vec3 rel = sub(in.velocity, in.wind);
    float sum = rel.x * rel.x + rel.y * rel.y + rel.z * rel.z;
    // Each motor adds a quarter of its thrust over 2.45 times the disk area, with negative thrust
    // counting as zero. With 0.01 m² and 2.45 N each motor adds 25, so four motors in still air
    // give 10.
    for (const AudioMotorInput& m : in.motors) sum += std::max(0.0f, m.thrust) / (2.45f * area) * 0.25f;
    return std::sqrt(sum);
}

void setDirection(const AudioSceneInput& in, const Vec3& d, float r, ListenerYaw& yaw, AudioScene& s) {
    // Under 1 cm of horizontal distance the bearing is kept. The first tick jumps straight to the
    // bearing, and later ticks close 1 − e^(−dt/0.3) of the gap, about 5 % at 60 Hz.
    if (d.x * d.x + d.z * d.z > 0.0001f) {
        float diff = wrapAngle(std::atan2(d.x, d.z) - yaw.yaw);
        if (yaw.initialised) diff *= 1 - std::exp(-in.dt / 0.3f);
        yaw.yaw = wrapAngle(yaw.yaw + diff);
        yaw.initialised = true;
    }
    float right, ahead;
    if (in.hasListenerOrientation) {
        const Vec3 local = rotateInverse(in.listenerOrientation, {d.x / r, d.y / r, d.z / r});
        right = local.x;
        ahead = local.z;
    } else {
        const float c = std::cos(yaw.yaw), sn = std::sin(yaw.yaw);
        right = d.x / r * c - d.z / r * sn;
        ahead = d.x / r * sn + d.z / r * c;
    }
    // Very close the sound comes from everywhere: pull it to the centre.
    if (r < 1) {
        right *= r;
        ahead = ahead * r + (1 - r);
    }
    s.pan = std::clamp(right, -1.0f, 1.0f);
    s.front = std::clamp(ahead, -1.0f, 1.0f);

    // The reflection comes from an image source h under the ground. For a drone 10 m away at ear
    // height the path is 10.5 m, the delay 1.5 ms and the gain 0.48.
    const float h = d.y + kEarHeight;
    if (h > 0 && r > 0.5f) {
        const float reflected = std::sqrt((h + kEarHeight) * (h + kEarHeight) + std::max(0.0f, r * r - d.y * d.y));
        s.groundDelay = (reflected - r) / kSpeedOfSound;
        s.groundGain = 0.5f * r / reflected;
    }
}

void setRoom(const AudioSurroundings& room, float distanceGain, float distanceFactor, AudioScene& s) {
    const float x = room.hitFraction, w = room.meanHitDistance;
    if (x > 0 && w > 0) {
        // Round trip to the mean hit distance: 0.1 s at 17.15 m.
        s.echoDelay = 2 * w / kSpeedOfSound;
        s.echoGain = 0.35f * x * std::min(1.0f, 10 / w) * (1 - 0.6f * room.enclosure);
    }
    const float z = 0.6f * room.enclosure + 0.15f * x;
    // Dividing out the distance gain leaves only occlusion, so s.gain must be set before this.
    // Past 2 m the square root of the factor applies: 0.5 at 8 m against 0.25 for the direct
    // sound.
    s.reverbSend = s.gain / std::max(distanceGain, 0.000001f) * z;
    if (std::sqrt(distanceFactor) < 1) s.reverbSend *= std::sqrt(distanceFactor);
    s.reverbAmount = 0.25f * z;
    s.reverbDecay = room.enclosure > 0.5f ? std::clamp(0.04f * room.meanDistance + 0.3f, 0.3f, 2.5f) : 0.6f;
}

}  // namespace

AudioPresetSound presetSound(const DronePreset& preset) {
    AudioPresetSound p;
    for (int m = 0; m < 4; ++m) p.motorPositions[m] = preset.flightModel.motorPos[m];
    p.propDiameter = preset.flightModel.propDiameter;
    p.propRadius = preset.collision.propRadius;
    p.soundMaxRpm = preset.soundMaxRpm;
    p.bladeCount = preset.bladeCountF;
    p.windNoiseLevel = preset.windNoiseLevel;
    p.windNoiseCutoffHz = preset.windNoiseCutoffHz;
    p.windNoiseBuffetDb = preset.windNoiseBuffetDb;
    return p;
}

bool hearFromPilot(int hearFrom, int viewMode) {
    if (hearFrom == 2) return true;
    return hearFrom == 0 && (viewMode == 2 || viewMode == 3);
}

AudioScene buildAudioScene(const AudioSceneInput& in, ListenerYaw& yaw) {
    AudioScene s;
    setMotors(in, s);
    s.soundMaxRpm = in.preset.soundMaxRpm;
    s.bladeCount = in.preset.bladeCount;
    s.beeperOn = in.beeperOn;
    s.beeperSwitch = in.beeperOn ? in.beeperSwitch : 0;
    s.paused = in.pausedOrStalled;
    s.airflow = airflow(in);
    s.windNoiseLevel = in.preset.windNoiseLevel;
    s.windNoiseCutoff = in.preset.windNoiseCutoffHz;
    s.buffetDb = in.preset.windNoiseBuffetDb;
    s.listenerIsPilot = in.hearFromPilot ? 1.0f : 0.0f;

    const Vec3 d = sub(in.position, in.listenerPosition);
    const float r = length(d);
    // Gain is 2/r, capped at 1 inside 2 m. Under 0.3 m the factor holds at 2/0.3 so it stays
    // finite at r = 0.
    const float distanceFactor = r >= 0.3f ? 2 / r : 6.6666665f;
    const float distanceGain = std::min(1.0f, distanceFactor);
    // A source coming closer than half the speed of sound still gets there.
    const float speed =
        r > 0.001f
            ? std::max(171.5f, kSpeedOfSound + (in.velocity.x * d.x + in.velocity.y * d.y + in.velocity.z * d.z) / r)
            : kSpeedOfSound;
    // At 100 m, a drone receding at 20 m/s gives 363 m/s and a delay of 0.275 s against 0.292 s.
    s.delay = r / speed;

    const float obstacles = in.surroundings.valid ? in.surroundings.obstacles : 0.0f;
    // Each doubling of 1 + obstacles costs 12 dB. One obstacle gives a gain of about 0.25 and, on
    // the next line, a cutoff of 20000/12.5 = 1600 Hz.
    s.gain = distanceGain * std::pow(10.0f, -12 * std::log2(1 + obstacles) / 20);
    s.occlusionCutoff = 20000 / (11.5f * std::pow(obstacles, 1.5f) + 1);
    // Falls as 1/√r: about 12.2 kHz at 10 m and 3.9 kHz at 100 m.
    s.airCutoff = std::min(20000.0f, std::sqrt(3 / (2e-9f * std::max(r, 0.3f))));

    s.pan = 0;
    s.front = 1;
    if (r > 0.001f) setDirection(in, d, r, yaw, s);
    // Without a room probe the scene keeps no echo, no reverb and a 0.5 s decay.
    if (in.surroundings.valid) setRoom(in.surroundings, distanceGain, distanceFactor, s);
    return s;
}

}  // namespace avq
