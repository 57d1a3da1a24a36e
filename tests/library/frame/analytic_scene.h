/*
 * Answers raycasts exactly against infinite planes and axis-aligned boxes, and logs every ray it
 * is asked. castEx is the callback entry: user points at the scene, the ray is recorded, trace
 * finds the nearest hit, and the hit is copied out while keeping the caller's struct_size.
 * castPlain wraps castEx for the plain callback and packs the distance and then the normal into
 * four floats.
 */
#pragma once
// A game world of planes and boxes in the game's own axes and units, answered
// exactly, as the game's raycast callback; it keeps every ray it was asked.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "include/aviqor.h"

namespace avq::test {

struct SceneVec {
    float x = 0, y = 0, z = 0;
};

inline float sdot(SceneVec a, SceneVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct ScenePlane {
    SceneVec point, normal;  // hit from either side
    uint8_t material = 0;
    bool noNormal = false;  // reports a zero normal
};

// An axis-aligned box; its object's pose is reported when given.
struct SceneBox {
    SceneVec min, max;
    uint8_t material = 0;
    // The object id is reported for every hit on the box. The position and rotation are reported
    // only when pose is set.
    int32_t object = 0;
    bool pose = false;
    SceneVec position;
    float rotation[4] = {0, 0, 0, 1};
};

struct SceneRay {
    SceneVec origin, direction;
    float maxDistance = 0;
};

struct AnalyticScene {
    std::vector<ScenePlane> planes;
    std::vector<SceneBox> boxes;
    std::vector<SceneRay> rays;

    // The nearest surface within max; fills distance, normal and the rest.
    bool trace(SceneVec o, SceneVec d, float max, avq_raycast_hit_ex& hit) const {
        // best starts at max, so hits beyond max are dropped and each later surface must be nearer
        // to win.
        float best = max;
        bool found = false;
        for (const ScenePlane& p : planes) {
            const float k = sdot(d, p.normal);
            // A ray parallel to the plane never meets it.
            if (std::fabs(k) < 1e-9f) continue;
            // t = ((point - o) · normal) / (d · normal). Example: o at the origin, d = (0,-1,0), a
            // plane through y = -2 with normal (0,1,0) gives k = -1, numerator -2, so t = 2.
            const float t = sdot({p.point.x - o.x, p.point.y - o.y, p.point.z - o.z}, p.normal) / k;
            if (t < 0 || t > best) continue;
            best = t;
            found = true;
            // Clearing the hit drops fields left by an earlier, farther surface.
            std::memset(&hit, 0, sizeof hit);
            hit.distance = t;
            if (!p.noNormal) hit.normal[0] = p.normal.x, hit.normal[1] = p.normal.y, hit.normal[2] = p.normal.z;
            hit.material_id = p.material;
        }
        for (const SceneBox& b : boxes) {
            // Slab test: enter starts at 0, so box faces behind the origin are ignored, and leave
            // starts at the current best.
            float enter = 0, leave = best;
            int axis = -1;
            const float os[3] = {o.x, o.y, o.z}, ds[3] = {d.x, d.y, d.z};
            const float lo[3] = {b.min.x, b.min.y, b.min.z}, hi[3] = {b.max.x, b.max.y, b.max.z};
            bool miss = false;
            for (int i = 0; i < 3 && !miss; ++i) {
                // A ray parallel to this slab misses unless its origin lies within the slab.
                if (std::fabs(ds[i]) < 1e-12f) {
                    miss = os[i] < lo[i] || os[i] > hi[i];
                    continue;
                }
                float t0 = (lo[i] - os[i]) / ds[i], t1 = (hi[i] - os[i]) / ds[i];
                if (t0 > t1) std::swap(t0, t1);
                // axis records which slab set the entry point, and that slab supplies the face
                // normal.
                if (t0 > enter) enter = t0, axis = i;
                leave = std::min(leave, t1);
                miss = enter > leave;
            }
            // Rays that start inside see nothing of it.
            if (miss || axis < 0 || enter > best) continue;
            best = enter;
            found = true;
            std::memset(&hit, 0, sizeof hit);
            hit.distance = enter;
            // The normal points against the ray along the entry axis.
            hit.normal[axis] = ds[axis] > 0 ? -1.0f : 1.0f;
            hit.material_id = b.material;
            hit.object_id = b.object;
            if (b.pose) {
                // flags = 1 marks that the object's pose fields are filled.
                hit.flags = 1;
                hit.object_position[0] = b.position.x;
                hit.object_position[1] = b.position.y;
                hit.object_position[2] = b.position.z;
                std::memcpy(hit.object_rotation, b.rotation, sizeof b.rotation);
            }
        }
        return found;
    }

    static int castEx(void* user, const float o[3], const float d[3], float max, avq_raycast_hit_ex* out) {
        auto& scene = *static_cast<AnalyticScene*>(user);
        const SceneVec origin{o[0], o[1], o[2]}, direction{d[0], d[1], d[2]};
        scene.rays.push_back({origin, direction, max});
        avq_raycast_hit_ex hit;
        if (!scene.trace(origin, direction, max, hit)) return 0;
        // The memcpy overwrites struct_size, so the caller's value is saved and restored
        // afterwards.
        const uint32_t size = out->struct_size;
        std::memcpy(out, &hit, sizeof hit);
        out->struct_size = size;
        return 1;
    }

    // out receives the distance followed by the three normal components, so it must hold four
    // floats.
    static int castPlain(void* user, const float o[3], const float d[3], float max, float* out) {
        avq_raycast_hit_ex hit;
        std::memset(&hit, 0, sizeof hit);
        if (!castEx(user, o, d, max, &hit)) return 0;
        out[0] = hit.distance;
        std::memcpy(out + 1, hit.normal, sizeof hit.normal);
        return 1;
    }
};

}  // namespace avq::test
