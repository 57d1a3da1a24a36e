// The command link's dispatcher in-process: decoding, replies or silence,
// refusals and failures, against a recording server.
#include "server/dispatcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "core/sim_messages.h"
#include "tests/server/recording_server.h"

namespace avq {
namespace {

struct LogLine {
    int level;
    std::string text;
};

// Log callback whose user pointer is the vector that collects each line with its level.
void captureLog(void* user, int level, const char* text) {
    static_cast<std::vector<LogLine>*>(user)->push_back({level, text});
}

struct Dispatch : ::testing::Test {
    test::RecordingServer server;
    std::vector<std::pair<MessageKind, std::string>> replies;
    std::vector<LogLine> log;
    bool sendWorks = true;
    // Members initialise in declaration order, so server, replies, log and sendWorks already exist
    // when context binds to them. Each reply is recorded, and the sender reports success or
    // failure according to sendWorks.
    DispatchContext context{server,
                            [this](MessageKind id, const std::string& payload) {
                                replies.emplace_back(id, payload);
                                return sendWorks;
                            },
                            captureLog, &log};

    // Level kLogDetail lets the dispatcher's warnings and errors reach log; TearDown removes the
    // sink and sets the level back to kLogInfo.
    void SetUp() override { setLogCallback(captureLog, &log, kLogDetail); }
    void TearDown() override { setLogCallback(nullptr, nullptr, kLogInfo); }

