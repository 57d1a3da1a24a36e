/*
 * Renders drone audio one block at a time. synthesize copies the handed-over inputs under the
 * hand-over lock and applies any pending format. Synth::render then smooths the scene toward its
 * targets once per block, derives that block's coefficients, and mixes motors, beeps and wind for
 * each frame. The dry mix is heard on the drone, while the listener hears it through the delay
 * line, reflection trackers, low-passes and interaural stage; listenerIsPilot crossfades between
 * the two. Reverb is added and tanh limits the result before interleaving. Synth keeps every
 * phase, filter and noise state between blocks and is only reached under the synthesis lock.
 */
#include "library/frame/audio_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "core/lanes.h"

#include "core/assert.h"

namespace avq {

namespace {

// A power of two, so indices wrap by masking; at 192000 Hz it holds about 2.7 s, more than the
// two-second cap set in coefficients.
constexpr uint32_t kDelayLineSize = 1u << 19;
constexpr uint32_t kDelayMask = kDelayLineSize - 1;
constexpr double kMaxDelaySamples = 524284;  // leaves room for interpolation
// readItd reaches back at most itdScale·(asin(1)+1) samples, about 126 at 192000 Hz, so 256 slots
// suffice.
constexpr uint32_t kItdSize = 256;
constexpr uint32_t kItdMask = kItdSize - 1;
constexpr uint32_t kCombLength44k[4] = {1116, 1188, 1277, 1356};
constexpr uint32_t kAllpassLength44k[4] = {556, 441, 579, 464};
constexpr double kPi = 3.14159265358979323846;
constexpr float kTwoPiF = 6.28318531f;
constexpr float kSqrt2 = 1.41421356f;

// Integer division truncates: 1116 at 48000 Hz gives 1116·48000/44100 = 1214. For the listed
// lengths, the product stays below 2^32 up to kMaxRate.
constexpr uint32_t scaledLength(uint32_t length44k, uint32_t rate) { return length44k * rate / 44100; }

// Linear congruential noise in unsigned arithmetic, read as a signed value
// times 2^-31 (-1..1).
float noiseValue(uint32_t state) { return float(int32_t(state)) * (1.0f / 2147483648.0f); }
// wind draws from both sequences off the same state, so the two steps use different constants.
uint32_t motorNoiseStep(uint32_t s) { return s * 1664525u + 1013904223u; }
uint32_t windNoiseStep(uint32_t s) { return s * 389569705u + 1196435762u; }

float lerp(float a, float b, float t) { return a + (b - a) * t; }
float clampUnit(float x) { return std::clamp(x, -1.0f, 1.0f); }
template <typename T>
T wrapPhase(T p) {
    // Keeps the fractional part in [0,1) for negative inputs too: -0.25 becomes 0.75.
    return p - std::floor(p);
}

// The block-smoothed scene values.
struct BlockValues {
    float rpm[4], load[4];
    float gain, airCutoff, occlusionCutoff, pan, front, groundGain, echoGain, reverbSend, reverbDecay, reverbAmount;
};

// Calls f(v.x, from.x) for each smoothed value but the motors'; from is the
// scene or another block.
template <class From, class F>
void eachSmoothed(BlockValues& v, const From& from, F&& f) {
    f(v.gain, from.gain);
    f(v.airCutoff, from.airCutoff);
    f(v.occlusionCutoff, from.occlusionCutoff);
    f(v.pan, from.pan);
    f(v.front, from.front);
    f(v.groundGain, from.groundGain);
    f(v.echoGain, from.echoGain);
    f(v.reverbSend, from.reverbSend);
    f(v.reverbDecay, from.reverbDecay);
    f(v.reverbAmount, from.reverbAmount);
}

// Builds what a block smooths toward: the motor arrays are copied per motor, and the rest go
// through eachSmoothed.
BlockValues targetsOf(const AudioScene& s) {
    BlockValues v{};
    for (int m = 0; m < 4; ++m) {
        v.rpm[m] = s.motorRpm[m];
        v.load[m] = s.motorLoad[m];
    }
    eachSmoothed(v, s, [](float& value, float scene) { value = scene; });
    return v;
}

// Values of one block, computed once per call.
struct BlockCoefficients {
    float rate, limit;
    uint32_t channels;
    float master, motorVolume, beepVolume;
    float kGround, kAir, kOcclusion, kHead, itdScale;
    float kBeep, kCrossfade, kTrack, kWindEnvelope;
    float combFeedback[4];
    float windTarget, kWindHighPass, kWindLowPass, buffetDepth, buffetCorner, buffetScale, kBuffetEnvelope;
    float beaconTarget, buzzerTarget;
    double directTarget, groundTarget, echoTarget;
    double maxDelay;
};

// Follows a delay target in samples; jump sets every stage at once, so a reset has no glide.
struct Tracker {
    double s1 = 0, s2 = 0, value = 0;
    void jump(double target) { s1 = s2 = value = target; }
    // Two cascaded smoothers, then at most half a sample per sample: a glide
    // changes the pitch by at most 50 %.
    void step(double target, double k, double maxDelay) {
        s1 += (target - s1) * k;
        s2 += (s1 - s2) * k;
        value += std::clamp(s2 - value, -0.5, 0.5);
        // The final clamp keeps the value within 1..maxDelay even where the half-sample limit
        // would leave it outside.
        value = std::clamp(value, 1.0, maxDelay);
    }
};

// damping holds the comb's low-passed output; reverb also reads combs[0].damping to tell whether
// the tail has died out.
struct Comb {
    std::vector<float> buffer;
    uint32_t length = 1, index = 0;
    float damping = 0;
};
struct Allpass {
    std::vector<float> buffer;
    uint32_t length = 1, index = 0;
    // With an empty slot, an input of 1 returns -1 now and stores 1, which comes back length
    // samples later.
    float process(float x) {
        float b = buffer[index];
        buffer[index] = x + 0.5f * b;
        if (++index >= length) index = 0;
        return b - x;
    }
};

// Computes 1 - exp(-2πf/rate) with f capped at 0.45·rate; for example, 1500 Hz at 48000 Hz gives
// about 0.178.
float lowPassCoefficient(float cutoff, float rate) {
    float f = std::min(cutoff, 0.45f * rate);
    return 1.0f - std::exp(-kTwoPiF * f / rate);
}
// Step factor of a smoother with time constant tau over t seconds: a 1024-frame block at 48000 Hz
// with tau 0.015 gives about 0.76.
float smootherCoefficient(double t, double tau) { return float(1.0 - std::exp(-t / tau)); }

}  // namespace

struct AudioEngine::Synth {
    AudioFormat format;
    bool started = false;  // delay trackers and block values
    BlockValues prev{}, cur{};

