#pragma once
// The program around the simulation: its arguments, the two links back to
// the game's aviqor with their hellos, where log lines go, and the message
// loop until the game says goodbye or the link breaks.
#include <cstdint>
#include <string>

#include "core/sim_messages.h"
#include "core/socket.h"

namespace avq {

constexpr char kServerUsage[] =
    "aviqor-server: the simulation of a split aviqor build. The game's aviqor starts it;\n"
    "it is not meant to be run by hand.\n"
    "usage: aviqor-server --port <port> --token <token>\n";

constexpr double kHelloReplyTimeout = 5.0;
constexpr uint64_t kMaxHelloReply = 4096;

struct ServerArguments {
    int port = 0;
    std::string token;
};

// Reads "--port" and "--token" pairs (a later pair wins; other options skip
// their value). Without a "--token" pair the environment's token is used.
// False when the usage text is due.
bool parseServerArguments(int argc, const char* const* argv, const std::string& environmentToken, ServerArguments& out);

// Opens one link and completes its hello; the accepted reply's clock epoch
// becomes ours. Failures are logged.
bool connectToGame(Socket& link, int port, const std::string& token, uint8_t kind);

// Log sinks: standard error before the links are up and after the loop;
// message 204 on the channel link while they are up.
void writeLogToConsole(void* user, int level, const char* text);
void forwardLogLine(void* user, int level, const char* text);

// The whole program. Returns 2 for bad arguments and 1 when a link cannot
// be opened; otherwise ends the process with exit code 0.
int runServer(int argc, const char* const* argv);

}  // namespace avq
