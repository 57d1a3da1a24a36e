/*
 * Tests for the host wire protocol: header bytes and checks, plus the encoders and decoders for
 * hello, spawn, frame, mesh, result, frame-reply and list payloads. Round trips compare fields at
 * fixed byte offsets. The decoders must refuse short payloads and announced counts whose sizes
 * would wrap in 32 bits. A loop of random payloads exercises the payload decoders so the
 * sanitizers can catch any read past the end.
 */
#include "host/host_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace avq::host {
namespace {

TEST(HostProtocol, HeaderBytesAndChecks) {
    HostHeader h;
    h.length = 0x01020304;
    h.type = 101;
    h.requestId = 0xA0B0C0D0;
    uint8_t raw[kHeaderSize];
    encodeHeader(h, raw);
    // Little-endian fields after the four magic bytes. Length 0x01020304 is stored as 4, 3, 2, 1,
    // type 101 as two bytes, version 261 as 5, 1, and the request id low byte first.
    const uint8_t want[kHeaderSize] = {'B', 'Q', 'X', 'H', 4, 3, 2, 1, 101, 0, 5, 1, 0xD0, 0xC0, 0xB0, 0xA0};
    EXPECT_EQ(0, std::memcmp(raw, want, kHeaderSize));
    HostHeader back = decodeHeader(raw);
    EXPECT_EQ(back.magic, kHostMagic);
    EXPECT_EQ(back.length, h.length);
    EXPECT_EQ(back.type, 101);
    EXPECT_EQ(back.version, 261);
    EXPECT_EQ(back.requestId, h.requestId);

    struct Case {
        uint32_t magic;
        uint16_t version;
        uint32_t length;
        HeaderCheck want;
    } cases[] = {
        {kHostMagic, 261, 0, HeaderCheck::Ok},
        {kHostMagic, 261, kMaxPayload, HeaderCheck::Ok},
        {kHostMagic, 261, kMaxPayload + 1, HeaderCheck::TooLong},
        {kHostMagic, 261, 0xFFFFFFFF, HeaderCheck::TooLong},
        {kHostMagic, 260, 0, HeaderCheck::WrongMagicOrVersion},
        {0x48585141, 261, 0, HeaderCheck::WrongMagicOrVersion},
    };
    for (const Case& c : cases) {
        HostHeader x;
        x.magic = c.magic;
        x.version = c.version;
        x.length = c.length;
        EXPECT_EQ(checkHeader(x), c.want) << c.magic << " " << c.version << " " << c.length;
    }
}

TEST(HostProtocol, HelloUsesAtMost511BytesUpToAZero) {
    std::vector<uint8_t> p(600, 'a');
    // 600 bytes without a zero are cut to 511.
    EXPECT_EQ(decodeHello(p.data(), p.size()), std::string(511, 'a'));
    const uint8_t withZero[] = {'/', 'h', 0, 'x'};
    // Decoding stops at the first zero and drops what follows.
    EXPECT_EQ(decodeHello(withZero, sizeof withZero), "/h");
    const uint8_t noZero[] = {'/', 'g', '/'};
    EXPECT_EQ(decodeHello(noZero, sizeof noZero), "/g/");
    EXPECT_EQ(decodeHello(noZero, 0), "");
}

TEST(HostProtocol, SpawnNeedsFortyBytes) {
    // Position, orientation and pilot take 12, 16 and 12 bytes, 40 in all, so the pilot starts at
    // byte 28.
    SpawnMsg m{{1, 2, 3}, {0, 0, 0.5f, 0.5f}, {7, 8, 9}};
    Bytes b;
    encodeSpawn(m, b);
    ASSERT_EQ(b.size(), kSpawnSize);
    EXPECT_FALSE(decodeSpawn(b.data(), 39));
    auto back = decodeSpawn(b.data(), b.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->position.z, 3);
    EXPECT_EQ(back->orientation.w, 0.5f);
    EXPECT_EQ(back->pilot.x, 7);
    EXPECT_EQ(loadF32(b.data() + 28), 7.0f);  // the pilot's field offset
}

TEST(HostProtocol, FrameFieldsAtTheirOffsets) {
    FrameMsg f;
    f.dt = 0.016f;
    f.flags = frame_flag::kPaused | frame_flag::kWaterValid;
    f.planeCount = 2;
    f.objectCount = 1;
    f.view = 3;
    f.windX = 0.3f;
    f.waterHeight = -1.5f;
    f.listenerOrientation = {0, 0, 1, 0};
    f.channels[9] = -0.25f;
    std::vector<FramePlane> planes = {{{1, 2, 3}, {0, 0, 1}}, {{4, 5, 6}, {0, 1, 0}}};
    FrameObject o;
    o.id = 77;
    o.halfExtents = {1, 2, 3};
    o.meshRevision = 9;
    Bytes b;
    encodeFrame(f, planes, {o}, b);
    // A 124-byte head, two planes of 24 bytes each and one object of 48 bytes.
    ASSERT_EQ(b.size(), 124u + 48 + 48);
    EXPECT_EQ(loadU32(b.data() + 12), 0x101u);
    EXPECT_EQ(loadU32(b.data() + 24), 3u);
    EXPECT_EQ(loadF32(b.data() + 40), -1.5f);
    EXPECT_EQ(loadF32(b.data() + 76), 1.0f);  // listener orientation z
    // channels[9] at byte 120 fills the last four bytes of the 124-byte head.
    EXPECT_EQ(loadF32(b.data() + 120), -0.25f);

    auto v = decodeFrame(b.data(), b.size());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->head.dt, 0.016f);
    EXPECT_EQ(v->head.windX, 0.3f);
    EXPECT_EQ(v->plane(1).point.y, 5);
    EXPECT_EQ(v->plane(1).normal.y, 1);
    FrameObject back = v->object(0);
    EXPECT_EQ(back.id, 77u);
    EXPECT_EQ(back.halfExtents.z, 3);
    EXPECT_EQ(back.meshRevision, 9u);
}

