/*
 * Tests the platform socket wrappers over real loopback TCP connections. Connected builds a
 * listener on a port the system picks, a client connected to it and the accepted server end. Both
 * ends get the deadline of limitSocketWaits, so a blocking call gives up instead of hanging the
 * run. Its destructor closes each handle that is still valid, so a test that closes one end early
 * sets it to kInvalidSocketHandle to avoid a second close. The cases cover close-on-exec, send
 * after the peer closed, refused connects, poll time-outs, non-waiting and timed receives, retries
 * after interrupting signals, rebinding a port, both endpoints, and sends that never wait.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/socket_deadline.h"

namespace avq::platform {
namespace {

// FD_CLOEXEC is the descriptor flag that closes it in any program started by exec.
bool closeOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

struct Connected {
    int listener = kInvalidSocketHandle, server = kInvalidSocketHandle, client = kInvalidSocketHandle;
    Connected() {
        listener = socketOpenTcp();
        uint16_t port = 0;
        EXPECT_TRUE(socketBindListenLoopback(listener, 4));
        EXPECT_TRUE(socketLocalPort(listener, port));
        client = socketOpenTcp();
        EXPECT_TRUE(socketConnectLoopback(client, port));
        // The accept can succeed at once because the client's connect has already completed
        // against the listening socket.
        server = socketAccept(listener);
        EXPECT_NE(server, kInvalidSocketHandle);
        EXPECT_TRUE(test::limitSocketWaits(client));
        EXPECT_TRUE(test::limitSocketWaits(server));
    }
    ~Connected() {
        for (int fd : {listener, server, client})
            if (fd != kInvalidSocketHandle) socketClose(fd);
    }
};

TEST(PlatformSocket, EveryDescriptorIsCloseOnExec) {
    Connected c;
    EXPECT_TRUE(closeOnExec(c.listener));
    EXPECT_TRUE(closeOnExec(c.client));
    EXPECT_TRUE(closeOnExec(c.server));
}

TEST(PlatformSocket, SendAfterPeerClosedReportsErrorWithoutSignal) {
    Connected c;
    // Only the server end closes; the client keeps sending into a connection its peer has dropped.
    socketClose(c.server);
    c.server = kInvalidSocketHandle;
    char buf[65536] = {};
    long n = 1;
    // The first 64 KiB sends may still land in kernel buffers, so sending goes on, up to 1000
    // times, until one fails. By default SIGPIPE would end the test process before n could be
    // checked.
    for (int i = 0; i < 1000 && n > 0; ++i) n = socketSend(c.client, buf, sizeof buf);
    EXPECT_LT(n, 0);
    EXPECT_TRUE(socketLastError() == EPIPE || socketLastError() == ECONNRESET) << socketLastError();
}

TEST(PlatformSocket, ConnectRefusedSetsErrno) {
    // The port had a listener that is now closed, so nothing accepts there and the connect is
    // refused.
    int l = socketOpenTcp();
    uint16_t port = 0;
    ASSERT_TRUE(socketBindListenLoopback(l, 4));
    ASSERT_TRUE(socketLocalPort(l, port));
    socketClose(l);
    int s = socketOpenTcp();
    EXPECT_FALSE(socketConnectLoopback(s, port));
    EXPECT_EQ(socketLastError(), ECONNREFUSED);
    socketClose(s);
}

TEST(PlatformSocket, PollTimesOut) {
    Connected c;
    // Zero means not readable both with no wait and after a 30 wait; -1 waits without limit, and
    // the sent byte ends it with a positive result.
    EXPECT_EQ(socketPollReadable(c.server, 0), 0);
    EXPECT_EQ(socketPollReadable(c.server, 30), 0);
    ASSERT_EQ(socketSend(c.client, "x", 1), 1);
    EXPECT_GT(socketPollReadable(c.server, -1), 0);
}

// A signal handler installed without SA_RESTART interrupts blocking calls;
// they must carry on rather than fail.
std::atomic<int> gSignals{0};
void onSignal(int) { ++gSignals; }

// A receive that may find nothing tells nothing from a close; a receive
// time-out ends a blocking receive the same way.
TEST(PlatformSocket, ReceiveWithoutWaitingAndWithATimeout) {
    Connected c;
    char buffer[8] = {};
    // kSocketNothingYet means no data is there yet; a closed peer gives 0 instead, as the last two
    // checks show.
    EXPECT_EQ(socketReceiveAvailable(c.server, buffer, sizeof buffer), kSocketNothingYet);
    ASSERT_TRUE(socketSetReceiveTimeout(c.server, 30));
    // With a 30 receive time-out, a blocking receive that gets nothing reports the same
    // kSocketNothingYet as a receive that does not wait.
    EXPECT_EQ(socketReceive(c.server, buffer, sizeof buffer), kSocketNothingYet);
    ASSERT_EQ(socketSend(c.client, "abc", 3), 3);
    EXPECT_EQ(socketReceive(c.server, buffer, sizeof buffer), 3);
    ASSERT_EQ(socketSend(c.client, "de", 2), 2);
    ASSERT_GT(socketPollReadable(c.server, 1000), 0);
    EXPECT_EQ(socketReceiveAvailable(c.server, buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "de");
    ASSERT_TRUE(socketSetReceiveTimeout(c.server, 0));
    // After the client shuts down both directions, the server end turns readable and both receive
    // forms report 0 for the close.
    socketShutdownBoth(c.client);
    ASSERT_GT(socketPollReadable(c.server, 1000), 0);
    EXPECT_EQ(socketReceiveAvailable(c.server, buffer, sizeof buffer), 0);
    EXPECT_EQ(socketReceive(c.server, buffer, sizeof buffer), 0);
}

// The handler is installed without SA_RESTART, so each SIGUSR1 breaks a blocked poll or receive
// with EINTR. The wrappers must start the call again rather than return.
TEST(PlatformSocket, InterruptedCallsAreRetried) {
    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

    // The poll watches d and the receive reads c, so the data one thread waits for never reaches
    // the other.
    Connected c, d;  // the poll watches its own connection
    std::atomic<long> received{-2};
    std::atomic<int> polled{-2};
    char b = 0;
    std::thread pollThread([&] { polled = socketPollReadable(d.server, -1); });
    std::thread recvThread([&] { received = socketReceive(c.server, &b, 1); });
    // Five signals 10 ms apart hit both blocked threads; the -2 values still in place afterwards
    // show that neither call returned early.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pthread_kill(pollThread.native_handle(), SIGUSR1);
        pthread_kill(recvThread.native_handle(), SIGUSR1);
    }
    EXPECT_EQ(received.load(), -2);
    EXPECT_EQ(polled.load(), -2);
    ASSERT_EQ(socketSend(c.client, "k", 1), 1);
    ASSERT_EQ(socketSend(d.client, "p", 1), 1);
    pollThread.join();
    recvThread.join();
    EXPECT_GT(polled.load(), 0);
    EXPECT_EQ(received.load(), 1);
    EXPECT_EQ(b, 'k');
    // The signals really reached the handler, so the calls above were in fact interrupted.
    EXPECT_GT(gSignals.load(), 0);
    ::sigaction(SIGUSR1, &old, nullptr);
}

TEST(PlatformSocket, AGivenPortHasOneListener) {
    int first = socketOpenTcp();
    // Port 0 lets the system pick a free port, which is then read back for the second bind.
    ASSERT_TRUE(socketBindListenLoopbackPort(first, 0, 1));  // the system picks the port
    uint16_t port = 0;
    ASSERT_TRUE(socketLocalPort(first, port));
    int second = socketOpenTcp();
    // While the first listener holds the port, a second bind to it fails with EADDRINUSE.
    EXPECT_FALSE(socketBindListenLoopbackPort(second, port, 1));
    EXPECT_EQ(socketLastError(), EADDRINUSE);
    socketClose(second);

    // Once the first listener is gone, even with a connection of it left in
    // TIME_WAIT, the port can be taken again.
    int client = socketOpenTcp();
    ASSERT_TRUE(socketConnectLoopback(client, port));
    // A connection is accepted and closed so that one side of it stays in TIME_WAIT on the port.
    int served = socketAccept(first);
    socketClose(served);
    socketClose(client);
    socketClose(first);
    int again = socketOpenTcp();
    // Binding the same port again must succeed even with that TIME_WAIT connection left.
    EXPECT_TRUE(socketBindListenLoopbackPort(again, port, 1)) << socketLastError();
    uint16_t bound = 0;
    EXPECT_TRUE(socketLocalPort(again, bound));
    EXPECT_EQ(bound, port);
    socketClose(again);
}

TEST(PlatformSocket, EndpointsOfBothSides) {
    Connected c;
    SocketEndpoints server, client;
    ASSERT_TRUE(socketEndpoints(c.server, server));
    ASSERT_TRUE(socketEndpoints(c.client, client));
    // Each side's local port is the other side's peer port.
    EXPECT_EQ(server.localPort, client.peerPort);
    EXPECT_EQ(server.peerPort, client.localPort);
    // Both addresses are loopback in network byte order, hence htonl.
    EXPECT_EQ(server.localAddress, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(server.peerAddress, htonl(INADDR_LOOPBACK));
    SocketEndpoints none;
    // A listener has no peer, so the call fails.
    EXPECT_FALSE(socketEndpoints(c.listener, none));  // not connected
}

TEST(PlatformSocket, SendAvailableNeverWaits) {
    Connected c;
    std::vector<char> big(1 << 20, 'x');
    long total = 0;
    // Chunks of 1 MiB are offered up to 64 times; a send that fits nothing returns 0 rather than
    // waiting.
    for (int i = 0; i < 64; ++i) {
        long n = socketSendAvailable(c.client, big.data(), big.size());
        ASSERT_GE(n, 0);
        if (n == 0) break;
        total += n;
    }
    EXPECT_GT(total, 0);
    // Once the buffers are full, another offer moves nothing and the socket does not poll
    // writable.
    EXPECT_EQ(socketSendAvailable(c.client, big.data(), big.size()), 0);  // full: nothing moved
    EXPECT_EQ(socketPollWritable(c.client, 0), 0);
    socketClose(c.server);
    c.server = kInvalidSocketHandle;
    long n = 0;
    // After the server end closes, further offers end in an error, up to 1000 tries.
    for (int i = 0; i < 1000 && n >= 0; ++i) n = socketSendAvailable(c.client, big.data(), big.size());
    EXPECT_LT(n, 0);
}

}  // namespace
}  // namespace avq::platform
