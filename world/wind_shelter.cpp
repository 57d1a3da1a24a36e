/*
 * Turns the game's single world wind into per-drone WindSettings by probing the scene with ray
 * casts. buildWindSettings resets the output, then either drops the ambient wind, passes it
 * through unsheltered, or runs refreshShelter and shelteredWind. refreshShelter reruns
 * probeWindShelter every 0.1 s, or sooner when the wind turns, and blends the result into the
 * cache. shelteredWind then scales the wind by a log profile and the cached shelter values.
 * addWindSources appends nearby jets in every case, and the cache is the only state kept between
 * calls.
 */
#include "world/wind_shelter.h"

#include <algorithm>
#include <cmath>

#include "core/collision_math.h"

namespace avq {
using namespace cm;

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDegToRad = kPi / 180.0f;
// Reach of the downward probes; a miss counts as ground this far below.
constexpr float kGroundProbeM = 400;
constexpr float kRoughnessM = 0.3f;
// Four points 25 m to the sides; the deepest ground among them and the centre becomes
// surroundingGround.
constexpr float kSideOffsets[4][2] = {{25, 0}, {-25, 0}, {0, 25}, {0, -25}};
constexpr float kUpwindAzimuths[5] = {-30, -15, 0, 15, 30};
// The 0 and 3 m rays find a nearby base; the higher ones measure how tall it is.
constexpr float kUpwindHeights[6] = {0, 3, 10, 25, 60, 140};
constexpr float kDownwindAzimuths[3] = {-20, 0, 20};

// Turns v about the vertical axis, e.g. (0,0,1) by 90 degrees gives (1,0,0).
Vec3 rotateAboutY(Vec3 v, float degrees) {
    float c = std::cos(degrees * kDegToRad), s = std::sin(degrees * kDegToRad);
    return {v.x * c + v.z * s, v.y, -v.x * s + v.z * c};
}

// Surfaces tilted more than about 46 degrees count as walls; floors and gentle slopes do not.
bool steep(const Vec3& n) { return std::fabs(n.y) < 0.7f; }

// Holds a reference to the WindRaycast, so that function must outlive it; distance and normal
// describe the latest call only.
struct Caster {
    explicit Caster(const WindRaycast& f) : fn(f) {}
    const WindRaycast& fn;
    float distance = 0;
    Vec3 normal;
    bool operator()(Vec3 origin, Vec3 direction, float maxDistance) {
        distance = 0;
        normal = {};
        return fn(origin, direction, maxDistance, distance, normal);
    }
    bool steepHit(Vec3 origin, Vec3 direction, float maxDistance) {
        return (*this)(origin, direction, maxDistance) && steep(normal);
    }
};

// Shelter of one upwind azimuth: speed factor t and turbulence increase o.
void upwindShelter(Caster& cast, Vec3 position, Vec3 direction, float groundBelow, float& t, float& o) {
    bool lowHit = false;
    float nearest = 0, height = 0;
    for (float h : kUpwindHeights) {
        bool hit = cast.steepHit(position + Vec3{0, h, 0}, direction, 80);
        // Only the two low rays set the nearest base distance, taking the closer hit.
        if (h <= 3) {
            if (hit) {
                nearest = lowHit ? std::min(nearest, cast.distance) : cast.distance;
                height = h;
                lowHit = true;
            }
            continue;
        }
        if (!lowHit) continue;  // tall things far off without a base near us
        // Climbing stops at the first ray that misses or hits 25 m or more behind the base, so
        // height is the top of one connected obstacle.
        if (!hit || cast.distance >= nearest + 25) break;
        height = h;
    }
    if (!lowHit) {
        t = 1;
        o = 0;
        return;
    }
    // Obstacle height is the ground below (capped at 60 m) plus the hit height plus 1.5 m.
    float obstacle = std::min(60.0f, groundBelow) + height + 1.5f;
    // Example: groundBelow 2, height 10 gives obstacle 13.5, depth 11.5/5.05 clamped to 1; nearest
    // 27 gives x 2, t about 0.30, o about 0.68.
    float depth = std::clamp((height + 1.5f) / (obstacle > 2 ? 0.3f * obstacle + 1 : 1.6f), 0.0f, 1.0f);
    float x = nearest / std::max(obstacle, 2.0f);
    float k;
    // Both branches meet at x = 1; at contact t reaches 1 - 1.1·depth.
    if (x < 1) {
        t = 1 - ((1 - x) * 0.25f + 0.85f) * depth;
        k = 0.5f * x + 0.5f;
    } else {
        t = 1 - 0.85f * std::exp(-(x - 1) / 5) * depth;
        k = std::exp(-(x - 1) / 6);
    }
    o = 0.8f * depth * k;
}

// Linear interpolation; q = 1 yields `to`.
float blend(float from, float to, float q) { return from + (to - from) * q; }

}  // namespace

