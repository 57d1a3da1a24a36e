/*
 * Wraps POSIX TCP calls for IPv4 sockets on 127.0.0.1. Each failure stores errno in a thread-local
 * value read by socketLastError, so threads do not overwrite each other's errors, and a success
 * leaves the old value in place. Waits go through pollFor, which retries poll after EINTR with the
 * time left. Send, receive and accept loop on EINTR themselves. Callers open a socket,
 * bind-and-listen or connect, then poll to decide when to send, receive or close.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace avq::platform {

namespace {

// Only failing paths write this value, so it is meaningful only right after a call has reported
// failure.
thread_local int tLastError = 0;

sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // INADDR_LOOPBACK is in host order, which htonl converts to network order.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Port 0 lets the kernel choose a port, and socketLocalPort reads the chosen one back.
bool bindListen(int fd, uint16_t port, int backlog) {
    sockaddr_in addr = loopbackAddress(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
        tLastError = errno;
        return false;
    }
    return true;
}

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// poll with EINTR retried against the remaining time.
int pollFor(pollfd* fds, size_t count, int timeoutMs) {
    // A negative timeout waits without limit and is passed on unchanged, so the deadline is not
    // used then.
    int64_t deadline = timeoutMs >= 0 ? steadyMs() + timeoutMs : 0;
    for (;;) {
        int r = ::poll(fds, count, timeoutMs);
        if (r >= 0) return r;
        if (errno != EINTR) {
            tLastError = errno;
            return r;
        }
        if (timeoutMs >= 0) {
            int64_t left = deadline - steadyMs();
            // With 100 ms, a signal at 30 ms retries with 70 ms. Past the deadline the retry uses
            // 0, which returns at once.
            timeoutMs = left > 0 ? static_cast<int>(left) : 0;
        }
    }
}

}  // namespace

int socketLastError() { return tLastError; }

int socketOpenTcp() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) tLastError = errno;
    return fd;
}

bool socketBindListenLoopback(int fd, int backlog) { return bindListen(fd, 0, backlog); }

bool socketBindListenLoopbackPort(int fd, uint16_t port, int backlog) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    return bindListen(fd, port, backlog);
}

bool socketEndpoints(int fd, SocketEndpoints& out) {
    sockaddr_in local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) {
        tLastError = errno;
        return false;
    }
    // Both ends must be IPv4. Any other family fails with EAFNOSUPPORT.
    if (local.sin_family != AF_INET || peer.sin_family != AF_INET) {
        tLastError = EAFNOSUPPORT;
        return false;
    }
    // Addresses stay in network byte order, while the ports are converted to host order.
    out.localAddress = local.sin_addr.s_addr;
    out.peerAddress = peer.sin_addr.s_addr;
    out.localPort = ntohs(local.sin_port);
    out.peerPort = ntohs(peer.sin_port);
    return true;
}

bool socketLocalPort(int fd, uint16_t& port) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        tLastError = errno;
        return false;
    }
    port = ntohs(addr.sin_port);
    return true;
}

int socketAccept(int listener) {
    for (;;) {
        // accept4 sets close-on-exec at once, so a child spawned concurrently cannot inherit the
        // connection.
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != EINTR) {
            tLastError = errno;
            return kInvalidSocketHandle;
        }
    }
}

bool socketConnectLoopback(int fd, uint16_t port) {
    sockaddr_in addr = loopbackAddress(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    // After EINTR the connect goes on, and a second connect would not restart it. Any other errno
    // fails, including EINPROGRESS on a non-blocking socket.
    if (errno != EINTR) {
        tLastError = errno;
        return false;
    }
    // The connection goes on in the background; wait for its outcome.
    pollfd p{fd, POLLOUT, 0};
    // On failure pollFor has already recorded errno.
    if (pollFor(&p, 1, -1) < 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the final outcome of the connect, for example ECONNREFUSED.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        tLastError = errno;
        return false;
    }
    if (err != 0) {
        tLastError = err;
        return false;
    }
    return true;
}

void socketSetNoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int socketPollReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return pollFor(&p, 1, timeoutMs);
}

bool socketPeerClosed(int fd) {
    // POLLRDHUP reports the peer's FIN even behind unread data, where a
    // plain read would first return that data.
    pollfd p{fd, POLLRDHUP, 0};
    // A poll failure counts as closed, so callers stop using the socket.
    if (pollFor(&p, 1, 0) < 0) return true;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int socketPollReadableAny(const int* fds, bool* readable, size_t count, int timeoutMs) {
    std::vector<pollfd> set(count);
    for (size_t i = 0; i < count; ++i) set[i] = pollfd{fds[i], POLLIN, 0};
    int r = pollFor(set.data(), count, timeoutMs);
    // When r is 0 or negative, every entry is false. A nonzero revents includes POLLERR, POLLHUP
    // and POLLNVAL.
    for (size_t i = 0; i < count; ++i) readable[i] = r > 0 && set[i].revents != 0;
    return r;
}

int socketPollWritable(int fd, int timeoutMs) {
    pollfd p{fd, POLLOUT, 0};
    return pollFor(&p, 1, timeoutMs);
}

long socketSend(int fd, const void* data, size_t size) {
    for (;;) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n >= 0 || errno != EINTR) {
            if (n < 0) tLastError = errno;
            return static_cast<long>(n);
        }
    }
}

long socketSendAvailable(int fd, const void* data, size_t size) {
    for (;;) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        // A full buffer gives 0 and leaves the last error unchanged.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (errno != EINTR) {
            tLastError = errno;
            return -1;
        }
    }
}

namespace {

long receiveWith(int fd, void* data, size_t size, int flags) {
    for (;;) {
        ssize_t n = ::recv(fd, data, size, flags);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        tLastError = errno;
        // EAGAIN is also what socketReceive gets once its SO_RCVTIMEO passes, so both cases map to
        // kSocketNothingYet while the errno is still recorded.
        return errno == EAGAIN || errno == EWOULDBLOCK ? kSocketNothingYet : -1;
    }
}

}  // namespace

long socketReceive(int fd, void* data, size_t size) { return receiveWith(fd, data, size, 0); }

long socketReceiveAvailable(int fd, void* data, size_t size) { return receiveWith(fd, data, size, MSG_DONTWAIT); }

bool socketSetReceiveTimeout(int fd, int timeoutMs) {
    timeval t{};
    // 2500 ms becomes 2 s and 500000 µs. A value of 0 gives a zero timeval, which the system reads
    // as no limit.
    t.tv_sec = timeoutMs / 1000;
    t.tv_usec = (timeoutMs % 1000) * 1000;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) == 0) return true;
    tLastError = errno;
    return false;
}

// Both directions end while the descriptor stays open, so socketClose is still needed.
void socketShutdownBoth(int fd) { ::shutdown(fd, SHUT_RDWR); }

// Not retried on EINTR: Linux has released the descriptor either way.
void socketClose(int fd) { ::close(fd); }

}  // namespace avq::platform
