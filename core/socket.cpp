/*
 * Wraps loopback TCP sockets in an owning Socket handle and builds blocking and deadline-bound
 * transfers on the platform socket calls. listenLoopback, acceptConnection and connectLoopback
 * replace whatever the target Socket held before storing a new handle, and report failures as
 * text. sendAll and receiveAll loop until every byte has moved. The Before variants wait with
 * polls against a steady-clock deadline, and a send may ask a renewal callback for a later one.
 * Every close goes through closeSocket, which the destructor and moveSocket also use.
 */
#include "core/socket.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/socket.h"

namespace avq {

namespace {

// Upper bound for one platform send or receive call, so a count of 3 GiB moves in at least three
// calls.
constexpr uint64_t kMaxChunk = 0x40000000;

// Truncates to whole milliseconds, so 0.0019 s gives 1 ms. Negative gives -1, which the poll calls
// take as a wait without limit. Values at or above INT_MAX ms give INT_MAX, and so does NaN, since
// it fails the comparison.
int timeoutMs(double seconds) {
    if (seconds < 0) return -1;
    double ms = seconds * 1000.0;
    if (!(ms < static_cast<double>(INT_MAX))) return INT_MAX;
    return static_cast<int>(ms);
}

// Creates the socket into the (already closed) variable.
bool openInto(Socket& socket, std::string& error) {
    int fd = platform::socketOpenTcp();
    if (fd == platform::kInvalidSocketHandle) {
        error = errnoText("socket");
        return false;
    }
    // The move assignment goes through moveSocket, which closes any handle still held. On failure
    // above, the variable is left as it was.
    socket = Socket(fd);
    return true;
}

}  // namespace

Socket::~Socket() { closeSocket(*this); }

// The source is left invalid, so its destructor closes nothing and the handle has one owner.
Socket::Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }

Socket& Socket::operator=(Socket&& other) noexcept {
    moveSocket(*this, other);
    return *this;
}

int Socket::release() {
    int h = handle_;
    handle_ = kInvalid;
    return h;
}

bool ensureSocketLibrary(std::string& /*error*/) { return true; }

std::string errnoText(const char* call) {
    return std::string(call) + " failed (error " + std::to_string(platform::socketLastError()) + ")";
}

// Closes what the listener held first, so a reused Socket never keeps an old handle. port is
// written only after bind, listen and the local-port query all succeed. On any failure the
// listener is closed again and left invalid.
bool listenLoopback(Socket& listener, uint16_t& port, std::string& error) {
    closeSocket(listener);
    if (!ensureSocketLibrary(error)) return false;
    if (!openInto(listener, error)) return false;
    if (!platform::socketBindListenLoopback(listener.handle_, 4)) {
        error = errnoText("bind/listen");
        closeSocket(listener);
        return false;
    }
    uint16_t bound = 0;
    if (!platform::socketLocalPort(listener.handle_, bound)) {
        error = errnoText("getsockname");
        closeSocket(listener);
        return false;
    }
    port = bound;
    return true;
}

bool acceptConnection(Socket& listener, Socket& connection, double timeoutSeconds, std::string& error) {
    if (!listener.valid()) {
        error = "not listening";
        return false;
    }
    // A readable listener means a connection is waiting. A poll error and a time-out both return 0
    // or less, so both are reported as "timed out".
    if (platform::socketPollReadable(listener.handle_, timeoutMs(timeoutSeconds)) <= 0) {
        error = "timed out";
        return false;
    }
    int fd = platform::socketAccept(listener.handle_);
    if (fd == platform::kInvalidSocketHandle) {
        error = errnoText("accept");
        return false;
    }
    platform::socketSetNoDelay(fd);
    Socket accepted(fd);
    // Closes any handle connection held and leaves accepted invalid, so the new descriptor has a
    // single owner.
    moveSocket(connection, accepted);
    return true;
}

bool connectLoopback(Socket& socket, int port, std::string& error) {
    closeSocket(socket);
    if (!ensureSocketLibrary(error)) return false;
    if (!openInto(socket, error)) return false;
    // Only the low 16 bits of port are used: 65537 connects to port 1.
    if (!platform::socketConnectLoopback(socket.handle_, static_cast<uint16_t>(port & 0xFFFF))) {
        error = errnoText("connect");
        closeSocket(socket);
        return false;
    }
    platform::socketSetNoDelay(socket.handle_);
    return true;
}

bool waitReadable(const Socket& socket, double timeoutSeconds) {
    if (!socket.valid()) return false;
    return platform::socketPollReadable(socket.native(), timeoutMs(timeoutSeconds)) > 0;
}

bool peerHasClosed(const Socket& socket) { return !socket.valid() || platform::socketPeerClosed(socket.native()); }

