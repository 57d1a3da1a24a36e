/*
 * Builds a frame of channel values in -1..1 from a gamepad or the keyboard. Axis channels are
 * recomputed on every call. Arm, turtle and bomb arm flip on the press edge and persist in the
 * caller's state struct. The keyboard throttle either ramps with W and S, or in hover assist holds
 * a throttle learned per preset from the reported vertical speed.
 */
#include "library/input/fallback_flying.h"

#include <algorithm>
#include <cmath>

namespace avq {

namespace {

constexpr float kDeadband = 0.08f;
constexpr float kGravity2 = 19.62f;  // twice g: vertical speed per unit of throttle error
constexpr float kManualRate = 0.6f;  // throttle per second while W or S is held
constexpr float kStickStep = 0.6f;   // roll and pitch from the arrows
constexpr float kYawStart = 0.15f;

enum Channel : int { kRoll, kPitch, kThrottle, kYaw, kArm, kAngle, kBeeper, kTurtle, kAirMode, kOsdOff };

float onOff(bool on) { return on ? 1.0f : -1.0f; }

float deadband(float x) {
    if (std::fabs(x) < kDeadband) return 0.0f;
    // The input is rescaled so the output still reaches ±1: 0.5 gives (0.5 - 0.08) / 0.92, about
    // 0.457.
    return (x - std::copysign(kDeadband, x)) / (1.0f - kDeadband);
}

// A press is down now and was up on the previous poll.
bool pressed(bool now, bool& was) {
    bool edge = now && !was;
    was = now;
    return edge;
}

// Throttle channel from a 0..1 state, storing the clamped state.
float throttleChannel(float& state, float t) {
    if (t <= 0.0f) {
        state = 0.0f;
        return -1.0f;
    }
    if (t >= 1.0f) {
        state = 1.0f;
        return 1.0f;
    }
    state = t;
    // For example, state 0.25 maps to channel -0.5.
    return 2.0f * t - 1.0f;
}

float manualThrottle(KeyboardFlying& s, bool up, bool down, float dt) {
    return throttleChannel(s.throttle, s.throttle + (up ? kManualRate * dt : 0.0f) - (down ? kManualRate * dt : 0.0f));
}

// Holds the drone level at the learned hover throttle and learns it from the
// vertical speed while it hovers.
float hoverThrottle(KeyboardFlying& s, float& h, bool up, bool down, bool allowed, const FlightHints& hints, float expo,
                    float dt) {
    // Holding W grows the larger of the hover and current throttle by exp(expo·dt) on each call;
    // with expo 3 and dt 0.01 that is about 3% per frame.
    if (up && !down) return throttleChannel(s.throttle, std::max(h, s.throttle) * std::exp(std::max(expo, 0.0f) * dt));
    if (down && !up) return throttleChannel(s.throttle, 0.0f);
    if (!allowed) return throttleChannel(s.throttle, 0.0f);
    // The tilt factor raises the throttle by 1/sqrt(uprightness), capped at √2 below uprightness
    // 0.5.
    float tilt = hints.uprightness < 0.5f ? 1.4142135f : 1.0f / std::sqrt(hints.uprightness);
    // Sinking raises the throttle and climbing lowers it: with h 0.25, upright, and a vertical
    // speed of -1 m/s, t = (1 + 3/19.62)·0.25 ≈ 0.288.
    float t = (1.0f - 3.0f * hints.verticalSpeed / kGravity2) * tilt * h;
    // While the command saturates, the learned value h is left unchanged.
    if (t <= 0.0f || t >= 1.0f) return throttleChannel(s.throttle, t);
    float k = std::clamp(hints.verticalSpeed, -2.0f, 2.0f) * 6.0f / kGravity2;
    // Climbing lowers h and sinking raises it, by up to about 0.61 of h per second at ±2 m/s, and
    // h stays within 0.05..0.95.
    h = std::clamp((1.0f - k * dt) * h, 0.05f, 0.95f);
    return throttleChannel(s.throttle, t);
}

float keyboardYaw(KeyboardFlying& s, bool right, bool left, float expo, float dt) {
    float target = right == left ? 0.0f : (right ? 1.0f : -1.0f);
    if (target == 0.0f) {
        s.yaw = 0.0f;
    } else if (s.yaw * target > 0.0f) {
        // Held in one direction, yaw grows from 0.15 by exp(expo·dt) per call up to 1; starting or
        // reversing direction restarts at 0.15.
        s.yaw = target * std::min(1.0f, std::fabs(s.yaw) * std::exp(std::max(expo, 0.0f) * dt));
    } else {
        s.yaw = kYawStart * target;
    }
    return s.yaw;
}

float axisPair(bool plus, bool minus, float step) { return plus == minus ? 0.0f : (plus ? step : -step); }

}  // namespace

void gamepadFallback(GamepadFlying& s, const InputDevice& pad, float ch[kChannelCount]) {
    // Only the stick's upper half lifts: centre and below are idle.
    float up = deadband(-pad.gamepadAxes[kPadLeftY]);
    // With the stick half up, the deadband gives 0.457, so the channel is about -0.09.
    ch[kThrottle] = up > 0.0f ? 2.0f * up - 1.0f : -1.0f;
    ch[kYaw] = deadband(pad.gamepadAxes[kPadLeftX]);
    ch[kRoll] = deadband(pad.gamepadAxes[kPadRightX]);
    ch[kPitch] = deadband(-pad.gamepadAxes[kPadRightY]);
    if (pressed(pad.padButton(kPadSouth), s.southWas)) s.armed = !s.armed;
    if (pressed(pad.padButton(kPadNorth), s.northWas)) s.turtle = !s.turtle;
    if (pressed(pad.padButton(kPadWest), s.westWas)) s.bombArm = !s.bombArm;
    ch[kArm] = onOff(s.armed);
    ch[kAngle] = 1.0f;
    ch[kBeeper] = onOff(pad.padButton(kPadEast));
    ch[kTurtle] = onOff(s.turtle);
    ch[kBombArmChannel] = onOff(s.bombArm);
    ch[kExplodeChannel] = onOff(pad.padButton(kPadRightShoulder));
}

void keyboardFallback(KeyboardFlying& s, const uint8_t keys[kKeyCodeCount], const FlightHints& hints,
                      const KeyboardSettings& settings, float dt, bool radioSeen, float ch[kChannelCount]) {
    auto held = [&](int32_t code) { return keys[code] != 0; };
    // Each preset starts at 0.25 and keeps its own learned value.
    float& h = s.hoverThrottle.try_emplace(hints.presetId, 0.25f).first->second;
    bool allowed = s.armed && !s.turtle && hints.airborne && hints.uprightness > 0.3f;
    bool up = held(letterKey('W')), down = held(letterKey('S'));
    // Auto (0) assists only while no radio has been seen; 1 always assists and 2 never does.
    bool assist = settings.hover == 1 || (settings.hover == 0 && !radioSeen);
    ch[kThrottle] = assist ? hoverThrottle(s, h, up, down, allowed, hints, settings.throttleExpo, dt)
                           : manualThrottle(s, up, down, dt);
    ch[kYaw] = keyboardYaw(s, held(letterKey('D')), held(letterKey('A')), settings.yawExpo, dt);
    ch[kRoll] = axisPair(held(kKeyRight), held(kKeyLeft), kStickStep);
    ch[kPitch] = axisPair(held(kKeyUp), held(kKeyDown), kStickStep);
    if (pressed(held(kKeyEnter), s.enterWas)) {
        s.armed = !s.armed;
        // Arming resets the stored throttle to 0, so each new arm starts at idle.
        if (s.armed) s.throttle = 0.0f;
    }
    ch[kArm] = onOff(s.armed);
    if (pressed(held(letterKey('T')), s.turtleKeyWas)) s.turtle = !s.turtle;
    ch[kTurtle] = onOff(s.turtle);
    ch[kAngle] = 1.0f;
    ch[kBeeper] = onOff(held(letterKey('B')));
    if (pressed(held(letterKey('K')), s.bombKeyWas)) s.bombArm = !s.bombArm;
    ch[kBombArmChannel] = onOff(s.bombArm);
    ch[kExplodeChannel] = onOff(held(letterKey('X')));
}

}  // namespace avq
