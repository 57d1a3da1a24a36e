#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace avq {

// One owned TCP socket on the loopback address; invalid or open, never shared.
class Socket {
public:
    static constexpr int kInvalid = -1;

    Socket() = default;
    explicit Socket(int handle) : handle_(handle) {}
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool valid() const { return handle_ != kInvalid; }
    int native() const { return handle_; }
    // Gives up ownership without closing.
    int release();

private:
    friend void closeSocket(Socket& socket);
    friend void moveSocket(Socket& target, Socket& source);
    friend bool listenLoopback(Socket&, uint16_t&, std::string&);
    friend bool acceptConnection(Socket&, Socket&, double, std::string&);
    friend bool connectLoopback(Socket&, int, std::string&);
    int handle_ = kInvalid;
};

// The socket library needs no start-up on this platform: always true.
bool ensureSocketLibrary(std::string& error);
// "<call> failed (error <errno>)" for the last failed socket call.
std::string errnoText(const char* call);

bool listenLoopback(Socket& listener, uint16_t& port, std::string& error);
// A negative time-out waits without limit; 0 polls once.
bool acceptConnection(Socket& listener, Socket& connection, double timeoutSeconds, std::string& error);
bool connectLoopback(Socket& socket, int port, std::string& error);
bool waitReadable(const Socket& socket, double timeoutSeconds);
// Without waiting and without reading: true when the peer has closed the
// connection (or it failed), even with bytes it sent still unread; true for
// an invalid socket. Safe beside a thread that reads or writes the socket.
bool peerHasClosed(const Socket& socket);
bool sendAll(Socket& socket, const void* data, uint64_t count);
// False when the peer closes before count bytes arrived.
bool receiveAll(Socket& socket, void* data, uint64_t count);

using SocketDeadline = std::chrono::steady_clock::time_point;
SocketDeadline socketDeadlineIn(double seconds);
// Asked once a wait's deadline has passed: a deadline still ahead lets the
// wait go on, for a peer that is busy with long work and shows elsewhere that
// it lives.
using SocketDeadlineRenewal = std::function<SocketDeadline()>;
// As sendAll, but false once the deadline passes (and renew, when set, gives
// none ahead).
bool sendAllBefore(Socket& socket, const void* data, uint64_t count, SocketDeadline deadline,
                   const SocketDeadlineRenewal& renew = nullptr);
// As receiveAll, but false once the deadline passes.
bool receiveAllBefore(Socket& socket, void* data, uint64_t count, SocketDeadline deadline);
// Wakes a thread blocked on the socket; the handle stays open.
void shutdownSocket(Socket& socket);
void closeSocket(Socket& socket);
void moveSocket(Socket& target, Socket& source);

}  // namespace avq