namespace {

// Milliseconds left before the deadline, rounded up so that the last wait
// does not spin at 0 ms; -1 once it has passed.
int millisecondsLeft(SocketDeadline deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return -1;
    return timeoutMs(std::ceil(std::chrono::duration<double, std::milli>(left).count()) / 1000.0);
}

// Waits until the socket takes more bytes; false once the deadline has passed
// and renew gives none ahead.
bool awaitWritable(int fd, SocketDeadline& deadline, const SocketDeadlineRenewal* renew) {
    for (;;) {
        const int ms = millisecondsLeft(deadline);
        // A passed deadline (-1) must not reach the poll, where -1 would mean waiting without
        // limit; it goes straight to renewal.
        if (ms >= 0) {
            const int ready = platform::socketPollWritable(fd, ms);
            // A poll error ends the wait as a failure; only a time-out (0) asks for a renewal.
            if (ready != 0) return ready > 0;
        }
        if (!renew || !*renew) return false;
        // The renewed deadline is stored through the reference, so later pieces of the same
        // sendUntil call wait against it too. A renewal at or before now ends the send.
        const SocketDeadline later = (*renew)();
        if (later <= std::chrono::steady_clock::now()) return false;
        deadline = later;
    }
}

// Sends each piece only until the deadline, when there is one: then a peer
// that stops reading cannot hold the sender once the buffers are full.
bool sendUntil(Socket& socket, const void* data, uint64_t count, const SocketDeadline* deadline,
               const SocketDeadlineRenewal* renew = nullptr) {
    SocketDeadline until = deadline ? *deadline : SocketDeadline{};
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        if (!socket.valid()) return false;
        size_t chunk = static_cast<size_t>(count < kMaxChunk ? count : kMaxChunk);
        long n = 0;
        if (deadline) {
            // Waits only when the buffer is full: one call in the usual case.
            n = platform::socketSendAvailable(socket.native(), p, chunk);
            if (n < 0) return false;
            // After a successful wait n is still 0, so the loop retries the same bytes with
            // nothing advanced.
            if (n == 0 && !awaitWritable(socket.native(), until, renew)) return false;
        } else {
            n = platform::socketSend(socket.native(), p, chunk);
            if (n <= 0) return false;
        }
        p += n;
        count -= static_cast<uint64_t>(n);
    }
    return true;
}

// Waits for each piece only until the deadline, when there is one.
bool receiveUntil(Socket& socket, void* data, uint64_t count, const SocketDeadline* deadline) {
    char* p = static_cast<char*>(data);
    while (count > 0) {
        if (!socket.valid()) return false;
        if (deadline) {
            const int ms = millisecondsLeft(*deadline);
            // A passed deadline, a poll time-out and a poll error all end the receive. Unlike
            // sends, no renewal is asked for.
            if (ms < 0 || platform::socketPollReadable(socket.native(), ms) <= 0) return false;
        }
        size_t chunk = static_cast<size_t>(count < kMaxChunk ? count : kMaxChunk);
        long n = platform::socketReceive(socket.native(), p, chunk);
        if (n <= 0) return false;
        p += n;
        count -= static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

bool sendAll(Socket& socket, const void* data, uint64_t count) { return sendUntil(socket, data, count, nullptr); }

bool receiveAll(Socket& socket, void* data, uint64_t count) { return receiveUntil(socket, data, count, nullptr); }

SocketDeadline socketDeadlineIn(double seconds) {
    // Capped so that the conversion cannot overflow; NaN counts as 0.
    const auto span = std::chrono::duration<double>(seconds > 0 ? std::min(seconds, 1e6) : 0.0);
    // A negative or NaN time gives a deadline of now, which the first wait already treats as
    // passed.
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(span);
}

bool sendAllBefore(Socket& socket, const void* data, uint64_t count, SocketDeadline deadline,
                   const SocketDeadlineRenewal& renew) {
    return sendUntil(socket, data, count, &deadline, &renew);
}

bool receiveAllBefore(Socket& socket, void* data, uint64_t count, SocketDeadline deadline) {
    return receiveUntil(socket, data, count, &deadline);
}

void shutdownSocket(Socket& socket) {
    if (socket.valid()) platform::socketShutdownBoth(socket.native());
}

void closeSocket(Socket& socket) {
    if (socket.handle_ == Socket::kInvalid) return;
    platform::socketClose(socket.handle_);
    socket.handle_ = Socket::kInvalid;
}

void moveSocket(Socket& target, Socket& source) {
    // Without this check, a self-move would close the handle and then copy the now-invalid value
    // back into it.
    if (&target == &source) return;
    closeSocket(target);
    target.handle_ = source.handle_;
    source.handle_ = Socket::kInvalid;
}

}  // namespace avq
