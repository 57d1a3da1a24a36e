#pragma once
// The records of the video link: its configuration, one frame's conditions,
// the picture effects the game receives, and the link's state between
// frames (with its random draws and multipath gains).
#include <cstddef>
#include <cstdint>

#include "world/link_random.h"

namespace avq {

struct VideoLinkConfig {
    uint8_t digital = 0;
    int32_t videoSystem = 0;  // 0 NTSC, 1 PAL, 2 digital
    float cameraAspect = 1.3333334f;
    float displayAspect = 1.3333334f;
    int32_t osdRows = 16;        // 13 or 16
    int32_t pictureWidth = 720;  // pixels
    int32_t lines = 480;
    float frameRate = 59.94f;
    float horizontalResolution = 0;
    float activeLineTimeUs = 52.66f;  // digital: width / 4
    float subcarrierCycles = 0;       // per active line; 0 for digital
    float sharpening = 0;             // 0..1
    float txPowerDbm = 0;
    float powerNoise = 0;      // 0..1
    float minCellVoltage = 0;  // V; <= 0 no brown-out
    uint8_t freezes = 0;       // the digital picture freezes
    float sensitivityDbm = -95;
};

// One frame's conditions.
struct VideoLinkInput {
    float signalDbm = -120;
    float kFactor = 0;    // negative counts as 0
    float dopplerHz = 1;  // below 1 counts as 1
    uint8_t noSignal = 0;
    uint8_t videoNoise = 0;        // without it no degradation is computed
    uint8_t cameraResolution = 0;  // only passed on
    uint32_t passThrough = 0;
    float cellVoltage = 4;        // V
    float interferenceLevel = 0;  // 0..1
    float interferenceHz[4] = {0, 0, 0, 0};
    float impactIntensity = 0;  // 0..1
};

// One scan line's faults, passed to the game as they stand.
struct VideoLineEffects {
    uint8_t noise;
    uint8_t clicks;
    uint8_t sync;
    uint8_t picture;
    uint8_t offsetHigh;  // offset, u16 most significant byte first
    uint8_t offsetLow;
    uint8_t interference;
    uint8_t hue;
};
static_assert(sizeof(VideoLineEffects) == 8);

constexpr int kVideoLineRecords = 320;

// Travels unchanged to the game inside the exported frame record.
struct VideoFrameEffects {
    uint32_t flags;  // bit 0 noise, bit 1 resolution, bit 2 analog
    int32_t videoSystem;
    float cameraAspect;
    int32_t pictureWidth;
    int32_t lines;
    float horizontalResolution;
    float activeLineTimeUs;
    float subcarrierCycles;
    float sharpening;
    uint32_t frameNumber;
    uint32_t fieldParity;
    float verticalRoll;  // 0..1 of the picture height
    float noiseSeed;
    float buzzLevel;
    float samplesPerActiveLine;  // at 48 kHz
    float sampleFractionPerLine;
    float samplePhase;
    float glitchLevel;
    float degradation;  // digital blockiness 0..1
    uint32_t frozen;
    float signalDbm;
    float marginDb;
    uint32_t passThrough;
    uint32_t lineCount;
    VideoLineEffects lineRecords[kVideoLineRecords];
    float colourDisturbance[4];  // strength, U shift, V shift, extra
    float displayAspect;
    int32_t osdRows;
};
static_assert(sizeof(VideoFrameEffects) == 2680);
static_assert(offsetof(VideoFrameEffects, frameNumber) == 36);
static_assert(offsetof(VideoFrameEffects, noiseSeed) == 48);
static_assert(offsetof(VideoFrameEffects, samplePhase) == 64);
static_assert(offsetof(VideoFrameEffects, frozen) == 76);
static_assert(offsetof(VideoFrameEffects, passThrough) == 88);
static_assert(offsetof(VideoFrameEffects, lineCount) == 92);
static_assert(offsetof(VideoFrameEffects, lineRecords) == 96);
static_assert(offsetof(VideoFrameEffects, colourDisturbance) == 2656);
static_assert(offsetof(VideoFrameEffects, displayAspect) == 2672);
static_assert(offsetof(VideoFrameEffects, osdRows) == 2676);

constexpr uint32_t kVideoFlagNoise = 1u << 0;
constexpr uint32_t kVideoFlagResolution = 1u << 1;
constexpr uint32_t kVideoFlagAnalog = 1u << 2;

// Eight arrival paths at one receiver antenna.
struct MultipathSet {
    float angle[8];      // rad
    float phase[8];      // rad, 0..2 pi
    float frequency[8];  // Hz
};

struct VideoLinkState {
    uint32_t rng = 1;
    double linkTime = 0;
    uint64_t lastFrameIndex = 0;
    uint8_t initialised = 0;
    uint8_t haveFrame = 0;
    VideoFrameEffects cached{};
    MultipathSet antennas[2]{};
    uint32_t selectedAntenna = 0;
    float shadowingDb = 0;
    // Analog picture.
    float lineJitter = 0;  // fraction of the line width
    uint8_t syncLost = 0;
    uint8_t verticalHoldLocked = 1;
    float rollPosition = 0;  // picture heights
    float rollSpeed = 0;     // picture heights per frame
    float impactPeak = 0;
    float impactMax = 0;
    float previousInterference = 0;
    float colourAmplitude = 0;
    int32_t colourHoldFrames = 0;
    int32_t colourCooldownFrames = 0;
    float colourPhaseOffset = 0;
    float colourPhaseSlope = 0;
    float colourGain = 0;
    float colourU = 0;
    float colourV = 0;
    float colourExtra = 0;
    float dropoutTimer = 0;  // s
    float samplePhase = 0;
    float interferencePhase[4] = {0, 0, 0, 0};
    // Digital picture.
    int32_t freezeFrames = 0;
    float hueDrift = 0;  // rad

    float uniformRandom();
    float gaussianRandom();
    float multipathGainDb0(double timeOffset, float kFactor) const;
    float multipathGainDb1(double timeOffset, float kFactor) const;
    float multipathGainDb(int antenna, double timeOffset, float kFactor) const;
};

inline float smoothstep01(float x) {
    if (x < 0) return 0;
    if (x > 1) return 1;
    return (3 - 2 * x) * x * x;
}

}  // namespace avq
