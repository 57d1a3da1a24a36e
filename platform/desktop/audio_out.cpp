/*
 * Plays audio through SDL's default output device in queue mode. open takes a reference on the
 * audio subsystem and starts the device. queue appends samples, queuedBytes reports what has not
 * yet played, and close gives back the device and the reference. open calls close first, so
 * reopening releases the earlier device.
 */
#include "platform/desktop/audio_out.h"

#include <SDL.h>

namespace avq::platform {

bool AudioOut::open(int rate, int channels, int frames, std::string& failedCall, std::string& error) {
    close();
    // Counted per call: each successful open is balanced by one quit in close, and a failed device
    // open quits at once below.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        failedCall = "SDL_InitSubSystem";
        error = SDL_GetError();
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels);
    // frames becomes the requested device buffer size in sample frames.
    want.samples = static_cast<Uint16>(frames);
    want.callback = nullptr;  // queued, pulled by our own thread
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        failedCall = "SDL_OpenAudioDevice";
        error = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    device_ = id;
    // SDL opens devices paused; unpausing starts playback of whatever is queued.
    SDL_PauseAudioDevice(id, 0);
    return true;
}

size_t AudioOut::queuedBytes() const { return device_ ? SDL_GetQueuedAudioSize(device_) : 0; }

bool AudioOut::queue(const int16_t* samples, size_t count) {
    if (!device_) return false;
    // count is in samples, so 480 stereo frames are 960 samples, or 1920 bytes.
    return SDL_QueueAudio(device_, samples, static_cast<Uint32>(count * sizeof(int16_t))) == 0;
}

void AudioOut::close() {
    if (!device_) return;
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    // Reached only with a device open, so this quit balances the init from the successful open.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace avq::platform
