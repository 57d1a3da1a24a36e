/*
 * Sorts a triangle into one of five classes by its material flags and object id, maps each class
 * to a colour, and holds the fixed RGB colours (each component 0..1) that the collision view's
 * other marks also use.
 */
#pragma once
// The collision view's colour classes, shared by its triangles, planes,
// contacts and impacts (the legend lists the same colours).
#include <cstdint>

#include "core/world_records.h"

namespace avq {

// RGB only; alpha is chosen where a mark is drawn.
struct ClassColour {
    float r, g, b;
};

inline constexpr ClassColour kSurfaceColour{0.62f, 0.66f, 0.72f};
inline constexpr ClassColour kMovingColour{0.38f, 0.68f, 0.86f};
inline constexpr ClassColour kBreaksPropsColour{0.95f, 0.22f, 0.18f};
inline constexpr ClassColour kVideoClearColour{0.40f, 0.85f, 0.52f};
inline constexpr ClassColour kNoCollisionColour{0.72f, 0.58f, 0.95f};
inline constexpr ClassColour kPlaneColour{0.98f, 0.80f, 0.25f};
inline constexpr ClassColour kBodyColour{0.92f, 0.92f, 0.96f};
inline constexpr ClassColour kMotorColour{0.35f, 0.85f, 1.0f};
inline constexpr ClassColour kPropColour{1.0f, 0.62f, 0.15f};
inline constexpr ClassColour kContactColour{0.7f, 1.0f, 0.3f};
inline constexpr ClassColour kVtxHitColour{0.95f, 0.35f, 1.0f};
inline constexpr ClassColour kPlainHitColour{0.95f, 0.95f, 0.95f};

enum class TriangleClass { Surface, Moving, BreaksProps, VideoClear, NoCollision };

// Breaking the props wins over no collision, and that over clear to video.
inline TriangleClass triangleClass(uint32_t materialFlags, uint32_t objectId) {
    // The order of the tests sets the priority, e.g. flags with both BreaksProps and NoCollision
    // give BreaksProps.
    if (materialFlags & kMaterialBreaksProps) return TriangleClass::BreaksProps;
    if (materialFlags & kMaterialNoCollision) return TriangleClass::NoCollision;
    if (materialFlags & kMaterialVideoClear) return TriangleClass::VideoClear;
    // With no such flag, a nonzero object id means a moving triangle.
    return objectId != 0 ? TriangleClass::Moving : TriangleClass::Surface;
}

// Surface, and any value outside the enum, fall through to the surface colour after the switch.
inline ClassColour classColour(TriangleClass c) {
    switch (c) {
    case TriangleClass::Moving:
        return kMovingColour;
    case TriangleClass::BreaksProps:
        return kBreaksPropsColour;
    case TriangleClass::VideoClear:
        return kVideoClearColour;
    case TriangleClass::NoCollision:
        return kNoCollisionColour;
    case TriangleClass::Surface:
        break;
    }
    return kSurfaceColour;
}

}  // namespace avq