    float bladePhase[4] = {}, whinePhase[4] = {}, rotationPhase[4] = {}, motorNoiseState[4] = {};
    uint32_t motorNoise = 305419896u;
    uint32_t windNoise = 2654435769u;
    double beaconPhase = 0, buzzerPhase = 0;
    float beaconEnvelope = 0, buzzerEnvelope = 0;
    float windEnvelope = 0, windHighPass = 0, windLow1 = 0, windLow2 = 0, buffet = 0, buffetEnvelope = 0;

    std::vector<float> delayLine = std::vector<float>(kDelayLineSize, 0.0f);
    uint32_t delayWrite = 0;
    Tracker direct, ground, echo;
    float airLow = 0, occlusionLow1 = 0, occlusionLow2 = 0, groundLow = 0, headLeft = 0, headRight = 0;
    float itd[kItdSize] = {};
    uint32_t itdWrite = 0;
    float crossfade = 0;
    Comb combs[4];
    Allpass allpasses[4];

    // Buffers are sized once for kMaxRate, so applyFormat only changes lengths and never
    // allocates.
    Synth() {
        for (int i = 0; i < 4; ++i) {
            combs[i].buffer.assign(scaledLength(kCombLength44k[i], kMaxRate), 0.0f);
            allpasses[i].buffer.assign(scaledLength(kAllpassLength44k[i], kMaxRate), 0.0f);
        }
        applyFormat(AudioFormat{});
    }

