#pragma once
// A one-shot high-resolution timer on the monotonic clock, for a thread
// that paces itself: set it to a relative due time, then wait for it with
// an upper bound on the wait.
namespace avq::platform {

class WaitableTimer {
public:
    WaitableTimer();
    ~WaitableTimer();
    WaitableTimer(const WaitableTimer&) = delete;
    WaitableTimer& operator=(const WaitableTimer&) = delete;

    // False when the system gave no timer; then only sleepFor works.
    bool valid() const { return fd_ >= 0; }
    // Due after `seconds` (at least one nanosecond from now). False on failure.
    bool setRelative(double seconds);
    // Until the timer is due or maxSeconds have passed, whichever comes
    // first. False when the wait failed.
    bool wait(double maxSeconds);

private:
    int fd_ = -1;
};

// Sleeps the whole time, resuming after interruptions.
void sleepFor(double seconds);

}  // namespace avq::platform
