/*
 * Filter primitives, each a caller-owned record used in three steps: compute a gain or
 * coefficients from a cutoff and a sample time, init to zero the state, then apply once per
 * sample. The set and retune calls change coefficients and keep the state. Besides first- to
 * third-order low-passes and biquads, there are a phase compensator, a slew limiter, an integer
 * shift low-pass and a moving average. The axis functions run the same low-pass and biquad updates
 * on four float lanes at once. Each axis slot has an apply pointer that setup chooses and that is
 * null while the stage is off.
 */
#include "firmware/base/filters.h"

#include <cmath>
#include <cstring>

#include "core/lanes.h"
#include "firmware/base/maths.h"

namespace avq::fw {

// w = 2π·f·dT and the gain is w/(1+w). For example, 100 Hz at a 1 ms step gives w ≈ 0.628 and a
// gain of about 0.386.
float computeLowPass1Gain(float f, float dT) {
    float w = f * kTwoPi * dT;
    return w / (1.0f + w);
}

// A delay of 0 or less gives gain 1, so the output follows the input. A delay of 9 ms at a 1 ms
// step gives 0.1.
float computeLowPass1GainFromDelay(float delay, float dT) {
    if (delay <= 0) return 1.0f;
    return dT / (delay + dT);
}

// Cascaded stages get a higher per-stage cutoff so that the whole filter keeps
// the asked-for cutoff.
float computeLowPass2Gain(float f, float dT) { return computeLowPass1Gain(f * 1.553774f, dT); }

float computeLowPass2GainFromDelay(float delay, float dT) {
    if (delay <= 0) return 1.0f;
    return dT / (delay * 1.553774f + dT);
}

float computeLowPass3Gain(float f, float dT) { return computeLowPass1Gain(f * 1.9614592f, dT); }

float computeLowPass3GainFromDelay(float delay, float dT) {
    if (delay <= 0) return 1.0f;
    return dT / (delay * 1.9614592f + dT);
}

void initLowPass1(LowPass1Filter* f, float k) {
    f->state = 0;
    f->gain = k;
}

void initLowPass2(LowPass2Filter* f, float k) {
    f->state = 0;
    f->state1 = 0;
    f->gain = k;
}

void initLowPass3(LowPass3Filter* f, float k) {
    f->state = 0;
    f->state1 = 0;
    f->state2 = 0;
    f->gain = k;
}

void setLowPass1Gain(LowPass1Filter* f, float k) { f->gain = k; }
void setLowPass2Gain(LowPass2Filter* f, float k) { f->gain = k; }
void setLowPass3Gain(LowPass3Filter* f, float k) { f->gain = k; }

float applyLowPass1(LowPass1Filter* f, float x) {
    f->state = f->state + f->gain * (x - f->state);
    return f->state;
}

// Two stages in series with equal gain: state1 filters the input, and state filters state1.
float applyLowPass2(LowPass2Filter* f, float x) {
    f->state1 = f->state1 + f->gain * (x - f->state1);
    f->state = f->state + f->gain * (f->state1 - f->state);
    return f->state;
}

float applyLowPass3(LowPass3Filter* f, float x) {
    f->state1 = f->state1 + f->gain * (x - f->state1);
    f->state2 = f->state2 + f->gain * (f->state1 - f->state2);
    f->state = f->state + f->gain * (f->state2 - f->state);
    return f->state;
}

float passThroughFilter(void*, float x) { return x; }

namespace {

// Coefficients are divided by a0, so the recursions treat the leading feedback coefficient as 1. w
// is the cutoff in radians per loop; for example, 100 Hz at a 1000 µs loop gives about 0.628.
// alpha shrinks as q grows.
void computeBiquad(BiquadStage* b, float f, uint32_t loopTimeUs, float q, BiquadKind kind, float weight) {
    float w = kTwoPi * f * float(loopTimeUs) * 1e-6f;
    float sn = approxSine(w);
    float cs = approxCosine(w);
    float alpha = sn / (2.0f * q);
    float b0 = 0, b1 = 0, b2 = 0;
    switch (kind) {
    case BIQUAD_LOWPASS:
        b0 = (1.0f - cs) / 2.0f;
        b1 = 1.0f - cs;
        b2 = (1.0f - cs) / 2.0f;
        break;
    case BIQUAD_NOTCH:
        b0 = 1.0f;
        b1 = -2.0f * cs;
        b2 = 1.0f;
        break;
    case BIQUAD_BANDPASS:
        b0 = alpha;
        b1 = 0.0f;
        b2 = -alpha;
        break;
    }
    float a0 = 1.0f + alpha;
    float a1 = -2.0f * cs;
    float a2 = 1.0f - alpha;
    b->b0 = b0 / a0;
    b->b1 = b1 / a0;
    b->b2 = b2 / a0;
    b->a1 = a1 / a0;
    b->a2 = a2 / a0;
    b->weight = weight;
}

const float kButterworthQ = 0.70710677f;  // 1 / sqrt(2)

}  // namespace

void initBiquad(BiquadStage* b, float f, uint32_t loopTimeUs, float q, BiquadKind kind, float weight) {
    computeBiquad(b, f, loopTimeUs, q, kind, weight);
    b->x1 = b->x2 = 0;
    b->y1 = b->y2 = 0;
}

void initBiquadLowPass(BiquadStage* b, float f, uint32_t loopTimeUs) {
    initBiquad(b, f, loopTimeUs, kButterworthQ, BIQUAD_LOWPASS, 1.0f);
}

// Keeps x1 to y2, so the cutoff can move every loop without restarting the filter from zero.
void retuneBiquad(BiquadStage* b, float f, uint32_t loopTimeUs, float q, BiquadKind kind, float weight) {
    computeBiquad(b, f, loopTimeUs, q, kind, weight);
}

void retuneBiquadLowPass(BiquadStage* b, float f, uint32_t loopTimeUs) {
    computeBiquad(b, f, loopTimeUs, kButterworthQ, BIQUAD_LOWPASS, 1.0f);
}

// Q = c·f/(c² − f²); a centre of 200 Hz and a cutoff of 160 Hz give 32000/14400 ≈ 2.22. The cutoff
// must lie below the centre for a positive Q, and equal values divide by zero.
float notchQualityFromCutoff(float centre, float cutoff) {
    return centre * cutoff / (centre * centre - cutoff * cutoff);
}

float applyBiquad(BiquadStage* b, float x) {
    float y = b->b0 * x + b->b1 * b->x1 + b->b2 * b->x2 - b->a1 * b->y1 - b->a2 * b->y2;
    b->x2 = b->x1;
    b->x1 = x;
    b->y2 = b->y1;
    b->y1 = y;
    return y;
}

// Weight 1 gives the filter output, 0 gives the raw input and 0.5 gives their mean. The history is
// updated whatever the weight.
float applyBiquadBlended(BiquadStage* b, float x) {
    float y = applyBiquad(b, x);
    return x * (1.0f - b->weight) + b->weight * y;
}

// In this form x1 and x2 are running partial sums, not past inputs. A record therefore needs a
// fresh init before it switches between this and applyBiquad.
float applyBiquadTransposed(BiquadStage* b, float x) {
    float y = b->b0 * x + b->x1;
    b->x1 = b->b1 * x - b->a1 * y + b->x2;
    b->x2 = b->b2 * x - b->a2 * y;
    return y;
}

// At 0 degrees, s = 0 and k = 1, so b0 is 1 and b1 equals a1, and a settled signal passes
// unchanged. phaseDegrees must stay strictly between -90 and 90: at 90, s = 1 divides by zero, and
// at -90, k = 0 makes r divide by zero. Returns r.
float retunePhaseCompensator(PhaseCompensator* p, float f, float phaseDegrees, uint32_t loopTimeUs) {
    float s = approxSine(phaseDegrees * kRadiansPerDegree);
    float k = (1.0f + s) / (1.0f - s);
    float w = kTwoPi * f * float(loopTimeUs) * 1e-6f;
    float r = (12.0f - w * w) / (6.0f * w * sqrtf(k));
    float g = 1.0f / (r + 1.0f);
    p->b0 = (k * r + 1.0f) * g;
    p->b1 = (1.0f - k * r) * g;
    p->a1 = (1.0f - r) * g;
    return r;
}

float initPhaseCompensator(PhaseCompensator* p, float f, float phaseDegrees, uint32_t loopTimeUs) {
    p->x1 = 0;
    p->y1 = 0;
    return retunePhaseCompensator(p, f, phaseDegrees, loopTimeUs);
}

float applyPhaseCompensator(PhaseCompensator* p, float x) {
    float y = p->b1 * p->x1 + p->b0 * x - p->a1 * p->y1;
    p->x1 = x;
    p->y1 = y;
    return y;
}

void initSlewLimiter(SlewLimiter* s, float limit, float threshold) {
    s->state = 0;
    s->slewLimit = limit;
    s->threshold = threshold;
}

// A state above threshold rejects a drop of more than slewLimit, and a state below -threshold
// rejects a rise of more than slewLimit. A rejected sample leaves the old state. For example, with
// threshold 10, limit 5 and state 20, an input of 14 is rejected, while 16 and 30 are taken.
float applySlewLimiter(SlewLimiter* s, float x) {
    bool accept;
    if (s->state >= s->threshold) {
        accept = x >= s->state - s->slewLimit;
    } else if (s->state <= -s->threshold) {
        accept = x <= s->state + s->slewLimit;
    } else {
        accept = true;
    }
    if (accept) s->state = x;
    return s->state;
}

void initShiftLowPass(ShiftLowPass* f, int32_t shift, int32_t outputShift) {
    f->state = 0;
    f->shift = shift;
    f->outputShift = outputShift;
}

// The state holds the value scaled by 2^outputShift and moves 1/2^shift of the gap each step. With
// shift 2, outputShift 0, state 0 and input 8, the state becomes 2, then (8+8−2)>>2 = 3. The value
// state << shift must fit in 32 bits.
int32_t applyShiftLowPass(ShiftLowPass* f, int32_t x) {
    f->state = ((f->state << f->shift) + (x << f->outputShift) - f->state) >> f->shift;
    return f->state >> f->outputShift;
}

// The buffer is zeroed, so the subtraction on the first pass removes nothing.
void initMovingAverage(MovingAverage* m, uint16_t window, float* buffer) {
    m->position = 0;
    m->window = window;
    m->sum = 0;
    m->buffer = buffer;
    m->filled = false;
    for (uint16_t i = 0; i < window; i++) buffer[i] = 0;
}

// Until the buffer wraps once, the sum is divided by the number of samples seen; with window 4,
// the second sample divides by 2. After the first wrap it divides by window.
float updateMovingAverage(MovingAverage* m, float x) {
    m->sum -= m->buffer[m->position];
    m->buffer[m->position] = x;
    m->sum += x;
    m->position++;
    if (m->position == m->window) {
        m->filled = true;
        m->position = 0;
        return m->sum / m->window;
    }
    return m->sum / (m->filled ? m->window : m->position);
}

namespace {

static_assert(sizeof(Lanes) == kAxisLanes * sizeof(float), "an axis filter's lanes are one value");
using lanes::load;
using lanes::store;

// One low-pass stage: state + gain * (x - state).
inline Lanes lowPassStep(float* state, Lanes gain, Lanes x) {
    const Lanes s = load(state);
    const Lanes next = s + gain * (x - s);
    store(state, next);
    return next;
}

}  // namespace

void stepAxisLowPass1(AxisLowPass* f, float* v) { store(v, lowPassStep(f->state, load(f->gain), load(v))); }

// Same order as applyLowPass2: the first stage goes into state1, its result feeds state, and only
// the last output is written to v.
void stepAxisLowPass2(AxisLowPass* f, float* v) {
    const Lanes k = load(f->gain);
    const Lanes first = lowPassStep(f->state1, k, load(v));
    store(v, lowPassStep(f->state, k, first));
}

void stepAxisLowPass3(AxisLowPass* f, float* v) {
    const Lanes k = load(f->gain);
    const Lanes first = lowPassStep(f->state1, k, load(v));
    const Lanes second = lowPassStep(f->state2, k, first);
    store(v, lowPassStep(f->state, k, second));
}

void applyAxisLowPass1(AxisFilterSlot* slot, float* v) { stepAxisLowPass1(&slot->lowPass, v); }
void applyAxisLowPass2(AxisFilterSlot* slot, float* v) { stepAxisLowPass2(&slot->lowPass, v); }
void applyAxisLowPass3(AxisFilterSlot* slot, float* v) { stepAxisLowPass3(&slot->lowPass, v); }

// x1 and y1 are loaded before any store, because the stores shift them into x2 and y2.
void applyAxisBiquad(AxisFilterSlot* slot, float* v) {
    AxisBiquad& b = slot->biquad;
    const Lanes x = load(v);
    const Lanes x1 = load(b.x1);
    const Lanes y1 = load(b.y1);
    const Lanes y =
        load(b.b0) * x + load(b.b1) * x1 + load(b.b2) * load(b.x2) - load(b.a1) * y1 - load(b.a2) * load(b.y2);
    store(b.x2, x1);
    store(b.x1, x);
    store(b.y2, y1);
    store(b.y1, y);
    store(v, y);
}

void applyAxisBiquadTransposed(AxisFilterSlot* slot, float* v) {
    AxisBiquad& b = slot->biquad;
    const Lanes x = load(v);
    const Lanes y = load(b.b0) * x + load(b.x1);
    store(b.x1, load(b.b1) * x - load(b.a1) * y + load(b.x2));
    store(b.x2, load(b.b2) * x - load(b.a2) * y);
    store(v, y);
}

// Zeroing the whole union gives either record kind zero state and gain. The null pointer is set
// explicitly rather than left to the zeroed bytes.
void switchOffAxisFilter(AxisFilterSlot* slot) {
    std::memset(static_cast<void*>(slot), 0, sizeof *slot);
    slot->apply = nullptr;
}

// Any order other than 1 or 2 selects the third order, so 0 or 5 run PT3. Earlier state is
// discarded.
void setupAxisLowPass(AxisFilterSlot* slot, int order, float k) {
    switchOffAxisFilter(slot);
    setAxisLowPassGain(slot, k);
    slot->apply = order == 1 ? applyAxisLowPass1 : order == 2 ? applyAxisLowPass2 : applyAxisLowPass3;
}

void setAxisLowPassGain(AxisLowPass* f, float k) {
    for (float& lane : f->gain) lane = k;
}

void setAxisLowPassGain(AxisFilterSlot* slot, float k) { setAxisLowPassGain(&slot->lowPass, k); }

// Only the design's five coefficients are copied; its history and weight are ignored, and every
// lane starts from zero.
void setupAxisBiquad(AxisFilterSlot* slot, const BiquadStage& design, bool transposed) {
    switchOffAxisFilter(slot);
    retuneAxisBiquad(slot, design);
    slot->apply = transposed ? applyAxisBiquadTransposed : applyAxisBiquad;
}

void retuneAxisBiquad(AxisFilterSlot* slot, const BiquadStage& design) {
    AxisBiquad& b = slot->biquad;
    for (int i = 0; i < kAxisLanes; ++i) {
        b.b0[i] = design.b0;
        b.b1[i] = design.b1;
        b.b2[i] = design.b2;
        b.a1[i] = design.a1;
        b.a2[i] = design.a2;
    }
}

// Both union members consist of whole four-float arrays, so a lane's values sit at lane, lane+4
// and so on. For example, lane 2 checks indices 2, 6, … 34, coefficients included. Because the
// assert makes the biquad view at least as large, walking it also covers a low-pass record.
void scrubAxisFilterLane(AxisFilterSlot* slot, int lane) {
    static_assert(sizeof(AxisBiquad) >= sizeof(AxisLowPass) && sizeof(AxisBiquad) % (sizeof(float) * kAxisLanes) == 0);
    float* values = reinterpret_cast<float*>(&slot->biquad);
    for (size_t i = size_t(lane); i < sizeof(AxisBiquad) / sizeof(float); i += kAxisLanes) {
        if (!std::isfinite(values[i])) values[i] = 0.0f;
    }
}

}  // namespace avq::fw
