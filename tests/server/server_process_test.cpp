// The real aviqor-server against a game side played by this test.
#include <gtest/gtest.h>

#include "tests/server/game_side.h"
#include "tests/server/local_channels.h"
#include "tests/server/temp_folder.h"

namespace avq {
namespace {

using test::GameSide;

TEST(ServerProcess, BadArgumentsGiveUsage) {
    GameSide game;
    const std::string port = game.portText();
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "0", "--token", "t"},
        {"--port", "70000", "--token", "t"},
        {"--port", port, "--token"},
        {"--port", port, "--token", ""},
        {"--port", port},
        {},
    };
    for (const auto& args : cases) {
        GameSide run;
        run.launch(args);
        EXPECT_EQ(run.waitExit(5.0), 2) << ::testing::PrintToString(args);
        EXPECT_EQ(run.errorText(), kServerUsage) << ::testing::PrintToString(args);
    }
}

// A hello answered with a refusal, an oversized or foreign reply, or an
// acceptance without its clock epoch ends the server with exit code 1.
TEST(ServerProcess, FailedHelloExitsWithOne) {
    std::string cut = encodeHelloReply({1, "", 42});
    cut.resize(cut.size() - 1);
    struct Case {
        MessageKind id;
        std::string reply;
        const char* error;
    };
    const Case cases[] = {
        {kMsgHelloReply, encodeHelloReply({0, "x", 0}),
         "[aviqor-server 3] the game's aviqor refused the connection: x\n"},
        {kMsgHelloReply, encodeHelloReply({0, std::string(5000, 'r'), 0}),
         "[aviqor-server 3] the game's aviqor refused the connection\n"},
        {kMsgHello, encodeHelloReply({1, "", 42}), "[aviqor-server 3] the game's aviqor refused the connection\n"},
        {kMsgHelloReply, cut, "[aviqor-server 3] the game's aviqor refused the connection\n"},
    };
    for (const Case& c : cases) {
        GameSide game;
        game.launch({"--port", game.portText(), "--token", game.token});
        EXPECT_EQ(game.acceptHello(game.command).linkKind, kCommandLink);
        ASSERT_TRUE(sendMessage(game.command, c.id, c.reply));
        EXPECT_EQ(game.waitExit(5.0), 1) << c.error;
        EXPECT_EQ(game.errorText(), c.error);
    }
}

// A game side that accepts and never answers must not keep the server alive.
TEST(ServerProcess, SilentGameSideEndsTheServer) {
    GameSide game;
    game.launch({"--port", game.portText(), "--token", game.token});
    std::string error;
    ASSERT_TRUE(acceptConnection(game.listener, game.command, test::kReadDeadline, error)) << error;
    EXPECT_EQ(game.waitExit(6.0), 1);
    EXPECT_EQ(game.errorText(), "[aviqor-server 3] the game's aviqor refused the connection\n");
}

// The token from the environment; a later "--token" wins over an earlier one.
TEST(ServerProcess, TokenSources) {
    {
        GameSide game;
        game.launch({"--port", game.portText()}, "from-the-environment");
        EXPECT_EQ(game.acceptHello(game.command).token, "from-the-environment");
    }
    {
        GameSide game;
        game.launch({"--token", "first", "--port", game.portText(), "--token", "second"}, "ignored");
        EXPECT_EQ(game.acceptHello(game.command).token, "second");
    }
}