    void applyFormat(AudioFormat f);
    void render(const Inputs& in, float* out, uint32_t frames);

private:
    void smoothBlock(const AudioScene& s, uint32_t frames);
    BlockCoefficients coefficients(const Inputs& in) const;
    void motors(const AudioScene& s, const BlockCoefficients& k, float d, float& left, float& right);
    void beeps(const BlockCoefficients& k, float& beacon, float& buzzer);
    float wind(const BlockCoefficients& k);
    float spatial(float mono, const BlockCoefficients& k, float d, float& beforeGain);
    void direction(float signal, const BlockCoefficients& k, float d, float& left, float& right);
    void reverb(float input, float level, const BlockCoefficients& k, float& left, float& right);
    float readDelay(double delay) const;
    float readItd(float delay) const;
};

void AudioEngine::Synth::applyFormat(AudioFormat f) {
    format = f;
    for (int i = 0; i < 4; ++i) {
        // Lengths are at least 1 so the index wrap always has a slot; the assert checks that they
        // fit the kMaxRate buffers.
        combs[i].length = std::max(1u, scaledLength(kCombLength44k[i], f.rate));
        combs[i].index = 0;
        allpasses[i].length = std::max(1u, scaledLength(kAllpassLength44k[i], f.rate));
        allpasses[i].index = 0;
        AVQ_ASSERT(combs[i].length <= combs[i].buffer.size() && allpasses[i].length <= allpasses[i].buffer.size());
    }
    // Makes the next render take the scene values and delay targets without gliding.
    started = false;
}

void AudioEngine::Synth::smoothBlock(const AudioScene& s, uint32_t frames) {
    BlockValues target = targetsOf(s);
    // There is no history to glide from, so both ends of the block equal the target.
    if (!started) {
        prev = cur = target;
        return;
    }
    // prev and cur bracket the block, and each frame interpolates between them by its position d.
    prev = cur;
    const double t = double(frames) / format.rate;
    // Motors use a 15 ms time constant and the rest 60 ms. The factor depends on block length, so
    // the glide speed in seconds does not.
    const float kMotor = smootherCoefficient(t, 0.015), k = smootherCoefficient(t, 0.06);
    for (int m = 0; m < 4; ++m) {
        cur.rpm[m] += (target.rpm[m] - cur.rpm[m]) * kMotor;
        cur.load[m] += (target.load[m] - cur.load[m]) * kMotor;
    }
    eachSmoothed(cur, target, [k](float& value, float goal) { value += (goal - value) * k; });
}

BlockCoefficients AudioEngine::Synth::coefficients(const Inputs& in) const {
    const AudioScene& s = in.scene;
    BlockCoefficients k{};
    k.rate = float(format.rate);
    k.limit = 0.45f * k.rate;
    k.channels = format.channels;
    // A paused scene still advances every phase and filter; render zeroes only the output.
    k.master = s.paused ? 0.0f : 1.0f;
    k.motorVolume = in.motorVolume;
    k.beepVolume = in.beepVolume;
    k.kGround = lowPassCoefficient(1500, k.rate);
    k.kAir = lowPassCoefficient(cur.airCutoff, k.rate);
    k.kOcclusion = lowPassCoefficient(cur.occlusionCutoff, k.rate);
    k.kHead = lowPassCoefficient(2000, k.rate);
    k.itdScale = 0.000255102f * k.rate;
    const double step = 1.0 / format.rate;
    k.kBeep = smootherCoefficient(step, 0.002);
    k.kCrossfade = smootherCoefficient(step, 0.15);
    k.kTrack = smootherCoefficient(step, 0.04);
    k.kWindEnvelope = smootherCoefficient(step, 0.03);
    const float decay = std::max(0.1f, cur.reverbDecay);
    // Feedback that makes each comb fall 60 dB over the decay time: 1214 samples at 48000 Hz with
    // 0.5 s gives 10^(-3·1214/24000), about 0.70. The 0.1 s floor keeps the divisor above zero.
    for (int i = 0; i < 4; ++i) k.combFeedback[i] = std::pow(10.0f, -3.0f * float(combs[i].length) / (decay * k.rate));

    // Wind: NaN or negative airflow is still air.
    float airflow = std::isfinite(s.airflow) ? std::clamp(s.airflow, 0.0f, 60.0f) : 0.0f;
    // Linear in airflow up to 60 m/s; 15 m/s with level 1 and volume 1 gives 0.333.
    k.windTarget = (s.windNoiseLevel > 0 ? 0.333f * s.windNoiseLevel : 0.0f) * airflow / 15.0f * in.windVolume;
    k.kWindHighPass = lowPassCoefficient(25, k.rate);
    k.kWindLowPass = lowPassCoefficient(std::clamp(s.windNoiseCutoff, 100.0f, 16000.0f), k.rate);
    // Below 0 there is no buffeting, and above 20 the depth is capped.
    k.buffetDepth = s.buffetDb < 0 ? 0.0f : s.buffetDb > 20 ? 2.302585f : s.buffetDb / 8.685889f;
    k.buffetCorner = float(10 * kPi / format.rate);
    k.buffetScale = float(std::sqrt(2 * 10 * kPi / format.rate) * 1.7320508);
    k.kBuffetEnvelope = lowPassCoefficient(20, k.rate);

    k.beaconTarget = s.beeperSwitch ? 1.0f : 0.0f;
    // The buzzer sounds only when the beeper is on without the switch; the switch sounds the
    // beacon tone instead.
    k.buzzerTarget = s.beeperOn && !s.beeperSwitch ? 1.0f : 0.0f;

    // fmin/fmax keep a NaN delay out of the trackers.
    k.maxDelay = std::min(2.0 * format.rate, kMaxDelaySamples);
    // The direct delay in samples stays within 1..maxDelay. The reflection delays only get a floor
    // here, because spatial adds them to the direct delay.
    k.directTarget = std::fmin(std::fmax(double(format.rate) * s.delay, 1.0), k.maxDelay);
    k.groundTarget = std::fmax(double(format.rate) * s.groundDelay, 0.0);
    k.echoTarget = std::fmax(double(format.rate) * s.echoDelay, 0.0);
    return k;
}

void AudioEngine::Synth::motors(const AudioScene& s, const BlockCoefficients& k, float d, float& left, float& right) {
    // Levels are relative to soundMaxRpm, with 1000 as the lowest reference.
    const float reference = s.soundMaxRpm > 1000 ? s.soundMaxRpm : 1000.0f;
    for (int m = 0; m < 4; ++m) {
        const float r = std::fabs(lerp(prev.rpm[m], cur.rpm[m], d));
        const float x = r / reference;
        // Below 0.2 % of the reference the motor is silent and its phases stop. The negated test
        // also skips NaN.
        if (!(x >= 0.002f)) continue;
        // Level is the square of relative speed, capped at 1.44 above 1.2; half speed gives 0.25.
        const float level = x > 1.2f ? 1.44f : x * x;
        const float bladeHz = s.bladeCount * r / 60.0f, whineHz = 7.0f * r / 60.0f;
        bladePhase[m] = wrapPhase(bladePhase[m] + bladeHz / k.rate);
        whinePhase[m] = wrapPhase(whinePhase[m] + whineHz / k.rate);
        rotationPhase[m] = wrapPhase(rotationPhase[m] + r / 60.0f / k.rate);

        // Sawtooth-like blade pass: harmonics below the limit, by the sine
        // recursion sin((k+1)t) = 2 cos t sin kt - sin((k-1)t).
        const float theta = kTwoPiF * bladePhase[m];
        const float c1 = std::cos(theta);
        float sk = std::sin(theta), skPrev = 0, tone = 0;
        // Stops after six harmonics or at the first one at or above the limit. A 500 Hz blade pass
        // at 48000 Hz keeps all six, since 3000 < 21600.
        for (int h = 1; h <= 6 && h * bladeHz < k.limit; ++h) {
            tone += sk / float(h);
            float next = 2 * c1 * sk - skPrev;
            skPrev = sk;
            sk = next;
        }
        tone *= 0.55f;
        const float whine = whineHz < k.limit ? 0.08f * std::sin(kTwoPiF * whinePhase[m]) : 0.0f;
        motorNoise = motorNoiseStep(motorNoise);
        motorNoiseState[m] +=
            (noiseValue(motorNoise) - motorNoiseState[m]) * std::min(0.9f, 2 * kTwoPiF * bladeHz / k.rate);

        const float damage = s.propDamage[m];
        // Prop damage adds an amplitude wobble once per revolution, of up to ±60 % at full damage.
        const float wobble = damage > 0 ? 1 + 0.6f * damage * std::sin(kTwoPiF * rotationPhase[m]) : 1.0f;
        const float load = lerp(prev.load[m], cur.load[m], d);
        const float sample = wobble * ((1.5f * damage + 0.6f) * motorNoiseState[m] + (whine * (0.3f + load) + tone)) *
                             ((0.65f * load + 0.35f) * level);
        // Pan moves at most 15 % between the channels: pan 1 gives 0.35 left and 0.65 right.
        const float pan = clampUnit(s.motorPan[m]);
        left += sample * (0.5f - 0.15f * pan);
        right += sample * (0.5f + 0.15f * pan);
    }
}

void AudioEngine::Synth::beeps(const BlockCoefficients& k, float& beacon, float& buzzer) {
    // Envelopes glide with a 2 ms time constant so the tones start and stop without clicks; below
    // 0.0001 the oscillator halts.
    beaconEnvelope += (k.beaconTarget - beaconEnvelope) * k.kBeep;
    beacon = 0;
    if (beaconEnvelope > 0.0001f) {
        beaconPhase = wrapPhase(beaconPhase + 1760.0 / k.rate);
        const float p = float(beaconPhase);
        beacon = (std::sin(kTwoPiF * p) + 0.3f * std::sin(3 * kTwoPiF * p)) * 0.14f * beaconEnvelope;
    }
    buzzerEnvelope += (k.buzzerTarget - buzzerEnvelope) * k.kBeep;
    buzzer = 0;
    if (buzzerEnvelope > 0.0001f) {
        buzzerPhase = wrapPhase(buzzerPhase + 2700.0 / k.rate);
        // A square wave at 2700 Hz of ±0.12 times the envelope.
        buzzer = buzzerEnvelope * (buzzerPhase < 0.5 ? 0.12f : -0.12f);
    }
}

float AudioEngine::Synth::wind(const BlockCoefficients& k) {
    windEnvelope += (k.windTarget - windEnvelope) * k.kWindEnvelope;
    // The negated test also stops on NaN, and the filter state is left as it was.
    if (!(windEnvelope > 0.000001f)) return 0;
    const uint32_t old = windNoise;
    windNoise = windNoiseStep(old);
    // Both samples come from the same old state: one through the wind step, the other through the
    // motor step, without advancing motorNoise.
    const float first = noiseValue(windNoise), second = noiseValue(motorNoiseStep(old));
    // Band: the noise less its 25 Hz low-pass, through two low-pass stages.
    windHighPass += (second - windHighPass) * k.kWindHighPass;
    windLow1 += ((second - windHighPass) - windLow1) * k.kWindLowPass;
    windLow2 += (windLow1 - windLow2) * k.kWindLowPass;
    // Buffeting: a slow random process turned into a log-normal gain.
    buffet += first * k.buffetScale - buffet * k.buffetCorner;
    buffetEnvelope += (buffet - buffetEnvelope) * k.kBuffetEnvelope;
    // The gain is exp(depth·envelope − depth²), so zero depth gives exactly 1.
    const float gain = std::exp(buffetEnvelope * k.buffetDepth - k.buffetDepth * k.buffetDepth);
    return windLow2 * windEnvelope * gain;
}

float AudioEngine::Synth::readDelay(double delay) const {
    const double whole = std::floor(delay);
    const float frac = float(delay - whole);
    // Delay 0 reads the newest sample. With delay 2.25, the result is 0.75 of newest−2 plus 0.25
    // of newest−3.
    const uint32_t newest = delayWrite - 1;
    const uint32_t i0 = newest - uint32_t(whole);
    return lerp(delayLine[i0 & kDelayMask], delayLine[(i0 - 1) & kDelayMask], frac);
}

float AudioEngine::Synth::readItd(float delay) const {
    const float whole = std::floor(delay);
    const uint32_t i0 = itdWrite - 1 - uint32_t(whole);
    return lerp(itd[i0 & kItdMask], itd[(i0 - 1) & kItdMask], delay - whole);
}

float AudioEngine::Synth::spatial(float mono, const BlockCoefficients& k, float d, float& beforeGain) {
    // Written before the trackers step, so readDelay sees this sample as the newest.
    delayLine[delayWrite & kDelayMask] = mono;
    ++delayWrite;
    direct.step(k.directTarget, k.kTrack, k.maxDelay);
    ground.step(k.groundTarget, k.kTrack, k.maxDelay);
    echo.step(k.echoTarget, k.kTrack, k.maxDelay);

    // Reflections arrive after the direct sound, but never beyond the line.
    float sum = readDelay(direct.value);
    const float groundGain = lerp(prev.groundGain, cur.groundGain, d);
    if (groundGain > 0.0001f) {
        // The ground reflection is low-passed at 1500 Hz before it is mixed in.
        groundLow += (readDelay(std::min(direct.value + ground.value, kMaxDelaySamples)) - groundLow) * k.kGround;
        sum += groundLow * groundGain;
    }
    const float echoGain = lerp(prev.echoGain, cur.echoGain, d);
    if (echoGain > 0.0001f) sum += readDelay(std::min(direct.value + echo.value, kMaxDelaySamples)) * echoGain;

    // Air absorption first, then two occlusion stages in series.
    airLow += (sum - airLow) * k.kAir;
    occlusionLow1 += (airLow - occlusionLow1) * k.kOcclusion;
    occlusionLow2 += (occlusionLow1 - occlusionLow2) * k.kOcclusion;
    // The filtered signal without distance gain, which feeds the listener's reverb.
    beforeGain = occlusionLow2;
    return occlusionLow2 * lerp(prev.gain, cur.gain, d);
}

void AudioEngine::Synth::direction(float signal, const BlockCoefficients& k, float d, float& left, float& right) {
    const float front = lerp(prev.front, cur.front, d);
    // Only a source behind counts: rear runs from 0 at the side to 1 fully behind, and dims the
    // signal by up to 20 %.
    const float rear = front >= 0 ? 0.0f : std::min(1.0f, -front);
    signal *= 1 - 0.2f * rear;
    // With one channel, pan is 0, so neither ear is delayed.
    const float pan = k.channels >= 2 ? clampUnit(lerp(prev.pan, cur.pan, d)) : 0.0f;
    const float amount = std::fabs(pan);

    itd[itdWrite & kItdMask] = signal;
    ++itdWrite;
    // The far ear lags by itdScale·(asin|pan| + |pan|) samples; pan 0 reads the newest sample.
    const float farEar = readItd(k.itdScale * (std::asin(amount) + amount));
    const float farMix = std::min(0.8f, 0.5f * amount + 0.4f * rear);
    const float nearMix = std::min(0.8f, 0.4f * rear);
    // The ear away from the pan gets the delayed copy, so a positive pan delays the left ear.
    const float leftIn = pan > 0 ? farEar : signal;
    const float rightIn = pan < 0 ? farEar : signal;
    headLeft += (leftIn - headLeft) * k.kHead;
    headRight += (rightIn - headRight) * k.kHead;
    // Each ear blends toward its 2 kHz low-pass, the far ear by up to 0.8 with pan and rear, the
    // near ear only with rear.
    left = leftIn + (headLeft - leftIn) * (pan > 0 ? farMix : nearMix);
    right = rightIn + (headRight - rightIn) * (pan < 0 ? farMix : nearMix);

    // A constant-power pan narrowed to 80 %. Pan 0 gives π/4 and unit gain on both sides; pan 1
    // gives 0.45π, with left about 0.22 and right 1.40.
    const float phi = (0.8f * pan + 1) * float(kPi / 4);
    left *= std::cos(phi) * kSqrt2;
    right *= std::sin(phi) * kSqrt2;
}

void AudioEngine::Synth::reverb(float input, float level, const BlockCoefficients& k, float& left, float& right) {
    left = right = 0;
    // Skipped while both the send and the tail are negligible; combs[0].damping stands for the
    // tail of all four combs.
    if (!(level > 0.0001f) && !(std::fabs(combs[0].damping) > 0.000001f)) return;
    float out[4];
    for (int i = 0; i < 4; ++i) {
        Comb& c = combs[i];
        out[i] = c.buffer[c.index];
        // Each comb low-passes its output before feeding it back, so highs die faster than lows.
        c.damping = 0.7f * out[i] + 0.3f * c.damping;
        c.buffer[c.index] = c.damping * k.combFeedback[i] + input;
        if (++c.index >= c.length) c.index = 0;
    }
    // Opposite sign patterns over the four combs give left and right different mixes, each through
    // two allpasses in series.
    left = allpasses[1].process(allpasses[0].process(out[0] - out[1] + out[2] - out[3]));
    right = allpasses[3].process(allpasses[2].process(out[0] + out[1] - out[2] - out[3]));
}

void AudioEngine::Synth::render(const Inputs& in, float* out, uint32_t frames) {
    const AudioScene& s = in.scene;
    smoothBlock(s, frames);
    const BlockCoefficients k = coefficients(in);
    // A step of more than 50 ms (a teleport) jumps instead of sweeping the pitch.
    if (!started || std::fabs(k.directTarget - direct.value) > 0.05 * format.rate) {
        direct.jump(k.directTarget);
        ground.jump(k.groundTarget);
        echo.jump(k.echoTarget);
    }
    started = true;

    for (uint32_t i = 0; i < frames; ++i) {
        // d runs from 0 at the first frame to 1 at the last, so the block ends on cur; a single
        // frame uses cur.
        const float d = frames == 1 ? 1.0f : float(i) / float(frames - 1);
        float motorLeft = 0, motorRight = 0, beacon, buzzer;
        motors(s, k, d, motorLeft, motorRight);
        beeps(k, beacon, buzzer);
        float droneLeft = (motorLeft + beacon) * k.motorVolume + buzzer * k.beepVolume;
        float droneRight = (motorRight + beacon) * k.motorVolume + buzzer * k.beepVolume;
        // The spatial path takes the drone mix in mono, before wind is added.
        const float mono = (droneLeft + droneRight) / 2;
        const float windSample = wind(k);
        droneLeft += windSample;
        droneRight += windSample;

        float beforeGain, spatialLeft, spatialRight;
        direction(spatial(mono, k, d, beforeGain), k, d, spatialLeft, spatialRight);

        // Glides with a 150 ms time constant between the on-drone mix and the listener's spatial
        // mix.
        crossfade += (s.listenerIsPilot - crossfade) * k.kCrossfade;
        const float c = crossfade;
        const float level =
            lerp(prev.reverbAmount, cur.reverbAmount, d) * (1 - c) + lerp(prev.reverbSend, cur.reverbSend, d) * c;
        float reverbLeft, reverbRight;
        // The reverb takes the filtered spatial signal for the listener and the dry mono on the
        // drone, scaled by level and 0.25.
        reverb(level * (c * beforeGain + (1 - c) * mono) * 0.25f, level, k, reverbLeft, reverbRight);

        float left = 0, right = 0;
        if (k.master != 0) {
            // tanh keeps each output sample within (-1, 1).
            left = std::tanh(droneLeft * (1 - c) + spatialLeft * c + reverbLeft);
            right = std::tanh(droneRight * (1 - c) + spatialRight * c + reverbRight);
        }
        // Frame i starts at i·channels; mono averages both sides, and channels past the second get
        // silence.
        float* frame = out + size_t(i) * k.channels;
        if (k.channels == 1) {
            frame[0] = (left + right) / 2;
        } else {
            frame[0] = left;
            frame[1] = right;
            for (uint32_t ch = 2; ch < k.channels; ++ch) frame[ch] = 0;
        }
    }
}

AudioEngine::AudioEngine() : synth_(std::make_unique<Synth>()) {}

AudioEngine::~AudioEngine() = default;

void AudioEngine::configureOutput(uint32_t rate, uint32_t channels) {
    AudioFormat f;
    // A rate of 4000 becomes 8000 here, and the synth sees it only at the next synthesize.
    f.rate = std::clamp(rate, kMinRate, kMaxRate);
    f.channels = std::clamp(channels, 1u, kMaxChannels);
    std::lock_guard<std::mutex> lock(inputMutex_);
    inputs_.requested = f;
    inputs_.formatPending = true;
}

void AudioEngine::setScene(const AudioScene& scene) {
    std::lock_guard<std::mutex> lock(inputMutex_);
    inputs_.scene = scene;
}

void AudioEngine::setVolumes(float motors, float beeps, float wind) {
    // fmax/fmin also turn NaN into 0.
    auto clampVolume = [](float v) { return std::fmin(std::fmax(v, 0.0f), 2.0f); };
    std::lock_guard<std::mutex> lock(inputMutex_);
    inputs_.motorVolume = clampVolume(motors);
    inputs_.beepVolume = clampVolume(beeps);
    inputs_.windVolume = clampVolume(wind);
}

void AudioEngine::silence() {
    std::lock_guard<std::mutex> lock(inputMutex_);
    AudioScene& s = inputs_.scene;
    // The other scene fields stay, so the next blocks glide the motors and airflow down to zero.
    for (int m = 0; m < 4; ++m) s.motorRpm[m] = s.motorLoad[m] = s.propDamage[m] = 0;
    s.beeperOn = s.beeperSwitch = s.paused = 0;
    s.airflow = 0;
}

uint32_t AudioEngine::synthesize(float* out, uint32_t frames) {
    if (!out || frames == 0) return 0;
    // Serialises readers for a whole block; the input lock is taken inside only for the copy.
    std::lock_guard<std::mutex> reader(synthMutex_);
    Inputs in;
    {
        std::lock_guard<std::mutex> lock(inputMutex_);
        in = inputs_;
        // Cleared under the same lock as the copy, so a request made after it stays pending for
        // the next block.
        inputs_.formatPending = false;
    }
    // Denormal filter states would cost far more than the sample itself; the
    // caller's floating-point mode comes back when the block ends.
    const lanes::FlushDenormals flush;
    if (in.formatPending) synth_->applyFormat(in.requested);
    synth_->render(in, out, frames);
    return frames;
}

const char* audioFormatError(uint32_t rate, uint32_t channels) {
    // Only the lower bounds count as errors; configureOutput clamps higher values.
    return rate < AudioEngine::kMinRate || channels == 0 ? "bad audio format" : nullptr;
}

namespace {
constinit std::atomic<AudioEngine*> gEngine{nullptr};
constinit std::atomic<bool> gAudioRead{false};
}  // namespace

AudioEngine& audioEngine() {
    // Acquire pairs with the exchange so a caller sees a fully built engine.
    AudioEngine* engine = gEngine.load(std::memory_order_acquire);
    if (engine) return *engine;
    AudioEngine* mine = new AudioEngine;
    AudioEngine* expected = nullptr;
    // On failure, expected holds the winner's engine.
    if (gEngine.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) return *mine;
    delete mine;
    return *expected;
}

void markAudioRead() { gAudioRead.store(true, std::memory_order_relaxed); }

bool audioWasRead() { return gAudioRead.load(std::memory_order_relaxed); }

}  // namespace avq
