/*
 * Supplies the physics with a shared pseudo-random sequence and smooth one-dimensional noise.
 * physicsRandom advances one process-wide state that seedPhysicsRandom overwrites, so reseeding
 * with the same value replays the same sequence for every caller. simplexNoise1 blends the two
 * lattice points around x, each with a gradient chosen through the permutation table.
 */
#include "firmware/tethra/physics_noise.h"

#include <cmath>

namespace avq::fw {

namespace {

// Shared by every caller, and 1 until a seed is set.
uint32_t randomState = 1;

const uint8_t kPermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180,
};

// The low four bits of the entry for i's low byte choose the gradient. Its magnitude is 1 + (h &
// 7), so 1..8, and it is negated when bit 8 is set: h = 11 gives -4 * distance. Negative i wrap,
// so -1 reads entry 255.
float gradient(int32_t i, float distance) {
    const uint8_t h = kPermutation[static_cast<uint8_t>(i)] & 0x0F;
    float g = 1.0f + static_cast<float>(h & 7);
    if (h & 8) g = -g;
    return g * distance;
}

}  // namespace

// Advances the state modulo 2^32 and returns bits 16..30, so the result is always 0..32767.
int32_t physicsRandom() {
    randomState = randomState * 1103515245u + 12345u;
    return static_cast<int32_t>((randomState >> 16) & 0x7FFF);
}

void seedPhysicsRandom(uint32_t seed) { randomState = seed; }

// Both ends are reachable: 0 gives 0 and 32767 gives exactly 1.
float physicsRandomUnit() { return static_cast<float>(physicsRandom()) / static_cast<float>(kPhysicsRandomMax); }

float simplexNoise1(float x) {
    if (!(std::fabs(x) < 1e9f)) return 0.0f;  // NaN or beyond the lattice's integer range
    const float cell = std::floor(x);
    const int32_t i0 = static_cast<int32_t>(cell);
    const int32_t i1 = i0 + 1;
    const float x0 = x - cell;
    const float x1 = x0 - 1.0f;

    // The falloff (1 - d^2)^4 reaches zero at distance 1, so only the two neighbours count. Any
    // integer x yields 0. For x = 2.25, t0^4 ≈ 0.77 and t1^4 ≈ 0.037.
    float t0 = 1.0f - x0 * x0;
    t0 *= t0;
    const float n0 = t0 * t0 * gradient(i0, x0);

    float t1 = 1.0f - x1 * x1;
    t1 *= t1;
    const float n1 = t1 * t1 * gradient(i1, x1);

    return 0.395f * (n0 + n1);
}

const uint8_t* simplexPermutation() { return kPermutation; }

}  // namespace avq::fw
