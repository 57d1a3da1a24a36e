/*
 * Wraps a Linux timerfd on the monotonic clock as a one-shot timer. A pacing thread arms it with
 * setRelative, then blocks in wait, which polls the descriptor with a bound in milliseconds and
 * drains the expiry count it reads. sleepFor uses nanosleep instead, so it works even when
 * timerfd_create failed and fd_ stayed negative.
 */
#include "platform/waitable_timer.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace avq::platform {

namespace {

// Splits seconds into whole seconds and nanoseconds. Negative input becomes zero, and so does NaN,
// because the negated comparison is true for it. For example, 1.25 gives 1 s and 250000000 ns.
timespec toTimespec(double seconds) {
    if (!(seconds > 0)) seconds = 0;
    timespec t;
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
    if (t.tv_nsec >= 1000000000L) {
        ++t.tv_sec;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

}  // namespace

WaitableTimer::WaitableTimer() { fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK); }

WaitableTimer::~WaitableTimer() {
    if (fd_ >= 0) ::close(fd_);
}

bool WaitableTimer::setRelative(double seconds) {
    if (fd_ < 0) return false;
    itimerspec spec{};
    spec.it_value = toTimespec(seconds);
    // A zero value would disarm the timer instead of firing it.
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    // Drain an expiry the last wait did not collect.
    uint64_t expiries = 0;
    while (::read(fd_, &expiries, sizeof expiries) < 0 && errno == EINTR) {
    }
    return ::timerfd_settime(fd_, 0, &spec, nullptr) == 0;
}

bool WaitableTimer::wait(double maxSeconds) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // Rounds up, so a bound of 0.0004 s becomes a 1 ms poll rather than a zero timeout that would
    // return at once.
    const int timeoutMs = static_cast<int>(std::ceil(std::fmax(maxSeconds, 0.0) * 1000.0));
    const int rc = ::poll(&p, 1, timeoutMs);
    // An interrupted poll counts as a completed wait. Any other poll error reports failure.
    if (rc < 0) return errno == EINTR;
    if (rc > 0) {
        uint64_t expiries = 0;
        [[maybe_unused]] const ssize_t n = ::read(fd_, &expiries, sizeof expiries);
    }
    return true;
}

void sleepFor(double seconds) {
    timespec remaining = toTimespec(seconds);
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace avq::platform
