/*
 * Keeps a smoothed display time that follows the server's simulation time, and applies queued
 * surface-object moves with offsets between that display time and the server's.
 * syncSimulationClock runs once per frame with that frame's game-time step, and resetDisplayClock
 * drops both clock state and pending moves.
 */
#include "library/display_clock.h"

#include <algorithm>
#include <cmath>

#include "library/global_context.h"

namespace avq {

namespace {

constexpr double kHistorySpan = 1.0;  // s of game time kept
constexpr double kRateSpan = 0.3;     // s of game time before the rate is measured
constexpr double kSnapError = 0.1;    // s off the prediction that is not smoothed
constexpr double kMinRate = 0.05;
constexpr double kMaxRate = 20;

}  // namespace

void resetDisplayClock(GlobalContext& context) {
    context.displayClock = DisplayClock{};
    context.queuedMoves.clear();
}

void applyQueuedMoves(GlobalContext& context, double simTime, double offsetNow, double offsetBefore) {
    for (const QueuedMove& move : context.queuedMoves) {
        context.world.moveSurfaceObject(move.id, move.pose, simTime, offsetNow, offsetBefore);
        // Both the local world and the server get the same offsets; clearing afterwards keeps a
        // move from being applied twice.
        context.server->moveSurfaceObject(static_cast<int32_t>(move.id), move.pose, simTime, offsetNow, offsetBefore);
    }
    context.queuedMoves.clear();
}

void syncSimulationClock(GlobalContext& context, double frameTime, bool running, PausedState state) {
    DisplayClock& clock = context.displayClock;
    const double sim = context.server->simTime();
    const bool advancing = running && !state.paused && !state.stalled;

    double offsetNow = 0, offsetBefore = 0;
    // Tracking begins on the frame after advancing starts, because the else branch sets it while
    // snapping to the simulation time.
    if (clock.tracking && advancing) {
        clock.gameTime += frameTime;
        clock.history.emplace_back(clock.gameTime, sim);
        if (clock.history.size() > 2) {
            auto stale = [&](const std::pair<double, double>& p) { return clock.gameTime - p.first > kHistorySpan; };
            size_t drop = 0;
            while (drop < clock.history.size() - 2 && stale(clock.history[drop])) ++drop;
            clock.history.erase(clock.history.begin(), clock.history.begin() + static_cast<ptrdiff_t>(drop));
        }
        const auto& oldest = clock.history.front();
        const double span = clock.gameTime - oldest.first;
        // Simulation seconds per game second: 0.2 s over a 0.4 s span gives 0.5. Until the span
        // passes kRateSpan, the previous rate stands.
        if (span > kRateSpan) clock.rate = std::clamp((sim - oldest.second) / span, kMinRate, kMaxRate);
        const double previous = clock.displayTime;
        const double predicted = previous + clock.rate * frameTime;
        const double error = sim - predicted;
        if (std::fabs(error) > kSnapError) {
            clock.displayTime = sim;
        } else if (2 * frameTime < 1) {
            clock.displayTime = predicted + error * (2 * frameTime);
        } else {
            clock.displayTime = predicted + error;
        }
        offsetNow = clock.displayTime - sim;
        offsetBefore = previous - sim;
    } else {
        clock.tracking = advancing;
        clock.displayTime = sim;
        clock.history.clear();
    }
    clock.publishedTime = clock.displayTime;
    if (!context.queuedMoves.empty()) applyQueuedMoves(context, sim, offsetNow, offsetBefore);
}

}  // namespace avq
