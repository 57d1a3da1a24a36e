/*
 * Finds where a sphere overlaps the world and appends one SurfaceContact per overlap to the
 * caller's vector, returning how many were added. Static triangles come from a prefiltered
 * candidate list or the static tree. Triangles of moving objects are tested in each object's frame
 * at the query time, then rotated back with the surface velocity at the point. Probe contacts are
 * treated as planes. Each contact normal points from the surface toward the centre, and its depth
 * is the radius less the distance.
 */
#include "world/sphere_contacts.h"

#include <cmath>

#include "core/collision_math.h"
#include "world/collision_world.h"

namespace avq {
using namespace cm;

// Tests the Voronoi regions in turn: vertex a, vertex b, edge ab, vertex c, edge ac, edge bc, then
// the interior. d1 to d6 project p's offset from each vertex onto ab and ac; va, vb and vc are
// unnormalised barycentric weights.
Vec3 closestPointOnTriangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c) {
    const Vec3 ab = b - a, ac = c - a, ap = p - a;
    const float d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const Vec3 bp = p - b;
    const float d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const float vc = d1 * d4 - d3 * d2;
    // p lies beyond a and short of b along ab, outside the face, so it projects onto ab at d1 /
    // (d1 - d3).
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
    const Vec3 cp = p - c;
    const float d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    // Edge bc region, parametrised from b toward c.
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return b + (c - b) * w;
    }
    // Interior: p projects onto the plane, with vb and vc normalised by the sum of all three
    // weights.
    const float k = 1.0f / (va + vb + vc);
    return a + ab * (vb * k) + ac * (vc * k);
}

namespace {

// Contact of sphere (s, r) with one triangle, in the triangle's frame.
inline bool triangleContact(const CollisionTriangle& t, const SurfaceMaterial* materials, Vec3 s, float r,
                            Vec3& pointOut, Vec3& normalOut, float& depthOut) {
    // No-collision materials are skipped before any geometry.
    if (materials[t.material].flags & kMaterialNoCollision) return false;
    const Vec3 q = closestPointOnTriangle(s, t.a, t.b, t.c);
    const float d2 = lengthSq(s - q);
    // Strict test: a sphere touching at exactly r makes no contact.
    if (d2 >= r * r) return false;
    const float d = std::sqrt(d2);
    // When the centre lies on the triangle the direction is undefined, so the face normal from the
    // ab x ac winding is used, or +y for a degenerate triangle.
    if (d > 1e-6f) {
        normalOut = (s - q) * (1.0f / d);
    } else {
        const Vec3 n = cross(t.b - t.a, t.c - t.a);
        const float len = length(n);
        normalOut = len > 1e-12f ? n * (1.0f / len) : Vec3{0, 1, 0};
    }
    pointOut = q;
    depthOut = r - d;
    return true;
}

void pushStatic(std::vector<SurfaceContact>& out, Vec3 point, Vec3 normal, float depth, uint8_t material) {
    SurfaceContact& c = out.emplace_back();
    c.point = point;
    c.normal = normal;
    c.depth = depth;
    c.material = material;
}

}  // namespace

uint64_t CollisionWorld::sphereContacts(Vec3 centre, float radius, double time, std::vector<SurfaceContact>& out) {
    return collectSphereContacts(centre, radius, time, nullptr, out);
}

uint64_t CollisionWorld::sphereContactsInSet(Vec3 centre, float radius, double time,
                                             const std::vector<TriangleCandidate>& candidates,
                                             std::vector<SurfaceContact>& out) {
    return collectSphereContacts(centre, radius, time, &candidates, out);
}

