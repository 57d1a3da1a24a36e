#pragma once
// The server's side of the start, played by the test: a launcher script that
// RemoteServer starts in place of aviqor-server records how it was started,
// and the test connects back over the two links itself.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/sim_messages.h"
#include "core/socket.h"
#include "platform/socket.h"
#include "tests/library/test_support.h"

namespace avq::librarytest {

// What the launcher wrote: its process id, the port it was given, the token
// in its environment and its whole command line after the program.
struct LaunchInfo {
    int pid = 0;
    int port = 0;
    std::string token;
    std::string arguments;
};

// Shell text that writes the launch record to infoPath (whole or not at all).
inline std::string recordLaunch(const std::string& infoPath) {
    return "printf '%s\\n%s\\n%s\\n%s\\n' \"$$\" \"$2\" \"$AVIQOR_SERVER_TOKEN\" \"$*\" > '" + infoPath +
           ".part' && mv '" + infoPath + ".part' '" + infoPath + "'\n";
}

// A launcher that records itself and then lives while alivePath exists (at
// most 30 s, so that a failed test leaves nothing running for long).
inline std::string idleLauncher(const std::string& infoPath, const std::string& alivePath) {
    return "#!/bin/sh\n" + recordLaunch(infoPath) + "i=0\nwhile [ -e '" + alivePath +
           "' ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done\n";
}

// A launcher that records itself, waits (at most 10 s) for goPath and then
// becomes the real server with the same arguments and environment.
inline std::string serverLauncher(const std::string& infoPath, const std::string& goPath, const std::string& program) {
    return "#!/bin/sh\n" + recordLaunch(infoPath) + "i=0\nwhile [ ! -e '" + goPath +
           "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\nexec '" + program + "' \"$@\"\n";
}

inline bool waitForLaunch(const std::string& infoPath, LaunchInfo& info, double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(infoPath);
        if (in && in >> info.pid >> info.port) {
            std::getline(in, info.token);  // the rest of the port's line
            std::getline(in, info.token);
            std::getline(in, info.arguments);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Opens a connection to the library's listener.
inline Socket connectTo(int port) {
    Socket link;
    std::string error;
    EXPECT_TRUE(connectLoopback(link, port, error)) << error;
    return link;
}

inline bool sendHello(Socket& link, const std::string& token, uint8_t kind,
                      const std::string& identity = wireIdentity()) {
    return sendMessage(link, kMsgHello, encodeMessage(HelloMessage{identity, token, kind}));
}

inline bool readHelloReply(Socket& link, HelloReply& reply, double seconds = 5) {
    MessageKind id = 0;
    std::string payload;
    return receiveMessageWithin(link, id, payload, 4096, seconds) && id == kMsgHelloReply &&
           decodeHelloReply(payload, reply);
}

// True when the library closes the connection within the time without
// having sent a single byte on it (a reset counts as closed too: it comes
// when unread bytes were left behind).
inline bool closedWithoutReply(Socket& link, double seconds = 5) {
    if (!waitReadable(link, seconds)) return false;
    char byte = 0;
    return platform::socketReceive(link.native(), &byte, 1) <= 0;
}

// The server's ends of both links once the library accepted them.
struct FakeServerSide {
    Socket command;
    Socket channel;

    bool open(const LaunchInfo& info) {
        command = connectTo(info.port);
        channel = connectTo(info.port);
        HelloReply commandReply, channelReply;
        return sendHello(command, info.token, kCommandLink) && readHelloReply(command, commandReply) &&
               commandReply.accepted && sendHello(channel, info.token, kChannelLink) &&
               readHelloReply(channel, channelReply) && channelReply.accepted;
    }

    // The next request on the command link within the time.
    bool next(MessageKind& id, std::string& payload, double seconds = 5) {
        return receiveMessageWithin(command, id, payload, kMaxWirePayload, seconds);
    }
    std::string expect(MessageKind expectedId) {
        MessageKind id = 0;
        std::string payload;
        EXPECT_TRUE(next(id, payload)) << "no request " << expectedId;
        EXPECT_EQ(id, expectedId);
        return payload;
    }
    bool answer(MessageKind id, const std::string& payload) { return sendMessage(command, id, payload); }
};

}  // namespace avq::librarytest
