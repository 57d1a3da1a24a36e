/*
 * Tests for the peer check in two parts. The first is a table of /proc/net/tcp texts given to
 * findTcpSocketUid, which must return the uid of the socket whose local end is the peer's and
 * whose remote end is ours. The second is a live loopback connection accepted in this process,
 * which peerIsSameUser must accept. Each table text is built from kTitles and lines from tcpLine,
 * so the parser sees the kernel's column layout.
 */
#include "host/peer_check.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "platform/socket.h"

namespace avq::host {
namespace {

// The header row the kernel prints first. Every case expects it to be skipped, and on its own it
// gives no match.
const char* kTitles =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One /proc/net/tcp line in the kernel's own form.
std::string tcpLine(int slot, const char* local, const char* remote, int uid) {
    char buf[256];
    // The inode column is 12345 plus the slot, so rows also differ there. The 256-byte buffer
    // holds each line these cases produce.
    std::snprintf(
        buf, sizeof buf,
        "%4d: %s %s 01 00000000:00000000 00:00000000 00000000 %5d        0 %d 1 0000000000000000 20 4 30 10 -1\n", slot,
        local, remote, uid, 12345 + slot);
    return buf;
}

TEST(PeerCheck, FindsThePeersSocketInProcNetTcpTexts) {
    const uint32_t lo = htonl(INADDR_LOOPBACK);
    const TcpEnd peer{lo, 0xB9C6};  // the mod's end
    const TcpEnd ours{lo, 47610};   // the host's end (0xB9FA)
    const std::string listener = tcpLine(0, "0100007F:B9FA", "00000000:0000", 1000);
    // The host's own socket has the two ends swapped. The "only the host's own side" case shows it
    // must not count as the peer.
    const std::string hostSide = tcpLine(1, "0100007F:B9FA", "0100007F:B9C6", 1000);
    const std::string modOfUser = tcpLine(2, "0100007F:B9C6", "0100007F:B9FA", 1000);
    // Same slot and same ends as modOfUser, with only the uid changed. The result must therefore
    // come from the uid column and not from the slot or the addresses.
    const std::string modOfOther = tcpLine(2, "0100007F:B9C6", "0100007F:B9FA", 1001);
    const std::string otherPort = tcpLine(3, "0100007F:B9C7", "0100007F:B9FA", 1000);
    const std::string otherAddress = tcpLine(4, "0200007F:B9C6", "0100007F:B9FA", 1000);
    const std::string mapped6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0000000000000000FFFF00000100007F:B9C6 0000000000000000FFFF00000100007F:B9FA 01 00000000:00000000 "
        "00:00000000 00000000  1000        0 777 1 0000000000000000 20 4 30 10 -1\n";
    const std::string native6 =
        std::string(kTitles) +
        "   0: 00000000000000000000000001000000:B9C6 00000000000000000000000001000000:B9FA 01 00000000:00000000 "
        "00:00000000 00000000  1000        0 778 1 0000000000000000 20 4 30 10 -1\n";

    struct Case {
        const char* what;
        std::string text;
        std::optional<uint32_t> uid;
    } cases[] = {
        {"our user", kTitles + listener + hostSide + modOfUser, 1000},
        {"another user", kTitles + listener + hostSide + modOfOther, 1001},
        {"only the host's own side", kTitles + listener + hostSide, std::nullopt},
        {"another port", kTitles + otherPort, std::nullopt},
        {"another address", kTitles + otherAddress, std::nullopt},
        {"empty table", kTitles, std::nullopt},
        {"nothing at all", "", std::nullopt},
        {"garbage lines", std::string(kTitles) + "   0: zz:yy 0100007F:B9FA 01\n\n  1: 0100007F:B9C6\n", std::nullopt},
        {"tcp6, IPv4-mapped", mapped6, 1000},
        {"tcp6, not mapped", native6, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(findTcpSocketUid(c.text, peer, ours), c.uid) << c.what;
}

TEST(PeerCheck, AcceptsOurOwnClient) {
    using namespace platform;
    int listener = socketOpenTcp();
    ASSERT_TRUE(socketBindListenLoopback(listener, 1));
    // socketLocalPort reads back the port the listener was given, and the client then connects to
    // it.
    uint16_t port = 0;
    ASSERT_TRUE(socketLocalPort(listener, port));
    int client = socketOpenTcp();
    ASSERT_TRUE(socketConnectLoopback(client, port));
    int server = socketAccept(listener);
    ASSERT_GE(server, 0);
    std::string why;
    // Both ends belong to this process, so the peer is the same user. On failure, why carries the
    // reason into the test output.
    EXPECT_TRUE(peerIsSameUser(server, why)) << why;
    for (int fd : {server, client, listener}) socketClose(fd);

    // An invalid descriptor must fail and leave a reason in why.
    EXPECT_FALSE(peerIsSameUser(-1, why));
    EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace avq::host
