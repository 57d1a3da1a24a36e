#pragma once
// What the collision debug view reads of the library each frame: the world,
// the last frame record and how the game's axes and view relate to it.
#include <cstdint>

#include "core/vec.h"
#include "include/aviqor.h"
#include "library/coord_transform.h"

namespace avq {

class CollisionWorld;
struct DronePreset;

struct CollisionScene {
    CollisionWorld* world = nullptr;   // the library's local world; null: none
    const avq_frame* frame = nullptr;  // the last tick's record; null before the first tick
    CoordTransform transform;
    uint32_t viewMode = 0;     // as avq_set_view left it
    bool listenerSet = false;  // the game's audio listener, simulation frame
    Vec3 listenerPosition;
    Quat listenerRotation;
    bool noLens = false;                  // the game draws no fisheye lens
    const DronePreset* preset = nullptr;  // the current preset
    bool droneExists = false;
};

}  // namespace avq
