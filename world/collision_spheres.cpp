/*
 * Fills a drone's body-frame collision spheres from its preset: a body sphere, then each motor's
 * spheres, then the canopy sphere. Presets with a positive duct thrust gain get one volume sphere
 * per motor plus two rings of eight small markers on the duct rim. Other presets get two stacked
 * volume spheres per motor and a ring of twelve markers at the prop tip.
 */
#include "world/collision_spheres.h"

#include <algorithm>
#include <cmath>

#include "core/drone_preset.h"

namespace avq {

void buildCollisionSpheres(const DronePreset& preset, std::vector<CollisionSphere>& out) {
    constexpr float kMarker = 0.004f;
    constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;
    out.clear();
    const float a = preset.collision.bodyRadius;
    const float e = preset.collision.motorRadius;
    const bool ducted = preset.flightModel.ductThrustGain > 0;
    out.push_back({Vec3{0, 0, 0}, a, -1, kSphereVolume});
    for (int i = 0; i < 4; ++i) {
        const Vec3 m = preset.flightModel.motorPos[i];
        // g is the top of a motor's column, 18 mm above the motor but never below the body radius:
        // with m.y = 0.02 and a = 0.05, g = max(0.038, 0.05) = 0.05.
        const float g = std::max(m.y + 0.012f + 0.006f, a);
        if (ducted) {
            out.push_back({Vec3{m.x, (g - a) / 2, m.z}, e, i, kSphereVolume});
            // One ring sits just above the body's bottom and one just below g, each inset by the
            // marker radius, so a marker's outer edge reaches radius e.
            for (float height : {kMarker - a, g - kMarker}) {
                for (int k = 0; k < 8; ++k) {
                    const float t = static_cast<float>(k * 45) * kDegToRad;
                    out.push_back({Vec3{m.x + (e - kMarker) * std::cos(t), height, m.z + (e - kMarker) * std::sin(t)},
                                   kMarker, i, kSphereMarker});
                }
            }
        } else {
            out.push_back({Vec3{m.x, std::min(e - a, m.y), m.z}, e, i, kSphereVolume});
            out.push_back({Vec3{m.x, g - e, m.z}, e, i, kSphereVolume});
            const float tip = preset.collision.propRadius - kMarker;
            for (int k = 0; k < 12; ++k) {
                const float t = static_cast<float>(k * 30) * kDegToRad;
                out.push_back({Vec3{m.x + tip * std::cos(t), m.y, m.z + tip * std::sin(t)}, kMarker, i, kSphereMarker});
            }
        }
    }
    out.push_back({preset.collision.canopyOffset, preset.collision.canopyRadius, -1, kSphereVolume});
}

}  // namespace avq
