// The start of RemoteServer: listen, draw the token, find and start the
// program, and take its two connections back once each has proven itself.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include "core/assert.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/version.h"
#include "library/channel_reader.h"
#include "library/platform_paths.h"
#include "library/remote_server.h"
#include "platform/socket.h"

namespace avq {

namespace {

using Clock = std::chrono::steady_clock;

// Name of the environment variable that, when set and not empty, replaces the shipped server
// program; its value must be an absolute path.
constexpr char kServerVariable[] = "AVIQOR_SERVER";
// Nothing but a hello may come before a connection has proven its token.
constexpr uint64_t kMaxHelloPayload = 4096;
// Connections whose hellos are read at once; more wait in the backlog.
constexpr size_t kMaxPendingHellos = 8;

// Builds a 32-character hex token from four 32-bit draws of std::random_device. Each draw is
// printed as exactly eight digits. The device may throw, and startServer turns that into a start
// failure.
std::string makeToken() {
    std::random_device device("default");
    std::string token;
    for (int group = 0; group < 4; ++group) {
        char text[9];
        // Nine bytes hold the eight hex digits plus the terminator.
        std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(device()));
        token += text;
    }
    return token;
}

// Takes as long whichever byte differs.
bool sameToken(const std::string& a, const std::string& b) {
    // Only the length check returns early, so the time taken can show the length but not where the
    // contents differ.
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Negative once the deadline has passed.
double secondsUntil(Clock::time_point when) { return std::chrono::duration<double>(when - Clock::now()).count(); }

// Rounds up so that a short remaining wait still sleeps: 0.0004 s gives 1 ms, not a 0 ms poll that
// would spin. Zero or negative seconds poll without waiting.
int pollMilliseconds(double seconds) { return seconds <= 0 ? 0 : static_cast<int>(std::ceil(seconds * 1000.0)); }

// A connection that has not said its hello yet.
struct PendingHello {
    Socket socket;
    std::string bytes;  // the message as far as it came
    // After this point acceptLinks drops the connection, whether or not its hello is complete.
    Clock::time_point deadline;
};

// Waiting means more bytes are needed. Whole means exactly header plus payload has arrived. Bad
// means the connection closed or failed, or sent a wrong message id or a payload above
// kMaxHelloPayload.
enum class HelloProgress { Waiting, Whole, Bad };

// One read of what has arrived (the caller saw the socket readable, so it
// does not block).
HelloProgress readHello(PendingHello& hello) {
    // Each read asks only for bytes up to the end of the message: first the header, then header
    // plus its length. Nothing past the hello is consumed.
    uint64_t total = sizeof(WireHeader);
    WireHeader header{};
    if (hello.bytes.size() >= sizeof header) {
        std::memcpy(&header, hello.bytes.data(), sizeof header);
        // This length was already checked against kMaxHelloPayload on the call that completed the
        // header, so the buffer grows by at most that much.
        total += header.length;
    }
    const size_t have = hello.bytes.size();
    // Grows the buffer to the target so the receive writes straight into its tail, then shrinks it
    // to what actually arrived.
    hello.bytes.resize(total);
    const long n = platform::socketReceive(hello.socket.native(), hello.bytes.data() + have, total - have);
    // Zero means the peer closed; both that and an error end this connection.
    if (n <= 0) return HelloProgress::Bad;
    hello.bytes.resize(have + static_cast<size_t>(n));
    if (hello.bytes.size() < sizeof header) return HelloProgress::Waiting;
    std::memcpy(&header, hello.bytes.data(), sizeof header);
    if (header.id != kMsgHello || header.length > kMaxHelloPayload) return HelloProgress::Bad;
    // For example, a hello with length 100 first reads up to the header's size, then the 100
    // payload bytes over as many reads as they take.
    return hello.bytes.size() == sizeof header + header.length ? HelloProgress::Whole : HelloProgress::Waiting;
}

// Why the program cannot be used, or "" when it can.
std::string programProblem(const std::string& program, bool fromVariable) {
    // Empty or relative paths are refused. The message depends on whether the path came from
    // AVIQOR_SERVER or from the search for the shipped file.
    if (program.empty() || program[0] != '/') {
        // A program looked up relative to the game's working folder could be
        // anything that was dropped there.
        if (fromVariable) return program + " is not an absolute path (AVIQOR_SERVER)";
        return "the folder of aviqor is unknown and aviqor-server is never started from the working folder "
               "(AVIQOR_SERVER overrides)";
    }
    if (pathExists(program)) return {};
    if (fromVariable) return program + " not found (AVIQOR_SERVER)";
    // When the shipped program is missing and a runtime folder is known, the message tells the
    // player to install the runtime of this version.
    const std::string runtime = runtimeFolder();
    if (!runtime.empty()) {
        return std::string("this mod needs the aviqor runtime ") + kVersionText + ": install it from " +
               kRuntimeDownloadPage + " (aviqor-server is neither next to aviqor nor in " + runtime + ")";
    }
    return program + " not found (split builds ship aviqor-server next to aviqor; AVIQOR_SERVER overrides)";
}

}  // namespace

// The connection becomes a link only when its token is ours; anything else
// but a server of another build is closed without a word.
RemoteServer::HelloOutcome RemoteServer::admitHello(Socket& connection, const std::string& message,
                                                    const std::string& token, const std::string& identity,
                                                    std::string& error) {
    HelloMessage hello;
    WireReader in(message.data() + sizeof(WireHeader), message.size() - sizeof(WireHeader));
    // A bad decode or a wrong token gets no reply at all, so a connection without our token learns
    // nothing.
    if (!decodeMessage(in, hello) || !sameToken(hello.token, token)) return HelloOutcome::Dropped;
    if (hello.identity != identity) {
        // Status 0 tells the server of another build why it is refused. The error text then ends
        // the whole accept phase.
        sendMessage(connection, kMsgHelloReply, encodeHelloReply(HelloReply{0, "another aviqor build", 0}));
        error = "aviqor-server is from another build of aviqor (" + hello.identity + ", this is " + identity + ")";
        return HelloOutcome::ForeignBuild;
    }
    // kChannelLink selects the channel link; any other link kind becomes the command link.
    Socket& link = hello.linkKind == kChannelLink ? channel_ : command_;
    // A second hello for a link already held is dropped, so the first valid hello of each kind
    // wins.
    if (link.valid()) return HelloOutcome::Dropped;
    // The reply carries status 1 and this process's clock epoch. The socket becomes the link only
    // if that reply was sent.
    if (!sendMessage(connection, kMsgHelloReply, encodeHelloReply(HelloReply{1, "", clockEpoch()}))) {
        return HelloOutcome::Dropped;
    }
    moveSocket(link, connection);
    return HelloOutcome::Linked;
}

bool RemoteServer::connect(std::string& error) {
    std::lock_guard<std::mutex> lock(linkMutex_);
    return connectLocked(error);
}

bool RemoteServer::connectLocked(std::string& error) {
    // Once connected, later calls return true without doing anything.
    if (connected_.load()) return true;
    // A failure is latched: after one failed start, every call reports the same text and never
    // retries.
    if (failed_) {
        error = failureText_;
        return false;
    }
    std::string text;
    if (startServer(text)) {
        // Reply parsing starts from an empty reader for the new links, before connected_ is
        // published.
        replies_ = MessageReader();
        connected_.exchange(true);
        // Any reader thread from an earlier connection must already be joined.
        AVQ_ASSERT(!reader_.joinable());
        try {
            reader_ = std::thread([this] {
                // Lines logged here reach the game's callback from the log
                // queue's thread, never from this one.
                markThreadLogAsync();
                try {
                    serveChannelLink(channel_, channels_, &progress_);
                } catch (const std::exception& e) {
                    // Escaping the thread would end the game.
                    logMessage(kLogError, "aviqor: the channel reader stopped: %s", e.what());
                }
            });
            return true;
        } catch (const std::system_error& e) {
            connected_.exchange(false);
            text = std::string("cannot start the channel reader: ") + e.what();
        }
    }
    // Runs for every failed start, including failures before the process was started.
    abandonStart();
    failed_ = true;
    failureText_ = text;
    error = text;
    logMessage(kLogError, "aviqor-server: %s", text.c_str());
    return false;
}

// No server is left running without a listener.
void RemoteServer::abandonStart() {
    // Kills the server, waiting up to processEndWait for it to exit, then drops the handle and
    // closes both links.
    process_.killAndReap(timing_.processEndWait);
    process_.forget();
    closeSocket(command_);
    closeSocket(channel_);
}

bool RemoteServer::startServer(std::string& error) {
    // A loopback listener on a port that listenLoopback reports back; that port reaches the server
    // on its command line.
    Socket listener;
    uint16_t port = 0;
    std::string listenError;
    if (!listenLoopback(listener, port, listenError)) {
        error = "cannot listen on the loopback interface: " + listenError;
        return false;
    }
    std::string token;
    try {
        // The token reaches the server only through its environment, never its arguments.
        token = makeToken();
    } catch (const std::exception& e) {
        error = std::string("cannot draw a token: ") + e.what();
        return false;
    }

    // An empty variable counts as unset.
    const std::string override = environmentVariable(kServerVariable);
    const bool fromVariable = !override.empty();
    const std::string program =
        fromVariable ? override : findShippedFile(kServerProgramName, kServerProgramRuntimeName);
    if (fromVariable) logMessage(kLogWarning, "aviqor-server: using %s (AVIQOR_SERVER)", program.c_str());
    error = programProblem(program, fromVariable);
    if (!error.empty()) return false;

    const std::vector<std::string> arguments{program, "--port", std::to_string(port)};
    int errorNumber = 0;
    if (!process_.start(program, arguments, platform::environmentWith(kServerTokenVariable, token), errorNumber)) {
        error = "cannot start " + program + " (error " + std::to_string(errorNumber) + ")";
        return false;
    }
    // A failure here leaves the process running; abandonStart in connectLocked ends it.
    if (!acceptLinks(listener, token, error)) return false;
    logMessage(kLogInfo, "aviqor-server started (%s)", program.c_str());
    return true;
}

// Hellos are read side by side, so a connection that stalls holds up no other.
bool RemoteServer::acceptLinks(Socket& listener, const std::string& token, std::string& error) {
    // A hello with a valid token but another identity ends the phase with an error.
    const std::string identity = wireIdentity();
    const Clock::time_point phaseEnd =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timing_.acceptPhase));
    std::vector<PendingHello> pending;
    // Loops until both links are held, the phase time runs out, a foreign build answers or the
    // process ends.
    while (!command_.valid() || !channel_.valid()) {
        const Clock::time_point now = Clock::now();
        if (now >= phaseEnd) {
            char text[96];
            std::snprintf(text, sizeof text, "aviqor-server did not connect within %g s", timing_.acceptPhase);
            error = text;
            return false;
        }
        // Connections whose hello did not complete within helloWait are dropped without a reply.
        std::erase_if(pending, [&](const PendingHello& p) { return p.deadline <= now; });

        // The poll sleeps at most acceptPoll, and never past the phase end or the nearest hello
        // deadline.
        double wait = std::min(timing_.acceptPoll, secondsUntil(phaseEnd));
        for (const PendingHello& p : pending) wait = std::min(wait, secondsUntil(p.deadline));
        // With eight hellos in progress the listener is not polled, so further connections wait in
        // the backlog. Then fds holds only pending sockets, starting at index 0.
        const bool listening = pending.size() < kMaxPendingHellos;
        std::vector<int> fds;
        if (listening) fds.push_back(listener.native());
        for (const PendingHello& p : pending) fds.push_back(p.socket.native());
        // The trailing () sets every flag to false before the poll.
        std::unique_ptr<bool[]> readable(new bool[fds.size()]());
        platform::socketPollReadableAny(fds.data(), readable.get(), fds.size(), pollMilliseconds(wait));

        bool accepted = false;
        if (listening && readable[0]) {
            PendingHello hello;
            std::string acceptError;
            if (acceptConnection(listener, hello.socket, 0, acceptError)) {
                hello.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(timing_.helloWait));
                accepted = true;
                pending.push_back(std::move(hello));
            }
        }
        // Pending sockets start at fds index 1 when the listener is polled, else at 0. polled
        // counts only the sockets present before this round's accept, so a newly accepted
        // connection is first read in the next round.
        const size_t first = listening ? 1 : 0;
        const size_t polled = fds.size() - first;
        // Walks backwards so that erasing entry i leaves the indices of the entries still to visit
        // unchanged.
        for (size_t i = polled; i-- > 0;) {
            if (!readable[first + i]) continue;
            PendingHello& hello = pending[i];
            const HelloProgress progress = readHello(hello);
            if (progress == HelloProgress::Waiting) continue;
            if (progress == HelloProgress::Whole &&
                admitHello(hello.socket, hello.bytes, token, identity, error) == HelloOutcome::ForeignBuild) {
                return false;
            }
            // Whole hellos, whether linked or dropped, and bad ones all leave the pending list.
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // The process ending fails the phase only in a round that accepted no new connection.
        if (!accepted && process_.ended()) {
            error = "aviqor-server ended while starting";
            return false;
        }
    }
    return true;
}

}  // namespace avq
