#pragma once
// Pulling sound from an engine and looking at its spectrum.
#include <cmath>
#include <vector>

#include "library/frame/audio_engine.h"

namespace avq::test {

// Interleaved frames, pulled in blocks as a game's audio thread would.
inline std::vector<float> pull(AudioEngine& engine, uint32_t frames, uint32_t channels, uint32_t block = 512) {
    std::vector<float> out(size_t(frames) * channels);
    for (uint32_t done = 0; done < frames;) {
        uint32_t n = std::min(block, frames - done);
        engine.synthesize(out.data() + size_t(done) * channels, n);
        done += n;
    }
    return out;
}

inline std::vector<float> channel(const std::vector<float>& interleaved, uint32_t channels, uint32_t which) {
    std::vector<float> out;
    for (size_t i = which; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
    return out;
}

// Magnitude of one frequency over a Hann-windowed stretch (Goertzel).
inline double magnitudeAt(const std::vector<float>& x, size_t start, size_t n, double hz, double rate) {
    const double w = 2 * M_PI * hz / rate, coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
        double s = x[start + i] * hann + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2)) / double(n);
}

inline double peakFrequency(const std::vector<float>& x, size_t start, size_t n, double rate, double lo, double hi,
                            double step = 5) {
    double best = lo, bestMagnitude = -1;
    for (double hz = lo; hz <= hi; hz += step) {
        double m = magnitudeAt(x, start, n, hz, rate);
        if (m > bestMagnitude) bestMagnitude = m, best = hz;
    }
    return best;
}

// Everything the engine can make at once: four motors (one prop damaged),
// the buzzer, wind, a listener 30 ms away with reflections, and a room.
inline AudioScene busyScene(float listenerIsPilot) {
    AudioScene s;
    for (int m = 0; m < 4; ++m) {
        s.motorRpm[m] = 21000.0f + 2000.0f * m;
        s.motorLoad[m] = 0.4f + 0.1f * m;
        s.motorPan[m] = m % 2 ? 0.7f : -0.7f;
    }
    s.propDamage[2] = 0.5f;
    s.beeperOn = 1;
    s.airflow = 20;
    s.listenerIsPilot = listenerIsPilot;
    s.delay = 0.03f;
    s.pan = 0.4f;
    s.groundDelay = 0.002f;
    s.groundGain = 0.4f;
    s.echoDelay = 0.1f;
    s.echoGain = 0.2f;
    s.reverbSend = 0.3f;
    s.reverbAmount = 0.3f;
    s.reverbDecay = 1.2f;
    return s;
}

inline AudioScene oneMotorScene(float rpm) {
    AudioScene s;
    s.motorRpm[0] = rpm;
    s.motorLoad[0] = 0.5f;
    return s;
}

}  // namespace avq::test
