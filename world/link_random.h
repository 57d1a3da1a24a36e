#pragma once
// The link models' own generator: xorshift32, so a seed replays bit for bit.
#include <cmath>
#include <cstdint>

namespace avq {

// A zero result would lock the generator at zero; it becomes the golden ratio.
inline uint32_t xorshift32Next(uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (x == 0) x = 0x9e3779b9u;
    return x;
}

// Uniform in [0, 1) from the top 24 bits.
inline float xorshift32Uniform(uint32_t& x) {
    return static_cast<float>(xorshift32Next(x) >> 8) * (1.0f / 16777216.0f);
}

// One Box-Muller value; the second is not used.
inline float xorshift32Normal(uint32_t& x) {
    float u1 = xorshift32Uniform(x);
    float u2 = xorshift32Uniform(x);
    if (u1 < 1e-7f) u1 = 1e-7f;
    return std::sqrt(-2.0f * std::log(u1)) * std::cos(6.28318530718f * u2);
}

inline uint32_t xorshift32Seed(uint32_t seed) { return seed == 0 ? 1u : seed * 0x9e3779b1u; }

}  // namespace avq
