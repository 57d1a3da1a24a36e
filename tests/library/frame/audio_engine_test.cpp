#include "library/frame/audio_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/lanes.h"
#include "tests/library/frame/audio_signal.h"

namespace avq {
namespace {

using test::busyScene;
using test::channel;
using test::magnitudeAt;
using test::oneMotorScene;
using test::peakFrequency;
using test::pull;

double rms(const std::vector<float>& x, size_t start, size_t end) {
    double sum = 0;
    for (size_t i = start; i < end; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(end - start));
}

TEST(AudioEngine, PausedOutputIsExactlyZero) {
    AudioEngine engine;
    AudioScene s = busyScene(1);
    s.paused = 1;
    engine.setScene(s);
    for (float v : pull(engine, 9600, 2)) ASSERT_EQ(v, 0.0f);
    s.paused = 0;
    engine.setScene(s);
    EXPECT_GT(rms(pull(engine, 4800, 2), 0, 9600), 0.001);
}

TEST(AudioEngine, MonoIsTheMeanOfStereo) {
    AudioEngine mono, stereo;
    mono.configureOutput(48000, 1);
    for (AudioEngine* e : {&mono, &stereo}) {
        e->setScene(busyScene(0));
        e->setVolumes(0.5f, 0.5f, 0.5f);
    }
    std::vector<float> m = pull(mono, 9600, 1), st = pull(stereo, 9600, 2);
    for (size_t i = 0; i < 9600; ++i) ASSERT_FLOAT_EQ(m[i], (st[2 * i] + st[2 * i + 1]) / 2) << i;
    EXPECT_GT(rms(m, 0, m.size()), 0.001);
}

TEST(AudioEngine, FormatIsClampedAndChannelsPastTwoAreSilent) {
    AudioEngine engine;
    engine.configureOutput(400000, 12);
    engine.setScene(oneMotorScene(30000));
    const uint32_t frames = 16384;
    std::vector<float> out(size_t(frames) * 8 + 64, -7.0f);
    ASSERT_EQ(engine.synthesize(out.data(), frames), frames);
    for (size_t i = size_t(frames) * 8; i < out.size(); ++i) ASSERT_EQ(out[i], -7.0f) << "wrote past 8 channels";
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t ch = 2; ch < 8; ++ch) ASSERT_EQ(out[size_t(f) * 8 + ch], 0.0f);
    // Read at 192 kHz, the blade-pass tone is where it should be.
    out.resize(size_t(frames) * 8);
    EXPECT_NEAR(peakFrequency(channel(out, 8, 0), 4096, 8192, 192000, 500, 5000), 1500, 30);
}

TEST(AudioEngine, FormatCheckOfTheExport) {
    EXPECT_STREQ(audioFormatError(4000, 2), "bad audio format");
    EXPECT_STREQ(audioFormatError(7999, 2), "bad audio format");
    EXPECT_STREQ(audioFormatError(48000, 0), "bad audio format");
    EXPECT_EQ(audioFormatError(8000, 1), nullptr);
    EXPECT_EQ(audioFormatError(400000, 16), nullptr);
}

TEST(AudioEngine, ANewFormatTakesEffectAtTheNextBlock) {
    AudioEngine engine;
    engine.setScene(oneMotorScene(30000));
    pull(engine, 1024, 2);
    engine.configureOutput(48000, 1);
    std::vector<float> out(512 * 2, -7.0f);
    engine.synthesize(out.data(), 512);
    for (size_t i = 512; i < out.size(); ++i) ASSERT_EQ(out[i], -7.0f);
}

TEST(AudioEngine, OneMotorPeaksAtItsBladePassFrequency) {
    AudioEngine engine;
    engine.setScene(oneMotorScene(30000));  // 3 blades: 1500 Hz
    std::vector<float> left = channel(pull(engine, 24000, 2), 2, 0);
    EXPECT_NEAR(peakFrequency(left, 8000, 8192, 48000, 200, 8000), 1500, 10);
    // Six harmonics below the limit at 48 kHz, none beyond.
    EXPECT_GT(magnitudeAt(left, 8000, 8192, 9000, 48000), 10 * magnitudeAt(left, 8000, 8192, 10500, 48000));

    // At 8 kHz (limit 3600 Hz) a 1200 Hz tone keeps harmonics 1 and 2 only:
    // the third is left out and the fourth does not fold back to 3200 Hz.
    AudioEngine low;
    low.configureOutput(8000, 1);
    low.setScene(oneMotorScene(24000));
    std::vector<float> x = pull(low, 16000, 1);
    const double second = magnitudeAt(x, 4000, 8192, 2400, 8000);
    EXPECT_LT(magnitudeAt(x, 4000, 8192, 3600, 8000), 0.05 * second);
    EXPECT_LT(magnitudeAt(x, 4000, 8192, 3200, 8000), 0.05 * second);
}

TEST(AudioEngine, MotorLevelFollowsTheReferenceRpm) {
    auto level = [](float rpm) {
        AudioEngine engine;
        engine.setScene(oneMotorScene(rpm));
        std::vector<float> x = pull(engine, 9600, 2);
        return rms(x, 4800, x.size());
    };
    EXPECT_EQ(level(59), 0.0);  // below 0.002 of 30000 rpm: nothing at all
    EXPECT_GT(level(61), 0.0);
    // Past 1.2 times the reference the level stays at 1.44.
    EXPECT_NEAR(level(48000) / level(39000), 1.0, 0.12);
    EXPECT_GT(level(30000) / level(21000), 1.6);
}

TEST(AudioEngine, MotorPanSplitsSixtyFiveToThirtyFive) {
    AudioEngine engine;
    AudioScene s = oneMotorScene(30000);
    s.motorPan[0] = 1;
    engine.setScene(s);
    engine.setVolumes(1, 1, 1);
    std::vector<float> x = pull(engine, 4800, 2);
    int checked = 0;
    for (size_t i = 0; i < x.size(); i += 2) {
        const double left = std::atanh(double(x[i])), right = std::atanh(double(x[i + 1]));
        if (std::fabs(left) < 1e-3) continue;
        ASSERT_NEAR(right / left, 0.65 / 0.35, 1e-3) << i;
        ++checked;
    }
    EXPECT_GT(checked, 1000);
}

// The spatial path alone: heard by the listener, 10 ms away, then moved.
struct DelayStep {
    AudioEngine engine;
    AudioScene scene = oneMotorScene(30000);
    DelayStep() {
        scene.listenerIsPilot = 1;
        scene.delay = 0.010f;
        engine.setScene(scene);
        pull(engine, 72000, 2, 256);  // the listener crossfade settles
    }
    // Peak frequencies of 2048-frame windows over 0.3 s after the step.
    std::vector<double> after(float delay) {
        scene.delay = delay;
        engine.setScene(scene);
        std::vector<float> left = channel(pull(engine, 14400, 2, 256), 2, 0);
        std::vector<double> peaks;
        for (size_t start = 0; start + 2048 <= left.size(); start += 1024)
            peaks.push_back(peakFrequency(left, start, 2048, 48000, 500, 2500, 10));
        return peaks;
    }
};

TEST(AudioEngine, ADelayStepOver50MsJumpsWithoutAPitchSweep) {
    DelayStep step;
    for (double hz : step.after(0.200f)) EXPECT_NEAR(hz, 1500, 40);
}

TEST(AudioEngine, ASmallerDelayStepGlidesWithinHalfTheNote) {
    DelayStep step;
    std::vector<double> peaks = step.after(0.045f);
    double lowest = *std::min_element(peaks.begin(), peaks.end());
    EXPECT_LT(lowest, 1400);  // the pitch drops while the delay grows
    EXPECT_GE(lowest, 750 - 40);
    EXPECT_NEAR(peaks.back(), 1500, 40);  // and comes back once it settled
}

TEST(AudioEngine, ReflectionsNeverReadPastTheDelayLine) {
    // At 192 kHz the direct sound may lie 2 s back; a reflection beyond that
    // would land past the 2^19-sample line and wrap onto recent sound.
    AudioEngine reflected, plain;
    for (AudioEngine* e : {&reflected, &plain}) {
        e->configureOutput(192000, 2);
        AudioScene s = oneMotorScene(30000);
        s.listenerIsPilot = 1;
        s.delay = 2.0f;
        if (e == &reflected) {
            s.echoDelay = s.groundDelay = 2.0f;
            s.echoGain = s.groundGain = 0.5f;
        }
        e->setScene(s);
    }
    // Until the direct sound arrives the two stay identical: the reflections
    // read the line's far end, where nothing was written yet.
    const uint32_t frames = 370000;
    std::vector<float> a = pull(reflected, frames, 2, 4096), b = pull(plain, frames, 2, 4096);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "frame " << i / 2;
}

TEST(AudioEngine, SilenceFadesOutAndTheNextSceneBringsItBack) {
    AudioEngine engine;
    engine.setScene(busyScene(0));
    pull(engine, 24000, 2);
    engine.silence();
    std::vector<float> x = pull(engine, 144000, 2);  // the reverb tail dies within 3 s
    EXPECT_GT(rms(x, 0, 4800), 0.001);
    EXPECT_LT(rms(x, 240000, x.size()), 1e-6);
    engine.setScene(busyScene(0));
    x = pull(engine, 9600, 2);
    EXPECT_GT(rms(x, 9600, x.size()), 0.001);
}

TEST(AudioEngine, TheCallersFloatingPointModeComesBack) {
    const uint32_t before = lanes::floatControl();
    lanes::setFloatControl(before & ~lanes::kDenormalsAsZero);  // denormals on, as a game may have them
    const uint32_t mode = lanes::floatControl();
    AudioEngine engine;
    engine.setScene(busyScene(0));
    pull(engine, 2048, 2);
    const uint32_t kControlBits = ~0x3Fu;  // the low six are sticky exception flags any float code may raise
    EXPECT_EQ(lanes::floatControl() & kControlBits, mode & kControlBits);
    lanes::setFloatControl(before);
}

}  // namespace
}  // namespace avq
