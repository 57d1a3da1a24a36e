#include "firmware/flight/mixer_3d.h"

#include <algorithm>

#include "firmware/base/maths.h"
#include "firmware/base/motor.h"
#include "firmware/flight/active_boxes.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/pid.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/setpoints.h"

namespace avq::fw {

namespace {

constexpr int32_t kReversalSettleUs = 250000;

struct Mixer3dState {
    int8_t mixSign;
    int32_t reversalTimeUs;
    uint16_t previousRcThrottle;
};

Mixer3dState m3d;

// Microseconds since the current direction began; 0 when it begins now.
int32_t enterDirection(int8_t sign, uint32_t now) {
    // The time is stored as int32 and cast back, so the unsigned difference still holds across
    // clock wraparound.
    if (m3d.mixSign == sign) return int32_t(now - uint32_t(m3d.reversalTimeUs));
    m3d.mixSign = sign;
    m3d.reversalTimeUs = int32_t(now);
    return 0;
}

// With DShot the reversed half is a positive range from outputLow up to deadband3dLow. Otherwise
// the range is negative, so more reverse throttle moves the output down from deadband3dLow toward
// outputLow.
void setReversedRange(const MotorEndpoints& e, MotorOutputRange* r) {
    r->rangeMin = e.outputLow;
    r->rangeMax = e.deadband3dLow;
    if (motorsUseDshot()) {
        r->outputRange = e.deadband3dLow - e.outputLow;
        r->outputOffset = e.outputLow;
    } else {
        r->outputRange = e.outputLow - e.deadband3dLow;
        r->outputOffset = e.deadband3dLow;
    }
}

void setForwardRange(const MotorEndpoints& e, MotorOutputRange* r) {
    r->rangeMax = e.outputHigh;
    r->rangeMin = e.deadband3dHigh;
    r->outputOffset = e.deadband3dHigh;
    r->outputRange = e.outputHigh - e.deadband3dHigh;
}

// A band edge stored at or beyond the stick's end leaves that half without
// travel; its throttle stays 0 instead of dividing by the empty width.
float travel(float distance, float width) { return width > 0.0f ? distance / width : 0.0f; }

}  // namespace

float computeThrottle3d(uint32_t now, const MotorEndpoints& ends, MotorOutputRange* range) {
    const ReceiverConfig& rx = receiverConfig();
    const Mode3dConfig& cfg = mode3dConfig();
    const int32_t mid = rx.mid_rc;
    // While disarmed, the remembered throttle is the centre, which lies above low, so inside the
    // band the direction starts forward unless reversal is commanded.
    if (!isArmed()) m3d.previousRcThrottle = rx.mid_rc;

    int32_t low;
    int32_t high;
    // For example, a centre of 1500 and a deadband of 50 give a band of 1450..1550; the 3D-disable
    // box or switched mode use half of min_check - 1000 instead.
    if (!isBoxEngaged(kBox3dDisable) && !cfg.switched_mode3d) {
        low = mid - cfg.deadband3d_throttle;
        high = mid + cfg.deadband3d_throttle;
    } else {
        const int32_t half = (int32_t(rx.min_check) - 1000) / 2;
        low = mid - half;
        high = mid + half;
    }

    // A centre or throttle curve stored out of range can put the command
    // outside what the 16-bit record holds.
    const float r = rcCommandValues()[kRcThrottle];
    float throttle = 0.0f;
    int32_t sinceReversal;
    if (r <= float(low) || isCrashFlipEngaged()) {
        setReversedRange(ends, range);
        sinceReversal = enterDirection(-1, now);
        // With a band of 1450..1550, a stick at 1300 gives (1450 - 1300) / 450 ≈ 0.33 reversed,
        // and 1775 gives 0.5 forward.
        throttle = travel(float(low) - r, float(low - 1000));
        m3d.previousRcThrottle = saturatingCast<uint16_t>(r);
    } else if (r >= float(high)) {
        setForwardRange(ends, range);
        sinceReversal = enterDirection(1, now);
        throttle = travel(r - float(high), float(2000 - high));
        m3d.previousRcThrottle = saturatingCast<uint16_t>(r);
    } else if ((low < int32_t(m3d.previousRcThrottle) || cfg.switched_mode3d) && !isThrottleReversed3D()) {
        setForwardRange(ends, range);
        sinceReversal = enterDirection(1, now);
    } else {
        setReversedRange(ends, range);
        sinceReversal = enterDirection(-1, now);
    }
    range->mixSign = m3d.mixSign;

    if (sinceReversal < kReversalSettleUs) resetPidIterms();
    return std::clamp(throttle, 0.0f, 1.0f);
}

int8_t readMixSign3d() { return m3d.mixSign; }
uint16_t readPreviousRcThrottle3d() { return m3d.previousRcThrottle; }

void resetMixer3d() { m3d = Mixer3dState{}; }

}  // namespace avq::fw