TEST(HostProtocol, FrameCountsAreCheckedWithoutOverflow) {
    // Computed in 64 bits as 124 plus 24 per plane and 48 per object, 72 for each pair, with no
    // wrap.
    EXPECT_EQ(frameBytesNeeded(0xFFFFFFFF, 0xFFFFFFFF), 124 + 72 * 0xFFFFFFFFull);
    // 48 x 0x05555556 wraps to 32 in 32 bits: a 160-byte payload would pass.
    FrameMsg f;
    f.objectCount = 0x05555556;
    Bytes b;
    encodeFrame(f, {}, {}, b);
    // Cut to 160 bytes, while 32-bit arithmetic would ask for only 124 + 32 = 156.
    b.resize(160);
    EXPECT_FALSE(decodeFrame(b.data(), b.size()));

    f.objectCount = 0;
    f.planeCount = 300;
    Bytes full;
    encodeFrame(f, std::vector<FramePlane>(300), {}, full);
    EXPECT_TRUE(decodeFrame(full.data(), full.size()));
    // Exactly 124 + 300 x 24 bytes pass, one byte less fails, and less than the head fails.
    EXPECT_FALSE(decodeFrame(full.data(), full.size() - 1));
    EXPECT_FALSE(decodeFrame(full.data(), 123));
}

// Vehicle id 42, v vertices of three floats and t triangles of three indices, all 0. A nonzero
// badIndex replaces the last index.
Bytes meshPayload(uint32_t revision, uint32_t v, uint32_t t, uint32_t badIndex = 0) {
    std::vector<float> pos(3 * size_t{v}, 1.0f);
    std::vector<uint32_t> idx(3 * size_t{t}, 0);
    if (badIndex) idx.back() = badIndex;
    Bytes b;
    encodeMesh(42, revision, v, pos.data(), t, idx.data(), b);
    return b;
}

