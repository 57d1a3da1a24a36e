#pragma once
#include <atomic>

#include "core/sim_interface.h"
#include "core/socket.h"

namespace avq {

// Serves the server's requests on the channel link, one at a time, until the
// link ends: after a failed receive it calls stopDevices once; after a reply
// that cannot be sent it just returns. While answerSoon holds (an advance
// runs on the server, its requests back to back), each wait for the next
// request first spins a little instead of sleeping.
void serveChannelLink(Socket& link, ChannelSource& channels, const std::atomic<bool>* answerSoon = nullptr);

}  // namespace avq
