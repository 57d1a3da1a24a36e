#include "library/frame/surroundings.h"

#include <mutex>

#include "library/frame/views.h"
#include "library/global_context.h"
#include "world/collision_math.h"

namespace avq {

using namespace cm;

namespace {

constexpr float kCalmTurbulenceScale = 20;  // what the shelter probe starts from
constexpr float kEarHeight = 1.6f;          // m above the pilot's feet

GameWindInput windBody(const GameWind& wind) {
    GameWindInput in;
    if (!wind.set) return in;
    in.wind = wind.velocity;
    in.referenceHeight = wind.referenceHeight;
    in.turbulenceIntensity = wind.turbulence;
    in.noShelter = wind.unsheltered ? 1 : 0;
    in.sourcesOnly = wind.noMean ? 1 : 0;
    return in;
}

}  // namespace

bool castSceneRay(GlobalContext& context, double time, Vec3 origin, Vec3 direction, float maxDistance,
                  float& distance, Vec3& normal) {
    std::lock_guard<std::mutex> lock(context.world.mutex());
    uint8_t material = 0;
    int32_t object = 0;
    return context.world.raycast(origin, direction, maxDistance, time, distance, normal, material, object, false);
}

void refreshWind(GlobalContext& context, WindShelterCache& probe, const FlightSnapshot& latest, float dt) {
    WindSettings wind;
    if (context.settings.windEnabled && latest.present) {
        const double time = latest.time;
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

void updateRcLinkLineOfSight(GlobalContext& context, RcLineOfSight& state, const FlightSnapshot&) {
    // Without the game's rays there is no figure to give.
    if (state.sent) context.server->setRcLinkObstruction(-1.0f, 10.0f, -1.0f);
    state = RcLineOfSight{};
}

void probeAudioSurroundings(GlobalContext&, AudioProbe& probe, const FlightSnapshot&) {
    probe.values.valid = false;
}

Vec3 listenerPosition(const GlobalContext& context) {
    return context.pilotPosition + worldUp(context.gravity) * kEarHeight;
}

}  // namespace avq