TEST(HostProtocol, MeshLimits) {
    MeshMsg m;
    Bytes good = meshPayload(3, 4, 2);
    // A 16-byte head, 4 x 12 vertex bytes and 2 x 12 index bytes, then 10 extra bytes the decoder
    // must ignore.
    good.resize(good.size() + 10);  // more is ignored
    ASSERT_TRUE(decodeMesh(good.data(), good.size(), m));
    EXPECT_EQ(m.vehicleId, 42u);
    EXPECT_EQ(m.revision, 3u);
    EXPECT_EQ(m.vertexCount(), 4u);
    EXPECT_EQ(m.triangleCount(), 2u);

    Bytes indexTooBig = meshPayload(3, 4, 2, 4);
    // With 4 vertices, index 3 is the last valid one and 4 is out of range.
    Bytes lastIndexOk = meshPayload(3, 4, 2, 3);
    EXPECT_FALSE(decodeMesh(indexTooBig.data(), indexTooBig.size(), m));
    EXPECT_TRUE(decodeMesh(lastIndexOk.data(), lastIndexOk.size(), m));

    Bytes revisionZero = meshPayload(0, 4, 2);
    Bytes noVertices = meshPayload(3, 0, 1);
    Bytes noTriangles = meshPayload(3, 4, 0);
    EXPECT_FALSE(decodeMesh(revisionZero.data(), revisionZero.size(), m));
    EXPECT_FALSE(decodeMesh(noVertices.data(), noVertices.size(), m));
    EXPECT_FALSE(decodeMesh(noTriangles.data(), noTriangles.size(), m));
    // 15 bytes fall short of the 16-byte head; the second length is one byte short of the full
    // payload.
    EXPECT_FALSE(decodeMesh(good.data(), 15, m));
    EXPECT_FALSE(decodeMesh(good.data(), 16 + 12 * 4 + 12 * 2 - 1, m));

    // Counts past the limits, announced in a short payload.
    for (auto [v, t] : {std::pair{1000001u, 1u}, std::pair{1u, 1000001u}, std::pair{1000000u, 1000000u}}) {
        // Only the 16-byte head: revision 1 at offset 4 and the counts at 8 and 12. These payloads
        // must be refused without any read past byte 16.
        Bytes b(16);
        storeU32(b.data() + 4, 1);
        storeU32(b.data() + 8, v);
        storeU32(b.data() + 12, t);
        EXPECT_FALSE(decodeMesh(b.data(), b.size(), m)) << v << " " << t;
    }
}

TEST(HostProtocol, ResultTextIsCutAndTerminated) {
    Bytes b;
    std::string long300(300, 'x');
    encodeResult(-1, long300.c_str(), b);
    ASSERT_EQ(b.size(), kResultReplySize);
    EXPECT_EQ(loadI32(b.data()), -1);
    // The 300 characters are cut to 255, and the byte after them is zero.
    EXPECT_EQ(b[4 + 254], 'x');
    EXPECT_EQ(b[4 + 255], 0);
    auto r = decodeResult(b.data(), b.size());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, std::string(255, 'x'));

    Bytes empty;
    encodeResult(0, "", empty);
    EXPECT_EQ(decodeResult(empty.data(), empty.size())->text, "");
    EXPECT_FALSE(decodeResult(empty.data(), 259));
}

TEST(HostProtocol, FrameReplyHeadLayout) {
    FrameReplyHead h;
    h.tickResult = -3;
    h.status = status_bit::kSimRunning | status_bit::kEscapeToOverlay;
    h.overlayFontRevision = 11;
    h.osdSheetRevision = 12;
    h.glyphAtlasRevision = 13;
    h.listCount = 2;
    h.events = event_bit::kDetonated | event_bit::kRespawn;
    h.detonation = {1, 2, 3};
    uint8_t raw[kFrameReplyHeadSize];
    // Filled with 0xAA so any byte the encoder skipped would show. The fields at offsets 8 and 44
    // must read zero.
    std::memset(raw, 0xAA, sizeof raw);
    encodeFrameReplyHead(h, raw);
    EXPECT_EQ(loadU32(raw + 4), 9u);
    EXPECT_EQ(loadU32(raw + 8), 0u);
    EXPECT_EQ(loadU32(raw + 16), 12u);
    EXPECT_EQ(loadU32(raw + 28), 0x88u);
    // The detonation starts at byte 32, so its z is at byte 40.
    EXPECT_EQ(loadF32(raw + 40), 3.0f);
    EXPECT_EQ(loadU32(raw + 44), 0u);
    FrameReplyHead back = decodeFrameReplyHead(raw);
    EXPECT_EQ(back.tickResult, -3);
    EXPECT_EQ(back.glyphAtlasRevision, 13u);
    EXPECT_EQ(back.listCount, 2u);
    EXPECT_EQ(back.detonation.y, 2.0f);
    EXPECT_EQ(kFrameReplyBlockSize, 4680u);
}

