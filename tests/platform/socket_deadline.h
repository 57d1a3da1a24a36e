#pragma once
// Test peers read and write sockets with a deadline: a framing fault that
// leaves a reader short of bytes fails its test instead of hanging the run.
#include <sys/socket.h>
#include <sys/time.h>

namespace avq::test {

constexpr double kPeerDeadlineSeconds = 10.0;

// Receives and sends on the descriptor give up after `seconds`, failing as on a
// broken connection.
inline bool limitSocketWaits(int fd, double seconds = kPeerDeadlineSeconds) {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(seconds);
    limit.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(limit.tv_sec)) * 1e6);
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

}  // namespace avq::test
