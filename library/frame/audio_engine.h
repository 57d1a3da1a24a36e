#pragma once
// Synthesised drone sound: four motors, the firmware's beeper and wind noise,
// heard on the drone or by a listener elsewhere (delay with Doppler, ground
// reflection, echo, air and occlusion low-passes, interaural delay, head
// shadow, panning and a reverb), as interleaved float frames.
//
// Threads: the game's threads hand over scenes, volumes and formats; one
// reader at a time synthesises, possibly on the game's audio thread. The
// hand-over lock is held only for copies, so handing over never waits for a
// block; the synthesis lock serialises readers for a whole block.
#include <cstdint>
#include <memory>
#include <mutex>

namespace avq {

struct AudioScene {
    float motorRpm[4] = {0, 0, 0, 0};
    float motorLoad[4] = {0, 0, 0, 0};   // 0..1: motor current / 35 A
    float propDamage[4] = {0, 0, 0, 0};  // 0..1
    float motorPan[4] = {0, 0, 0, 0};    // -1..1, positive to the right
    float soundMaxRpm = 30000;           // reference of a motor's level (at least 1000)
    float bladeCount = 3;
    uint8_t beeperOn = 0;
    uint8_t beeperSwitch = 0;  // it sounds because of the beeper switch
    uint8_t paused = 0;        // paused or stalled: silent output
    float airflow = 0;         // m/s of air past the drone
    float windNoiseLevel = 1;
    float windNoiseCutoff = 750;  // Hz
    float buffetDb = 2;
    float listenerIsPilot = 0;  // 0 heard on the drone, 1 by the listener
    float delay = 0;            // s of propagation
    float gain = 1;             // distance and occlusion
    float airCutoff = 20000;    // Hz
    float occlusionCutoff = 20000;
    float pan = 0;          // -1..1, seen from the listener
    float front = 1;        // -1 behind .. 1 ahead
    float groundDelay = 0;  // s beyond the direct sound
    float groundGain = 0;
    float echoDelay = 0;
    float echoGain = 0;
    float reverbSend = 0;      // reverb input when heard by the listener
    float reverbDecay = 0.5f;  // s to fall by 60 dB
    float reverbAmount = 0;    // reverb input when heard on the drone
};

struct AudioFormat {
    uint32_t rate = 48000;
    uint32_t channels = 2;
};

class AudioEngine {
public:
    static constexpr uint32_t kMinRate = 8000, kMaxRate = 192000, kMaxChannels = 8;

    AudioEngine();
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Requests a format (rate clamped to 8000..192000, channels to 1..8); the
    // next block applies it, so this never touches the reader's state.
    void configureOutput(uint32_t rate, uint32_t channels);
    void setScene(const AudioScene& scene);
    void setVolumes(float motors, float beeps, float wind);  // each 0..2
    // Motors, beeper, pause and airflow to 0: the sound fades out.
    void silence();

    // Writes frames interleaved frames of the current format's channel count;
    // returns frames (0 for a null buffer).
    uint32_t synthesize(float* out, uint32_t frames);

    // The format of the last block (the one the reader wrote in).
    AudioFormat lastBlockFormat();

private:
    struct Inputs {
        AudioScene scene;
        float motorVolume = 0.1f, beepVolume = 0.1f, windVolume = 0.1f;
        AudioFormat requested;
        bool formatPending = true;
    };
    struct Synth;

    std::mutex inputMutex_;  // hand-over: inputs_
    Inputs inputs_;
    std::mutex synthMutex_;  // one reader: synth_
    std::unique_ptr<Synth> synth_;
};

// The check of avq_audio_configure: "bad audio format" below 8000 Hz or
// without channels, else null (larger values are clamped by the engine).
const char* audioFormatError(uint32_t rate, uint32_t channels);

// The process's engine: made on first use, published by compare-and-swap
// (the loser of a race drops its own), never destroyed.
AudioEngine& audioEngine();

// Whether the game has pulled sound yet: the tick probes the listener's room
// only for a game that plays it. Any thread may mark it.
void markAudioRead();
bool audioWasRead();

}  // namespace avq
