// Server side of the two-process link test: connects back twice, sends the
// wire identity, adopts the game's clock epoch and answers time requests.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>

#include "core/clock.h"
#include "core/wire.h"
#include "tests/platform/socket_deadline.h"

namespace {

enum : avq::MessageKind { kHello = 1, kHelloReply = 2, kTimeRequest = 3, kTimeReply = 4, kBye = 5 };

int fail(const char* what) {
    std::fprintf(stderr, "link_peer: %s\n", what);
    return 1;
}

bool handshake(avq::Socket& link, int64_t& epoch) {
    if (!avq::sendMessage(link, kHello, avq::wireIdentity())) return false;
    avq::MessageKind id = 0;
    std::string payload;
    if (!avq::receiveMessage(link, id, payload) || id != kHelloReply) return false;
    avq::WireReader r(payload);
    epoch = r.readI64();
    if (!r.ok) return false;
    avq::setClockEpoch(epoch);
    return true;
}

// Answers time requests until bye.
bool serve(avq::Socket& link) {
    for (;;) {
        avq::MessageKind id = 0;
        std::string payload;
        if (!avq::receiveMessage(link, id, payload)) return false;
        if (id == kBye) return true;
        if (id != kTimeRequest) return false;
        std::string reply;
        avq::writeF64(reply, avq::nowSeconds());
        if (!avq::sendMessage(link, kTimeReply, reply)) return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return fail("usage: core_link_peer <port> <parent listener fd>");
    int port = std::atoi(argv[1]);
    int parentListener = std::atoi(argv[2]);
    // The parent's sockets must not have leaked into this process.
    if (::fcntl(parentListener, F_GETFD) != -1 || errno != EBADF) return fail("inherited a socket");

    std::string error;
    avq::Socket command, channel;
    if (!avq::connectLoopback(command, port, error)) return fail(error.c_str());
    if (!avq::connectLoopback(channel, port, error)) return fail(error.c_str());
    // A test that stops talking must not leave this process waiting for ever.
    if (!avq::test::limitSocketWaits(command.native()) || !avq::test::limitSocketWaits(channel.native())) {
        return fail("socket deadlines");
    }
    int64_t e1 = 0, e2 = 0;
    if (!handshake(command, e1) || !handshake(channel, e2)) return fail("handshake");
    if (e1 != e2) return fail("links disagree on the epoch");
    if (!serve(command) || !serve(channel)) return fail("serve");
    return 0;
}
