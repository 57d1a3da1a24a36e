/*
 * Implements the link state's random draws and its per-antenna multipath gain.
 */
#include "world/video_link_records.h"

#include <algorithm>
#include <cmath>

namespace avq {

float VideoLinkState::uniformRandom() { return xorshift32Uniform(rng); }
float VideoLinkState::gaussianRandom() { return xorshift32Normal(rng); }

float VideoLinkState::multipathGainDb(int antenna, double t, float kFactor) const {
    const MultipathSet& m = antennas[antenna & 1];
    float k = std::max(0.0f, kFactor);
    // Rician sum of eight sinusoids. The line-of-sight amplitude is sqrt(K/(K+1)) and each scatter
    // path has sqrt(1/(8(K+1))), giving a mean power of 1 (0 dB). K = 0 gives pure scattering.
    float s = std::sqrt(1 / (8 * (k + 1)));
    float los = std::sqrt(k / (k + 1));
    float sumC = 0, sumS = 0;
    for (int i = 0; i < 8; ++i) {
        float arg = static_cast<float>(2.0 * 3.14159265358979323846 * m.frequency[i] * t) + m.phase[i];
        sumC += std::cos(arg);
        sumS += std::sin(arg);
    }
    float in = los + s * sumC, q = s * sumS;
    // Floored at 1e-5, so deep fades stop at -50 dB.
    return 10 * std::log10(std::max(1e-5f, in * in + q * q));
}

float VideoLinkState::multipathGainDb0(double t, float k) const { return multipathGainDb(0, t, k); }
float VideoLinkState::multipathGainDb1(double t, float k) const { return multipathGainDb(1, t, k); }

}  // namespace avq
