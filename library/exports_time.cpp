// The game's wind and the simulation's time.
#include <algorithm>
#include <cmath>

#include "core/collision_math.h"
#include "include/aviqor.h"
#include "library/display_clock.h"
#include "library/export_guard.h"

using namespace avq;

namespace {

// Minimum struct_size for avq_wind; a smaller record is reported as an ABI mismatch.
constexpr uint32_t kWindSize = 28;
constexpr float kDefaultReferenceHeight = 10;  // m
// The drift, in seconds, beyond which step resets the offset between the game clock and the
// simulation.
constexpr double kManualResync = 0.002;        // s the game clock may drift from the simulation
// The largest step allowed; the check in step also rejects NaN and negative values.
constexpr float kMaxStep = 60;                 // s in one avq_step

// A null wind resets the game wind to a default GameWind. A rejected wind leaves the previous one
// in place, because the context is written only at the end.
int setWind(GlobalContext& context, const avq_wind* wind) {
    if (!wind) {
        context.gameWind = GameWind{};
        return AVQ_OK;
    }
    if (wind->struct_size < kWindSize)
        return reportError(AVQ_ERROR_ABI_MISMATCH, "set wind->struct_size = sizeof(avq_wind)");
    const CoordTransform& t = context.transform;
    GameWind out;
    out.set = true;
    // positionToSim scales the velocity by the units as it would a position, turning game units
    // per second into metres per second.
    out.velocity = t.positionToSim(wind->velocity);
    const float height = wind->reference_height / t.unitsPerMeter;
    // The check runs after conversion, so a units-per-metre of zero, which yields an infinity or
    // NaN, is rejected too.
    if (!cm::isFinite(out.velocity) || !std::isfinite(height) || !std::isfinite(wind->turbulence))
        return reportError(AVQ_ERROR_INVALID_ARGUMENT, "wind values are not finite");
    // A height of zero or below falls back to 10 m.
    out.referenceHeight = height > 0 ? height : kDefaultReferenceHeight;
    // Turbulence is clamped, so 3 becomes 1 and -2 becomes -1.
    out.turbulence = std::clamp(wind->turbulence, -1.0f, 1.0f);
    out.unsheltered = (wind->flags & AVQ_WIND_UNSHELTERED) != 0;
    out.noMean = (wind->flags & AVQ_WIND_NO_MEAN) != 0;
    context.gameWind = out;
    return AVQ_OK;
}

// Replaces the whole list. A source with a non-finite position, direction or speed is skipped
// without an error. Only accepted sources count toward kMaxWindSources, and sources past that
// limit are dropped.
void setWindSources(GlobalContext& context, const avq_wind_source* sources, unsigned count) {
    const CoordTransform& t = context.transform;
    context.windSources.clear();
    for (unsigned i = 0; i < count && context.windSources.size() < kMaxWindSources; ++i) {
        const avq_wind_source& in = sources[i];
        WindSource out;
        out.position = t.positionToSim(in.position);
        const Vec3 d = t.directionToSim(in.direction);
        out.speed = in.speed / t.unitsPerMeter;
        if (!cm::isFinite(out.position) || !cm::isFinite(d) || !std::isfinite(out.speed)) continue;
        const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // A zero-length direction becomes (0, -1, 0), the direction of the default gravity. Any
        // other direction is normalised to unit length.
        out.direction = length > 0 ? Vec3{d.x / length, d.y / length, d.z / length} : Vec3{0, -1, 0};
        out.radius = in.radius / t.unitsPerMeter;
        // Any kind other than 1 is stored as 0.
        out.kind = in.kind == 1 ? 1 : 0;
        out.range = -1;
        context.windSources.push_back(out);
    }
}

// The game clock leads the simulation by [start, end] across the step.
int step(GlobalContext& context, float seconds) {
    // Only manual timing is stepped from here; a threaded context is rejected.
    if (context.threaded())
        return reportError(AVQ_ERROR_INVALID_ARGUMENT, "avq_step requires timing = AVQ_TIMING_MANUAL");
    if (!(seconds >= 0 && seconds <= kMaxStep)) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "seconds must be 0..60");
    ManualClock& clock = context.manualClock;
    // The moves and the advance leave together once the time is known.
    ServerBatch batch(*context.server);
    const double sim = context.server->simTime();
    // The offset is chosen so that offset + gameSeconds equals the simulation time. With
    // gameSeconds 4.0 and offset 6.0, a simulation time of 10.005 drifts by 0.005 > 0.002, so the
    // offset becomes 6.005.
    if (!clock.synced || std::fabs(clock.offset + clock.gameSeconds - sim) > kManualResync) {
        clock.offset = sim - clock.gameSeconds;
        clock.synced = true;
    }
    // start and end are how far the game clock leads the simulation before and after this step.
    // When in sync with 0.016 s, start is 0 and end is 0.016.
    const double start = clock.offset + clock.gameSeconds - sim;
    clock.gameSeconds += seconds;
    const double end = clock.gameSeconds + clock.offset - sim;
    // The queued moves must go into the batch before advance so that they leave with it; the
    // arguments are passed as sim, end, start.
    applyQueuedMoves(context, sim, end, start);
    context.server->advance(seconds);
    return AVQ_OK;
}

}  // namespace

extern "C" {

AVQ_API int avq_wind_set(const avq_wind* wind) {
    return initializedExport([&](GlobalContext& c) -> int { return setWind(c, wind); });
}

AVQ_API int avq_wind_set_sources(const avq_wind_source* sources, unsigned count) {
    return initializedExport([&](GlobalContext& c) -> int {
        // A count of 0 with null sources clears the list.
        if (count > 0 && !sources) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "sources is NULL");
        setWindSources(c, sources, count);
        return AVQ_OK;
    });
}

AVQ_API int avq_wind_add_blast(const float position[3], float strength) {
    return initializedExport([&](GlobalContext& c) -> int {
        if (!position) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "position is NULL");
        const Vec3 at = c.transform.positionToSim(position);
        const float converted = strength / c.transform.unitsPerMeter;
        // The strength must be positive after conversion, which also rejects NaN.
        if (!cm::isFinite(at) || !std::isfinite(converted) || !(converted > 0))
            return reportError(AVQ_ERROR_INVALID_ARGUMENT, "invalid blast");
        // When wind is disabled in the settings, a valid blast still returns AVQ_OK but is
        // dropped.
        if (c.settings.windEnabled) c.server->addWindBlast(at, converted);
        return AVQ_OK;
    });
}

// The server client serialises these three on its own link mutex.
AVQ_API void avq_set_paused(int paused) {
    guarded([&]() -> int {
        globalContext().server->setPaused(paused != 0);
        return AVQ_OK;
    });
}

AVQ_API int avq_is_paused(void) {
    int paused = 0;
    guarded([&]() -> int {
        const PausedState state = globalContext().server->pausedState();
        // Reports 1 when the server is stalled as well as when it is paused.
        paused = state.paused || state.stalled ? 1 : 0;
        return AVQ_OK;
    });
    return paused;
}

AVQ_API void avq_set_time_scale(float scale) {
    // A non-finite scale is ignored. A finite one is clamped to 0.05..4, so 10 becomes 4.
    if (!std::isfinite(scale)) return;
    guarded([&]() -> int {
        globalContext().server->setTimeScale(std::clamp(scale, 0.05f, 4.0f));
        return AVQ_OK;
    });
}

AVQ_API int avq_step(float seconds) {
    return initializedExport([&](GlobalContext& c) -> int { return step(c, seconds); });
}

}  // extern "C"
