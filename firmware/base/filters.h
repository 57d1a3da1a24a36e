#pragma once
#include <cstdint>

#include "core/lanes.h"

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
inline float runFilter(FilterApplyFn apply, void* filter, float x) {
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

// ---- One filter stage of the three axes side by side ----
// Lane i is axis i; the fourth lane is spare and its input is kept at zero.
// A step runs on every lane the operations an axis' own filter runs, in the
// same order, so the lanes hold what three separate filters would, bit for
// bit; the axes just share one call and one set of vector instructions.
constexpr int kAxisLanes = 4;

// PT1 uses state, PT2 state1 too, PT3 all three.
struct AxisLowPass {
    alignas(16) float state[kAxisLanes];
    alignas(16) float state1[kAxisLanes];
    alignas(16) float state2[kAxisLanes];
    alignas(16) float gain[kAxisLanes];
};

struct AxisBiquad {
    alignas(16) float b0[kAxisLanes];
    alignas(16) float b1[kAxisLanes];
    alignas(16) float b2[kAxisLanes];
    alignas(16) float a1[kAxisLanes];
    alignas(16) float a2[kAxisLanes];
    alignas(16) float x1[kAxisLanes];
    alignas(16) float x2[kAxisLanes];
    alignas(16) float y1[kAxisLanes];
    alignas(16) float y2[kAxisLanes];
};

struct AxisFilterSlot;
// Filters the kAxisLanes values of v in place.
using AxisFilterFn = void (*)(AxisFilterSlot* slot, float* v);

struct AxisFilterSlot {
    union {
        AxisLowPass lowPass;
        AxisBiquad biquad;
    };
    AxisFilterFn apply;  // null while the stage is off
};

// The steps on a bare record, for stages that are never off.
void stepAxisLowPass1(AxisLowPass* f, float* v);
void stepAxisLowPass2(AxisLowPass* f, float* v);
void stepAxisLowPass3(AxisLowPass* f, float* v);

void applyAxisLowPass1(AxisFilterSlot* slot, float* v);
void applyAxisLowPass2(AxisFilterSlot* slot, float* v);
void applyAxisLowPass3(AxisFilterSlot* slot, float* v);
void applyAxisBiquad(AxisFilterSlot* slot, float* v);            // as applyBiquad
void applyAxisBiquadTransposed(AxisFilterSlot* slot, float* v);  // as applyBiquadTransposed

// Fills the lanes of a stage's input with one wide store: a stage reads its
// lanes with one wide load, which separate narrow stores of the lanes would
// stall.
inline void setAxisLanes(float* v, float x, float y, float z, float spare = 0.0f) {
    avq::lanes::store(v, Lanes{x, y, z, spare});
}

inline void runAxisFilter(AxisFilterSlot* slot, float* v) {
    if (slot->apply) slot->apply(slot, v);
}

// Off: zero records, no step.
void switchOffAxisFilter(AxisFilterSlot* slot);
// order 1 to 3; zero states and the gain k in every lane.
void setupAxisLowPass(AxisFilterSlot* slot, int order, float k);
void setAxisLowPassGain(AxisFilterSlot* slot, float k);
void setAxisLowPassGain(AxisLowPass* f, float k);
// The coefficients of design in every lane, zero states.
void setupAxisBiquad(AxisFilterSlot* slot, const BiquadStage& design, bool transposed);
void retuneAxisBiquad(AxisFilterSlot* slot, const BiquadStage& design);
// A non-finite value of one lane is zeroed, or the axis would stay broken.
void scrubAxisFilterLane(AxisFilterSlot* slot, int lane);

}  // namespace avq::fw