void probeWindShelter(WindShelterProbe& out, Vec3 position, Vec3 w, const WindRaycast& raycast) {
    Caster cast(raycast);  // an empty function throws on the first call
    const Vec3 down{0, -1, 0};

    float below = cast(position, down, kGroundProbeM) ? cast.distance : kGroundProbeM;
    // Starts from the centre drop so a side miss cannot lower it.
    float around = below;
    for (auto& off : kSideOffsets)
        if (cast(position + Vec3{off[0], 0, off[1]}, down, kGroundProbeM)) around = std::max(around, cast.distance);

    const Vec3 upwind = -w;
    float sumT = 0, sumO = 0;
    for (float a : kUpwindAzimuths) {
        float t, o;
        upwindShelter(cast, position, rotateAboutY(upwind, a), below, t, o);
        sumT += t;
        sumO += o;
    }
    // Averages over the five azimuths.
    float m = sumT / 5, l = sumO / 5;

    // Walls just downwind slow the wind and turn part of it upward.
    float wall = 0, updraft = 0;
    for (float a : kDownwindAzimuths) {
        Vec3 dir = rotateAboutY(w, a);
        if (!cast.steepHit(position, dir, 15)) continue;
        // f is 1 at contact and 0 at 15 m; three rays each add at most 1/3, so wall stays within
        // 0..1 and updraft within 0..0.6.
        float f = 1 - cast.distance / 15;
        wall += f / 3;
        if (cast.steepHit(position + Vec3{0, 6, 0}, dir, 18)) updraft += 0.2f * f;
    }

    float e = -1;  // not covered
    // Enclosure is tested only under a roof within 60 m.
    if (cast(position, {0, 1, 0}, 60)) {
        int hits = 0;
        for (int i = 0; i < 8; ++i) {
            float ang = 45.0f * static_cast<float>(i) * kDegToRad;
            if (cast(position, {std::sin(ang), 0, std::cos(ang)}, 30)) ++hits;
        }
        // Maps the fraction of eight 30 m side hits onto -1..1, e.g. 6 hits gives 0.5; anything
        // under half is treated as open.
        e = (static_cast<float>(hits) / 8 - 0.5f) * 2;
    }

    if (e >= 0) {
        // Full enclosure keeps 5% of the speed and removes the extra turbulence and the updraft.
        out.speedFactor = (1 - 0.95f * e) * (1 - 0.6f * wall) * m;
        out.turbulenceIncrease = l * (1 - e);
        out.updraft = updraft * (1 - e);
        out.enclosure = e;
    } else {
        out.speedFactor = (1 - 0.6f * wall) * m;
        out.turbulenceIncrease = l;
        out.updraft = updraft;
        out.enclosure = 0;
    }
    out.surroundingGround = around;
    out.groundBelow = below;
}

