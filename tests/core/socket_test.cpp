/*
 * Exercises the loopback socket helpers: listening on distinct ports, accept with and without a
 * time limit, replacing an accepted connection, exact-count send and receive, quiet failure on a
 * closed peer, connect errors, readiness waits and shutdown, close detection behind unread bytes,
 * and moving ownership. Pair builds a connected listener, server and client. It bounds each end's
 * waits with limitSocketWaits so a failing test cannot hang. Failures inside the helpers are
 * reported through the error string and a false return, which several tests compare word for word.
 */
#include "core/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/platform/socket_deadline.h"

namespace avq {
namespace {

// A listener with one accepted connection and its client.
struct Pair {
    // server is the accepted end of client's connection; error collects the text of the last
    // failing helper call.
    Socket listener, server, client;
    uint16_t port = 0;
    std::string error;
    Pair() {
        EXPECT_TRUE(listenLoopback(listener, port, error)) << error;
        EXPECT_TRUE(connectLoopback(client, port, error)) << error;
        EXPECT_TRUE(acceptConnection(listener, server, 5.0, error)) << error;
        EXPECT_TRUE(test::limitSocketWaits(client.native()));
        EXPECT_TRUE(test::limitSocketWaits(server.native()));
    }
};

// Two listeners get nonzero ports that differ, so each listen takes a free port of its own.
TEST(Socket, ListenersGetDistinctPorts) {
    Socket a, b;
    uint16_t pa = 0, pb = 0;
    std::string error;
    ASSERT_TRUE(listenLoopback(a, pa, error)) << error;
    ASSERT_TRUE(listenLoopback(b, pb, error)) << error;
    EXPECT_NE(pa, 0);
    EXPECT_NE(pa, pb);
    // Host order: a client reaches the reported port.
    Socket c;
    EXPECT_TRUE(connectLoopback(c, pa, error)) << error;
}

TEST(Socket, AcceptTimesOutAndRefusesClosedListener) {
    Socket listener, conn;
    uint16_t port;
    std::string error;
    ASSERT_TRUE(listenLoopback(listener, port, error));
    auto t0 = std::chrono::steady_clock::now();
    // The 0.25 s limit is checked against 240 ms to allow for timer granularity. A timeout leaves
    // conn invalid and reports "timed out".
    EXPECT_FALSE(acceptConnection(listener, conn, 0.25, error));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(240));
    EXPECT_EQ(error, "timed out");
    EXPECT_FALSE(conn.valid());

    closeSocket(listener);
    EXPECT_FALSE(listener.valid());
    // A negative limit means no limit, yet a closed listener still fails at once with "not
    // listening".
    EXPECT_FALSE(acceptConnection(listener, conn, -1, error));
    EXPECT_EQ(error, "not listening");
}

TEST(Socket, AcceptWithoutLimitWaitsForClient) {
    Socket listener, conn;
    uint16_t port;
    std::string error;
    ASSERT_TRUE(listenLoopback(listener, port, error));
    // The client connects 50 ms late and then reads one byte, so the accepted end's send has a
    // reader. Its own wait limit keeps it from hanging if nothing comes.
    std::thread late([port] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Socket c;
        std::string e;
        connectLoopback(c, port, e);
        test::limitSocketWaits(c.native());
        char b;
        receiveAll(c, &b, 1);
    });
    EXPECT_TRUE(acceptConnection(listener, conn, -1, error)) << error;
    EXPECT_TRUE(sendAll(conn, "x", 1));
    late.join();
}

TEST(Socket, SecondAcceptClosesFirstConnection) {
    Pair p;
    Socket second;
    ASSERT_TRUE(connectLoopback(second, p.port, p.error));
    // Accepting into p.server again replaces the connection it held, closing it, so the first
    // client reads end of stream.
    ASSERT_TRUE(acceptConnection(p.listener, p.server, 5.0, p.error));
    char b;
    EXPECT_FALSE(receiveAll(p.client, &b, 1));  // closed by the replacement
    EXPECT_TRUE(sendAll(second, "y", 1));
    ASSERT_TRUE(receiveAll(p.server, &b, 1));
    EXPECT_EQ(b, 'y');
}

