#pragma once
#include <cstdint>

namespace avq::fw {

struct LowPass1Filter {
    float state;
    float gain;
};
struct LowPass2Filter {
    float state;
    float state1;
    float gain;
};
struct LowPass3Filter {
    float state;
    float state1;
    float state2;
    float gain;
};

// Weight blends the biquad's output with its input (1 = pure filter).
struct BiquadStage {
    float b0, b1, b2, a1, a2;
    float x1, x2, y1, y2;
    float weight;
};

enum BiquadKind : uint8_t {
    BIQUAD_LOWPASS = 0,
    BIQUAD_NOTCH = 1,
    BIQUAD_BANDPASS = 2,
};

struct PhaseCompensator {
    float b0, b1, a1;
    float x1, y1;
};

struct SlewLimiter {
    float state;
    float slewLimit;
    float threshold;
};

struct ShiftLowPass {
    int32_t state;
    int32_t shift;
    int32_t outputShift;
};

struct MovingAverage {
    uint16_t position;
    uint16_t window;
    float sum;
    float* buffer;  // the caller's, window entries
    bool filled;
};

// A filter slot holds one of these: the filter record and its apply function.
using FilterApplyFn = float (*)(void* filter, float x);

float computeLowPass1Gain(float f, float dT);
float computeLowPass1GainFromDelay(float delay, float dT);
float computeLowPass2Gain(float f, float dT);
float computeLowPass2GainFromDelay(float delay, float dT);
float computeLowPass3Gain(float f, float dT);
float computeLowPass3GainFromDelay(float delay, float dT);

void initLowPass1(LowPass1Filter* f, float k);
void initLowPass2(LowPass2Filter* f, float k);
void initLowPass3(LowPass3Filter* f, float k);
void setLowPass1Gain(LowPass1Filter* f, float k);
void setLowPass2Gain(LowPass2Filter* f, float k);
void setLowPass3Gain(LowPass3Filter* f, float k);
float applyLowPass1(LowPass1Filter* f, float x);
float applyLowPass2(LowPass2Filter* f, float x);
float applyLowPass3(LowPass3Filter* f, float x);
float passThroughFilter(void* filter, float x);

// A filter slot that is off holds passThroughFilter: skip the call for it.
inline float runFilter(FilterApplyFn apply, void* filter, float x)
{
    return apply == passThroughFilter ? x : apply(filter, x);
}

// f in Hz, loopTimeUs the loop period in microseconds.
void initBiquad(BiquadStage* b, float f, uint32_t loopTimeUs, float q, BiquadKind kind, float weight);
void initBiquadLowPass(BiquadStage* b, float f, uint32_t loopTimeUs);
void retuneBiquad(BiquadStage* b, float f, uint32_t loopTimeUs, float q, BiquadKind kind, float weight);
void retuneBiquadLowPass(BiquadStage* b, float f, uint32_t loopTimeUs);
float notchQualityFromCutoff(float centre, float cutoff);
float applyBiquad(BiquadStage* b, float x);
float applyBiquadBlended(BiquadStage* b, float x);
float applyBiquadTransposed(BiquadStage* b, float x);

float initPhaseCompensator(PhaseCompensator* p, float f, float phaseDegrees, uint32_t loopTimeUs);
float retunePhaseCompensator(PhaseCompensator* p, float f, float phaseDegrees, uint32_t loopTimeUs);
float applyPhaseCompensator(PhaseCompensator* p, float x);

void initSlewLimiter(SlewLimiter* s, float limit, float threshold);
float applySlewLimiter(SlewLimiter* s, float x);

void initShiftLowPass(ShiftLowPass* f, int32_t shift, int32_t outputShift);
int32_t applyShiftLowPass(ShiftLowPass* f, int32_t x);

void initMovingAverage(MovingAverage* m, uint16_t window, float* buffer);
float updateMovingAverage(MovingAverage* m, float x);

}  // namespace avq::fw
