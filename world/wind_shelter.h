#pragma once
// Turns the game's one world wind into the wind settings at the drone: the
// log wind profile over the ground, shelter behind upwind obstacles, walls
// downwind, enclosed spaces, and the jets near the drone.
#include <cstdint>
#include <functional>
#include <vector>

#include "core/vec.h"
#include "core/wind_settings.h"

namespace avq {

// What the game last set as its world wind.
struct GameWindInput {
    Vec3 wind;                       // m/s, y up
    float referenceHeight = 10;      // m at which the wind is given
    float turbulenceIntensity = -1;  // -1..1; negative = automatic
    uint8_t noShelter = 0;           // use the wind as given
    uint8_t sourcesOnly = 0;         // no ambient wind
};

// Ray cast into the game's world: origin, unit direction, maximum distance;
// fills the hit distance and surface normal and returns whether it hit.
using WindRaycast =
    std::function<bool(const Vec3& origin, const Vec3& direction, float maxDistance, float& hitDistance, Vec3& normal)>;

struct WindShelterProbe {
    float speedFactor = 1;
    float turbulenceIncrease = 0;
    float updraft = 0;
    float enclosure = 0;
    float surroundingGround = 400;  // m
    float groundBelow = 400;        // m
};

// Per drone; the probe results blended over time.
struct WindShelterCache {
    uint8_t valid = 0;
    float countdown = 0;   // s to the next probe
    float sinceProbe = 0;  // s
    float speedFactor = 0;
    float turbulenceIncrease = 0;
    float updraft = 0;
    float enclosure = 0;
    float surroundingGround = 0;  // m
    float groundBelow = 0;        // m
    Vec3 direction;               // of the last probe
};

// Probes the surroundings of a position for a horizontal unit wind direction.
// An empty raycast throws std::bad_function_call.
void probeWindShelter(WindShelterProbe& out, Vec3 position, Vec3 windDirection, const WindRaycast& raycast);

void buildWindSettings(WindSettings& out, WindShelterCache& cache, float dt, Vec3 dronePosition,
                       const GameWindInput& input, float windStrength, const std::vector<WindSource>& sources,
                       const WindRaycast& raycast);

}  // namespace avq
