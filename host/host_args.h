#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "host/host_protocol.h"

// bngavq_host's command line.
namespace avq::host {

constexpr const char* kHostUsage = "usage: bngavq_host [--port N] [--data-dir PATH] [--profile]\n";

struct HostArgs {
    uint16_t port = kHostPort;
    std::string dataDir;  // empty: the library's shared data folder
    bool profile = false;
};

// Empty for an unknown argument, an option without its value, or a port
// that is not a number in 1..65535: the caller prints kHostUsage, exit 2.
std::optional<HostArgs> parseHostArgs(int argc, const char* const* argv);

}  // namespace avq::host
