// The game side of a real two-process link: a peer program connects back
// twice, checks the identity exchange and adopts our clock epoch.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/wire.h"
#include "tests/platform/socket_deadline.h"

extern char** environ;

namespace avq {
namespace {

enum : MessageKind { kHello = 1, kHelloReply = 2, kTimeRequest = 3, kTimeReply = 4, kBye = 5 };

void acceptLink(Socket& listener, Socket& link) {
    std::string error;
    ASSERT_TRUE(acceptConnection(listener, link, 10.0, error)) << error;
    ASSERT_TRUE(test::limitSocketWaits(link.native()));
}

// The peer's exit status; a peer still running at the deadline is killed.
int waitForPeer(pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(test::kPeerDeadlineSeconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void answerHello(Socket& link, int64_t epoch) {
    MessageKind id = 0;
    std::string payload;
    ASSERT_TRUE(receiveMessage(link, id, payload));
    EXPECT_EQ(id, kHello);
    EXPECT_EQ(payload, wireIdentity());
    std::string reply;
    writeI64(reply, epoch);
    ASSERT_TRUE(sendMessage(link, kHelloReply, reply));
}

// The peer's clock reading must fall between ours taken around the request.
void expectSameClock(Socket& link) {
    for (int i = 0; i < 3; ++i) {
        double before = nowSeconds();
        ASSERT_TRUE(sendMessage(link, kTimeRequest, ""));
        MessageKind id = 0;
        std::string payload;
        ASSERT_TRUE(receiveMessage(link, id, payload));
        double after = nowSeconds();
        ASSERT_EQ(id, kTimeReply);
        WireReader r(payload);
        double theirs = r.readF64();
        ASSERT_TRUE(r.ok);
        EXPECT_GE(theirs, before - 1e-3);
        EXPECT_LE(theirs, after + 1e-3);
    }
    ASSERT_TRUE(sendMessage(link, kBye, ""));
}

TEST(LinkProcess, PeerAdoptsIdentityAndClock) {
    // An epoch far from the peer's own start, so an ignored epoch shows.
    setClockEpoch(clockEpoch() - 1000LL * 1000000000LL);
    const int64_t epoch = clockEpoch();

    Socket listener;
    uint16_t port = 0;
    std::string error;
    ASSERT_TRUE(listenLoopback(listener, port, error)) << error;

    std::string portText = std::to_string(port);
    std::string fdText = std::to_string(listener.native());
    std::string program = AVQ_CORE_LINK_PEER;
    char* argv[] = {program.data(), portText.data(), fdText.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

    Socket command, channel;
    acceptLink(listener, command);
    acceptLink(listener, channel);
    answerHello(command, epoch);
    answerHello(channel, epoch);
    expectSameClock(command);
    expectSameClock(channel);

    EXPECT_EQ(waitForPeer(pid), 0);
}

}  // namespace
}  // namespace avq
