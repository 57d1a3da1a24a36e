#include "server/game_link.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/sim_messages.h"
#include "platform/memory.h"
#include "server/dispatcher.h"
#include "server/remote_channel_source.h"
#include "server/sim_server.h"

namespace avq {

namespace {

// Where forwardLogLine sends while both links are up.
std::atomic<RemoteChannelSource*> gLogTarget{nullptr};

constexpr int kMaxPort = 65535;

// Leading digits as strtol reads them, cut to 32 bits.
int parsePort(const char* text) {
    const long long value = std::strtoll(text, nullptr, 10);
    return static_cast<int>(static_cast<uint32_t>(value));
}

// Replies may wait for the requests that came with them: they then leave
// together, in one send. Never behind an operation that may take long.
bool repliesWait(const MessageReader& requests) {
    if (!requests.hasMessage()) return false;
    const CommandMessageInfo* next = commandMessageInfo(requests.nextId());
    return next && (next->run == RunMode::Direct || next->run == RunMode::Post);
}

// A static mesh of this size or more is received straight into the list its
// tree keeps, instead of into a payload and then a copy.
constexpr uint64_t kDirectMeshPayload = 64 * 1024;

// Receives and serves the next message; false on a broken link or a reply
// that could not be sent.
bool serveNext(Socket& command, MessageReader& requests, DispatchContext& context, RemoteChannelSource& channels,
               MessageKind& id) {
    uint64_t length = 0;
    if (!requests.peekHeader(command, id, length)) return false;
    if (id == kMsgLoadStaticSurfaces && length >= kDirectMeshPayload) {
        std::vector<CollisionTriangle> triangles;
        bool whole = false;
        const auto place = [&](uint32_t count) -> void* {
            platform::reserveOnLargePages(triangles, count);
            triangles.resize(count);
            return triangles.data();
        };
        if (!requests.receiveRecords(command, sizeof(CollisionTriangle), place, whole)) return false;
        return !whole || handleStaticSurfaces(context, std::move(triangles));
    }
    std::string payload;
    if (!requests.receive(command, id, payload)) return false;
    // The game side's reader spins while the advance's requests come.
    channels.setAnswerSoon(id == kMsgAdvance);
    const bool served = handleMessage(context, id, payload);
    channels.setAnswerSoon(false);
    return served;
}

// Serves the command link until message 5 or a broken link; true when it
// ended with message 5.
bool serveCommandLink(Socket& command, DispatchContext& context, std::string& replies, RemoteChannelSource& channels) {
    MessageReader requests;
    for (;;) {
        if (!replies.empty() && !repliesWait(requests)) {
            if (!sendAll(command, replies.data(), replies.size())) return false;
            replies.clear();
        }
        MessageKind id = 0;
        if (!serveNext(command, requests, context, channels, id)) return false;
        if (id == kMsgStopForExit) return replies.empty() || sendAll(command, replies.data(), replies.size());
    }
}

}  // namespace

bool parseServerArguments(int argc, const char* const* argv, const std::string& environmentToken,
                          ServerArguments& out) {
    out = ServerArguments{};
    bool tokenGiven = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0) {
            out.port = parsePort(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--token") == 0) {
            out.token = argv[i + 1];
            tokenGiven = true;
        }
    }
    if (!tokenGiven) out.token = environmentToken;
    return argc >= 3 && out.port >= 1 && out.port <= kMaxPort && !out.token.empty();
}

bool connectToGame(Socket& link, int port, const std::string& token, uint8_t kind) {
    std::string error;
    if (!connectLoopback(link, port, error)) {
        logMessage(kLogError, "cannot connect to the game's aviqor on port %u: %s", static_cast<unsigned>(port),
                   error.c_str());
        return false;
    }
    if (!sendMessage(link, kMsgHello, encodeMessage(HelloMessage{wireIdentity(), token, kind}))) return false;
    // A game side that never answers, or answers without end, must not keep
    // this process alive.
    MessageKind id = 0;
    std::string payload;
    if (!receiveMessageWithin(link, id, payload, kMaxHelloReply, kHelloReplyTimeout) || id != kMsgHelloReply) {
        logMessage(kLogError, "the game's aviqor refused the connection");
        return false;
    }
    HelloReply reply;
    const bool whole = decodeHelloReply(payload, reply);
    if (!reply.accepted) {
        logMessage(kLogError, "the game's aviqor refused the connection: %s", reply.reason.c_str());
        return false;
    }
    setClockEpoch(reply.clockEpoch);
    if (!whole) logMessage(kLogError, "the game's aviqor refused the connection");
    return whole;
}

void writeLogToConsole(void* /*user*/, int level, const char* text) {
    std::fprintf(stderr, "[aviqor-server %d] %s\n", level, text);
}

void forwardLogLine(void* /*user*/, int level, const char* text) {
    if (RemoteChannelSource* target = gLogTarget.load()) target->sendLogLine(level, text);
}

int runServer(int argc, const char* const* argv) {
    setLogCallback(writeLogToConsole, nullptr, kLogInfo);

    const char* fromEnvironment = std::getenv(kServerTokenVariable);
    const std::string environmentToken = fromEnvironment ? fromEnvironment : "";
    unsetenv(kServerTokenVariable);  // nothing started later inherits it
    ServerArguments arguments;
    if (!parseServerArguments(argc, argv, environmentToken, arguments)) {
        std::fputs(kServerUsage, stderr);
        return 2;
    }

    Socket command, channel;
    if (!connectToGame(command, arguments.port, arguments.token, kCommandLink) ||
        !connectToGame(channel, arguments.port, arguments.token, kChannelLink)) {
        closeSocket(command);
        closeSocket(channel);
        return 1;
    }

    RemoteChannelSource channels(&channel);
    gLogTarget.store(&channels);
    setLogCallback(forwardLogLine, nullptr, kLogInfo);
    // Never destroyed: the process ends through _exit.
    SimServer* server = new SimServer(&channels);
    // A warm-up or an advance may run long; it looks whether the game closed
    // the command link, as the game does when its process ends.
    server->setGameGoneCheck([&command] { return peerHasClosed(command); });

    std::string replies;
    DispatchContext context{*server,
                            [&replies](MessageKind id, const std::string& reply) {
                                appendFramed(replies, id, reply);
                                return true;
                            },
                            forwardLogLine};
    const bool toldToExit = serveCommandLink(command, context, replies, channels);
    if (!toldToExit && context.started) server->stopForExit();
    // _exit flushes nothing: queued lines go out while the link still takes them.
    flushLogQueue();

    setLogCallback(writeLogToConsole, nullptr, kLogInfo);
    gLogTarget.store(nullptr);
    std::fflush(stderr);
    _exit(0);
}

}  // namespace avq
