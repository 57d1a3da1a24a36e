/*
 * Turns the host's argv into HostArgs and rejects anything it does not know. Options may come in
 * any order, and a repeated option keeps its last value.
 */
#include "host/host_args.h"

#include <cstring>

namespace avq::host {

namespace {

std::optional<uint16_t> parsePort(const char* text) {
    if (!*text) return std::nullopt;
    uint32_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        v = v * 10 + static_cast<uint32_t>(*p - '0');
        // Checked after each digit, so v never overflows. Leading zeros pass ("0080" gives 80),
        // while "0" and "" are refused.
        if (v > 65535) return std::nullopt;
    }
    if (v == 0) return std::nullopt;
    return static_cast<uint16_t>(v);
}

}  // namespace

std::optional<HostArgs> parseHostArgs(int argc, const char* const* argv) {
    HostArgs args;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // An option that needs a value but is the last argument falls through to the rejecting
        // branch.
        bool hasValue = i + 1 < argc;
        if (std::strcmp(a, "--port") == 0 && hasValue) {
            std::optional<uint16_t> port = parsePort(argv[++i]);
            if (!port) return std::nullopt;
            args.port = *port;
        } else if (std::strcmp(a, "--data-dir") == 0 && hasValue) {
            args.dataDir = argv[++i];
        } else if (std::strcmp(a, "--profile") == 0) {
            args.profile = true;
        } else {
            return std::nullopt;
        }
    }
    return args;
}

}  // namespace avq::host
