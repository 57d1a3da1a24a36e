/*
 * Holds the attitude quaternion the simulator injects each step, and from it the rotation matrix,
 * the roll, pitch and yaw in tenths of a degree, and the head-free frame. Each injection rebuilds
 * the matrix and angles; in HEADFREE the angles come from the head-free quaternion that
 * rotateToHeadFree last built from the reference captureHeadFreeReference took at arming.
 * runAttitudeTask turns the tilt held in the matrix into a throttle correction on each new
 * accelerometer sample. setupAttitudeEstimator must run after resetAttitude, because the reset
 * leaves the small-angle cosine at 1, which no tilt passes.
 */
#include "firmware/flight/attitude.h"

#include <cmath>

#include "core/assert.h"
#include "firmware/base/maths.h"
#include "firmware/base/scheduler.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/runtime_state.h"

namespace avq::fw {

namespace {

// 1800/π: tenths of a degree in one radian.
constexpr float kDeciDegreesPerRadian = 572.95776f;

struct QuaternionProducts {
    float ww, wx, wy, wz, xx, xy, xz, yy, yz, zz;
};

struct AttitudeState {
    AttitudeQuaternion q;
    Matrix3x3 r;
    AttitudeAngles angles;
    // Set on the first injection; until then isTiltWithinLimit fails with an accelerometer fitted.
    uint8_t established;
    AttitudeQuaternion headFreeReference;
    AttitudeQuaternion headFree;
    // The quaternion the angles were last taken from: q normally, the head-free one in HEADFREE.
    AttitudeQuaternion recorded;
    float smallAngleCos;
    uint8_t correctionValue;
    // Maps the tilt in radians so the configured correction angle lands at 900.
    float correctionScale;
    int32_t throttleAngleCorrection;
};

constexpr AttitudeQuaternion kIdentity = {1.0f, 0.0f, 0.0f, 0.0f};

AttitudeState state;

// acos and asin are only defined on -1..1; rounding in the products can step
// just outside and would turn the attitude into NaN.
float clampUnit(float x) {
    if (x > 1.0f) return 1.0f;
    if (x < -1.0f) return -1.0f;
    return x;
}

void computeProducts(const AttitudeQuaternion& q, QuaternionProducts* p) {
    p->ww = q.w * q.w;
    p->wx = q.w * q.x;
    p->wy = q.w * q.y;
    p->wz = q.w * q.z;
    p->xx = q.x * q.x;
    p->xy = q.x * q.y;
    p->xz = q.x * q.z;
    p->yy = q.y * q.y;
    p->yz = q.y * q.z;
    p->zz = q.z * q.z;
}

void computeRotation(const QuaternionProducts& p, Matrix3x3* r) {
    r->m[0][0] = 1.0f - 2.0f * p.yy - 2.0f * p.zz;
    r->m[0][1] = 2.0f * (p.xy - p.wz);
    r->m[0][2] = 2.0f * (p.wy + p.xz);
    r->m[1][0] = -2.0f * (p.wz + p.xy);
    r->m[1][1] = 1.0f - 2.0f * p.xx - 2.0f * p.zz;
    r->m[1][2] = 2.0f * (p.yz - p.wx);
    r->m[2][0] = -2.0f * (p.xz - p.wy);
    r->m[2][1] = 2.0f * (p.wx + p.yz);
    r->m[2][2] = 1.0f - 2.0f * p.xx - 2.0f * p.yy;
}

// lrintf rounds to nearest, e.g. 0.5 rad gives 286.
int16_t toDeciDegrees(float radians) { return int16_t(lrintf(radians * kDeciDegreesPerRadian)); }

// Hamilton product a x b.
AttitudeQuaternion multiply(const AttitudeQuaternion& a, const AttitudeQuaternion& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

}  // namespace

const AttitudeAngles& attitudeAngles() { return state.angles; }

void resetAttitude() {
    state = {};
    state.q = kIdentity;
    state.headFreeReference = kIdentity;
    state.headFree = kIdentity;
    state.recorded = kIdentity;
    // The matrix must match the identity quaternion before anything reads the tilt.
    refreshRotationMatrix();
    // A cosine of 1 can never be exceeded, so tilt checks fail until setupAttitudeEstimator sets
    // the real limit.
    state.smallAngleCos = 1.0f;
}

void refreshRotationMatrix() {
    QuaternionProducts p;
    computeProducts(state.q, &p);
    computeRotation(p, &state.r);
}

void injectAttitudeQuaternion(float w, float x, float y, float z) {
    // A unit quaternion, up to the rounding of the hand-over.
    AVQ_ASSERT(std::fabs(w * w + x * x + y * y + z * z - 1.0f) < 0.01f);
    state.established = 1;
    state.q = {w, x, y, z};
    refreshRotationMatrix();
    const Matrix3x3& r = state.r;
    int32_t yaw;
    // Euler angles come from the rotation matrix's bottom row and first column; pitch is π/2 minus
    // acos, i.e. asin of -r20.
    if (!isFlightModeActive(kFlightModeHeadFree)) {
        state.angles.roll = toDeciDegrees(approxAtan2(r.m[2][1], r.m[2][2]));
        state.angles.pitch = toDeciDegrees(kHalfPi - approxArcCosine(clampUnit(-r.m[2][0])));
        yaw = -toDeciDegrees(approxAtan2(r.m[1][0], r.m[0][0]));
        state.recorded = state.q;
    } else {
        const AttitudeQuaternion& h = state.headFree;
        const float a = h.w, b = h.x, c = h.y, d = h.z;
        state.angles.roll = toDeciDegrees(approxAtan2(2.0f * (a * b + c * d), 1.0f - 2.0f * (b * b + c * c)));
        state.angles.pitch = toDeciDegrees(kHalfPi - approxArcCosine(clampUnit(2.0f * (a * c - b * d))));
        yaw = -toDeciDegrees(approxAtan2(2.0f * (a * d + b * c), 1.0f - 2.0f * (c * c + d * d)));
        state.recorded = h;
    }
    // Yaw is folded into 0..3599, e.g. -150 becomes 3450.
    if (yaw < 0) yaw += 3600;
    state.angles.yaw = int16_t(yaw);
}

void setupAttitudeEstimator(uint16_t throttleCorrectionAngle, uint8_t throttleCorrectionValue) {
    // Tilt passes while cos(tilt) exceeds cos(small_angle), e.g. 25 degrees gives about 0.906.
    state.smallAngleCos = approxCosine(float(imuConfig().small_angle) * kRadiansPerDegree);
    state.correctionValue = throttleCorrectionValue;
    // A zero angle is treated as 1 so the scale stays finite.
    const float angle = throttleCorrectionAngle ? float(throttleCorrectionAngle) : 1.0f;
    state.correctionScale = 900.0f / angle * kDeciDegreesPerRadian;
}

void runAttitudeTask(uint32_t) {
    // Correction is only recomputed on a fresh accelerometer sample; other runs drop the flag and
    // are excluded from task timing.
    if (hasSensor(kSensorAccelerometer) && takeAccNewSample()) {
        int32_t correction = 0;
        const float cosTilt = state.r.m[2][2];
        // Only armed, in angle or horizon mode, and with the craft not near sideways or inverted
        // (cos tilt above 0.015).
        if (state.correctionValue != 0 && isArmed() &&
            (isFlightModeActive(kFlightModeAngle) || isFlightModeActive(kFlightModeHorizon)) && cosTilt > 0.015f) {
            int32_t tilt = int32_t(lrintf(approxArcCosine(clampUnit(cosTilt)) * state.correctionScale));
            // Tilts past the configured angle are capped at 900, so the correction stops growing
            // there.
            if (tilt > 900) tilt = 900;
            correction = int32_t(lrintf(approxSine(float(tilt) / 1413.7167f) * float(state.correctionValue)));
        }
        state.throttleAngleCorrection = correction;
    } else {
        clearAccNewSample();
        excludeTaskTimingFromStats();
    }
    if (activeDebugMode() == kDebugAttitude) {
        setDebugValue(0, state.angles.roll);
        setDebugValue(1, state.angles.pitch);
    }
}

float readCosTilt() { return state.r.m[2][2]; }
float readNegativeR20() { return -state.r.m[2][0]; }
void copyAttitudeQuaternion(AttitudeQuaternion* out) { *out = state.q; }
void copyRecordedQuaternion(AttitudeQuaternion* out) { *out = state.recorded; }
const Matrix3x3& attitudeRotation() { return state.r; }
bool isAttitudeEstablished() { return state.established != 0; }
int32_t readThrottleAngleCorrection() { return state.throttleAngleCorrection; }

void setAttitudeAngles(float rollDeg, float pitchDeg, float yawDeg) {
    state.angles.roll = int16_t(rollDeg * 10.0f);
    state.angles.pitch = int16_t(pitchDeg * 10.0f);
    state.angles.yaw = int16_t(yawDeg * 10.0f);
}

bool isTiltWithinLimit() {
    if (!hasSensor(kSensorAccelerometer)) return true;
    return state.established && state.r.m[2][2] > state.smallAngleCos;
}

bool captureHeadFreeReference() {
    // Refuses (returns false) when roll or pitch is 45 degrees or more, keeping the old reference.
    if (std::abs(int(state.angles.roll)) >= 450 || std::abs(int(state.angles.pitch)) >= 450) return false;
    const AttitudeQuaternion& q = state.q;
    // Minus half the current yaw: the reference quaternion rotates about z so that multiplying q
    // by it cancels the heading at capture.
    const float e = -0.5f * approxAtan2(2.0f * (q.x * q.y + q.w * q.z), 1.0f - 2.0f * (q.y * q.y + q.z * q.z));
    state.headFreeReference = {approxCosine(e), 0.0f, 0.0f, approxSine(e)};
    return true;
}

void rotateToHeadFree(Vec3* v) {
    // The attitude relative to the heading captured at arming.
    state.headFree = multiply(state.q, state.headFreeReference);
    const AttitudeQuaternion& h = state.headFree;
    const AttitudeQuaternion conj = {h.w, -h.x, -h.y, -h.z};
    const AttitudeQuaternion vq = {0.0f, v->x, v->y, v->z};
    // v rotated by the conjugate of the head-free quaternion times v times that quaternion.
    const AttitudeQuaternion out = multiply(multiply(conj, vq), h);
    v->x = out.x;
    v->y = out.y;
    v->z = out.z;
}

}  // namespace avq::fw
