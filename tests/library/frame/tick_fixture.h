#pragma once
// The frame tick against the fake server: a drone, snapshots the test sets,
// and the two game conventions every pose and view is checked under.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>

#include "core/collision_math.h"
#include "library/frame/frame_tick.h"
#include "tests/library/library_fixture.h"

namespace avq::test {

// A game convention with its mapping from the simulation frame written out
// by hand, so that expectations do not go through the library's transform.
struct GameAxes {
    const char* name;
    avq_coords coords;
    Vec3 (*turn)(Vec3 sim);
    Vec3 forward, up, right;  // the game's own axes
    bool mirrored;

    float units() const { return coords.units_per_meter; }
    Vec3 direction(Vec3 sim) const { return turn(sim); }
    Vec3 position(Vec3 sim) const {
        const Vec3 d = turn(sim);
        return {d.x * units(), d.y * units(), d.z * units()};
    }
};

inline void PrintTo(const GameAxes& axes, std::ostream* out) { *out << axes.name; }

// Right +x, up +y, forward -z, metres (mirrored against the simulation).
inline const GameAxes kDefaultAxes{
    "default", {0, 2, 5, 1.0f}, [](Vec3 v) { return Vec3{v.x, v.y, -v.z}; }, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}, true};
// Left-handed, z up, x forward, y right, centimetres.
inline const GameAxes kZUpCentimetres{"zUpCentimetres",
                                      {2, 4, 0, 100.0f},
                                      [](Vec3 v) {
                                          return Vec3{v.z, v.x, v.y};
                                      },
                                      {1, 0, 0},
                                      {0, 0, 1},
                                      {0, 1, 0},
                                      false};

inline Vec3 vec(const float v[3]) { return {v[0], v[1], v[2]}; }
inline Quat quat(const float q[4]) { return {q[0], q[1], q[2], q[3]}; }

// Turn about the simulation's up axis (nose from +z toward +x).
inline Quat yaw(float degrees) {
    const float h = degrees * 3.14159265f / 360.0f;
    return {0, std::sin(h), 0, std::cos(h)};
}

class TickTest : public LibraryTest {
protected:
    void SetUp() override;

    // Initialises with the axes, creates the drone and clears the calls.
    void start(const GameAxes& axes = kDefaultAxes, int timing = 0, uint32_t flags = 0);
    // A present drone at a position (simulation frame) in the latest snapshot.
    FlightSnapshot& place(Vec3 position, Quat orientation = {}, uint32_t generation = 1);
    avq_frame tick(float dt = 0.016f);
    DronePreset& preset();

    avq_drone* drone_ = nullptr;
};

// The view is at the position, looks along forward with simUp as its up
// hint, and its rotation turns the game's own axes onto its axes.
void expectView(const GameAxes& axes, const avq_camera& view, Vec3 simPosition, Vec3 simForward, Vec3 simUp,
                float tolerance = 1e-4f);

}  // namespace avq::test