    // Handles one message and returns its reply, if one was sent.
    std::optional<std::string> send(MessageKind id, const std::string& payload = {}) {
        replies.clear();
        server.calls.clear();
        EXPECT_TRUE(handleMessage(context, id, payload));
        if (replies.empty()) return std::nullopt;
        EXPECT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].first, id) << "a reply carries its request's id";
        return replies[0].second;
    }
    bool logged(int level, const std::string& part) const {
        for (const LogLine& l : log) {
            if (l.level == level && l.text.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

// Filled with 0x01 so that any flag read from these bytes is non-zero.
std::string bytes(size_t n) { return std::string(n, '\x01'); }

// A u32 count followed by zero bytes, used to build list payloads whose count and byte length can
// disagree.
std::string countThen(uint32_t count, size_t bytesAfter) {
    std::string s;
    writeU32(s, count);
    return s + std::string(bytesAfter, '\0');
}

DronePreset namedPreset() {
    // Starts from the built-in preset and changes only the id, which FieldsReachTheOperation
    // expects to arrive as server.text.
    DronePreset preset = builtinDefaultPreset();
    preset.id = "whoop";
    return preset;
}

// Every request with fields: whole, it runs its operation once and is not
// answered; any shorter prefix is dropped without a reply or a call.
TEST_F(Dispatch, RequestsRunOnlyWhenWhole) {
    // Under threaded timing advance is refused, as RefusesAdvanceAndStartOutOfTurn shows, so the
    // advance row needs manual timing.
    server.threaded = false;  // so that advance may run
    WindRequest wind;
    wind.wind.sources.resize(2);
    struct Case {
        MessageKind id;
        std::string payload;
        const char* operation;
    };
    const Case cases[] = {
        {kMsgSetDefaultDiff, encodeMessage(TextMessage{"set a = 1"}), "setDefaultDiff"},
        {kMsgSelectPreset, encodeMessage(PresetMessage{namedPreset()}), "selectPreset"},
        {kMsgResetEeproms, encodeMessage(ResetEepromsRequest{1, namedPreset()}), "resetEeproms"},
        {kMsgFinishImport, encodeMessage(PresetMessage{namedPreset()}), "finishImport"},
        {kMsgSpawn, encodeMessage(SpawnRequest{namedPreset(), {1, 2, 3}, {}, {4, 5, 6}}), "spawn"},
        {kMsgReset, encodeMessage(PlaceRequest{{1, 2, 3}, {}}), "reset"},
        {kMsgDamageProps, encodeMessage(DamagePropsRequest{2, 0.5f}), "damageProps"},
        {kMsgSetPilotPosition, encodeMessage(Vec3Message{{1, 2, 3}}), "setPilotPosition"},
        {kMsgPush, encodeMessage(PushRequest{{0, 1, 0}, 1}), "push"},
        {kMsgSetCargo, encodeMessage(CargoRequest{{0.2f, {}, 0.05f, 1.5f}}), "setCargo"},
        {kMsgSetPortals, encodeMessage(PortalsRequest{std::vector<PortalLink>(2)}), "setPortals"},
        {kMsgSetGpsHome, encodeMessage(GpsHomeRequest{1, {3, 0, 4}}), "setGpsHome"},
        {kMsgSetWind, encodeMessage(wind), "setWind"},
        {kMsgAddWindBlast, encodeMessage(WindBlastRequest{{1, 1, 1}, 3}), "addWindBlast"},
        {kMsgSetSimOptions, encodeMessage(SimOptionsRequest{0, 1, {}}), "setSimOptions"},
        {kMsgSetBootLogo, encodeMessage(ByteMessage{1}), "setBootLogoOnSpawn"},
        {kMsgSetRcLinkObstruction, encodeMessage(ObstructionRequest{-1, 10, -1}), "setRcLinkObstruction"},
        {kMsgSetGravity, encodeMessage(Vec3Message{{0, -9.81f, 0}}), "setGravity"},
        {kMsgSetMaterial, encodeMessage(MaterialRequest{7, {}}), "setMaterial"},
        {kMsgLoadStaticSurfaces, encodeMessage(StaticSurfacesRequest{std::vector<CollisionTriangle>(2)}),
         "loadStaticSurfaces"},
        {kMsgCreateSurfaceObject,
         encodeMessage(CreateSurfaceObjectRequest{4, std::vector<CollisionTriangle>(1), {}, 2.0}),
         "createSurfaceObject"},
        {kMsgMoveSurfaceObject, encodeMessage(MoveSurfaceObjectRequest{4, {}, 2.0, 0.1, 0.2}), "moveSurfaceObject"},
        {kMsgDeleteSurfaceObject, encodeMessage(IdRequest{4}), "deleteSurfaceObject"},
        {kMsgUpdateDynamicBodies,
         encodeMessage(DynamicBodiesRequest{std::vector<SurfaceContact>(1), std::vector<TimedSurfacePose>(2)}),
         "updateDynamicBodies"},
        {kMsgSetPaused, encodeMessage(ByteMessage{1}), "setPaused"},
        {kMsgSetTimeScale, encodeMessage(F32Message{2}), "setTimeScale"},
        {kMsgAdvance, encodeMessage(F32Message{0.01f}), "advance"},
        {kMsgSetWarhead, encodeMessage(WarheadRequest{}), "setWarhead"},
    };
    for (const Case& c : cases) {
        // Bytes after a whole record are ignored: the operation runs once and nothing is sent
        // back.
        EXPECT_EQ(send(c.id, c.payload + "trailing"), std::nullopt) << c.operation;
        EXPECT_EQ(server.calls, std::vector<std::string>{c.operation});
        // Tries every prefix, from empty to one byte short; the ASSERT stops at the first prefix
        // that lets the operation run.
        for (size_t cut = 0; cut < c.payload.size(); ++cut) {
            EXPECT_EQ(send(c.id, c.payload.substr(0, cut)), std::nullopt) << c.operation << " cut " << cut;
            ASSERT_TRUE(server.calls.empty()) << c.operation << " ran with " << cut << " bytes";
        }
    }
    // Neither whole nor cut requests write anything to the log.
    EXPECT_TRUE(log.empty()) << log.front().text;
}

// Every listed operation, with its request record whole, reaches the Server
// method of its name and is answered exactly when its row has a reply.
TEST_F(Dispatch, EveryListedOperationReachesItsMethod) {
    server.threaded = false;  // so that advance may run
    struct Case {
        MessageKind id;
        std::string payload;
    };
    const Case cases[] = {
#define AVQ_OPERATION_CASE(Name, id, operation, run, Request, Reply) {id, encodeMessage(Request{})},
        AVQ_COMMAND_OPERATIONS(AVQ_OPERATION_CASE)
#undef AVQ_OPERATION_CASE
    };
    for (const Case& c : cases) {
        const CommandMessageInfo* info = commandMessageInfo(c.id);
        ASSERT_NE(info, nullptr) << c.id;
        EXPECT_EQ(send(c.id, c.payload).has_value(), info->replies) << info->operation;
        std::vector<std::string> expected{info->operation};
        // The log-level request calls no server method; the paused-state request calls isPaused
        // and then isStalled, in that order.
        if (c.id == kMsgLogLevel) expected.clear();  // served by the message thread alone
        if (c.id == kMsgPausedState) expected = {"isPaused", "isStalled"};
        EXPECT_EQ(server.calls, expected) << c.id;
    }
    EXPECT_TRUE(log.empty()) << log.front().text;
}

// The values reach the operation as sent.
TEST_F(Dispatch, FieldsReachTheOperation) {
    // The fields run preset, position, orientation and pilot position, so the checks read y of the
    // first vector, y of the quaternion and z of the last vector.
    send(kMsgSpawn, encodeMessage(SpawnRequest{namedPreset(), {1, 2, 3}, {0, 1, 0, 0}, {7, 8, 9}}));
    EXPECT_EQ(server.text, "whoop");
    EXPECT_EQ(server.vec.y, 2.0f);
    EXPECT_EQ(server.quat.y, 1.0f);
    EXPECT_EQ(server.vec2.z, 9.0f) << "the last Vec3 is the pilot's position";

    // The byte 2 pauses, and the paused-state reply's first byte then reads 1.
    send(kMsgSetPaused, std::string(1, '\x02'));
    EXPECT_TRUE(server.flag) << "any non-zero byte pauses";
    EXPECT_EQ(send(kMsgPausedState), std::string("\x01\x00", 2));

    // The fourth value of the nested record, 250, reaches count.
    send(kMsgSetSimOptions, encodeMessage(SimOptionsRequest{1, 0, {1, {}, 3, 250, 1, {}}}));
    EXPECT_TRUE(server.flag);
    EXPECT_EQ(server.count, 250u);

    // The first list is empty and the second holds one 48-byte entry, so a 48-byte pose is whole;
    // the "poses cut" row below gives 47 and is dropped.
    send(kMsgUpdateDynamicBodies, countThen(0, 0) + countThen(1, 48));
    EXPECT_EQ(server.count, 1u) << "either list may be empty";

    // An empty portal list still runs setPortals, with a count of 0.
    send(kMsgSetPortals, countThen(0, 0));
    EXPECT_EQ(server.calls, std::vector<std::string>{"setPortals"});
    EXPECT_EQ(server.count, 0u);
}

// Malformed payloads get the failure reply where one is always due, and
// silence otherwise; the next message is served as usual.
TEST_F(Dispatch, MalformedPayloads) {
    struct Case {
        const char* name;
        MessageKind id;
        std::string payload;
        const char* operation;  // "" when nothing may run
        std::optional<std::string> reply;
    };
    // An empty string means a reply with no bytes, unlike nullopt, which means no reply at all.
    const std::string noReply;
    const Case cases[] = {
        {"10-byte start", kMsgStart, bytes(10), "", encodeMessage(OkTextReply{0, "bad start message"})},
        {"empty cli", kMsgCli, "", "cli", encodeMessage(CliReply{0, "ok\r\n"})},
        {"cli with a cut text", kMsgCli, countThen(50, 3), "cli", encodeMessage(CliReply{0, "ok\r\n"})},
        {"1000 portals in 20 bytes", kMsgSetPortals, countThen(1000, 16), "", std::nullopt},
        {"one portal short", kMsgSetPortals, countThen(1, 71), "", std::nullopt},
        {"empty detonate", kMsgDetonate, "", "detonate", std::string(1, '\0')},
        {"short log level", kMsgLogLevel, bytes(3), "", std::nullopt},
        {"wind source missing", kMsgSetWind, encodeMessage(WindRequest{}).substr(0, 33) + countThen(1, 39), "",
         std::nullopt},
        {"triangle short", kMsgLoadStaticSurfaces, countThen(1, 39), "", std::nullopt},
        {"pose missing", kMsgCreateSurfaceObject, bytes(4) + countThen(0, 10), "", std::nullopt},
        {"poses cut", kMsgUpdateDynamicBodies, countThen(0, 0) + countThen(1, 47), "", std::nullopt},
        {"short advance", kMsgAdvance, bytes(2), "", std::nullopt},
        {"short warhead", kMsgSetWarhead, bytes(24), "", std::nullopt},
        {"names ignore a payload", kMsgArmingBlockerNames, bytes(5), "armingBlockerNames",
         encodeMessage(StringListReply{std::vector<std::string>(32, "NAME")})},
        {"stop", kMsgStop, bytes(3), "stop", noReply},
    };
    for (const Case& c : cases) {
        std::optional<std::string> reply = send(c.id, c.payload);
        EXPECT_EQ(reply, c.reply) << c.name;
        if (*c.operation) {
            EXPECT_EQ(server.calls, std::vector<std::string>{c.operation}) << c.name;
        } else {
            EXPECT_TRUE(server.calls.empty()) << c.name;
        }
    }
    // The last cli row ran with an empty text.
    EXPECT_EQ(server.text, "") << "the cut cli text runs as empty";
    // The level is still the kLogDetail set in SetUp.
    EXPECT_EQ(logLevel(), kLogDetail) << "a short log-level message changes nothing";

    // Neither id 51 nor id 2 nor id 0 nor the poll id is served here. Each is logged as unknown
    // with its number, calls nothing, sends nothing back, and handleMessage still returns true.
    for (MessageKind id : {MessageKind(51), MessageKind(2), MessageKind(0), kMsgPollChannels}) {
        log.clear();
        EXPECT_EQ(send(id, bytes(8)), std::nullopt);
        EXPECT_TRUE(server.calls.empty());
        EXPECT_TRUE(logged(kLogWarning, "unknown message " + std::to_string(id) + " from the game's aviqor"));
    }
    // After all the malformed rows, the next message is served as usual; 12.5 is the recording
    // server's time.
    EXPECT_EQ(send(kMsgSimTime), encodeMessage(F64Reply{12.5}));
}

// Replies as the operations give them.
TEST_F(Dispatch, RepliesCarryResults) {
    EXPECT_EQ(send(kMsgStartInput), encodeMessage(OkTextReply{0, "no pads"}));
    EXPECT_EQ(send(kMsgDebugValues), encodeMessage(DebugValuesReply{std::vector<int16_t>(8, 7)}));
    EXPECT_EQ(send(kMsgConfiguratorPort), encodeMessage(U64Reply{5761}));
    std::optional<std::string> snapshots = send(kMsgLatestSnapshots);
    ASSERT_TRUE(snapshots);
    SnapshotsReply decoded;
    ASSERT_TRUE(decodeMessage(*snapshots, decoded));
    EXPECT_EQ(decoded.latest.present, 1);
    EXPECT_EQ(decoded.latestTime, 2.0);
    // The expected size is a 4-byte count followed by 3 records of 44 bytes each.
    EXPECT_EQ(send(kMsgContactEvents)->size(), 4u + 3 * 44);
    std::optional<std::string> detonation = send(kMsgPollDetonation);
    ASSERT_TRUE(detonation);
    EXPECT_EQ((*detonation)[0], 1);
    // The byte 5 is non-zero, so the detonation is forced, and the reply byte is 1.
    EXPECT_EQ(send(kMsgDetonate, std::string(1, '\x05')), std::string(1, '\x01'));
    EXPECT_TRUE(server.flag) << "any non-zero byte forces";
    // stopForExit answers with an empty payload whatever bytes it gets; keepAlive runs and sends
    // nothing back.
    EXPECT_EQ(send(kMsgStopForExit, bytes(2)), std::string());
    EXPECT_EQ(send(kMsgKeepAlive, bytes(2)), std::nullopt);
    EXPECT_EQ(server.calls, std::vector<std::string>{"keepAlive"});
}

// A failing operation is logged at error level, answered with its failure
// form where a reply is due, and the server goes on.
TEST_F(Dispatch, FailuresAreAnsweredAndServingGoesOn) {
    StartRequest start;
    struct Case {
        MessageKind id;
        std::string payload;
        const char* operation;
        std::optional<std::string> reply;
    };
    const Case cases[] = {
        {kMsgStart, encodeMessage(start), "start", encodeMessage(OkTextReply{0, "boom"})},
        {kMsgStartInput, "", "startInput", encodeMessage(OkTextReply{0, "boom"})},
        {kMsgCli, encodeMessage(TextMessage{"status"}), "cli", encodeMessage(CliReply{2, ""})},
        {kMsgArmingBlockerNames, "", "armingBlockerNames", encodeMessage(StringListReply{})},
        {kMsgDebugValues, "", "debugValues", encodeMessage(DebugValuesReply{})},
        {kMsgSimTime, "", "simTime", encodeMessage(F64Reply{})},
        {kMsgPausedState, "", "isPaused", encodeMessage(PausedReply{})},
        {kMsgLatestSnapshots, "", "latestSnapshots", encodeMessage(SnapshotsReply{})},
        {kMsgContactEvents, "", "takeContactEvents", encodeMessage(ContactEventsReply{})},
        {kMsgPollDetonation, "", "pollDetonation", encodeMessage(DetonationReply{})},
        {kMsgDetonate, "", "detonate", encodeMessage(ByteMessage{})},
        {kMsgStop, "", "stop", std::string()},
        {kMsgStopForExit, "", "stopForExit", std::string()},
        {kMsgSpawn, encodeMessage(SpawnRequest{}), "spawn", std::nullopt},
        {kMsgSetGravity, encodeMessage(Vec3Message{}), "setGravity", std::nullopt},
    };
    for (const Case& c : cases) {
        // The recording server throws "boom" from the named operation. The dispatcher logs
        // "(operation) failed: boom" at error level and sends the failure reply: start and
        // startInput carry the text, cli carries status 2, and the rest carry a value-initialised
        // reply or nothing.
        server.throwFrom = c.operation;
        log.clear();
        EXPECT_EQ(send(c.id, c.payload), c.reply) << c.operation;
        EXPECT_TRUE(logged(kLogError, std::string("(") + c.operation + ") failed: boom")) << c.operation;
        server.throwFrom.clear();
        // A paused-state request right after the failure must still get its 2-byte reply.
        EXPECT_EQ(send(kMsgPausedState).value_or("none").size(), 2u) << "after " << c.operation;
    }
    // Every id whose reply is always due has a failure form.
    for (MessageKind id = kFirstCommandMessage; id <= kLastCommandMessage; ++id) {
        if (commandMessageInfo(id)->replies) {
            EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) { return c.id == id; }) ||
                        id == kMsgConfiguratorPort)
                << id;
        }
    }
}

TEST_F(Dispatch, RefusesAdvanceAndStartOutOfTurn) {
    const std::string step = encodeMessage(F32Message{0.01f});
    // The fixture starts with threaded timing, so advance is refused with a warning.
    send(kMsgAdvance, step);
    EXPECT_TRUE(server.calls.empty()) << "threaded timing keeps its own time";
    EXPECT_TRUE(logged(kLogWarning, "advance refused"));

    server.threaded = false;
    // NaN, infinity and a negative step are each refused; a step of 0 is accepted below.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -0.001f};
    for (float dt : bad) {
        log.clear();
        send(kMsgAdvance, encodeMessage(F32Message{dt}));
        EXPECT_TRUE(server.calls.empty()) << dt;
        EXPECT_TRUE(logged(kLogWarning, "advance refused")) << dt;
    }
    send(kMsgAdvance, encodeMessage(F32Message{0.0f}));
    EXPECT_EQ(server.calls, std::vector<std::string>{"advance"});

    // A second start while the simulation thread runs is refused until a stop.
    const std::string start = encodeMessage(StartRequest{});
    server.threaded = true;
    // Under threaded timing a start sets context.started, and a second start gets a reply whose
    // first byte is 0, with a warning and no call. Only a stop clears started and lets the next
    // start through.
    EXPECT_EQ(send(kMsgStart, start), encodeMessage(OkTextReply{1, ""}));
    EXPECT_TRUE(context.started);
    log.clear();
    std::optional<std::string> refused = send(kMsgStart, start);
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)[0], 0);
    EXPECT_TRUE(server.calls.empty());
    EXPECT_TRUE(logged(kLogWarning, "start refused"));
    send(kMsgStop);
    EXPECT_FALSE(context.started);
    EXPECT_EQ(send(kMsgStart, start), encodeMessage(OkTextReply{1, ""}));
    EXPECT_EQ(server.calls, std::vector<std::string>{"start"});

    // Manual timing has no thread to collide with.
    server.threaded = false;
    // context.started is still set from the start just above, yet under manual timing the start is
    // accepted.
    EXPECT_EQ(send(kMsgStart, start), encodeMessage(OkTextReply{1, ""}));
}

TEST_F(Dispatch, LogLevelReinstallsTheSink) {
    std::vector<LogLine> forwarded;
    // The sink is reinstalled from context, so its lines now go to forwarded. Level 2 is
    // kLogWarning's value, so warnings pass and info lines are dropped.
    context.logUser = &forwarded;
    send(kMsgLogLevel, encodeMessage(LogLevelRequest{2}));
    EXPECT_EQ(logLevel(), 2);
    logMessage(kLogInfo, "dropped");
    logMessage(kLogWarning, "kept");
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].text, "kept");
}

TEST_F(Dispatch, FailedReplyEndsTheLoop) {
    // When a reply cannot be sent, handleMessage returns false and the loop ends. keepAlive and
    // the unknown id 99 send nothing, so both still return true.
    sendWorks = false;
    EXPECT_FALSE(handleMessage(context, kMsgSimTime, ""));
    EXPECT_TRUE(handleMessage(context, kMsgKeepAlive, ""));
    EXPECT_TRUE(handleMessage(context, 99, ""));
}

}  // namespace
}  // namespace avq
