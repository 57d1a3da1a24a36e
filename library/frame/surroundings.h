#pragma once
// What the tick learns of the world around the drone and hands on: the wind
// at the drone, the radio line of sight and the room around the listener.
#include <cstdint>

#include "core/sim_records.h"
#include "core/vec.h"
#include "library/frame/audio_scene.h"
#include "world/wind_shelter.h"

namespace avq {

struct GlobalContext;

struct RcLineOfSight {
    uint32_t step = 0;
    bool blocked = false;
    float firstObstacle = 0;  // m from the pilot's head
    float lastObstacle = 0;   // m from the drone
    uint32_t blockedPaths = 0;
    bool sent = false;  // the server holds a figure from the game
};

struct AudioProbe {
    AudioSurroundings values;
    float timer = 0;  // s to the next probe
};

// A ray into the scene at a simulation time (simulation frame, metres): the
// library's world, then the game's callback, which may only come nearer.
bool castSceneRay(GlobalContext& context, double time, Vec3 origin, Vec3 direction, float maxDistance, float& distance,
                  Vec3& normal);

// Sends the wind at the drone (sheltered by what the probe sees) or, with
// wind off or no drone, calm air; exactly one setWind.
void refreshWind(GlobalContext& context, WindShelterCache& probe, const FlightSnapshot& latest, float dt);

// One step of the seven-tick radio line-of-sight estimate through the game's
// rays; tells the server to drop the game's figures when they can no longer
// be had.
void updateRcLinkLineOfSight(GlobalContext& context, RcLineOfSight& state, const FlightSnapshot& latest);

// Obstacles between the listener and the drone and the room around whoever
// hears, every 0.1 s while the game reads the sound, smoothed.
void probeAudioSurroundings(GlobalContext& context, AudioProbe& probe, const FlightSnapshot& latest, Vec3 dronePosition,
                            float dt);

// Where the sound is heard from when it is heard by the pilot.
Vec3 listenerPosition(const GlobalContext& context);

}  // namespace avq
