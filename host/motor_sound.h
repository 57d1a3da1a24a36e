#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

// The drone's motor sound, pulled from the library by an audio thread while a
// drone exists and played on the machine's default audio output.
namespace avq::host {

class HostLog;

// Where the samples come from; the library's audio engine by default.
struct SoundSource {
    int (*configure)(unsigned sampleRate, unsigned channels);
    int (*read)(float* out, unsigned frames);
};
SoundSource librarySoundSource();

// One library sample as 16-bit PCM: clamped to +-32767, truncated toward zero.
int16_t pcmSample(float sample);
void convertSamples(const float* in, int16_t* out, size_t count);

class MotorSound {
public:
    static constexpr int kRate = 44100;
    static constexpr int kChannels = 2;
    static constexpr int kChunkFrames = 512;   // one library read
    static constexpr int kQueueFrames = 2048;  // kept queued, about 46 ms

    MotorSound(HostLog& log, SoundSource source);
    ~MotorSound() { stop(); }
    MotorSound(const MotorSound&) = delete;
    MotorSound& operator=(const MotorSound&) = delete;

    // Starts a new audio thread (stopping a running one first).
    void start();
    // Ends the thread within about one wait (a few ms) and waits for it.
    void stop();
    bool running() const { return thread_.joinable(); }
    // The last thread's end: 0 after a normal stop, 1 when the output failed.
    int lastExit() const { return exit_.load(); }

private:
    void audioMain();

    HostLog& log_;
    SoundSource source_;
    std::atomic<bool> run_{false};  // read by the audio thread, set by the main thread
    std::atomic<int> exit_{0};
    std::thread thread_;
};

}  // namespace avq::host
