#pragma once
#include <cstdint>

// The flight log's text header: field definitions and the settings lines.

namespace avq::fw {

enum RecorderFieldTable : uint8_t { kFieldsMain = 0, kFieldsHome = 1, kFieldsGps = 2, kFieldsSlow = 3 };

constexpr int kSettingsHeaderCount = 198;

// Bits of the conditions mask (bit 0: always; 1..8 motors, 10..17 eRPM,
// 25..27 the D terms by axis) that decide which fields a log carries.
enum RecorderCondition : int {
    kCondPids = 24,
    kCondRc = 28,
    kCondSetpoint = 29,
    kCondBattery = 20,
    kCondCurrent = 21,
    kCondMag = 18,
    kCondBaro = 19,
    kCondRssi = 23,
    kCondNotEveryIteration = 30,
    kCondGyro = 31,
    kCondGyroUnfiltered = 32,
    kCondAcc = 33,
    kCondDebug = 34,
    kCondAttitude = 35,
};

// The main field table's rows (loopIteration, time, ...) and the condition
// that puts each in the log (its bit in the conditions mask): the frames
// carry exactly the fields the header defines.
constexpr int kMainFieldRows = 65;
constexpr uint8_t kMainFieldConditions[kMainFieldRows] = {
    0,  0,                               // loopIteration, time
    24, 24, 24, 24, 24, 24, 25, 26, 27,  // axisP, axisI, axisD
    24, 24, 24, 28, 28, 28, 28,          // axisF, rcCommand
    29, 29, 29, 29, 20, 21, 18, 18, 18,  // setpoint, vbatLatest, amperageLatest, magADC
    19, 23, 31, 31, 31, 32, 32, 32,      // baroAlt, rssi, gyroADC, gyroUnfilt
    33, 33, 33, 35, 35, 35,              // accSmooth, imuQuaternion
    34, 34, 34, 34, 34, 34, 34, 34,      // debug
    1,  2,  3,  4,  5,  6,  7,  8,       // motor
    10, 11, 12, 13, 14, 15, 16, 17,      // eRPM
};
constexpr uint8_t mainFieldCondition(int row) { return kMainFieldConditions[row]; }

// Writes the definition line of one column of a table; the main table has
// six columns (name, signed, I predictor, I encoding, P predictor, P
// encoding), the others four. False when the column is past the last.
bool writeFieldDefinitionLine(RecorderFieldTable table, int column, uint64_t conditions);

struct HeaderContext {
    int32_t iInterval;
    int32_t pInterval;
    int32_t pRatio;
    uint16_t vbatReference;
    uint64_t conditions;
};

// Writes the settings line of that index (0..197); some indices write
// nothing when their condition does not hold.
void writeSettingsHeaderLine(int index, const HeaderContext& context);
const char* settingsHeaderKey(int index);

}  // namespace avq::fw
