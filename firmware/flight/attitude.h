#pragma once
// The craft's attitude. The simulator injects the true orientation every
// firmware step; this module keeps it, derives the rotation matrix and the
// angles the flight control reads, and computes the throttle tilt correction.
#include <cstdint>

#include "firmware/base/vectors.h"

namespace avq::fw {

// Tenths of a degree; yaw 0..3599.
struct AttitudeAngles {
    int16_t roll;
    int16_t pitch;
    int16_t yaw;
};

// w, x, y, z.
struct AttitudeQuaternion {
    float w, x, y, z;
};

const AttitudeAngles& attitudeAngles();

void injectAttitudeQuaternion(float w, float x, float y, float z);
void setupAttitudeEstimator(uint16_t throttleCorrectionAngle, uint8_t throttleCorrectionValue);
void refreshRotationMatrix();
void runAttitudeTask(uint32_t now);

float readCosTilt();
float readNegativeR20();
void copyAttitudeQuaternion(AttitudeQuaternion* out);
// The quaternion the flight recorder logs (head-free one while HEADFREE).
void copyRecordedQuaternion(AttitudeQuaternion* out);
const Matrix3x3& attitudeRotation();
void setAttitudeAngles(float rollDeg, float pitchDeg, float yawDeg);
bool isAttitudeEstablished();

bool isTiltWithinLimit();
bool captureHeadFreeReference();
void rotateToHeadFree(Vec3* v);

// Microseconds of throttle added for the tilt; the mixer reads it.
int32_t readThrottleAngleCorrection();

// Power-on state.
void resetAttitude();

}  // namespace avq::fw