TEST(HostProtocol, ListsRoundTripAndEmptyListsAreNotSent) {
    Bytes reply;
    uint32_t count = 0;
    ListBuffers list;
    putRect(list.rects, {0, 0, 10, 20, 0, 0, 0.5f, 1, 0xFFFFFFFF});
    // A list with no command is dropped, and both the reply and the count stay as they were.
    putList(reply, list, count);  // no command: nothing
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(count, 0u);

    for (int i = 0; i < 3; ++i) putVertex(list.vertices, {float(i), 1, 0, 0, 0x11223344});
    putCmd(list.cmds, {{0, 0, 100, 100}, 1, 0, 1, 0, 0});
    putCmd(list.cmds, {{0, 0, 100, 100}, 1, 1, 0, 0, 3});
    putList(reply, list, count);
    // The counts of rectangles, vertices and commands sit at offsets 0, 4 and 8, and the rectangle
    // follows the head.
    ASSERT_EQ(reply.size(), kListHeadSize + kWireRectSize + 3 * kWireVertexSize + 2 * kWireCmdSize);
    EXPECT_EQ(loadU32(reply.data()), 1u);
    EXPECT_EQ(loadU32(reply.data() + 4), 3u);
    EXPECT_EQ(loadU32(reply.data() + 8), 2u);
    EXPECT_EQ(loadU32(reply.data() + 12 + 32), 0xFFFFFFFFu);  // the rectangle's colour
    // clear empties the buffers but the count carries on, so the next list makes it 2.
    list.clear();
    putCmd(list.cmds, {{1, 2, 3, 4}, 3, 0, 0, 0, 0});
    putList(reply, list, count);
    EXPECT_EQ(count, 2u);

    auto lists = decodeLists(reply.data(), reply.size(), count);
    ASSERT_TRUE(lists);
    ASSERT_EQ(lists->size(), 2u);
    EXPECT_EQ((*lists)[0].rects[0].u1, 0.5f);
    EXPECT_EQ((*lists)[0].vertices[2].x, 2.0f);
    EXPECT_EQ((*lists)[0].cmds[1].vertexCount, 3u);
    EXPECT_EQ((*lists)[1].cmds[0].texture, 3u);
    EXPECT_FALSE(decodeLists(reply.data(), reply.size() - 1, count));
    // A missing byte and a list count one too high are both refused.
    EXPECT_FALSE(decodeLists(reply.data(), reply.size(), count + 1));

    // Counts whose sizes overflow 32 bits.
    Bytes lying(kListHeadSize);
    // Rectangles are 36 bytes: 0x71C71C72 x 36 is 2^36 + 8, which 32-bit arithmetic sees as 8.
    storeU32(lying.data(), 0x71C71C72);  // x 36 wraps to 8
    EXPECT_FALSE(decodeLists(lying.data(), lying.size(), 1));
}

// Under the sanitizers this shows any read past a payload's end.
TEST(HostProtocol, ArbitraryBytesNeverReadPastThePayload) {
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round) {
        size_t n = rng() % 400;
        Bytes p(n);
        for (uint8_t& b : p) b = static_cast<uint8_t>(rng());
        // Often announce counts that nearly fit.
        if (n >= kFrameMsgSize && rng() % 2) {
            // Offsets 16 and 20 hold the plane and object counts. Keeping them small lets some
            // payloads decode, so their planes and objects are read.
            storeU32(p.data() + 16, static_cast<uint32_t>(rng() % 8));
            storeU32(p.data() + 20, static_cast<uint32_t>(rng() % 8));
        }
        if (auto v = decodeFrame(p.data(), p.size())) {
            for (uint32_t i = 0; i < v->head.planeCount; ++i) v->plane(i);
            for (uint32_t i = 0; i < v->head.objectCount; ++i) v->object(i);
        }
        if (n >= 16 && rng() % 2) {
            // Mesh head: revision 1, then vertex and triangle counts from 1 to 12.
            storeU32(p.data() + 4, 1);
            storeU32(p.data() + 8, static_cast<uint32_t>(rng() % 12 + 1));
            storeU32(p.data() + 12, static_cast<uint32_t>(rng() % 12 + 1));
        }
        MeshMsg m;
        decodeMesh(p.data(), p.size(), m);
        decodeSpawn(p.data(), p.size());
        decodeResult(p.data(), p.size());
        decodeHello(p.data(), p.size());
        decodeLists(p.data(), p.size(), static_cast<uint32_t>(rng() % 3));
    }
}

}  // namespace
}  // namespace avq::host
