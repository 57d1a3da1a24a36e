/*
 * Pure helpers the frame handler calls each frame. They turn the game's wind, the pilot's
 * position, a display side and overlay action ids into values or event bits for the library, and
 * count a WarheadEnding down. Only endingStart and endingStep share state, through the
 * WarheadEnding passed to them: endingStart arms it, and endingStep, called once per frame,
 * returns its event bits once, when it runs out.
 */
#include "host/frame_rules.h"

#include <cmath>

#include "host/host_protocol.h"

namespace avq::host {

Vec3 windForFrame(float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return {0.4f, 0.3f, 0};
    const float length = std::sqrt(x * x + y * y);
    if (length >= 0.5f) return {x, y, 0};
    // (0.03, 0.04) has length 0.05 and becomes (0.3, 0.4); a length of 0.001 or less falls through
    // to the same default as a calm.
    if (length > 0.001f) return {x * 0.5f / length, y * 0.5f / length, 0};
    return {0.4f, 0.3f, 0};
}

bool pilotMoved(const Vec3& p, const Vec3& last) {
    // The distance is compared squared and in double, so 0.01 stands for 10 cm and no square root
    // is needed.
    const double dx = double(p.x) - last.x, dy = double(p.y) - last.y, dz = double(p.z) - last.z;
    return dx * dx + dy * dy + dz * dz > 0.01;
}

float clampDisplaySide(float v) {
    if (!std::isfinite(v) || v < 1) return 1;
    return v > kMaxDisplaySide ? kMaxDisplaySide : v;
}

uint32_t actionEvent(int action) {
    switch (action) {
    case host_action::kPutAway:
        return event_bit::kPutAway;
    case host_action::kBackToCar:
        return event_bit::kBackToCar;
    case host_action::kMoveCarHere:
        return event_bit::kMoveCarHere;
    case host_action::kRespawn:
        return event_bit::kRespawn;
    case host_action::kReplayPause:
        return event_bit::kReplayPause;
    default:
        return 0;
    }
}

void endingStart(WarheadEnding& e, float seconds, uint32_t then) {
    e.active = true;
    e.secondsLeft = std::isfinite(seconds) ? seconds : 0;
    e.then = then;
}

uint32_t endingStep(WarheadEnding& e, float dt, bool paused) {
    if (!e.active || paused) return 0;
    // A non-finite or non-positive dt leaves the count as it is; a non-finite start, stored as 0,
    // ends at the first unpaused step.
    if (std::isfinite(dt) && dt > 0) e.secondsLeft -= dt;
    if (e.secondsLeft > 0) return 0;
    e.active = false;
    switch (static_cast<EndingThen>(e.then)) {
    case EndingThen::Nothing:
        return 0;
    case EndingThen::Recall:
        return event_bit::kPutAway;
    // Respawn and any unknown value both ask for a respawn.
    default:
        return event_bit::kRespawn;
    }
}

}  // namespace avq::host
