#pragma once
// Wind at a point: mean wind, advected multi-octave turbulence, jets and blasts.
#include <vector>

#include "core/vec.h"
#include "core/wind_settings.h"

namespace avq {

// The turbulence pattern's drift and evolution, one per drone.
struct WindField {
    Vec3 noiseOffset;                   // m
    float phases[5] = {0, 0, 0, 0, 0};  // noise units, 0..256
};

// An explosion whose pressure front runs outward at 100 m/s.
struct WindBlast {
    Vec3 position;
    float size = 0;
    double startTime = 0;  // simulation seconds
};

constexpr int kWindOctaves = 5;
extern const float kWindOctaveLengthsM[kWindOctaves];

// Improved gradient noise, periodic with 256 in every coordinate.
float perlinNoise3(float x, float y, float z);
// Standard deviation of perlinNoise3, measured once.
float perlinNoiseSigma();

// Flow of one jet at a point, without its own turbulence.
Vec3 windSourceFlow(const WindSource& source, Vec3 position);

void advanceWind(WindField& field, const WindSettings& settings, double dt);
bool windBlastExpired(const WindBlast& blast, double now);
void sampleWind(Vec3& out, const WindSettings& settings, const WindField& field, const std::vector<WindBlast>& blasts,
                Vec3 position, double now);

}  // namespace avq
