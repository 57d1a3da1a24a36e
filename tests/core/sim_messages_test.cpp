/*
 * Checks the byte encoding of the simulator message structs: exact sizes of fixed layouts, field
 * order and offsets, strict decoding that refuses every truncated payload, record lists viewed in
 * place or encoded as separate pieces, announced counts bounded by the bytes present, the command
 * table, and a receive limited by a deadline and a size cap. Messages are encoded with
 * encodeMessage or encodePieces and read back with decodeMessage. Edge-case payloads are built by
 * hand with writeU32, writeString and writeBytes.
 */
#include "core/sim_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace avq {
namespace {

// Every fixed-size layout, as the peer program expects it byte for byte.
TEST(SimMessages, FixedLayoutSizes) {
    // The messages that carry lists are given fixed contents, so their encodings also have a known
    // length.
    DebugValuesReply debug;
    debug.values.assign(8, 0);
    CreateSurfaceObjectRequest create;
    create.triangles.resize(2);
    DynamicBodiesRequest bodies;
    bodies.bodies.resize(1);
    bodies.poses.resize(1);
    struct Case {
        const char* name;
        std::string payload;
        size_t size;
    };
    const Case cases[] = {
        {"paused state", encodeMessage(PausedReply{}), 2},
        {"sim time", encodeMessage(F64Reply{}), 8},
        {"configurator port", encodeMessage(U64Reply{}), 8},
        {"snapshots", encodeMessage(SnapshotsReply{}), 1840},
        {"detonation", encodeMessage(DetonationReply{}), 65},
        {"detonate", encodeMessage(ByteMessage{}), 1},
        {"debug values", encodeMessage(debug), 20},
        {"channel poll reply", encodeMessage(ChannelPollReply{}), kChannelPollReplySize},
        {"cargo", encodeMessage(CargoRequest{}), 24},
        {"sim options", encodeMessage(SimOptionsRequest{}), 18},
        {"material", encodeMessage(MaterialRequest{}), 13},
        {"place", encodeMessage(PlaceRequest{}), 28},
        {"move surface object", encodeMessage(MoveSurfaceObjectRequest{}), 4 + 28 + 24},
        {"create surface object", encodeMessage(create), 4 + 4 + 80 + 28 + 8},
        {"dynamic bodies", encodeMessage(bodies), 4 + 192 + 4 + 48},
        {"warhead", encodeMessage(WarheadRequest{}), 16 + 1 + 4 + 4},
        {"obstruction", encodeMessage(ObstructionRequest{}), 12},
        {"push", encodeMessage(PushRequest{}), 13},
        {"gps home", encodeMessage(GpsHomeRequest{}), 13},
        {"channel poll", encodeMessage(ChannelPollRequest{}), 4 + 4 + 4 + 1 + 8 + 4},
    };
    // Each size is compared separately, so a failure names the message by its case name.
    for (const Case& c : cases) EXPECT_EQ(c.payload.size(), c.size) << c.name;
}

// The spawn encoding is the preset bytes followed by ten floats: position, orientation and pilot
// position, in that order.
TEST(SimMessages, FieldsTravelInOrder) {
    SpawnRequest spawn;
    spawn.position = {1, 2, 3};
    spawn.orientation = {0.5f, 0.5f, 0.5f, 0.5f};
    spawn.pilotPosition = {7, 8, 9};
    std::string payload = encodeMessage(spawn);
    std::string preset;
    writeDronePreset(preset, spawn.preset);
    // The 40 bytes after the preset are those ten 4-byte floats.
    ASSERT_EQ(payload.size(), preset.size() + 40);
    EXPECT_EQ(payload.compare(0, preset.size(), preset), 0);
    float tail[10];
    std::memcpy(tail, payload.data() + preset.size(), sizeof tail);
    const float expected[10] = {1, 2, 3, 0.5f, 0.5f, 0.5f, 0.5f, 7, 8, 9};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(tail[i], expected[i]) << i;

    WarheadRequest warhead;
    warhead.config.armingDelay = 2;
    warhead.installed = 1;
    warhead.payloadMass = 0.3f;
    warhead.payloadDrop = 0.05f;
    payload = encodeMessage(warhead);
    float arming = 0, minSpeed = 0, ignition = 0, mass = 0, drop = 0;
    // memcpy reads the floats because offsets 17 and 21 are not aligned for float.
    std::memcpy(&arming, payload.data(), 4);
    std::memcpy(&minSpeed, payload.data() + 4, 4);
    std::memcpy(&ignition, payload.data() + 8, 4);
    std::memcpy(&mass, payload.data() + 17, 4);
    std::memcpy(&drop, payload.data() + 21, 4);
    EXPECT_EQ(arming, 2.0f);
    EXPECT_EQ(minSpeed, 0.25f);
    EXPECT_EQ(ignition, 0.075f);
    EXPECT_EQ(payload[12], 1);  // OSD line
    EXPECT_EQ(payload[16], 1);  // installed
    EXPECT_EQ(mass, 0.3f);
    EXPECT_EQ(drop, 0.05f);
}

// Whole payloads decode to what was encoded (extra bytes ignored); every
// shorter prefix is refused.
template <class Message>
void expectStrictDecode(const char* name, const Message& sample) {
    // The appended "xyz" checks that trailing bytes are ignored. Re-encoding the decoded message
    // and comparing bytes checks every field without needing operator== on the struct.
    const std::string payload = encodeMessage(sample);
    Message whole;
    ASSERT_TRUE(decodeMessage(payload + "xyz", whole)) << name;
    EXPECT_EQ(encodeMessage(whole), payload) << name;
    // Every prefix is tried, from the empty one up to one byte short, so each field must be
    // present for decoding to succeed.
    for (size_t cut = 0; cut < payload.size(); ++cut) {
        Message part;
        EXPECT_FALSE(decodeMessage(payload.substr(0, cut), part)) << name << " cut at " << cut;
    }
}

TEST(SimMessages, DecodeNeedsEveryField) {
    // Non-empty name, id and diff text make the preset's string fields take part in the round
    // trip.
    DronePreset preset = builtinDefaultPreset();
    preset.name = "Cinewhoop";
    preset.id = "cw-3";
    preset.diffText = "set small_angle = 180\n";

    HelloMessage hello{"aviqor-wire x", "0123abcd", kChannelLink};
    expectStrictDecode("hello", hello);
    StartRequest start;
    start.config.eepromFolder = "/data/eeprom";
    start.config.preset = preset;
    start.config.threaded = 0;
    expectStrictDecode("start", start);
    expectStrictDecode("ok text", OkTextReply{1, "fine"});
    expectStrictDecode("cli", CliReply{2, "###ERROR IN get###\r\n"});
    expectStrictDecode("reset eeproms", ResetEepromsRequest{1, preset});
    // The empty middle string checks that a zero-length entry keeps its place in the list.
    expectStrictDecode("names", StringListReply{{"NOGYRO", "", "FAILSAFE"}});
    expectStrictDecode("debug", DebugValuesReply{{1, -2, 3, -4, 5, -6, 7, -8}});
    expectStrictDecode("spawn", SpawnRequest{preset, {1, 2, 3}, {0, 0, 0, 1}, {4, 5, 6}});
    expectStrictDecode("portals", PortalsRequest{std::vector<PortalLink>(3)});
    WindRequest wind;
    wind.wind.enabled = 1;
    wind.wind.sources.resize(2);
    expectStrictDecode("wind", wind);
    expectStrictDecode("create", CreateSurfaceObjectRequest{9, std::vector<CollisionTriangle>(2), {}, 1.5});
    expectStrictDecode("bodies",
                       DynamicBodiesRequest{std::vector<SurfaceContact>(1), std::vector<TimedSurfacePose>(2)});
    expectStrictDecode("snapshots", SnapshotsReply{{}, 1.0, {}, 2.0});
    expectStrictDecode("contacts", ContactEventsReply{std::vector<ContactEvent>(2)});
    expectStrictDecode("poll", ChannelPollRequest{{"cw-3", -1.5f, 0.9f, 1}, 12.5, 0.001f});
    expectStrictDecode("log line", LogLineMessage{2, "hello"});
}

// Record lists travel from where they lie: the pieces put together are the
// payload, byte for byte.
TEST(SimMessages, PiecesCarryTheSameBytesAsThePayload) {
    // Each triangle gets a different first coordinate and material, so pieces joined in the wrong
    // order would not match the payload.
    std::vector<CollisionTriangle> triangles(3);
    for (size_t i = 0; i < triangles.size(); ++i) {
        triangles[i].a = {float(i), 2, 3};
        triangles[i].material = static_cast<uint8_t>(7 + i);
    }
    const SurfacePose pose{{1, 2, 3}, {0, 0, 0, 1}};
    // Concatenates the pieces in order, giving what a writer sending them one after another would
    // put on the wire.
    auto joined = [](const PayloadPieces& pieces) {
        std::string out;
        for (const WirePiece& p : pieces.pieces()) out.append(static_cast<const char*>(p.data), p.size);
        return out;
    };
    // Lists of zero, one and three triangles cover the empty list as well as the single and
    // multiple cases.
    for (size_t n : {size_t{0}, size_t{1}, size_t{3}}) {
        SCOPED_TRACE(n);
        const std::vector<CollisionTriangle> list(triangles.begin(), triangles.begin() + static_cast<long>(n));
        EXPECT_EQ(joined(encodePieces(StaticSurfacesRequest{list})), encodeMessage(StaticSurfacesRequest{list}));
        const CreateSurfaceObjectRequest create{-4, list, pose, 2.5};
        EXPECT_EQ(joined(encodePieces(create)), encodeMessage(create));
        // No list in it: one piece.
        EXPECT_EQ(encodePieces(MoveSurfaceObjectRequest{1, pose, 2, 3, 4}).pieces().size(), 1u);
    }
}

// The static triangles are read inside the payload, not copied out of it.
TEST(SimMessages, StaticSurfacesAreViewedInThePayload) {
    // One triangle takes 40 bytes after the 4-byte count: 39 bytes fail and 40 succeed. A count of
    // 0xFFFFFFFF with only 64 bytes is refused.
    struct Case {
        uint32_t count;
        size_t bytes;
        bool ok;
    };
    const Case cases[] = {{1, 39, false}, {1, 40, true}, {2, 80, true}, {0, 0, true}, {0xFFFFFFFF, 64, false}};
    for (const Case& c : cases) {
        std::string payload;
        writeU32(payload, c.count);
        payload += std::string(c.bytes, '\x01');
        StaticSurfacesRequest request;
        EXPECT_EQ(decodeMessage(payload, request), c.ok) << c.count << "/" << c.bytes;
        // A failed decode leaves the list empty.
        EXPECT_EQ(request.triangles.size(), c.ok ? c.count : 0u);
        if (c.ok && c.count > 0) {
            // The triangles point at payload offset 4, right after the count, so a decoded request
            // is only usable while its payload string is alive and unchanged.
            EXPECT_EQ(static_cast<const void*>(request.triangles.data()), payload.data() + 4);
        }
    }
    // A list that would sit out of alignment for its records is refused.
    std::string payload(1, '\0');
    writeU32(payload, 1);
    payload += std::string(40, '\0');
    const char* start = payload.data() + 1;
    WireReader in(start, payload.size() - 1);
    StaticSurfacesRequest request;
    // Where the list lands depends on where the string's buffer was allocated, so the test works
    // out whether the address 4 bytes past start is a multiple of the triangle's alignment and
    // expects decoding to succeed only then.
    const bool aligned = (reinterpret_cast<uintptr_t>(start) + 4) % alignof(CollisionTriangle) == 0;
    EXPECT_EQ(decodeMessage(in, request), aligned);
}

TEST(SimMessages, HelloReplyCarriesEpochOnlyWhenAccepted) {
    // A refused reply is 1 accepted byte, a 4-byte reason length and the 1-byte reason "x". The
    // epoch 99 is not sent and decodes as 0.
    std::string refused = encodeHelloReply({0, "x", 99});
    EXPECT_EQ(refused.size(), 1u + 4 + 1);
    HelloReply reply;
    ASSERT_TRUE(decodeHelloReply(refused, reply));
    EXPECT_EQ(reply.accepted, 0);
    EXPECT_EQ(reply.reason, "x");
    EXPECT_EQ(reply.clockEpoch, 0);

    // An accepted reply with an empty reason is 1 + 4 + 8 = 13 bytes, the last 8 being the epoch.
    std::string accepted = encodeHelloReply({1, "", 123456789012345});
    EXPECT_EQ(accepted.size(), 1u + 4 + 8);
    ASSERT_TRUE(decodeHelloReply(accepted, reply));
    EXPECT_EQ(reply.clockEpoch, 123456789012345);
    // Accepted but cut short: the epoch reads as zero and the reply is refused.
    EXPECT_FALSE(decodeHelloReply(accepted.substr(0, 9), reply));
    EXPECT_EQ(reply.clockEpoch, 0);
}

// Announced counts are weighed against the bytes present before anything
// is allocated: a count that cannot fit yields an empty list.
TEST(SimMessages, CountsAreBoundedByPayload) {
    struct Case {
        uint32_t count;
        size_t bytes;
        bool ok;
    };
    // Each portal takes 72 bytes: one portal fails with 71 and succeeds with 72. A count of 1000
    // against 16 bytes is refused before any list is built.
    const Case portalCases[] = {
        {1000, 16, false}, {1, 71, false}, {1, 72, true}, {0, 0, true}, {0xFFFFFFFF, 64, false}};
    for (const Case& c : portalCases) {
        std::string payload;
        writeU32(payload, c.count);
        payload += std::string(c.bytes, '\0');
        PortalsRequest request;
        EXPECT_EQ(decodeMessage(payload, request), c.ok) << c.count << "/" << c.bytes;
        EXPECT_EQ(request.portals.size(), c.ok ? c.count : 0u);
    }
    // Strings take at least their length field each.
    const Case stringCases[] = {{3, 11, false}, {3, 12, true}, {0xFFFFFFFF, 40, false}};
    for (const Case& c : stringCases) {
        std::string payload;
        writeU32(payload, c.count);
        payload += std::string(c.bytes, '\0');
        StringListReply reply;
        EXPECT_EQ(decodeMessage(payload, reply), c.ok) << c.count << "/" << c.bytes;
        EXPECT_EQ(reply.strings.size(), c.ok ? c.count : 0u);
    }
    // Enough length fields but a string cut short: nothing is kept.
    std::string payload;
    writeU32(payload, 2);
    writeString(payload, "ab");
    writeU32(payload, 5);
    payload += "abc";
    StringListReply reply;
    EXPECT_FALSE(decodeMessage(payload, reply));
    EXPECT_TRUE(reply.strings.empty());
}

TEST(SimMessages, CommandTable) {
    // Ids that are not commands, such as the hello reply, the channel poll and 51, give no table
    // entry.
    EXPECT_EQ(commandMessageInfo(kMsgHelloReply), nullptr);
    EXPECT_EQ(commandMessageInfo(51), nullptr);
    EXPECT_EQ(commandMessageInfo(kMsgPollChannels), nullptr);
    // Commands whose entry is marked as replying. Every id from the first to the last command must
    // have an entry that carries its own id.
    const MessageKind replying[] = {3, 4, 5, 6, 8, 14, 15, 16, 40, 42, 46, 47, 49, 50};
    for (MessageKind id = kFirstCommandMessage; id <= kLastCommandMessage; ++id) {
        const CommandMessageInfo* info = commandMessageInfo(id);
        ASSERT_NE(info, nullptr) << id;
        EXPECT_EQ(info->id, id);
        bool expected = std::find(std::begin(replying), std::end(replying), id) != std::end(replying);
        EXPECT_EQ(info->replies, expected) << id;
    }
}

// Listener, client end (near) and accepted end (far) on loopback. The constructor reports failures
// without aborting, so a broken setup shows up in the test's later checks.
struct LoopbackPair {
    Socket listener, near, far;
    LoopbackPair() {
        uint16_t port = 0;
        std::string error;
        EXPECT_TRUE(listenLoopback(listener, port, error)) << error;
        EXPECT_TRUE(connectLoopback(near, port, error)) << error;
        EXPECT_TRUE(acceptConnection(listener, far, 5.0, error)) << error;
    }
};

TEST(SimMessages, ReceiveWithinDeadlineAndCap) {
    using Clock = std::chrono::steady_clock;
    {
        // Nothing at all, then only a header: both end at the deadline.
        LoopbackPair link;
        MessageKind id = 0;
        std::string payload;
        auto start = Clock::now();
        // The first wait has nothing to read and must give up after 0.2 s.
        EXPECT_FALSE(receiveMessageWithin(link.far, id, payload, 4096, 0.2));
        std::string header;
        // A header alone, with no payload after it, must also wait out its full 0.2 s rather than
        // return early. The two waits together give the lower bound of 0.35 s.
        writeU32(header, 10);
        writeBytes(header, "\x02\x00", 2);
        ASSERT_TRUE(sendAll(link.near, header.data(), header.size()));
        EXPECT_FALSE(receiveMessageWithin(link.far, id, payload, 4096, 0.2));
        double spent = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_GE(spent, 0.35);
        EXPECT_LT(spent, 3.0);
    }
    {
        LoopbackPair link;
        // A 4097-byte payload exceeds the 4096-byte cap and is refused, even though five seconds
        // remain.
        ASSERT_TRUE(sendMessage(link.near, kMsgHelloReply, std::string(4097, 'a')));
        MessageKind id = 0;
        std::string payload;
        EXPECT_FALSE(receiveMessageWithin(link.far, id, payload, 4096, 5.0));
    }
    {
        LoopbackPair link;
        std::thread late([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // The reply is sent 50 ms late, so the receive has to wait for it within its deadline.
            sendMessage(link.near, kMsgHelloReply, encodeHelloReply({1, "", 5}));
        });
        MessageKind id = 0;
        std::string payload;
        EXPECT_TRUE(receiveMessageWithin(link.far, id, payload, 4096, 5.0));
        late.join();
        EXPECT_EQ(id, kMsgHelloReply);
        // 13 bytes is the accepted hello-reply layout of 1 + 4 + 8.
        EXPECT_EQ(payload.size(), 13u);
    }
}

}  // namespace
}  // namespace avq
