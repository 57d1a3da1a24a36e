#pragma once

// The drone's motor sound, played while a drone exists. No audio output on
// this system yet: starting and stopping only keep the state, so the library's
// sound is not pulled.
namespace avq::host {

class MotorSound {
public:
    void start() { running_ = true; }
    void stop() { running_ = false; }
    bool running() const { return running_; }

private:
    bool running_ = false;
};

}  // namespace avq::host
