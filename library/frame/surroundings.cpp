/*
 * Probes the world around the drone with rays each tick and hands the results on to the server or
 * to an audio record. castSceneRay combines the library's collision world, queried under its
 * mutex, with the game's ray callback, which may only report nearer hits. refreshWind feeds that
 * ray to the wind-shelter probe. updateRcLinkLineOfSight spreads a radio line-of-sight estimate
 * over seven calls using only the game's rays. probeAudioSurroundings counts obstacles between
 * listener and drone and casts seven room rays, smoothing the results. The caller owns the
 * per-drone state (RcLineOfSight, AudioProbe, WindShelterCache) and passes it in each tick.
 */
#include "library/frame/surroundings.h"

#include <cmath>
#include <mutex>
#include <numbers>

#include "core/collision_math.h"
#include "library/frame/audio_engine.h"
#include "library/frame/game_raycast.h"
#include "library/frame/views.h"
#include "library/global_context.h"
#include "world/link_sight.h"
#include "world/rc_link.h"

namespace avq {

using namespace cm;

namespace {

constexpr float kCalmTurbulenceScale = 20;  // what the shelter probe starts from
constexpr float kEarHeight = 1.6f;          // m above the pilot's feet

// Radio line of sight: seven ticks to one estimate.
constexpr uint32_t kSightSteps = 7;
constexpr float kHeadHeight = 1.7f;     // m: the pilot's antenna above the feet
constexpr float kNearDrone = 1.0f;      // m: closer than this the path is clear
constexpr float kRayMargin = 0.15f;     // m kept short of a ray's end
constexpr float kHeadClearance = 0.6f;  // m: the pilot's own body is no obstacle
// Legs shorter than this, in metres, are not cast.
constexpr float kMinLeg = 0.3f;

// Room around the listener.
constexpr float kAudioProbeInterval = 0.1f;  // s
// The share of the way each probe moves the smoothed audio values toward the new reading.
constexpr float kAudioSmoothing = 0.35f;
constexpr float kRoomRay = 40.0f;  // m
// Horizontal room rays, 60 degrees apart; one more ray goes straight up.
constexpr int kRoomRays = 6;
constexpr int kMaxObstacles = 4;

// A ray through the game's callback only; a hit counts when it lies within `within`.
bool gameRayHits(const GlobalContext& context, Vec3 origin, Vec3 direction, float maxDistance, float within,
                 float& distance) {
    GameRayHit hit;
    // A hit is rejected when its distance is negative, NaN or beyond `within`. On a miss,
    // `distance` is left untouched.
    if (!castGameRay(context, origin, direction, maxDistance, hit)) return false;
    if (!(hit.distance >= 0) || !(hit.distance <= within)) return false;
    distance = hit.distance;
    return true;
}

// One Fresnel-zone path of steps 2 to 5: head to the probe point, then on to the drone.
bool sidePathBlocked(const GlobalContext& context, Vec3 head, Vec3 probe, Vec3 drone) {
    // The first leg starts kHeadClearance out from the head and stops kRayMargin short. It is
    // skipped when the leg is shorter than 0.9 m. The second leg is skipped when under kMinLeg.
    float r = 0;
    const float m = length(probe - head);
    if (m >= kHeadClearance + kMinLeg) {
        const Vec3 u = (probe - head) * (1.0f / m);
        if (gameRayHits(context, head + u * kHeadClearance, u, m - kHeadClearance - kRayMargin, m - kHeadClearance, r))
            return true;
    }
    const float n = length(drone - probe);
    if (n < kMinLeg) return false;
    return gameRayHits(context, probe, (drone - probe) * (1.0f / n), n - kRayMargin, n, r);
}

void reportLineOfSight(GlobalContext& context, RcLineOfSight& state, float pathLength) {
    // The RC link preset's band and the counts gathered over the cycle become the figures sent.
    // Setting sent lets a later loss of the game's rays reset them.
    const LinkObstruction o =
        linkObstruction(rcLinkPreset(context.settings.rcLinkMode).band, state.blocked,
                        static_cast<int>(state.blockedPaths), pathLength, state.firstObstacle, state.lastObstacle);
    context.server->setRcLinkObstruction(o.videoLossDb, o.videoK, o.rcLossDb);
    state.sent = true;
}

GameWindInput windBody(const GameWind& wind) {
    GameWindInput in;
    // An unset game wind gives a default-constructed input.
    if (!wind.set) return in;
    in.wind = wind.velocity;
    in.referenceHeight = wind.referenceHeight;
    in.turbulenceIntensity = wind.turbulence;
    in.noShelter = wind.unsheltered ? 1 : 0;
    in.sourcesOnly = wind.noMean ? 1 : 0;
    return in;
}

}  // namespace

bool castSceneRay(GlobalContext& context, double time, Vec3 origin, Vec3 direction, float maxDistance, float& distance,
                  Vec3& normal) {
    bool hit = false;
    {
        std::lock_guard<std::mutex> lock(context.world.mutex());
        uint8_t material = 0;
        int32_t object = 0;
        // The world is queried under its lock. A hit then shortens the range given to the game's
        // callback.
        hit = context.world.raycast(origin, direction, maxDistance, time, distance, normal, material, object, false);
    }
    if (hit) maxDistance = distance;
    // The game is called outside the world's lock; it may be no farther than the local hit.
    GameRayHit game;
    if (!castGameRay(context, origin, direction, maxDistance, game)) return hit;
    // The game's hit replaces the local one only when it lies within that range. With no hit from
    // either, distance and normal are unchanged.
    if (!(game.distance >= 0) || !(game.distance <= maxDistance)) return hit;
    distance = game.distance;
    normal = game.normal;
    return true;
}

void refreshWind(GlobalContext& context, WindShelterCache& probe, const FlightSnapshot& latest, float dt) {
    WindSettings wind;
    // With wind off or no drone, the shelter cache is marked invalid and calm air is sent.
    if (context.settings.windEnabled && latest.present) {
        const double time = latest.time;
        // Captures time by value, so every shelter ray is cast at the snapshot's time.
        const WindRaycast ray = [&context, time](const Vec3& origin, const Vec3& direction, float maxDistance,
                                                 float& hitDistance, Vec3& normal) {
            return castSceneRay(context, time, origin, direction, maxDistance, hitDistance, normal);
        };
        buildWindSettings(wind, probe, dt, latest.position, windBody(context.gameWind), context.settings.windStrength,
                          context.windSources, ray);
    } else {
        probe.valid = 0;
        wind.turbulenceScale = kCalmTurbulenceScale;
    }
    context.server->setWind(wind);
}

void updateRcLinkLineOfSight(GlobalContext& context, RcLineOfSight& state, const FlightSnapshot& latest) {
    if (!hasGameRaycast(context) || !latest.present) {
        // Without the game's rays there is no figure to give.
        if (state.sent) context.server->setRcLinkObstruction(-1.0f, 10.0f, -1.0f);
        state = RcLineOfSight{};
        return;
    }
    const Vec3 head = context.pilotPosition + Vec3{0, kHeadHeight, 0};
    const Vec3 drone = latest.position;
    const float distance = length(drone - head);
    // Each call does one step: 0 casts head to drone, 1 casts back from the drone, 2 to 5 cast the
    // four side paths, and 6 reports. For example, state.step 13 gives step 6.
    const uint32_t step = state.step % kSightSteps;
    ++state.step;
    // Within kNearDrone no rays are cast, and clear figures go out only on the report step, at
    // most once per cycle.
    if (distance < kNearDrone) {
        if (step == kSightSteps - 1) {
            context.server->setRcLinkObstruction(0.0f, 10.0f, 0.0f);
            state.sent = true;
        }
        return;
    }
    const Vec3 e = (drone - head) * (1.0f / distance);
    float r = 0;
    if (step == 0) {
        state.blocked = gameRayHits(context, head + e * kHeadClearance, e, distance - kHeadClearance - kRayMargin,
                                    distance - kHeadClearance, r);
        // The ray starts kHeadClearance from the head, so that clearance is added back to measure
        // from the head.
        if (state.blocked) state.firstObstacle = r + kHeadClearance;
        // The blocked-path count restarts with each cycle.
        state.blockedPaths = 0;
    } else if (step == 1) {
        state.lastObstacle = 0;
        // The reverse ray is cast only when the direct path was blocked; its hit is measured from
        // the drone.
        if (state.blocked && distance >= kMinLeg &&
            gameRayHits(context, drone, -e, distance - kRayMargin, distance, r)) {
            state.lastObstacle = r;
        }
    } else if (step <= 5) {
        // Steps 2 to 5 map to side paths 0 to 3.
        const Vec3 probe = linkSidePathPoint(head, drone, static_cast<int>(step) - 2);
        if (sidePathBlocked(context, head, probe, drone)) ++state.blockedPaths;
    } else {
        // This tick's distance is reported together with the results of the six earlier ticks.
        reportLineOfSight(context, state, distance);
    }
}

namespace {

// Obstacles on the way from the listener to the drone, marching past each, at most four.
float countObstacles(GlobalContext& context, double time, Vec3 listener, Vec3 drone) {
    const float dist = length(drone - listener);
    // Separations of 0.5 m or less, and NaN, count no obstacles.
    if (!(dist > 0.5f)) return 0;
    const Vec3 u = (drone - listener) * (1.0f / dist);
    const float limit = dist - 0.3f;
    float s = 0, r = 0;
    Vec3 normal;
    int count = 0;
    // After each hit the march restarts 0.5 m past it. For example, with dist 10 and limit 9.7: a
    // hit at 2 sets s to 2.5, a hit at 1 sets s to 4.0, then a miss leaves a count of 2.
    while (limit - s > 0 && count < kMaxObstacles) {
        if (!castSceneRay(context, time, listener + u * s, u, limit - s, r, normal)) break;
        ++count;
        s += r + 0.5f;
    }
    return static_cast<float>(count);
}

// A linear blend where k = 1 jumps straight to the target.
float towards(float value, float target, float k) { return value + (target - value) * k; }

}  // namespace

void probeAudioSurroundings(GlobalContext& context, AudioProbe& probe, const FlightSnapshot& latest, Vec3 dronePosition,
                            float dt) {
    AudioSurroundings& v = probe.values;
    // Without a drone, or while the game does not read the sound, the values go invalid and the
    // timer is left as it is.
    if (!latest.present || !audioWasRead()) {
        v.valid = false;
        return;
    }
    probe.timer -= dt;
    // Once valid, probing runs every kAudioProbeInterval. While invalid, every call probes.
    if (v.valid && probe.timer > 0) return;
    probe.timer = kAudioProbeInterval;

    const double time = latest.time;
    const Vec3 listener = listenerPosition(context);
    const float obstacles = countObstacles(context, time, listener, dronePosition);
    // Obstacles are always counted from listener to drone; the room rays start from whoever hears.
    const Vec3 origin =
        hearFromPilot(context.settings.hearFrom, static_cast<int>(context.viewMode)) ? listener : dronePosition;
    int hits = 0;
    float sumHit = 0, sumAll = 0, r = 0;
    Vec3 normal;
    for (int i = 0; i < kRoomRays; ++i) {
        // Rays at 0, 60 and so on up to 300 degrees in the x-z plane, with fixed y as up.
        const float a = static_cast<float>(i) * std::numbers::pi_v<float> / 3.0f;
        if (castSceneRay(context, time, origin, Vec3{std::sin(a), 0, std::cos(a)}, kRoomRay, r, normal)) {
            ++hits;
            sumHit += r;
            sumAll += r;
        } else {
            sumAll += kRoomRay;
        }
    }
    const float x = static_cast<float>(hits) / kRoomRays;
    // For example, with 3 of 6 side rays hitting (x = 0.5), enclosure is 0.15 without a ceiling
    // hit and 0.7 with one.
    float enclosure = 0.3f * x;
    if (castSceneRay(context, time, origin, Vec3{0, 1, 0}, kRoomRay, r, normal)) {
        enclosure = 0.6f * x + 0.4f;
        sumAll += r;
    } else {
        sumAll += kRoomRay;
    }

    // The first valid probe takes its readings directly; later probes move 35% toward them.
    const float k = v.valid ? kAudioSmoothing : 1.0f;
    v.obstacles = towards(v.obstacles, obstacles, k);
    v.enclosure = towards(v.enclosure, enclosure, k);
    v.hitFraction = towards(v.hitFraction, x, k);
    // meanHitDistance updates only when something was hit. A value of 0 counts as unset and is
    // replaced outright.
    if (hits > 0) {
        const float mean = sumHit / static_cast<float>(hits);
        v.meanHitDistance = v.meanHitDistance > 0 ? towards(v.meanHitDistance, mean, k) : mean;
    }
    // The average is over all seven rays, with misses counted at kRoomRay; if every ray misses, it
    // is 40.
    v.meanDistance = towards(v.meanDistance, sumAll / (kRoomRays + 1), k);
    v.valid = true;
}

Vec3 listenerPosition(const GlobalContext& context) {
    // An explicit listener wins. Otherwise the ear is kEarHeight above the pilot, against gravity.
    if (context.audioListener.set) return context.audioListener.position;
    return context.pilotPosition + worldUp(context.gravity) * kEarHeight;
}

}  // namespace avq
