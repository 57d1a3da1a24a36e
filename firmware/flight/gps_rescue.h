#pragma once
#include <cstdint>

// GPS rescue: while the GPS RESCUE mode is on it climbs, turns home, flies
// home, descends, lands and disarms, and gives up safely when its sanity
// checks fail. It commands a yaw rate, roll and pitch angles for the level
// mode and a throttle through the altitude controller.

namespace avq::fw {

enum class RescueStage : int32_t {
    Inactive = 0,
    Starting = 1,
    Climbing = 2,
    Turning = 3,
    Returning = 4,
    Descending = 5,
    Touchdown = 6,
    Settling = 7,
    Aborted = 8,
};

enum class RescueFailure : int32_t {
    None = 0,
    NoProgress = 1,
    GpsLinkLost = 2,
    TooFewSatellites = 3,
    NoHome = 7,
};

enum RescueSanityMode : uint8_t { kRescueSanityOff = 0, kRescueSanityOn = 1, kRescueSanityFsOnly = 2 };
enum RescueAltitudeMode : uint8_t { kRescueMaxAltitude = 0, kRescueFixedAltitude = 1, kRescueCurrentAltitude = 2 };

void startGpsRescue();
void runGpsRescue();

bool canRescueNow();
bool lacksRescueHome();
// The yaw rate the rescue commands, deg/s.
float readRescueYawRate();
// The rescue's roll (0) or pitch (1) angle, 0.01 degree.
float readAutopilotAngle(int axis);

// 1 when the rescue does without the compass's heading: gps_rescue_use_mag
// OFF, or flying home, or the sanity checks turned the compass off.
bool readRescueMagFlag();

RescueStage readRescueStage();
RescueFailure readRescueFailure();
// Target altitude (cm) and the altitude it climbs to before turning home.
float readRescueTargetAltitude();
float readRescueReturnAltitude();

void resetGpsRescue();

}  // namespace avq::fw