namespace {

// A new probe when the cache is old, missing or the wind turned by more than
// 15 degrees; the values glide to it over about 0.6 s.
void refreshShelter(WindShelterCache& cache, float dt, Vec3 p, Vec3 d, const WindRaycast& raycast) {
    cache.countdown -= dt;
    cache.sinceProbe += dt;
    // 0.966 is about cos 15 degrees.
    const bool turned = dot(d, cache.direction) < 0.966f;
    const bool stale = !cache.valid || cache.countdown <= 0 || turned;
    if (!stale) return;
    WindShelterProbe probe;
    probeWindShelter(probe, p, d, raycast);
    // The first probe is taken outright; later ones move by 1 - exp(-t/0.6), e.g. 0.154 after 0.1
    // s.
    float q = cache.valid ? 1 - std::exp(-cache.sinceProbe / 0.6f) : 1.0f;
    cache.speedFactor = blend(cache.speedFactor, probe.speedFactor, q);
    cache.turbulenceIncrease = blend(cache.turbulenceIncrease, probe.turbulenceIncrease, q);
    cache.updraft = blend(cache.updraft, probe.updraft, q);
    cache.enclosure = blend(cache.enclosure, probe.enclosure, q);
    cache.surroundingGround = blend(cache.surroundingGround, probe.surroundingGround, q);
    cache.groundBelow = blend(cache.groundBelow, probe.groundBelow, q);
    cache.valid = 1;
    cache.countdown = 0.1f;
    cache.sinceProbe = 0;
    cache.direction = d;
}

// The game's wind (horizontal speed `speed` along d) through the shelter the
// cache holds and the ground's height profile.
void shelteredWind(WindSettings& out, const WindShelterCache& cache, const GameWindInput& in, Vec3 wind, float speed,
                   Vec3 d, float intensity) {
    // Logarithmic profile over the ground around the drone.
    float z = cache.surroundingGround;
    float ref = in.referenceHeight;
    float profile;
    // With ground and reference height both near zero the profile is left flat.
    if (z < 0.6f && ref < 0.6f) {
        profile = 1;
        z = 0.6f;
    } else {
        z = std::max(z, 0.6f);
        // Example: ground 40 m below, reference 10 m gives ln(133.3)/ln(33.3), about 1.40.
        profile = std::log(z / kRoughnessM) / std::log(std::max(ref, 0.6f) / kRoughnessM);
        profile = std::clamp(profile, 0.3f, 2.2f);
    }
    // Just above a roof or ledge the wind has not yet sped up.
    if (cache.groundBelow < 3 && cache.surroundingGround > cache.groundBelow + 5)
        profile *= 0.5f + cache.groundBelow * 0.5f / 3;
    // Automatic intensity replaces the caller's default, e.g. z 40 m gives about 0.20.
    if (in.turbulenceIntensity < 0) intensity = z < 1 ? 0.35f : std::clamp(1 / std::log(z / kRoughnessM), 0.1f, 0.35f);

    const float v = speed * profile;
    const float m = cache.speedFactor;
    out.meanWind = {d.x * v * m, cache.updraft * v + wind.y, d.z * v * m};
    // The noise drifts at between half and full speed, following the shelter factor.
    float drift = m < 0 ? 0.5f : (m > 1 ? 1.0f : 0.5f + 0.5f * m);
    out.noiseDrift = {d.x * v * drift, 0, d.z * v * drift};
    out.turbulence = intensity * v * (cache.turbulenceIncrease + 1) * (1 - 0.9f * cache.enclosure);
    // Example: z 40 m gives a 29 m turbulence scale.
    out.turbulenceScale = std::clamp(0.6f * z + 5, 5.0f, 80.0f);
    out.enabled = 1;
}

// The game's jets near the drone, at most 32, each with the distance to the
// surface it meets.
void addWindSources(WindSettings& out, const std::vector<WindSource>& sources, Vec3 p, const WindRaycast& raycast) {
    for (const WindSource& src : sources) {
        // Caps the list at 32 entries.
        if (out.sources.size() > 31) break;
        // The negated tests also drop NaN values.
        if (!(src.speed > 0)) continue;
        // Example: a 1 m jet is kept within 190 m.
        if (!(length(src.position - p) <= 40 * src.radius + 150)) continue;
        WindSource kept = src;
        if (src.kind == 0) {
            // Where the jet meets a surface it spreads out along it.
            float lead = 0.6f * src.radius;
            Vec3 origin = src.position + src.direction * lead;
            float hit = 0;
            Vec3 normal;
            // Range counts from the jet's origin; -1 marks no surface within 40 radii.
            kept.range = raycast(origin, src.direction, 40 * src.radius, hit, normal) ? hit + lead : -1;
        }
        out.sources.push_back(kept);
        out.enabled = 1;
    }
}

}  // namespace

void buildWindSettings(WindSettings& out, WindShelterCache& cache, float dt, Vec3 p, const GameWindInput& in,
                       float windStrength, const std::vector<WindSource>& sources, const WindRaycast& raycast) {
    // Each call starts from defaults, so a disabled wind leaves no stale values.
    out.enabled = 0;
    out.meanWind = {};
    out.noiseDrift = {};
    out.turbulence = 0;
    out.turbulenceScale = 20;
    out.sources.clear();

    const Vec3 wind = in.wind * windStrength;
    const float speed = std::sqrt(wind.x * wind.x + wind.z * wind.z);
    // Invalidating the cache makes the next sheltered call take its probe outright.
    if (!(speed > 0.05f) || in.sourcesOnly) {
        cache.valid = 0;
    } else {
        const Vec3 d{wind.x / speed, 0, wind.z / speed};
        const float intensity = in.turbulenceIntensity >= 0 ? in.turbulenceIntensity : 0.2f;
        if (in.noShelter) {
            cache.valid = 0;
            out.meanWind = {d.x * speed, wind.y, d.z * speed};
            out.noiseDrift = {d.x * speed, 0, d.z * speed};
            out.turbulence = intensity * speed;
            out.turbulenceScale = 11;
            out.enabled = 1;
        } else {
            refreshShelter(cache, dt, p, d, raycast);
            shelteredWind(out, cache, in, wind, speed, d, intensity);
        }
    }
    // Jets are added whatever happened to the ambient wind.
    addWindSources(out, sources, p, raycast);
}

}  // namespace avq