// Both hellos, log lines forwarded over the channel link, requests answered,
// the devices asked for over the channel link, and message 5 ends it all.
TEST(ServerProcess, SessionUntilStopForExit) {
    GameSide game;
    game.launch({"--port", game.portText()}, game.token);
    game.connectBoth(game.token);

    ASSERT_TRUE(sendMessage(game.command, kMsgLogLevel, encodeMessage(LogLevelRequest{kLogWarning})));
    ASSERT_TRUE(sendMessage(game.command, 51, "?"));
    auto line = game.receive(game.channel);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->first, kMsgLogLine);
    LogLineMessage decoded;
    ASSERT_TRUE(decodeMessage(line->second, decoded));
    EXPECT_EQ(decoded.level, uint32_t(kLogWarning));
    EXPECT_EQ(decoded.text, "unknown message 51 from the game's aviqor");

    EXPECT_EQ(game.request(kMsgPausedState), std::string(2, '\0'));
    auto names = game.request(kMsgArmingBlockerNames);
    ASSERT_TRUE(names);
    StringListReply list;
    ASSERT_TRUE(decodeMessage(*names, list));
    EXPECT_EQ(list.strings.size(), 32u);

    ASSERT_TRUE(sendMessage(game.command, kMsgStartInput, ""));
    auto devices = game.receive(game.channel);
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->first, kMsgStartDevices);
    ASSERT_TRUE(sendMessage(game.channel, kMsgStartDevices, encodeMessage(OkTextReply{1, ""})));
    auto started = game.receive(game.command);
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, std::make_pair(kMsgStartInput, encodeMessage(OkTextReply{1, ""})));

    // Leaving stops the devices first; the game side's reader answers.
    ASSERT_TRUE(sendMessage(game.command, kMsgStopForExit, ""));
    game.answerStopDevices();
    EXPECT_EQ(game.receive(game.command), std::make_pair(kMsgStopForExit, std::string()));
    EXPECT_EQ(game.waitExit(5.0), 0);
}

// A command link that breaks after a start runs the stop for exit (which
// stops the devices); after a stop it does not.
TEST(ServerProcess, BrokenCommandLink) {
    for (bool stopFirst : {false, true}) {
        GameSide game;
        game.launch({"--port", game.portText(), "--token", game.token});
        game.connectBoth(game.token);
        StartRequest start;
        start.config.threaded = 0;
        EXPECT_EQ(game.request(kMsgStart, encodeMessage(start)), encodeMessage(OkTextReply{1, ""}));
        if (stopFirst) {
            ASSERT_TRUE(sendMessage(game.command, kMsgStop, ""));
            game.answerStopDevices();
            EXPECT_EQ(game.receive(game.command), std::make_pair(kMsgStop, std::string()));
        }
        closeSocket(game.command);
        auto next = game.receiveSkippingLog(game.channel);
        if (stopFirst) {
            EXPECT_FALSE(next) << "no stop for exit after a stop";
        } else {
            ASSERT_TRUE(next);
            EXPECT_EQ(next->first, kMsgStopDevices);
            ASSERT_TRUE(sendMessage(game.channel, kMsgStopDevices, ""));
        }
        EXPECT_EQ(game.waitExit(5.0), 0) << stopFirst;
    }
}

// A game that ends in the middle of a long advance ends the server with it:
// the advance stops at its next look at the link, not hours later.
TEST(ServerProcess, ClosedLinksEndALongAdvance) {
    GameSide game;
    game.launch({"--port", game.portText(), "--token", game.token});
    game.connectBoth(game.token);
    auto reader = std::make_unique<test::ChannelReader>(game.channel);
    test::TempFolder folder;
    StartRequest start{test::localStartConfig(folder.path.string())};
    start.config.stepRateHz = 8000;
    EXPECT_EQ(game.request(kMsgStart, encodeMessage(start)), encodeMessage(OkTextReply{1, ""}));
    // An hour of simulated time at 8 kHz: far longer than the wait below.
    ASSERT_TRUE(sendMessage(game.command, kMsgAdvance, encodeMessage(F32Message{3600.0f})));
    EXPECT_TRUE(reader->waitFor([&] { return reader->polls() > 100; })) << "the advance is under way";
    reader.reset();
    closeSocket(game.channel);
    closeSocket(game.command);
    EXPECT_EQ(game.waitExit(10.0), 0);
}

}  // namespace
}  // namespace avq
