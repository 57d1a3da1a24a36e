#pragma once
// The server's side of the command link: one message in, one operation of
// the Server, one optional reply on the message's id.
#include <functional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/sim_interface.h"
#include "core/wire.h"

namespace avq {

// Sends one reply; false when it could not be sent.
using ReplySink = std::function<bool(MessageKind id, const std::string& payload)>;

struct DispatchContext {
    Server& server;
    ReplySink sendReply;
    // Message 7 installs this sink again with the threshold it carries.
    LogCallback logSink = nullptr;
    void* logUser = nullptr;
    // A start ran and no stop followed.
    bool started = false;
};

// Never throws and never closes the link: malformed payloads are dropped
// (or answered with their failure form where a reply is always due), unknown
// ids are logged. False only when a due reply failed to send.
bool handleMessage(DispatchContext& context, MessageKind id, const std::string& payload);
// As handleMessage for a static surfaces message whose list was received
// straight into its own storage.
bool handleStaticSurfaces(DispatchContext& context, std::vector<CollisionTriangle> triangles);

}  // namespace avq
