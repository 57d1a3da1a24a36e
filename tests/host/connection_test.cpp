/*
 * Tests the host's framed messages over a Unix socket pair. receiveMessage reads a header, then
 * the announced payload, and reports Message, Closed, TimedOut, Stopped, or a refusal for a bad
 * version or an over-long length. sendMessage writes header and payload within a time limit and
 * gives up when the peer stops reading or is gone. logReceiveFailure writes one error line for
 * each refusal and nothing for Closed or Stopped.
 */
#include "host/host_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "tests/host/host_test_util.h"

namespace avq::host {
namespace {

// A connected pair: `host` is read by the code under test, `mod` is the peer.
struct Pair {
    // -1 marks an end as already closed, so the destructor skips it.
    int host = -1, mod = -1;
    Pair() {
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        host = fds[0];
        mod = fds[1];
    }
    ~Pair() {
        for (int fd : {host, mod})
            if (fd >= 0) close(fd);
    }
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
    // The assert requires the whole buffer to go out in one call.
    void send(const Bytes& b) { ASSERT_EQ(::send(mod, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
    // Closing the peer's end gives the host end end-of-stream; resetting to -1 keeps the
    // destructor from closing it a second time.
    void closeMod() {
        close(mod);
        mod = -1;
    }
};

// The header announces `length`, but only min(length, payloadBytes) bytes of 0x5A follow. For
// example, message(100, 4, 1, version, 10) announces 100 bytes and sends 10.
Bytes message(uint32_t length, uint16_t type, uint32_t id, uint16_t version = kHostProtocolVersion,
              size_t payloadBytes = SIZE_MAX) {
    HostHeader h;
    h.length = length;
    h.type = type;
    h.version = version;
    h.requestId = id;
    Bytes b(kHeaderSize);
    encodeHeader(h, b.data());
    b.resize(kHeaderSize + std::min<size_t>(length, payloadBytes), 0x5A);
    return b;
}

// Short limits (20 ms idle slices, a 200 ms message timeout) keep the timeout tests quick.
ReceiveLimits fast() {
    ReceiveLimits l;
    l.idleSliceMs = 20;
    l.messageTimeoutMs = 200;
    return l;
}

// Both messages go out in one send; the header lengths alone must split them into a 3-byte payload
// and an empty one.
TEST(HostConnection, BackToBackMessagesArriveInOrder) {
    Pair p;
    Bytes both = message(3, 1, 7);
    Bytes second = message(0, 3, 8);
    both.insert(both.end(), second.begin(), second.end());
    p.send(both);
    HostHeader h;
    Bytes payload;
    ASSERT_EQ(receiveMessage(p.host, h, payload, fast()), ReceiveStatus::Message);
    EXPECT_EQ(h.type, 1);
    EXPECT_EQ(h.requestId, 7u);
    EXPECT_EQ(payload, Bytes(3, 0x5A));
    ASSERT_EQ(receiveMessage(p.host, h, payload, fast()), ReceiveStatus::Message);
    EXPECT_EQ(h.type, 3);
    EXPECT_EQ(h.requestId, 8u);
    EXPECT_TRUE(payload.empty());
    p.closeMod();
    EXPECT_EQ(receiveMessage(p.host, h, payload, fast()), ReceiveStatus::Closed);
}

// Version 260 is refused. A length one past kMaxPayload, with no payload bytes sent, must be
// refused from the header alone.
TEST(HostConnection, BadHeadersEndTheConnection) {
    struct Case {
        Bytes bytes;
        ReceiveStatus want;
    } cases[] = {
        {message(0, 1, 1, 260), ReceiveStatus::WrongMagicOrVersion},
        {message(kMaxPayload + 1, 4, 1, kHostProtocolVersion, 0), ReceiveStatus::TooLong},
    };
    for (const Case& c : cases) {
        Pair p;
        p.send(c.bytes);
        HostHeader h;
        Bytes payload;
        EXPECT_EQ(receiveMessage(p.host, h, payload, fast()), c.want);
        // The refused length must not have been allocated: the payload buffer stays under 1 MiB.
        EXPECT_LT(payload.capacity(), size_t{1} << 20);
    }
}

// The version line shows the magic in hex and the wanted version. 70 << 20 is 73400320 bytes, over
// the 67108864-byte limit. Only two lines appear: Closed and Stopped are not logged.
TEST(HostConnection, FailuresThatEndTheConnectionAreLogged) {
    test::CapturedLog log;
    HostHeader h;
    h.magic = 0x11223344;
    h.version = 260;
    h.length = 70u << 20;
    h.type = 4;
    logReceiveFailure(log.log, ReceiveStatus::WrongMagicOrVersion, h);
    logReceiveFailure(log.log, ReceiveStatus::TooLong, h);
    logReceiveFailure(log.log, ReceiveStatus::Closed, h);
    logReceiveFailure(log.log, ReceiveStatus::Stopped, h);
    std::string text = log.text();
    EXPECT_NE(text.find(" E bad message (magic 11223344, version 260, want 261): the mod and bngavq_host.exe are "
                        "from different builds\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" E message type 4 of 73400320 bytes is over the limit of 67108864\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

// The full maximum is announced but only 1000 bytes arrive before the close. The payload's
// capacity must stay under 1 MiB, so the buffer follows the bytes that arrive, not the announced
// length.
TEST(HostConnection, AnnouncedLengthAloneAllocatesLittle) {
    Pair p;
    p.send(message(kMaxPayload, 4, 1, kHostProtocolVersion, 1000));
    p.closeMod();
    HostHeader h;
    Bytes payload;
    EXPECT_EQ(receiveMessage(p.host, h, payload, fast()), ReceiveStatus::Closed);
    EXPECT_LT(payload.capacity(), size_t{1} << 20);
}

// 100 bytes announced, 10 sent, and the peer stays open: the message timeout ends the wait, well
// inside the 5 s bound.
TEST(HostConnection, AStalledMessageTimesOut) {
    Pair p;
    p.send(message(100, 4, 1, kHostProtocolVersion, 10));
    HostHeader h;
    Bytes payload;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(receiveMessage(p.host, h, payload, fast()), ReceiveStatus::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // Half a header counts as a begun message too.
    Pair q;
    // Only 8 header bytes are sent, fewer than kHeaderSize.
    Bytes half = message(0, 1, 1);
    half.resize(8);
    q.send(half);
    EXPECT_EQ(receiveMessage(q.host, h, payload, fast()), ReceiveStatus::TimedOut);
}

// No bytes ever arrive. The flag is raised after 50 ms, and the idle wait must notice it and
// return Stopped rather than wait forever.
TEST(HostConnection, IdleWaitEndsWhenStopped) {
    Pair p;
    std::atomic<bool> stop{false};
    ReceiveLimits l = fast();
    l.stop = &stop;
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
    });
    HostHeader h;
    Bytes payload;
    EXPECT_EQ(receiveMessage(p.host, h, payload, l), ReceiveStatus::Stopped);
    raiser.join();
}

// The reply is read back at the other end with the same receiver. FrameReply travels as type 101.
TEST(HostConnection, SendWritesHeaderAndPayload) {
    Pair p;
    Bytes payload(5000, 7);
    ASSERT_TRUE(sendMessage(p.host, MessageType::FrameReply, 99, payload.data(), payload.size()));
    HostHeader h;
    Bytes got;
    ASSERT_EQ(receiveMessage(p.mod, h, got, fast()), ReceiveStatus::Message);
    EXPECT_EQ(h.type, 101);
    EXPECT_EQ(h.requestId, 99u);
    EXPECT_EQ(got, payload);
}

// 8 MiB is more than the socket will buffer while the peer never reads, so the send must give up
// within its limit of 100.
TEST(HostConnection, SendGivesUpWhenThePeerStopsReading) {
    Pair p;
    Bytes big(8 << 20, 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sendMessage(p.host, MessageType::FrameReply, 1, big.data(), big.size(), 100));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    Pair q;
    q.closeMod();
    // A peer that is already closed fails at once, even for 10 bytes.
    EXPECT_FALSE(sendMessage(q.host, MessageType::Result, 1, big.data(), 10, 100));
}

}  // namespace
}  // namespace avq::host
