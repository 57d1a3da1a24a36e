/*
 * Pulls the drone's motor sound from a SoundSource on its own thread and plays it as 16-bit stereo
 * at 44.1 kHz. start launches audioMain, which opens the output, configures the source, primes the
 * queue with silence and then tops it up one 512-frame chunk at a time. stop clears run_ and joins
 * the thread, and exit_ records whether the output opened.
 */
#include "host/motor_sound.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "host/host_log.h"
#include "include/aviqor.h"
#include "platform/desktop/audio_out.h"
#include "platform/waitable_timer.h"

namespace avq::host {

namespace {

constexpr size_t kFrameBytes = sizeof(int16_t) * MotorSound::kChannels;
constexpr double kPollSeconds = 0.005;  // well under one 512-frame chunk (11.6 ms)

}  // namespace

SoundSource librarySoundSource() { return {avq_audio_configure, avq_audio_read}; }

// NaN fails both comparisons, so it is caught by the third test. Values are truncated: 0.5 gives
// 16383 (16383.5 toward zero), and -1.0 gives -32767.
int16_t pcmSample(float sample) {
    if (sample > 1.0f) return 32767;
    if (sample < -1.0f) return -32767;
    if (!(sample == sample)) return 0;  // NaN
    return static_cast<int16_t>(sample * 32767.0f);
}

void convertSamples(const float* in, int16_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = pcmSample(in[i]);
}

MotorSound::MotorSound(HostLog& log, SoundSource source) : log_(log), source_(source) {}

void MotorSound::start() {
    stop();
    run_.store(true);
    thread_ = std::thread([this] { audioMain(); });
}

void MotorSound::stop() {
    run_.store(false);
    if (thread_.joinable()) thread_.join();
}

void MotorSound::audioMain() {
    platform::AudioOut out;
    std::string call, error;
    if (!out.open(kRate, kChannels, kChunkFrames, call, error)) {
        log_.logf(LogLevel::Error, "%s failed, no motor sound (%s)", call.c_str(), error.c_str());
        exit_.store(1);
        return;
    }
    source_.configure(kRate, kChannels);
    float mix[kChunkFrames * kChannels];
    int16_t pcm[kChunkFrames * kChannels] = {};
    // Silence primes the queue so the device never starts starved.
    for (int i = 0; i < kQueueFrames / kChunkFrames; ++i) out.queue(pcm, kChunkFrames * kChannels);
    // (2048 − 512) × 4 = 6144 bytes, so a chunk is added whenever 1536 frames or fewer remain
    // queued. This keeps between about 1536 and 2048 frames in the device.
    const size_t refillBelow = (kQueueFrames - kChunkFrames) * kFrameBytes;
    while (run_.load()) {
        while (run_.load() && out.queuedBytes() <= refillBelow) {
            // The count read is not used: the mix is zeroed, so a short read pads with silence.
            std::fill(std::begin(mix), std::end(mix), 0.0f);
            source_.read(mix, kChunkFrames);
            convertSamples(mix, pcm, kChunkFrames * kChannels);
            out.queue(pcm, kChunkFrames * kChannels);
        }
        platform::sleepFor(kPollSeconds);
    }
    out.close();
    exit_.store(0);
}

}  // namespace avq::host