TEST(Socket, ExactCountsAndEarlyClose) {
    Pair p;
    const char msg[] = "0123456789";
    ASSERT_TRUE(sendAll(p.client, msg, 10));
    char buf[16] = {};
    ASSERT_TRUE(receiveAll(p.server, buf, 10));
    EXPECT_STREQ(buf, msg);

    ASSERT_TRUE(sendAll(p.client, msg, 3));
    // Three bytes are followed by a close, so asking for four fails: receiveAll succeeds only with
    // the full count.
    closeSocket(p.client);
    EXPECT_FALSE(receiveAll(p.server, buf, 4));

    Socket invalid;
    // Sending zero bytes succeeds even on an invalid socket, while any real transfer on it fails.
    EXPECT_TRUE(sendAll(invalid, msg, 0));
    EXPECT_FALSE(sendAll(invalid, msg, 1));
    EXPECT_FALSE(receiveAll(invalid, buf, 1));
}

TEST(Socket, SendToClosedPeerFailsQuietly) {
    Pair p;
    closeSocket(p.server);
    std::string big(1 << 20, 'z');
    bool ok = true;
    // Up to 16 sends of 1 MiB each give the closed peer time to reset the connection, so a send
    // eventually fails.
    for (int i = 0; i < 16 && ok; ++i) ok = sendAll(p.client, big.data(), big.size());
    EXPECT_FALSE(ok);  // and no SIGPIPE ended the process
}

TEST(Socket, ConnectRefused) {
    Socket listener, s;
    uint16_t port;
    std::string error;
    ASSERT_TRUE(listenLoopback(listener, port, error));
    closeSocket(listener);
    EXPECT_FALSE(connectLoopback(s, port, error));
    // The error text carries the numeric error code from the failed connect.
    EXPECT_EQ(error, "connect failed (error 111)");
    EXPECT_FALSE(s.valid());
}

TEST(Socket, WaitReadableAndShutdownWakesReader) {
    Pair p;
    // With a zero timeout, both an invalid socket and a connection with nothing pending report not
    // readable.
    EXPECT_FALSE(waitReadable(Socket(), 0));
    EXPECT_FALSE(waitReadable(p.server, 0));
    ASSERT_TRUE(sendAll(p.client, "a", 1));
    EXPECT_TRUE(waitReadable(p.server, 5.0));

    char b;
    ASSERT_TRUE(receiveAll(p.server, &b, 1));
    bool result = true;
    std::thread reader([&] { result = receiveAll(p.server, &b, 1); });
    // The short sleep gives the reader time to block in receiveAll before the shutdown.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    shutdownSocket(p.server);
    reader.join();
    EXPECT_FALSE(result);
    // Shutdown wakes the blocked reader with a failure but does not close the socket, which stays
    // valid.
    EXPECT_TRUE(p.server.valid());
}

// The close is seen behind bytes still unread, without reading them, and
// bytes alone (or an open, idle peer) are no close.
TEST(Socket, PeerHasClosedSeesTheCloseBehindUnreadBytes) {
    // An invalid socket counts as closed.
    EXPECT_TRUE(peerHasClosed(Socket()));
    Pair p;
    EXPECT_FALSE(peerHasClosed(p.server));
    ASSERT_TRUE(sendAll(p.client, "ab", 2));
    ASSERT_TRUE(waitReadable(p.server, 5.0));
    EXPECT_FALSE(peerHasClosed(p.server));
    closeSocket(p.client);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The close reaches the server some time after closeSocket, so the check is polled for up to
    // five seconds.
    while (!peerHasClosed(p.server) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(peerHasClosed(p.server));
    char b[2];
    ASSERT_TRUE(receiveAll(p.server, b, 2)) << "the bytes before the close are still there";
    EXPECT_EQ(std::string(b, 2), "ab");
}

TEST(Socket, MoveSocket) {
    Pair p;
    int handle = p.client.native();
    // Moving a socket onto itself leaves its handle unchanged.
    moveSocket(p.client, p.client);
    EXPECT_EQ(p.client.native(), handle);

    Socket target;
    moveSocket(target, p.client);
    EXPECT_FALSE(p.client.valid());
    EXPECT_EQ(target.native(), handle);
    ASSERT_TRUE(sendAll(target, "m", 1));
    char b;
    ASSERT_TRUE(receiveAll(p.server, &b, 1));

    // Moving onto a live socket closes the one it held.
    Socket other;
    ASSERT_TRUE(connectLoopback(other, p.port, p.error));
    // target holds the client end moved in above, so replacing it closes that end and the server
    // then reads end of stream.
    target = std::move(other);
    EXPECT_FALSE(receiveAll(p.server, &b, 1));
}

}  // namespace
}  // namespace avq
