#pragma once
#include <cstddef>
#include <cstdint>

// Thin POSIX layer for TCP on the loopback address. Every descriptor is
// close-on-exec, sends never raise SIGPIPE and EINTR is retried.
namespace avq::platform {

constexpr int kInvalidSocketHandle = -1;

// errno of the last failed call of this layer.
int socketLastError();

// IPv4 stream socket; kInvalidSocketHandle on failure.
int socketOpenTcp();
// Binds to 127.0.0.1 on a port the system chooses and listens.
bool socketBindListenLoopback(int fd, int backlog);
// Binds to 127.0.0.1 on the given port and listens. Fails while another
// socket listens there; a port left in TIME_WAIT by an earlier run is reused.
bool socketBindListenLoopbackPort(int fd, uint16_t port, int backlog);
bool socketLocalPort(int fd, uint16_t& port);
// IPv4 addresses (network byte order, as in sin_addr) and ports of both ends
// of a connected socket.
struct SocketEndpoints {
    uint32_t localAddress = 0, peerAddress = 0;
    uint16_t localPort = 0, peerPort = 0;
};
bool socketEndpoints(int fd, SocketEndpoints& out);
// Accepted connection (close-on-exec) or kInvalidSocketHandle.
int socketAccept(int listener);
// Connects to 127.0.0.1:port; a connect interrupted by a signal is completed.
bool socketConnectLoopback(int fd, uint16_t port);
void socketSetNoDelay(int fd);
// > 0 readable (or closed by the peer), 0 time-out, < 0 error.
// A negative time-out waits without limit.
int socketPollReadable(int fd, int timeoutMs);
// Without waiting: true when the peer has closed its side (or the
// connection failed), also while bytes it sent before are still unread.
bool socketPeerClosed(int fd);
// > 0 writable (or failed), 0 time-out, < 0 error.
int socketPollWritable(int fd, int timeoutMs);
// As socketPollReadable over several sockets; readable[i] tells which are
// ready (an error or hang-up on one counts as ready: its read says which).
int socketPollReadableAny(const int* fds, bool* readable, size_t count, int timeoutMs);
// Bytes moved, 0 at an orderly close, < 0 on error.
long socketSend(int fd, const void* data, size_t size);
// Sends what fits in the socket's buffer now, without waiting: bytes moved
// (0 when nothing fits), < 0 on error.
long socketSendAvailable(int fd, const void* data, size_t size);
long socketReceive(int fd, void* data, size_t size);
// What socketReceiveAvailable returns when nothing has arrived yet, and
// socketReceive when its time-out passed.
constexpr long kSocketNothingYet = -2;
// Receives what has arrived, without waiting: bytes moved, 0 at an orderly
// close, kSocketNothingYet when nothing is there, otherwise < 0 on error.
long socketReceiveAvailable(int fd, void* data, size_t size);
// How long a blocking receive on the socket waits at most; 0 without limit.
bool socketSetReceiveTimeout(int fd, int timeoutMs);
void socketShutdownBoth(int fd);
void socketClose(int fd);

}  // namespace avq::platform
