/*
 * Holds the fixed name lists that the command line uses for settings whose stored number stands
 * for a name, and hands them out by list number. Each list is a constant array of strings. The
 * list template wraps one array with its length, and kLists places the wrapped lists at the list
 * numbers that setting rows keep in their config; valueNameList then indexes kLists. A stored
 * value is the position of its name inside a list, so the order of kLists and the order of names
 * inside each array are both part of what the EEPROM image keeps: inserting or moving an entry
 * changes what numbers already saved mean.
 */
#include "firmware/io/settings_values.h"

#include "core/assert.h"

namespace avq::fw {

namespace {

// This is list 0 (kOnOffList): OFF is stored as 0 and ON as 1.
const char* const kOffOn[] = {"OFF", "ON"};
// Each name is stored as its position: a row on this list that holds 2 shows BRITISH, and entering
// METRIC stores 1.
const char* const kUnits[] = {"IMPERIAL", "METRIC", "BRITISH"};
// Ten names, so the stored values run 0..9, with DEFAULT at 0 and CUSTOM at 9.
const char* const kAlignment[] = {"DEFAULT", "CW0",      "CW90",      "CW180",     "CW270",
                                  "CW0FLIP", "CW90FLIP", "CW180FLIP", "CW270FLIP", "CUSTOM"};
const char* const kGpsProvider[] = {"NMEA", "UBLOX", "MSP", "VIRTUAL"};
const char* const kGpsSbasMode[] = {"AUTO", "EGNOS", "WAAS", "MSAS", "GAGAN", "NONE"};
const char* const kGpsUbloxModel[] = {"PORTABLE", "STATIONARY",  "PEDESTRIAN",  "AUTOMOTIVE",
                                      "AT_SEA",   "AIRBORNE_1G", "AIRBORNE_2G", "AIRBORNE_4G"};
const char* const kGpsUtcStandard[] = {"AUTO", "USNO", "EU", "SU", "NTSC"};
// Names keep their prefix as written; the numbers stored for them are still just 0, 1 and 2.
const char* const kRescueSanity[] = {"RESCUE_SANITY_OFF", "RESCUE_SANITY_ON", "RESCUE_SANITY_FS_ONLY"};
const char* const kRescueAltMode[] = {"MAX_ALT", "FIXED_ALT", "CURRENT_ALT"};
const char* const kRecorderDevice[] = {"NONE", "SPIFLASH", "SDCARD", "SERIAL"};
const char* const kRecorderMode[] = {"NORMAL", "MOTOR_TEST", "ALWAYS"};
// These names are only text: entering 1/4 stores 2, its position, not a fraction.
const char* const kRecorderRate[] = {"1/1", "1/2", "1/4", "1/8", "1/16"};
const char* const kCurrentMeter[] = {"NONE", "ADC", "VIRTUAL", "ESC", "MSP"};
const char* const kVoltageMeter[] = {"NONE", "ADC", "ESC"};
const char* const kGyroHardwareLpf[] = {"NORMAL", "OPTION_1", "OPTION_2", "EXPERIMENTAL"};
// The positions here do not match the gyro list (kGyroHardware), which has one extra name at 3.
// MPU6000 is 3 here but 4 there, so a number taken from one hardware list cannot be read with the
// other.
const char* const kAccHardware[] = {"AUTO",      "NONE",     "MPU6050",   "MPU6000",  "MPU6500",    "MPU9250",
                                    "ICM20601",  "ICM20602", "ICM20608G", "ICM20649", "ICM20689",   "ICM42605",
                                    "ICM42688P", "BMI160",   "BMI270",    "LSM6DSO",  "LSM6DSV16X", "IIM42653",
                                    "ICM45605",  "ICM45686", "ICM40609D", "IIM42652", "VIRTUAL"};
const char* const kBaroHardware[] = {"AUTO",    "NONE",   "BMP085", "MS5611",    "BMP280",  "LPS",
                                     "QMP6988", "BMP388", "DPS310", "2SMPB_02B", "LPS22DF", "VIRTUAL"};
const char* const kMagHardware[] = {"AUTO",    "NONE",    "HMC5883", "AK8975",         "AK8963",
                                    "QMC5883", "LIS2MDL", "LIS3MDL", "MPU925X_AK8963", "IST8310"};
// List 18 (kDebugModeList). Every saved debug mode number points at a position here, so a new name
// goes at the end, and the count in the assert below has to be changed with it.
const char* const kDebugModes[] = {"NONE",
                                   "CYCLETIME",
                                   "BATTERY",
                                   "GYRO_FILTERED",
                                   "ACCELEROMETER",
                                   "PIDLOOP",
                                   "RC_INTERPOLATION",
                                   "ANGLERATE",
                                   "ESC_SENSOR",
                                   "SCHEDULER",
                                   "STACK",
                                   "ESC_SENSOR_RPM",
                                   "ESC_SENSOR_TMP",
                                   "ALTITUDE",
                                   "FFT",
                                   "FFT_TIME",
                                   "FFT_FREQ",
                                   "RX_FRSKY_SPI",
                                   "RX_SFHSS_SPI",
                                   "GYRO_RAW",
                                   "MULTI_GYRO_RAW",
                                   "MULTI_GYRO_DIFF",
                                   "MAX7456_SIGNAL",
                                   "MAX7456_SPICLOCK",
                                   "SBUS",
                                   "FPORT",
                                   "RANGEFINDER",
                                   "RANGEFINDER_QUALITY",
                                   "OPTICALFLOW",
                                   "LIDAR_TF",
                                   "ADC_INTERNAL",
                                   "RUNAWAY_TAKEOFF",
                                   "SDIO",
                                   "CURRENT_SENSOR",
                                   "USB",
                                   "SMARTAUDIO",
                                   "RTH",
                                   "ITERM_RELAX",
                                   "ACRO_TRAINER",
                                   "RC_SMOOTHING",
                                   "RX_SIGNAL_LOSS",
                                   "RC_SMOOTHING_RATE",
                                   "ANTI_GRAVITY",
                                   "DYN_LPF",
                                   "RX_SPEKTRUM_SPI",
                                   "DSHOT_RPM_TELEMETRY",
                                   "RPM_FILTER",
                                   "D_MAX",
                                   "AC_CORRECTION",
                                   "AC_ERROR",
                                   "MULTI_GYRO_SCALED",
                                   "DSHOT_RPM_ERRORS",
                                   "CRSF_LINK_STATISTICS_UPLINK",
                                   "CRSF_LINK_STATISTICS_PWR",
                                   "CRSF_LINK_STATISTICS_DOWN",
                                   "BARO",
                                   "AUTOPILOT_ALTITUDE",
                                   "DYN_IDLE",
                                   "FEEDFORWARD_LIMIT",
                                   "FEEDFORWARD",
                                   "BLACKBOX_OUTPUT",
                                   "GYRO_SAMPLE",
                                   "RX_TIMING",
                                   "D_LPF",
                                   "VTX_TRAMP",
                                   "GHST",
                                   "GHST_MSP",
                                   "SCHEDULER_DETERMINISM",
                                   "TIMING_ACCURACY",
                                   "RX_EXPRESSLRS_SPI",
                                   "RX_EXPRESSLRS_PHASELOCK",
                                   "RX_STATE_TIME",
                                   "GPS_RESCUE_VELOCITY",
                                   "GPS_RESCUE_HEADING",
                                   "GPS_RESCUE_TRACKING",
                                   "GPS_CONNECTION",
                                   "ATTITUDE",
                                   "VTX_MSP",
                                   "GPS_DOP",
                                   "FAILSAFE",
                                   "GYRO_CALIBRATION",
                                   "ANGLE_MODE",
                                   "ANGLE_TARGET",
                                   "CURRENT_ANGLE",
                                   "DSHOT_TELEMETRY_COUNTS",
                                   "RPM_LIMIT",
                                   "RC_STATS",
                                   "MAG_CALIB",
                                   "MAG_TASK_RATE",
                                   "EZLANDING",
                                   "TPA",
                                   "S_TERM",
                                   "SPA",
                                   "TASK",
                                   "GIMBAL",
                                   "WING_SETPOINT",
                                   "AUTOPILOT_POSITION",
                                   "CHIRP",
                                   "FLASH_TEST_PRBS"};
// The build fails whenever the list length changes and this count does not, so adding or removing
// a debug mode has to be done on purpose.
static_assert(sizeof(kDebugModes) / sizeof(kDebugModes[0]) == 99);
const char* const kMotorProtocol[] = {"PWM",      "ONESHOT125", "ONESHOT42", "MULTISHOT",   "BRUSHED",
                                      "DSHOT150", "DSHOT300",   "DSHOT600",  "PROSHOT1000", "DISABLED"};
const char* const kDshotEdt[] = {"OFF", "ON", "FORCE"};
// This one array fills two list numbers in kLists (21 and 22). Both lists therefore store PT1 as 0
// through PT3 as 3 and cannot differ.
const char* const kLowpassType[] = {"PT1", "BIQUAD", "PT2", "PT3"};
const char* const kFailsafeProcedure[] = {"AUTO-LAND", "DROP", "GPS-RESCUE"};
const char* const kFailsafeSwitchMode[] = {"STAGE1", "KILL", "STAGE2"};
const char* const kCrashRecovery[] = {"OFF", "ON", "BEEP", "DISARM"};
const char* const kBusType[] = {"NONE", "I2C", "SPI", "SLAVE"};
const char* const kGyroDenom[] = {"HALF", "NOMINAL", "DOUBLE"};
const char* const kGyroOverflow[] = {"OFF", "YAW", "ALL"};
// Five names stored as 0..4, with SKYVANE at 0 and QUICK at 4.
const char* const kRatesType[] = {"SKYVANE", "RACEFLIGHT", "KISS", "ACTUAL", "QUICK"};
const char* const kThrottleLimitType[] = {"OFF", "SCALE", "CLIP"};
const char* const kVideoSystem[] = {"AUTO", "PAL", "NTSC", "HD"};
const char* const kItermRelax[] = {"OFF", "RP", "RPY", "RP_INC", "RPY_INC"};
const char* const kItermRelaxType[] = {"GYRO", "SETPOINT"};
const char* const kRcSmoothingAxis[] = {"ROLL", "PITCH", "YAW", "THROTTLE"};
// List 35 (kGyroHardwareList). It has one more name than the accelerometer list, L3GD20 at 3, and
// each name after it sits one place later than in that list.
const char* const kGyroHardware[] = {"AUTO",     "NONE",      "MPU6050",  "L3GD20",    "MPU6000",  "MPU6500",
                                     "MPU9250",  "ICM20601",  "ICM20602", "ICM20608G", "ICM20649", "ICM20689",
                                     "ICM42605", "ICM42688P", "BMI160",   "BMI270",    "LSM6DSO",  "LSM6DSV16X",
                                     "IIM42653", "ICM45605",  "ICM45686", "ICM40609D", "IIM42652", "VIRTUAL"};
const char* const kLaunchControlMode[] = {"NORMAL", "PITCHONLY", "FULL"};
const char* const kTpaMode[] = {"PD", "D"};
const char* const kAirModeTrigger[] = {"OFF", "I_FREEZE", "I", "PID", "PD_I_FREEZE"};
const char* const kAxes[] = {"ROLL", "PITCH", "YAW"};
const char* const kAltitudeSource[] = {"DEFAULT", "BARO_ONLY", "GPS_ONLY"};
const char* const kYawSpinRecovery[] = {"OFF", "ON", "AUTO"};
const char* const kFeedforwardAveraging[] = {"OFF", "2_POINT", "3_POINT", "4_POINT"};
const char* const kTimerChoice[] = {"AUTO", "TIM1", "TIM8"};
// List 44 (kDisplayDeviceList): NONE is 0, AUTO is 1 and FRSKYOSD is 4.
const char* const kDisplayDevice[] = {"NONE", "AUTO", "MAX7456", "MSP", "FRSKYOSD"};
const char* const kLogoOnArming[] = {"OFF", "ON", "FIRST_ARMING"};
const char* const kMixerType[] = {"LEGACY", "LINEAR", "DYNAMIC", "EZLANDING"};
const char* const kSimplifiedMode[] = {"OFF", "RP", "RPY"};
const char* const kMenuBackground[] = {"TRANSPARENT", "BLACK", "GRAY", "LIGHT_GRAY"};

// Pairs a name array with its length, taken from the array's own type, so a count can never
// disagree with the array it describes. For kOffOn it gives {kOffOn, 2}.
template <int N>
constexpr ValueNameList list(const char* const (&names)[N]) {
    // The count field is a uint8_t, so a list of 256 or more names would not fit; the build stops
    // here rather than store a wrapped count.
    static_assert(N > 0 && N < 256);
    return ValueNameList{names, uint8_t(N)};
}

// The position of each entry is the list number that a row holds in config[0] and that the
// constants in settings_values.h name, for example kDebugModes at 18 and kDisplayDevice at 44. The
// size comes from kValueNameListCount: one entry too many fails to compile, and one too few leaves
// the last entry value-initialized, with null names and a count of zero.
constexpr ValueNameList kLists[kValueNameListCount] = {
    list(kOffOn),
    list(kUnits),
    list(kAlignment),
    list(kGpsProvider),
    list(kGpsSbasMode),
    list(kGpsUbloxModel),
    list(kGpsUtcStandard),
    list(kRescueSanity),
    list(kRescueAltMode),
    list(kRecorderDevice),
    list(kRecorderMode),
    list(kRecorderRate),
    list(kCurrentMeter),
    list(kVoltageMeter),
    list(kGyroHardwareLpf),
    list(kAccHardware),
    list(kBaroHardware),
    list(kMagHardware),
    list(kDebugModes),
    list(kMotorProtocol),
    list(kDshotEdt),
    list(kLowpassType),
    list(kLowpassType),
    list(kFailsafeProcedure),
    list(kFailsafeSwitchMode),
    list(kCrashRecovery),
    list(kBusType),
    list(kGyroDenom),
    list(kGyroOverflow),
    list(kRatesType),
    list(kThrottleLimitType),
    list(kVideoSystem),
    list(kItermRelax),
    list(kItermRelaxType),
    list(kRcSmoothingAxis),
    list(kGyroHardware),
    list(kLaunchControlMode),
    list(kTpaMode),
    list(kAirModeTrigger),
    list(kAxes),
    list(kAltitudeSource),
    list(kYawSpinRecovery),
    list(kFeedforwardAveraging),
    list(kTimerChoice),
    list(kDisplayDevice),
    list(kLogoOnArming),
    list(kMixerType),
    list(kSimplifiedMode),
    list(kMenuBackground),
};

}  // namespace

// Returns a reference into the constant table, which lasts the whole run. The assert checks the
// index against 0..48 (kValueNameListCount - 1) before the table is read.
const ValueNameList& valueNameList(int index) {
    AVQ_ASSERT(index >= 0 && index < kValueNameListCount);
    return kLists[index];
}

}  // namespace avq::fw
