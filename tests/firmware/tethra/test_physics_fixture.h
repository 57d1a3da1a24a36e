#pragma once
// A SimState with its physics, set up from the built-in default drone as the
// server would hand it over.
#include <cmath>
#include <cstring>

#include "core/drone_preset.h"
#include "firmware/tethra/physics.h"
#include "firmware/tethra/physics_noise.h"
#include "firmware/tethra/sim_state.h"

namespace avq::fw::test {

inline bool finite3(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace avq::fw::test
