#include "host/peer_check.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

#include "platform/socket.h"

namespace avq::host {

namespace {

bool hexWord(const std::string& s, size_t at, uint32_t& out) {
    if (at + 8 > s.size()) return false;
    uint32_t v = 0;
    for (size_t i = at; i < at + 8; ++i) {
        char c = s[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
        if (d < 0) return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    out = v;
    return true;
}

// "0100007F:1F90" (tcp) or 32 hex digits and a port (tcp6). The kernel
// prints each 32-bit word of the address as a native integer, so a word reads
// back as the in-memory value of sin_addr.
bool parseEnd(const std::string& field, TcpEnd& end) {
    size_t colon = field.find(':');
    if (colon == std::string::npos) return false;
    uint32_t words[4];
    if (colon == 8) {
        if (!hexWord(field, 0, words[3])) return false;
    } else if (colon == 32) {
        for (size_t i = 0; i < 4; ++i)
            if (!hexWord(field, 8 * i, words[i])) return false;
        // Only IPv4-mapped addresses (::ffff:a.b.c.d) can be an IPv4 peer.
        if (words[0] != 0 || words[1] != 0 || words[2] != htonl(0x0000FFFF)) return false;
    } else {
        return false;
    }
    char* stop = nullptr;
    unsigned long port = std::strtoul(field.c_str() + colon + 1, &stop, 16);
    if (stop == field.c_str() + colon + 1 || *stop != '\0' || port > 0xFFFF) return false;
    end.address = words[3];
    end.port = static_cast<uint16_t>(port);
    return true;
}

// /proc files report no size: read until the end.
bool readProcFile(const char* path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool sameEnd(const TcpEnd& a, const TcpEnd& b) { return a.address == b.address && a.port == b.port; }

}  // namespace

std::optional<uint32_t> findTcpSocketUid(const std::string& text, const TcpEnd& local, const TcpEnd& remote) {
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // column titles
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string slot, localField, remoteField, state, queues, timer, retransmits;
        long long uid = -1;
        if (!(f >> slot >> localField >> remoteField >> state >> queues >> timer >> retransmits >> uid)) continue;
        TcpEnd l, r;
        if (uid < 0 || uid > 0xFFFFFFFFLL || !parseEnd(localField, l) || !parseEnd(remoteField, r)) continue;
        if (sameEnd(l, local) && sameEnd(r, remote)) return static_cast<uint32_t>(uid);
    }
    return std::nullopt;
}

bool peerIsSameUser(int fd, std::string& why) {
    platform::SocketEndpoints ends;
    if (!platform::socketEndpoints(fd, ends)) {
        why = "the connection's addresses are unknown";
        return false;
    }
    // The peer's socket has the peer's end as its local one and ours as remote.
    TcpEnd peer{ends.peerAddress, ends.peerPort};
    TcpEnd ours{ends.localAddress, ends.localPort};
    std::optional<uint32_t> uid;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::string text;
        if (readProcFile(table, text)) uid = findTcpSocketUid(text, peer, ours);
        if (uid) break;
    }
    if (!uid) {
        why = "the peer's socket is not in /proc/net/tcp";
        return false;
    }
    if (*uid != geteuid()) {
        why = "the peer runs as uid " + std::to_string(*uid) + ", not " + std::to_string(geteuid());
        return false;
    }
    return true;
}

}  // namespace avq::host
