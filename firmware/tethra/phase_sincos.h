#pragma once
// The physics' sine and cosine of rotor and frame phases, four at once.
#include "core/lanes.h"

namespace avq::fw {

struct SinCosLanes {
    Lanes sin, cos;
};

// Sine and cosine of wrapped phases (|x| up to a few turns) to within a few
// float steps, four at once: the library call was a noticeable share of a
// slice.
inline SinCosLanes phaseSinCos(Lanes x) {
    constexpr float kTwoOverPi = 0.63661977f;
    constexpr float kHalfPiHigh = 1.5703125f;  // exact in few bits: k * it is exact
    constexpr float kHalfPiLow = 4.8382679e-4f;
    const LaneBits signBit = LaneBits{} + 0x80000000u;
    // Rounding to the nearest quadrant: 0.5 with the sign of x (-0 and NaN
    // give the same quadrant as with a +0.5 or -0.5 picked by x >= 0).
    const Lanes half = lanes::fromBits(lanes::bits(lanes::splat(0.5f)) | (lanes::bits(x) & signBit));
    const LaneInts k = lanes::truncate(x * kTwoOverPi + half);
    const Lanes kf = lanes::toFloats(k);
    const Lanes r = (x - kf * kHalfPiHigh) - kf * kHalfPiLow;
    const Lanes z = r * r;
    const Lanes sr = ((-1.9515296e-4f * z + 8.3321609e-3f) * z - 1.6666655e-1f) * z * r + r;
    const Lanes cr = ((2.4433157e-5f * z - 1.3887316e-3f) * z + 4.1666646e-2f) * z * z - 0.5f * z + 1.0f;
    // The quadrant: odd ones swap sine and cosine, then the signs flip (a
    // negation is the sign bit flipped).
    const LaneBits q = lanes::as<LaneBits>(k);
    const LaneBits swap = (lanes::bits(sr) ^ lanes::bits(cr)) & (LaneBits{} - (q & 1u));
    const LaneBits sinBits = (lanes::bits(sr) ^ swap) ^ ((q & 2u) << 30);
    const LaneBits cosBits = (lanes::bits(cr) ^ swap) ^ (((q + 1u) & 2u) << 30);
    return {lanes::fromBits(sinBits), lanes::fromBits(cosBits)};
}

}  // namespace avq::fw
