#pragma once
#include <cstdint>
#include <optional>
#include <string>

// The host serves only the user it runs as: on Linux the peer's socket is
// found in /proc/net/tcp (or tcp6, for a dual-stack client) by its address
// and port, and its owner's uid is compared with ours.
namespace avq::host {

struct TcpEnd {
    uint32_t address = 0;  // IPv4, network byte order (as in sin_addr)
    uint16_t port = 0;
};

// The uid of the socket whose local end is `local` and remote end `remote`,
// from the text of /proc/net/tcp or /proc/net/tcp6 (IPv4-mapped entries);
// empty when no line matches.
std::optional<uint32_t> findTcpSocketUid(const std::string& procNetTcp, const TcpEnd& local, const TcpEnd& remote);

// Whether the peer of an accepted connection runs as our effective user;
// `why` says what failed.
bool peerIsSameUser(int fd, std::string& why);

}  // namespace avq::host