uint64_t CollisionWorld::collectSphereContacts(Vec3 s, float r, double time,
                                               const std::vector<TriangleCandidate>* candidates,
                                               std::vector<SurfaceContact>& out) {
    const size_t before = out.size();
    Vec3 point, normal;
    float depth;

    if (candidates) {
        // Widened by 1 mm so that these cheap tests never reject what the exact test accepts.
        const Vec3 lo{s.x - r - 0.001f, s.y - r - 0.001f, s.z - r - 0.001f};
        const Vec3 hi{s.x + r + 0.001f, s.y + r + 0.001f, s.z + r + 0.001f};
        const float slab = r + 0.001f;
        for (const TriangleCandidate& cand : *candidates) {
            if (lo.x > cand.maxX || hi.x < cand.minX || lo.y > cand.maxY || hi.y < cand.minY || lo.z > cand.maxZ ||
                hi.z < cand.minZ)
                continue;
            // Rejects a candidate when |n.s - planeOffset| exceeds the slab.
            if (std::fabs(cand.nx * s.x + cand.ny * s.y + cand.nz * s.z - cand.planeOffset) > slab) continue;
            if (triangleContact(*cand.triangle, materials_, s, r, point, normal, depth))
                pushStatic(out, point, normal, depth, cand.triangle->material);
        }
    } else if (staticSurfaces_) {
        const TriangleBVH& tree = *staticSurfaces_;
        const Vec3 rr{r, r, r};
        // The box query is not widened here, unlike the candidate tests.
        tree.forEachLeafInBox(s - rr, s + rr, [&](uint32_t first, uint32_t count) {
            for (uint32_t i = first; i < first + count; ++i) {
                const CollisionTriangle& t = tree.triangles[i];
                if (triangleContact(t, materials_, s, r, point, normal, depth))
                    pushStatic(out, point, normal, depth, t.material);
            }
        });
    }

    for (auto& [id, object] : objects_) {
        // Objects without a pose are skipped. The bounding sphere test also skips objects without
        // a mesh.
        if (!object->motion.hasPose()) continue;
        const SurfaceState& st = object->motion.stateAt(time);
        if (length(s - st.position) > object->radius + r || object->mesh.empty()) continue;
        const Vec3 ls = rotateInverse(st.orientation, s - st.position);
        const Vec3 rr{r, r, r};
        const TriangleBVH& mesh = object->mesh;
        const uint32_t objectId = id;
        mesh.forEachLeafInBox(ls - rr, ls + rr, [&](uint32_t first, uint32_t count) {
            for (uint32_t i = first; i < first + count; ++i) {
                const CollisionTriangle& t = mesh.triangles[i];
                if (!triangleContact(t, materials_, ls, r, point, normal, depth)) continue;
                SurfaceContact& c = out.emplace_back();
                c.point = rotate(st.orientation, point) + st.position;
                c.normal = rotate(st.orientation, normal);
                c.depth = depth;
                // Velocity at the contact point is the linear velocity plus angular velocity cross
                // the lever arm.
                c.velocity = st.velocity + cross(st.angularVelocity, c.point - st.position);
                c.angularVelocity = st.angularVelocity;
                c.material = t.material;
                c.objectId = static_cast<int32_t>(objectId);
            }
        });
    }

    SurfaceContact c;
    for (const SurfaceContact& rec : probeContacts_) {
        if (!probeContactAt(rec, time, c)) continue;
        // h is the centre's signed height above the probe plane. It is kept for -r <= h < r, and
        // the depth is r - h, so h = -0.5r gives a depth of 1.5r.
        const float h = dot(s - c.point, c.normal);
        if (h >= r || h < -r) continue;
        const Vec3 pp = s - c.normal * h;
        if (!probeCovers(c, pp)) continue;
        if (materials_[c.material].flags & kMaterialNoCollision) continue;
        // Only contacts with a trackId add rotational velocity at the projected point.
        if (c.trackId != 0) c.velocity = c.velocity + cross(c.angularVelocity, pp - c.point);
        c.point = pp;
        c.depth = r - h;
        out.push_back(c);
    }
    // Returns the number added, since out may already hold contacts.
    return out.size() - before;
}

}  // namespace avq
