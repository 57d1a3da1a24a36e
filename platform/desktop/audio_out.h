#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The machine's default audio output, fed by queueing 16-bit samples. The
// audio subsystem is taken and given back by reference count: other code in
// the process (gamepads) may hold it too, so it is never shut down whole.
namespace avq::platform {

class AudioOut {
public:
    AudioOut() = default;
    ~AudioOut() { close(); }
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;

    // Opens interleaved signed 16-bit output; on failure returns false with
    // the call that failed in `failedCall` and the reason in `error`.
    bool open(int rate, int channels, int frames, std::string& failedCall, std::string& error);
    // Bytes queued and not yet played.
    size_t queuedBytes() const;
    bool queue(const int16_t* samples, size_t count);
    void close();
    bool isOpen() const { return device_ != 0; }

private:
    uint32_t device_ = 0;
};

}  // namespace avq::platform
