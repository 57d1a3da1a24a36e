#pragma once
// One frame's sound scene: the motors, the drone's motion and airflow, and
// where the drone is heard from (distance, Doppler, occlusion, direction,
// ground reflection, echo and room).
#include <cstdint>

#include "core/vec.h"
#include "library/frame/audio_engine.h"

namespace avq {

struct DronePreset;

// The tick's room probe around the listener.
struct AudioSurroundings {
    bool valid = false;
    float obstacles = 0;        // between listener and drone, 0..4
    float enclosure = 0;        // 0..1
    float hitFraction = 0;      // share of horizontal rays that hit within 40 m
    float meanHitDistance = 0;  // m
    float meanDistance = 0;     // m, misses counted as 40 m
};

// The listener's yaw follows the direction to the drone; it lives as long as
// the process.
struct ListenerYaw {
    float yaw = 0;  // radians
    bool initialised = false;
};

struct AudioMotorInput {
    float rpm = 0;
    float thrust = 0;   // N
    float current = 0;  // A
    float propDamage = 0;
};

// What the preset gives the sound.
struct AudioPresetSound {
    Vec3 motorPositions[4];  // m, body frame, x to the right
    float propDiameter = 0;  // m
    float propRadius = 0;    // m, the collision block's
    float soundMaxRpm = 30000;
    float bladeCount = 3;
    float windNoiseLevel = 1;
    float windNoiseCutoffHz = 750;
    float windNoiseBuffetDb = 2;
};
AudioPresetSound presetSound(const DronePreset& preset);

struct AudioSceneInput {
    AudioMotorInput motors[4];
    bool beeperOn = false;
    bool pausedOrStalled = false;
    uint8_t beeperSwitch = 0;       // the snapshot's byte
    Vec3 position, velocity, wind;  // simulation frame
    float dt = 0;
    AudioPresetSound preset;
    bool hearFromPilot = false;
    Vec3 listenerPosition;
    bool hasListenerOrientation = false;
    Quat listenerOrientation;
    AudioSurroundings surroundings;
};

// hearFrom: 0 auto (the pilot in views 2 and 3), 1 drone, 2 pilot.
bool hearFromPilot(int hearFrom, int viewMode);

AudioScene buildAudioScene(const AudioSceneInput& in, ListenerYaw& yaw);

}  // namespace avq
