#pragma once
// A SimState with its physics, set up from the built-in default drone as the
// server would hand it over.
#include <cmath>
#include <cstring>

#include "core/drone_preset.h"
#include "firmware/tethra/physics.h"
#include "firmware/tethra/physics_noise.h"
#include "firmware/tethra/sim_state.h"

namespace avq::test {

// The server's reset input: level, at rest, sticks centred, throttle low.
inline SimInput restingInput(const DronePreset& preset) {
    SimInput in;
    std::memset(static_cast<void*>(&in), 0, sizeof in);
    in.dt = 0.001f;
    for (float& c : in.rcChannels) c = -1.0f;
    in.rcChannels[0] = in.rcChannels[1] = in.rcChannels[3] = 0.0f;
    for (float& c : in.directMotorCommands) c = -1.0f;
    in.orientation[0] = in.orientation[4] = in.orientation[8] = 1.0f;
    for (Vec3& imb : in.motorImbalance) imb = preset.motorImbalance;
    in.gyroBaseNoiseAmp = preset.gyroBaseNoiseAmp;
    in.frameHarmonic1Amp = preset.frameHarmonic1Amp;
    in.frameHarmonic1Freq = preset.frameHarmonic1Freq;
    in.frameHarmonic2Amp = preset.frameHarmonic2Amp;
    in.frameHarmonic2Freq = preset.frameHarmonic2Freq;
    in.easingMode = 2;
    in.gravity = Vec3{0.0f, -9.81f, 0.0f};
    return in;
}

inline bool finite3(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace avq::test
