#pragma once
#include "core/sim_interface.h"
#include "core/socket.h"

namespace avq {

// Serves the server's requests on the channel link, one at a time, until the
// link ends: after a failed receive it calls stopDevices once; after a reply
// that cannot be sent it just returns.
void serveChannelLink(Socket& link, ChannelSource& channels);

}  // namespace avq
