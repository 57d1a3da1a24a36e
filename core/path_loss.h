#pragma once
#include <algorithm>
#include <cmath>
#include <numbers>

namespace avq {

// Free-space path loss in dB over a distance (m) at a wavelength (m); closer
// than 5 cm counts as 5 cm. The live link models work in float; fitting a
// transmitter power to a range works in double, so a huge range cannot overflow.
template <typename Real>
Real freeSpacePathLossDb(Real distanceM, Real wavelengthM) {
    return Real(20) * std::log10(Real(4) * std::numbers::pi_v<Real> * std::max(distanceM, Real(0.05)) / wavelengthM);
}

}  // namespace avq
