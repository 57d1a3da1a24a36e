/*
 * Keeps the preset motor mixes of the 27 mixer kinds in a kind-indexed table and builds the
 * running MotorLayout from a preset or from the configured custom rows. loadMotorLayout records
 * the kind, fills mix and motorCount, then derives launchMix from mix. The readers and
 * currentMotorMix return views of that one file-local layout. Kinds are numbered from 1, so each
 * table lookup subtracts one and each lookup here checks the 1..27 range first. Kind 0, the state
 * after resetMotorLayout, has no name, no servos and no motors.
 */
#include "firmware/flight/motor_mix.h"

#include <algorithm>
#include <cstring>

namespace avq::fw {

namespace {

// Per-kind entry: how many leading preset rows to use, whether the kind drives servos, and the
// preset rows, or null when the kind has none.
struct MixerTableEntry {
    uint8_t motorCount;
    uint8_t usesServos;
    const MotorMixRow* rows;
};

// Each preset below holds exactly as many rows as the motorCount of its kMixerTable entry, which
// loadMixerPreset relies on when it copies that many rows.
const MotorMixRow kTri[] = {{1, 0, 1.333333f, 0}, {1, -1, -0.666667f, 0}, {1, 1, -0.666667f, 0}};
const MotorMixRow kQuadP[] = {{1, 0, 1, -1}, {1, -1, 0, 1}, {1, 1, 0, 1}, {1, 0, -1, -1}};
const MotorMixRow kQuadX[] = {{1, -1, 1, -1}, {1, -1, -1, 1}, {1, 1, 1, 1}, {1, 1, -1, -1}};
const MotorMixRow kBi[] = {{1, 1, 0, 0}, {1, -1, 0, 0}};
const MotorMixRow kY6[] = {{1, 0, 1.333333f, 1},  {1, -1, -0.666667f, -1}, {1, 1, -0.666667f, -1},
                           {1, 0, 1.333333f, -1}, {1, -1, -0.666667f, 1},  {1, 1, -0.666667f, 1}};
const MotorMixRow kHex6[] = {{1, -0.866025f, 0.5f, 1},
                             {1, -0.866025f, -0.5f, -1},
                             {1, 0.866025f, 0.5f, 1},
                             {1, 0.866025f, -0.5f, -1},
                             {1, 0, -1, 1},
                             {1, 0, 1, -1}};
const MotorMixRow kSingleRow[] = {{1, 0, 0, 0}};
const MotorMixRow kY4[] = {{1, 0, 1, -1}, {1, -1, -1, 0}, {1, 0, 1, 1}, {1, 1, -1, 0}};
const MotorMixRow kHex6X[] = {{1, -0.5f, 0.866025f, 1}, {1, -0.5f, -0.866025f, 1},
                              {1, 0.5f, 0.866025f, -1}, {1, 0.5f, -0.866025f, -1},
                              {1, -1, 0, -1},           {1, 1, 0, 1}};
const MotorMixRow kOctoX8[] = {{1, -1, 1, -1}, {1, -1, -1, 1},  {1, 1, 1, 1},  {1, 1, -1, -1},
                               {1, -1, 1, 1},  {1, -1, -1, -1}, {1, 1, 1, -1}, {1, 1, -1, 1}};
const MotorMixRow kOctoFlatP[] = {{1, 0.707107f, -0.707107f, 1},
                                  {1, -0.707107f, -0.707107f, 1},
                                  {1, -0.707107f, 0.707107f, 1},
                                  {1, 0.707107f, 0.707107f, 1},
                                  {1, 0, -1, -1},
                                  {1, -1, 0, -1},
                                  {1, 0, 1, -1},
                                  {1, 1, 0, -1}};
const MotorMixRow kOctoFlatX[] = {{1, 1, -0.414178f, 1},  {1, -0.414178f, -1, 1}, {1, -1, 0.414178f, 1},
                                  {1, 0.414178f, 1, 1},   {1, 0.414178f, -1, -1}, {1, -1, -0.414178f, -1},
                                  {1, -0.414178f, 1, -1}, {1, 1, 0.414178f, -1}};
const MotorMixRow kVtail4[] = {
    {1, -0.58f, 0.58f, 1}, {1, -0.46f, -0.39f, -0.5f}, {1, 0.58f, 0.58f, -1}, {1, 0.46f, -0.39f, 0.5f}};
const MotorMixRow kHex6H[] = {{1, -1, 1, -1}, {1, -1, -1, 1}, {1, 1, 1, 1}, {1, 1, -1, -1}, {1, 0, 0, 0}, {1, 0, 0, 0}};
const MotorMixRow kDualcopter[] = {{1, 0, 0, -1}, {1, 0, 0, 1}};
const MotorMixRow kAtail4[] = {
    {1, -0.58f, 0.58f, -1}, {1, -0.46f, -0.39f, 0.5f}, {1, 0.58f, 0.58f, 1}, {1, 0.46f, -0.39f, -0.5f}};
const MotorMixRow kQuadX1234[] = {{1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}, {1, 1, 1, 1}};
const MotorMixRow kOctoX8P[] = {{1, 0, 1, -1}, {1, -1, 0, 1},  {1, 1, 0, 1},  {1, 0, -1, -1},
                                {1, 0, 1, 1},  {1, -1, 0, -1}, {1, 1, 0, -1}, {1, 0, -1, 1}};

// Index = kind - 1.
const char* const kMixerKindNames[kMixerKindCount] = {
    "TRI",           "QUADP",       "QUADX",          "BI",        "GIMBAL",       "Y6",         "HEX6",
    "FLYING_WING",   "Y4",          "HEX6X",          "OCTOX8",    "OCTOFLATP",    "OCTOFLATX",  "AIRPLANE",
    "HELI_120_CCPM", "HELI_90_DEG", "VTAIL4",         "HEX6H",     "PPM_TO_SERVO", "DUALCOPTER", "SINGLECOPTER",
    "ATAIL4",        "CUSTOM",      "CUSTOMAIRPLANE", "CUSTOMTRI", "QUADX1234",    "OCTOX8P",
};

// Index = kind - 1.
const MixerTableEntry kMixerTable[kMixerKindCount] = {
    {3, 1, kTri},       {4, 0, kQuadP},      {4, 0, kQuadX},     {2, 1, kBi},     {0, 1, nullptr}, {6, 0, kY6},
    {6, 0, kHex6},      {1, 1, kSingleRow},  {4, 0, kY4},        {6, 0, kHex6X},  {8, 0, kOctoX8}, {8, 0, kOctoFlatP},
    {8, 0, kOctoFlatX}, {1, 1, kSingleRow},  {1, 1, kSingleRow}, {0, 1, nullptr}, {4, 0, kVtail4}, {6, 0, kHex6H},
    {0, 1, nullptr},    {2, 1, kDualcopter}, {1, 1, nullptr},    {4, 0, kAtail4}, {0, 0, nullptr}, {0, 1, nullptr},
    {0, 1, nullptr},    {4, 0, kQuadX1234},  {8, 0, kOctoX8P},
};

// The one running layout, zeroed by resetMotorLayout and rebuilt by loadMotorLayout.
MotorLayout layout;

}  // namespace

const MotorLayout& motorLayout() { return layout; }

void loadMotorLayout(uint8_t kind) {
    layout.mode = kind;
    // A new kind never inherits rows of the previous one.
    std::memset(layout.mix, 0, sizeof layout.mix);
    std::memset(layout.launchMix, 0, sizeof layout.launchMix);
    // An unknown kind keeps this zero count, because loadMixerPreset then returns false.
    layout.motorCount = 0;
    if (kind == kMixerCustom || kind == kMixerCustomAirplane || kind == kMixerCustomTri) {
        const MotorMixConfig& custom = motorMixConfig();
        // Custom rows are taken in order up to the first row with zero throttle; throttles 1, 1,
        // 1, 0 give three motors, and filled rows after the zero row are ignored.
        for (int i = 0; i < kMaxMotors && custom.rows[i].throttle != 0.0f; ++i) {
            layout.mix[i] = custom.rows[i];
            layout.motorCount = uint8_t(i + 1);
        }
    } else if (loadMixerPreset(kind, layout.mix)) {
        // A preset kind with null rows keeps an all-zero mix, but its count still comes from the
        // table.
        layout.motorCount = std::min<uint8_t>(kMixerTable[kind - 1].motorCount, kMaxMotors);
    }

    // All kMaxMotors rows are copied; a row with negative pitch has both its throttle and pitch
    // set to zero while its other fields stay, and zero rows pass unchanged.
    for (int i = 0; i < kMaxMotors; ++i) {
        layout.launchMix[i] = layout.mix[i];
        if (layout.launchMix[i].pitch < 0.0f) {
            layout.launchMix[i].pitch = 0.0f;
            layout.launchMix[i].throttle = 0.0f;
        }
    }
}

uint8_t readMotorCount() { return layout.motorCount; }
uint8_t readMixerMode() { return layout.mode; }

bool mixerUsesServos() {
    // Mode 0 or a number above 27 never indexes the table and reports no servos.
    return layout.mode >= 1 && layout.mode <= kMixerKindCount && kMixerTable[layout.mode - 1].usesServos;
}

const char* mixerKindName(uint8_t kind) {
    return kind >= 1 && kind <= kMixerKindCount ? kMixerKindNames[kind - 1] : nullptr;
}

bool isWingMixerType(uint8_t kind) {
    return kind == kMixerFlyingWing || kind == kMixerAirplane || kind == kMixerCustomAirplane;
}
bool isWingMixer() { return isWingMixerType(layout.mode); }

bool loadMixerPreset(uint8_t kind, MotorMixRow* rows) {
    // The caller's buffer must hold kMaxMotors rows; it is zeroed even when the kind is rejected.
    std::memset(rows, 0, sizeof(MotorMixRow) * kMaxMotors);
    if (kind < 1 || kind > kMixerKindCount) return false;
    const MixerTableEntry& entry = kMixerTable[kind - 1];
    // Kinds without preset rows still return true with all rows zero; at most kMaxMotors rows are
    // copied.
    if (entry.rows)
        std::memcpy(rows, entry.rows, sizeof(MotorMixRow) * std::min<uint8_t>(entry.motorCount, kMaxMotors));
    return true;
}

const MotorMixRow* currentMotorMix() { return layout.mix; }

// Zeroes the kind, the count and both mixes; kind 0 matches no table entry.
void resetMotorLayout() { std::memset(static_cast<void*>(&layout), 0, sizeof layout); }

}  // namespace avq::fw
