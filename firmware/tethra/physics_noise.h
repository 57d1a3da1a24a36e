#pragma once
// Noise sources of the target physics: a uniform generator over 0..32767 of
// our own (the C library's rand() range differs between platforms) and
// one-dimensional simplex noise.
#include <cstdint>

namespace avq::fw {

constexpr int32_t kPhysicsRandomMax = 32767;

// Next value 0..32767 of the physics' process-wide sequence.
int32_t physicsRandom();
void seedPhysicsRandom(uint32_t seed);
// Uniform 0..1 (n / 32767).
float physicsRandomUnit();

// One-dimensional simplex noise over the classic 256-entry permutation,
// scaled into roughly -1..1.
float simplexNoise1(float x);
// The permutation itself, for checks.
const uint8_t* simplexPermutation();

}  // namespace avq::fw
