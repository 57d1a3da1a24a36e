#pragma once
#include <atomic>

#include "core/sim_interface.h"
#include "core/socket.h"

namespace avq {

// What the channel link tells the command link's waits about the server's
// steps: an advance runs one step per channel request.
struct ServerProgress {
    // An advance may be running on the server: its requests come back to
    // back, and each wait for the next first spins a little.
    std::atomic<bool> advancing{false};
    // When the server last asked for channels, as it does before each step;
    // the clock's epoch before any.
    std::atomic<SocketDeadline> lastStep{SocketDeadline{}};

    // The later of since and the last step, plus seconds.
    SocketDeadline deadlineAfter(SocketDeadline since, double seconds) const;
};

// Serves the server's requests on the channel link, one at a time, until the
// link ends: after a failed receive it calls stopDevices once; after a reply
// that cannot be sent it just returns. progress, when given, learns of each
// step.
void serveChannelLink(Socket& link, ChannelSource& channels, ServerProgress* progress = nullptr);

}  // namespace avq
