/*
 * Tests the wire layer: values written by the write* helpers and read back through WireReader,
 * framed messages sent and received over a loopback socket pair, and MessageReader, which buffers
 * a stream and hands messages out one at a time. Each frame is a 6-byte header (a 4-byte length,
 * then a 2-byte kind) followed by the payload; header and framed build these expected bytes. Link
 * gives each test a connected pair: the test writes on end a and reads on end b. When a send could
 * block on full socket buffers, it runs on a second thread while the test thread reads. Record
 * tests cover presets and other configs, including cut-off input, where the reader stays failed
 * and fills zeros.
 */
#include "core/wire.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/platform/socket_deadline.h"

namespace avq {
namespace {

using namespace std::string_literals;

// Loopback pair for one test: listener accepts the connection that a opens, giving the peer b, and
// both ends then pass through test::limitSocketWaits. Failures are EXPECTs, so a broken setup is
// reported and the test body still runs.
struct Link {
    Socket listener, a, b;
    Link() {
        uint16_t port = 0;
        std::string error;
        EXPECT_TRUE(listenLoopback(listener, port, error)) << error;
        EXPECT_TRUE(connectLoopback(a, port, error)) << error;
        // The connection is accepted with a 5 second limit.
        EXPECT_TRUE(acceptConnection(listener, b, 5.0, error)) << error;
        EXPECT_TRUE(test::limitSocketWaits(a.native()));
        EXPECT_TRUE(test::limitSocketWaits(b.native()));
    }
    // Reads exactly n raw bytes from b, bypassing framing, so tests can check the exact byte
    // stream a sender produced.
    std::string readRaw(size_t n) {
        std::string s(n, '\0');
        EXPECT_TRUE(receiveAll(b, s.data(), n));
        return s;
    }
};

// Expected frame header: a 4-byte length through writeU32, then the 2-byte kind copied in host
// byte order.
std::string header(uint32_t length, uint16_t id) {
    std::string h;
    writeU32(h, length);
    writeBytes(h, &id, 2);
    return h;
}

TEST(Wire, ValueEncoding) {
    std::string s;
    writeU32(s, 0x01020304);
    writeBool(s, true);
    writeI32(s, -2);
    writeString(s, "ab");
    writeF32(s, 1.0f);
    writeF64(s, -2.0);
    writeQuat(s, Quat{});
    // 19 bytes cover everything before the F64: 4 for the U32 (little-endian, so 0x01020304
    // appears as 04 03 02 01), 1 for the bool, 4 for -2 as fe ff ff ff, 4+2 for the string's
    // length prefix and "ab", and 4 for 1.0f.
    EXPECT_EQ(s.substr(0, 19), "\x04\x03\x02\x01\x01\xfe\xff\xff\xff\x02\0\0\0ab\0\0\x80\x3f"s);
    WireReader r(s);
    EXPECT_EQ(r.readU32(), 0x01020304u);
    EXPECT_TRUE(r.readBool());
    EXPECT_EQ(r.readI32(), -2);
    std::string t;
    r.readString(t);
    EXPECT_EQ(t, "ab");
    EXPECT_EQ(r.readF32(), 1.0f);
    EXPECT_EQ(r.readF64(), -2.0);
    // A default Quat has w equal to 1.
    EXPECT_EQ(r.readQuat().w, 1.0f);
    EXPECT_TRUE(r.ok);
    // Reads must consume exactly what was written, leaving nothing behind.
    EXPECT_EQ(r.remaining, 0u);
}

TEST(Wire, EmptyPayloadIsJustTheHeader) {
    Link l;
    ASSERT_TRUE(sendMessage(l.a, 7, ""));
    // An empty payload yields only the 6-byte header: length 0, then kind 7.
    EXPECT_EQ(l.readRaw(6), "\0\0\0\0\x07\0"s);
    // Nothing follows the header, so the sender adds no padding.
    EXPECT_FALSE(waitReadable(l.b, 0));

    ASSERT_TRUE(sendMessage(l.a, 9, ""));
    MessageKind id = 0;
    // The receive must replace the old contents, not leave them or append to them.
    std::string payload = "junk";
    ASSERT_TRUE(receiveMessage(l.b, id, payload));
    EXPECT_EQ(id, 9);
    EXPECT_EQ(payload, "");
}

TEST(Wire, SmallAndLargePayloadsGiveSameStream) {
    Link l;
    // The sizes lie on both sides of 256, a length that the piece test below also names as a
    // packing boundary. Each size must still give exactly the header followed by the payload.
    for (size_t n : {size_t(255), size_t(256), size_t(257), size_t(5000)}) {
        std::string payload(n, '\0');
        for (size_t i = 0; i < n; ++i) payload[i] = char(i * 7);
        ASSERT_TRUE(sendMessage(l.a, 0x1234, payload));
        EXPECT_EQ(l.readRaw(6 + n), header(uint32_t(n), 0x1234) + payload) << n;
    }
}

TEST(Wire, LargeMessageRoundTrip) {
    Link l;
    std::string payload(300000, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i % 251);
    // 300000 bytes may not fit in the loopback buffers, so the send runs on its own thread while
    // this thread receives.
    std::thread sender([&] { EXPECT_TRUE(sendMessage(l.a, 3, payload)); });
    MessageKind id = 0;
    std::string got;
    EXPECT_TRUE(receiveMessage(l.b, id, got));
    sender.join();
    EXPECT_EQ(id, 3);
    EXPECT_EQ(got, payload);
}

// With a deadline, a whole large message still goes to a reading peer, and a
// peer that stops reading fails the send once the buffers are full.
TEST(Wire, SendWithinDeadline) {
    Link l;
    // More than the loopback buffers of both ends hold.
    std::string payload(32 << 20, 'p');
    // A different last byte makes a truncated or shifted tail fail the comparison.
    payload.back() = 'q';
    std::thread reader([&] {
        MessageKind id = 0;
        std::string got;
        EXPECT_TRUE(receiveMessage(l.b, id, got));
        EXPECT_EQ(id, 9);
        EXPECT_EQ(got, payload);
    });
    EXPECT_TRUE(sendMessageWithin(l.a, 9, payload, 30));
    reader.join();

    // Once the reader has finished, a small message fits in the socket buffers within 1 second.
    EXPECT_TRUE(sendMessageWithin(l.a, 10, "small", 1));
    // No one reads any more, so the 32 MiB send fills both buffers and must give up after about
    // 0.2 s.
    EXPECT_FALSE(sendMessageWithin(l.a, 11, payload, 0.2));
}

TEST(Wire, SendRefusesOversizeWithoutSending) {
    Link l;
    char small[8] = {};
    // The length is one past the limit but the buffer is only 8 bytes, so the refusal must come
    // before the buffer is read. The readability check shows that not even a header went out.
    EXPECT_FALSE(sendMessage(l.a, 1, small, kMaxWirePayload + 1));
    EXPECT_FALSE(waitReadable(l.b, 0));
}

// A last piece written while the pieces before it leave gives the stream of
// the whole payload, in whatever parts it is written; a writer that stops
// fails the send instead of holding it.
TEST(Wire, PieceWrittenWhileSentGivesTheSameStream) {
    Link l;
    std::string tail(300000, '\0');
    for (size_t i = 0; i < tail.size(); ++i) tail[i] = char(i % 253);
    struct Case {
        size_t headSize;  // the pieces before: packed with the header up to 256 bytes
        size_t part;      // bytes per write
    };
    // Head sizes 0, 4 and 300 fall on both sides of the 256-byte packing limit. A part of 4099
    // splits the tail at uneven points, 65536 uses larger steps, and 300000 makes the whole tail
    // ready on the first call.
    for (const Case c : {Case{0, 4099}, Case{4, 65536}, Case{300, 4099}, Case{4, 300000}}) {
        const std::string head(c.headSize, 'h');
        std::string written(tail.size(), '\0');
        size_t done = 0;
        // Called by the sender to make more of the last piece ready. It copies the next part bytes
        // of tail into written and returns the total ready so far. For example, with part 4099 the
        // calls return 4099, 8198, and so on, up to 300000.
        const auto writeMore = [&]() -> uint64_t {
            const size_t end = std::min(tail.size(), done + c.part);
            std::memcpy(written.data() + done, tail.data() + done, end - done);
            return done = end;
        };
        std::thread sender([&] {
            // The second piece is the buffer that writeMore fills while the send is under way.
            const std::vector<WirePiece> pieces{
                {head.data(), head.size()}, {written.data(), written.size()}, {nullptr, 0}};
            EXPECT_TRUE(sendMessageWithin(l.a, 5, pieces, 5, writeMore));
        });
        MessageKind id = 0;
        std::string got;
        EXPECT_TRUE(receiveMessage(l.b, id, got));
        sender.join();
        EXPECT_EQ(id, 5);
        EXPECT_TRUE(got == head + tail) << c.headSize << " " << c.part;
    }

    const std::string stalled(1000, 's');
    int calls = 0;
    // The callback keeps returning 400 out of 1000 bytes. After the second call brings no progress
    // the send fails instead of waiting.
    EXPECT_FALSE(sendMessageWithin(l.a, 6, {{stalled.data(), stalled.size()}}, 5, [&]() -> uint64_t {
        ++calls;
        return 400;
    }));
    EXPECT_EQ(calls, 2);
    // The header still carries the full length 1000, but only the 400 bytes that were made ready
    // reached the wire.
    EXPECT_EQ(l.readRaw(6 + 400), header(1000, 6) + stalled.substr(0, 400));
}

// 1 GiB exactly is accepted: the header goes out. The peer hangs up after
// the header, so the send fails (without SIGPIPE) long before 1 GiB moved.
TEST(Wire, SendAcceptsLimitLength) {
    // A read-only, anonymous, unreserved mapping gives a readable buffer of exactly
    // kMaxWirePayload bytes without committing memory. Its pages read as zeros.
    void* mem = ::mmap(nullptr, kMaxWirePayload, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mem == MAP_FAILED) GTEST_SKIP() << "no address space for the test";
    Link l;
    std::string seen;
    std::thread peer([&] {
        // The peer takes only the header and then closes, so the send fails early instead of
        // pushing the full length.
        seen = l.readRaw(6);
        closeSocket(l.b);
    });
    EXPECT_FALSE(sendMessage(l.a, 2, mem, kMaxWirePayload));
    peer.join();
    // 0x40000000 is 1 GiB, the length of the mapping.
    EXPECT_EQ(seen, header(0x40000000, 2));
    ::munmap(mem, kMaxWirePayload);
}

TEST(Wire, ReceiveLimits) {
    Link l;
    MessageKind id = 0;
    std::string payload = "keep";

    // Over 1 GiB: refused after the header, the rest stays unread.
    ASSERT_TRUE(sendAll(l.a, (header(0x40000001, 5) + "abc").data(), 9));
    EXPECT_FALSE(receiveMessage(l.b, id, payload));
    EXPECT_EQ(id, 5);
    // A refused message leaves the caller's payload unchanged and still reports its kind.
    EXPECT_EQ(payload, "keep");
    // Only the header was consumed; the 3 bytes behind it are still unread.
    EXPECT_EQ(l.readRaw(3), "abc");

    // Over the caller's limit.
    ASSERT_TRUE(sendAll(l.a, (header(17, 6) + std::string(17, 'x')).data(), 23));
    // With a caller limit of 16, a 17-byte payload is refused and its bytes stay in the socket.
    // Exactly 16, in the next message, is accepted.
    EXPECT_FALSE(receiveMessage(l.b, id, payload, 16));
    EXPECT_EQ(id, 6);
    EXPECT_EQ(payload, "keep");
    EXPECT_EQ(l.readRaw(17), std::string(17, 'x'));
    ASSERT_TRUE(sendAll(l.a, (header(16, 8) + std::string(16, 'y')).data(), 22));
    EXPECT_TRUE(receiveMessage(l.b, id, payload, 16));
    EXPECT_EQ(payload, std::string(16, 'y'));

    // Exactly 1 GiB is accepted, but nothing near it is allocated before the
    // bytes arrive; the peer then hangs up.
    payload = "keep";
    ASSERT_TRUE(sendAll(l.a, (header(0x40000000, 4) + "abc").data(), 9));
    shutdownSocket(l.a);
    EXPECT_FALSE(receiveMessage(l.b, id, payload));
    EXPECT_EQ(id, 4);
    // The payload was touched, since reading had begun, but its capacity stays under 1 MiB. This
    // shows the buffer grows as bytes arrive rather than being sized from the announced 1 GiB
    // length.
    EXPECT_NE(payload, "keep");
    EXPECT_LT(payload.capacity(), size_t(1) << 20);
}

// Starts from the built-in default and changes fields across every sub-record, including strings
// with an embedded NUL and a CR LF. The s suffix keeps the bytes after a NUL in the string.
DronePreset distinctPreset() {
    DronePreset p = builtinDefaultPreset();
    p.description = "with\0nul"s;
    p.diffText = "set a = 1\r\n\0"s;
    p.camera.displayAspect = 1.7777f;
    p.camera.k1 = -0.1f;
    p.camera.pal = 1;
    p.camera.osdRows = 13;
    p.videoTransmitter.digital = 1;
    p.videoTransmitter.freezes = 1;
    p.videoTransmitter.height = 1080;
    p.vtxAntennaShadowDb = 3.5f;
    p.payloadMass = 0.25f;
    p.payloadDrop = 2;
    p.flightModel.ductThrustGain = 0.3f;
    p.collision.canopyRadius = 0.05f;
    p.windNoiseBuffetDb = 4;
    return p;
}

// Compares field by field. The flight model, camera offset and collision blocks are compared byte
// for byte, and the listed floats by position, so a failure message names the index in fa.
void expectSamePreset(const DronePreset& a, const DronePreset& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.description, b.description);
    EXPECT_EQ(std::memcmp(&a.flightModel, &b.flightModel, sizeof a.flightModel), 0);
    const float fa[] = {a.gyroBaseNoiseAmp,  a.gyroBaseNoiseFreq,   a.frameHarmonic1Amp, a.frameHarmonic1Freq,
                        a.frameHarmonic2Amp, a.frameHarmonic2Freq,  a.motorImbalance.x,  a.motorImbalance.y,
                        a.motorImbalance.z,  a.maxGroundEffectDist, a.soundMaxRpm,       a.bladeCountF,
                        a.windNoiseLevel,    a.windNoiseCutoffHz,   a.windNoiseBuffetDb, a.vtxAntennaShadowDb,
                        a.payloadMass,       a.payloadDrop};
    const float fb[] = {b.gyroBaseNoiseAmp,  b.gyroBaseNoiseFreq,   b.frameHarmonic1Amp, b.frameHarmonic1Freq,
                        b.frameHarmonic2Amp, b.frameHarmonic2Freq,  b.motorImbalance.x,  b.motorImbalance.y,
                        b.motorImbalance.z,  b.maxGroundEffectDist, b.soundMaxRpm,       b.bladeCountF,
                        b.windNoiseLevel,    b.windNoiseCutoffHz,   b.windNoiseBuffetDb, b.vtxAntennaShadowDb,
                        b.payloadMass,       b.payloadDrop};
    for (size_t i = 0; i < std::size(fa); ++i) EXPECT_EQ(fa[i], fb[i]) << "field " << i;
    const CameraSpec &ca = a.camera, &cb = b.camera;
    EXPECT_EQ(ca.uptiltDeg, cb.uptiltDeg);
    EXPECT_EQ(ca.fovYDeg, cb.fovYDeg);
    EXPECT_EQ(ca.aspect, cb.aspect);
    EXPECT_EQ(ca.displayAspect, cb.displayAspect);
    EXPECT_EQ(ca.k1, cb.k1);
    EXPECT_EQ(ca.k2, cb.k2);
    EXPECT_EQ(ca.zoom, cb.zoom);
    EXPECT_EQ(std::memcmp(&ca.offset, &cb.offset, sizeof ca.offset), 0);
    EXPECT_EQ(ca.model, cb.model);
    EXPECT_EQ(ca.tvl, cb.tvl);
    EXPECT_EQ(ca.pal, cb.pal);
    EXPECT_EQ(ca.sharpening, cb.sharpening);
    EXPECT_EQ(ca.osdRows, cb.osdRows);
    const VideoTransmitterSpec &va = a.videoTransmitter, &vb = b.videoTransmitter;
    EXPECT_EQ(va.name, vb.name);
    EXPECT_EQ(va.digital, vb.digital);
    EXPECT_EQ(va.noiseFloor, vb.noiseFloor);
    EXPECT_EQ(va.noiseFactor, vb.noiseFactor);
    EXPECT_EQ(va.range, vb.range);
    EXPECT_EQ(va.powerMw, vb.powerMw);
    EXPECT_EQ(va.powerNoise, vb.powerNoise);
    EXPECT_EQ(va.minCellVoltage, vb.minCellVoltage);
    EXPECT_EQ(va.height, vb.height);
    EXPECT_EQ(va.fps, vb.fps);
    EXPECT_EQ(va.freezes, vb.freezes);
    EXPECT_EQ(va.sensitivityDbm, vb.sensitivityDbm);
    EXPECT_EQ(std::memcmp(&a.collision, &b.collision, sizeof a.collision), 0);
    EXPECT_EQ(a.diffText, b.diffText);
}

TEST(Wire, PresetRoundTrip) {
    // A default-constructed DronePreset is included, so empty strings are covered as well.
    for (const DronePreset& p : {builtinDefaultPreset(), distinctPreset(), DronePreset{}}) {
        std::string s;
        writeDronePreset(s, p);
        size_t strings = p.name.size() + p.id.size() + p.description.size() + p.camera.model.size() +
                         p.videoTransmitter.name.size() + p.diffText.size();
        // 482 fixed bytes include the 4-byte length prefixes of the six strings, so the encoded
        // size grows only by the string contents.
        EXPECT_EQ(s.size(), 482 + strings);
        DronePreset back;
        // A leftover value in the target shows up if readDronePreset fails to overwrite it.
        back.camera.model = "stale";
        WireReader r(s);
        r.readDronePreset(back);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.remaining, 0u);
        expectSamePreset(back, p);
    }
}

TEST(Wire, CameraDisplayAspectTravelsAfterSharpening) {
    CameraSpec c;
    c.model = "m";
    c.sharpening = 0.75f;
    c.displayAspect = 2.5f;
    std::string s;
    writeCameraSpec(s, c);
    float at;
    // displayAspect is checked at byte 24 + 12 + 5 + 8 + 4 = 53 of the encoding, directly after
    // sharpening, as the test name says.
    std::memcpy(&at, s.data() + 24 + 12 + 5 + 8 + 4, 4);
    EXPECT_EQ(at, 2.5f);
    CameraSpec back;
    WireReader r(s);
    r.readCameraSpec(back);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(back.displayAspect, 2.5f);
    EXPECT_EQ(back.sharpening, 0.75f);
}

TEST(Wire, OtherRecordsRoundTrip) {
    StartConfig start;
    start.eepromFolder = "/tmp/e\0e"s;
    start.preset = distinctPreset();
    start.defaultDiff = "";
    start.configuratorEnabled = 0;
    start.configuratorPort = 6000;
    start.threaded = 0;
    start.stepRateHz = 2000;
    start.stallTimeout = 1.5f;

    WindSettings wind;
    wind.enabled = 1;
    wind.meanWind = {1, 2, 3};
    wind.noiseDrift = {-1, 0, 0.5f};
    wind.turbulence = 0.4f;
    wind.turbulenceScale = 20;
    wind.sources.resize(2);
    wind.sources[1].speed = 9;
    wind.sources[1].kind = 1;
    wind.sources[1].range = -1;

    ChannelSettings channels{"pad\0x"s, 1.25f, -0.5f, 1};

    std::string s;
    // The three records are written back to back and must be read back in the same order,
    // consuming the buffer exactly.
    writeStartConfig(s, start);
    writeWindSettings(s, wind);
    writeChannelSettings(s, channels);

    StartConfig start2;
    WindSettings wind2;
    ChannelSettings channels2;
    WireReader r(s);
    r.readStartConfig(start2);
    r.readWindSettings(wind2);
    r.readChannelSettings(channels2);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.remaining, 0u);

    EXPECT_EQ(start2.eepromFolder, start.eepromFolder);
    expectSamePreset(start2.preset, start.preset);
    EXPECT_EQ(start2.defaultDiff, "");
    EXPECT_EQ(start2.configuratorEnabled, 0);
    EXPECT_EQ(start2.configuratorPort, 6000u);
    EXPECT_EQ(start2.threaded, 0);
    EXPECT_EQ(start2.stepRateHz, 2000.0f);
    EXPECT_EQ(start2.stallTimeout, 1.5f);

    EXPECT_EQ(wind2.enabled, 1);
    EXPECT_EQ(wind2.meanWind.z, 3.0f);
    EXPECT_EQ(wind2.noiseDrift.z, 0.5f);
    EXPECT_EQ(wind2.turbulence, 0.4f);
    EXPECT_EQ(wind2.turbulenceScale, 20.0f);
    ASSERT_EQ(wind2.sources.size(), 2u);
    // Compares the first 80 bytes of storage of the two sources.
    EXPECT_EQ(std::memcmp(wind2.sources.data(), wind.sources.data(), 80), 0);

    EXPECT_EQ(channels2.presetId, channels.presetId);
    EXPECT_EQ(channels2.verticalSpeed, 1.25f);
    EXPECT_EQ(channels2.upAxisVertical, -0.5f);
    EXPECT_EQ(channels2.airborne, 1);
}

TEST(Wire, StartConfigDefaults) {
    StartConfig c;
    EXPECT_EQ(c.preset.id, "builtin-default");
    EXPECT_EQ(c.configuratorEnabled, 1);
    EXPECT_EQ(c.configuratorPort, 5761u);
    EXPECT_EQ(c.threaded, 1);
    EXPECT_EQ(c.stepRateHz, 1000.0f);
    EXPECT_EQ(c.stallTimeout, 0.5f);
}

// A preset cut anywhere leaves ok false and zeros from the cut on.
TEST(Wire, TruncatedPresetZeroFills) {
    const DronePreset full = distinctPreset();
    std::string s;
    writeDronePreset(s, full);
    for (size_t cut = 0; cut < s.size(); ++cut) {
        DronePreset p = distinctPreset();
        // The reader sees only the first cut bytes. Each length from 0 to one short of the full
        // encoding is tried.
        WireReader r(s.data(), cut);
        EXPECT_NO_THROW(r.readDronePreset(p));
        ASSERT_FALSE(r.ok) << cut;
        ASSERT_EQ(p.payloadDrop, 0.0f) << cut;
        // payloadDrop is zero for every cut, so it is read last. payloadMass may keep its value
        // only when the cut falls within the last 8 bytes.
        ASSERT_TRUE(cut >= s.size() - 8 || p.payloadMass == 0.0f) << cut;
    }

    // Cut right after the name.
    DronePreset p = distinctPreset();
    // 4 + name length is the name's length prefix plus its bytes, so the cut falls just after the
    // name.
    WireReader r(s.data(), 4 + full.name.size());
    r.readDronePreset(p);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(p.name, full.name);
    EXPECT_EQ(p.id, "");
    EXPECT_EQ(p.description, "");
    EXPECT_EQ(p.flightModel.mass, 0.0f);
    EXPECT_EQ(p.flightModel.batCellCount, 0);
    EXPECT_EQ(p.camera.fovYDeg, 0.0f);
    EXPECT_EQ(p.camera.model, "");
    EXPECT_EQ(p.videoTransmitter.name, "");
    EXPECT_EQ(p.videoTransmitter.height, 0);
    EXPECT_EQ(p.collision.canopyRadius, 0.0f);
    EXPECT_EQ(p.diffText, "");
    EXPECT_EQ(p.payloadMass, 0.0f);
}

TEST(Wire, ReaderEdgeCases) {
    struct Case {
        uint32_t count;
        size_t bytesAfter;
        size_t size;
        bool ok;
    };
    // A count whose records are not all there reads as an empty list.
    const Case cases[] = {{3, 80, 0, false}, {1000, 50, 0, false}, {0, 0, 0, true}, {2, 80, 2, true}};
    for (const Case& c : cases) {
        std::string s;
        writeU32(s, c.count);
        s += std::string(c.bytesAfter, '\x5a');
        // The vector starts with 7 elements, so a failed read can be seen to empty it.
        std::vector<WindSource> v(7);
        WireReader r(s);
        r.readRecordVector(v);
        EXPECT_EQ(v.size(), c.size) << c.count;
        EXPECT_EQ(r.ok, c.ok) << c.count;
        if (!c.ok) {
            for (const WindSource& w : v) EXPECT_EQ(w.speed, 0.0f);
        } else if (c.size) {
            // The records are built from 0x5a bytes, so a record that was really read has a
            // nonzero speed.
            EXPECT_NE(v[0].speed, 0.0f);
        }
    }

    std::string s;
    // The buffer holds 13 bytes: an empty string (a length of 0), then a length of 10 followed by
    // only 5 bytes.
    writeString(s, "");
    writeU32(s, 10);
    s += "short";
    WireReader r(s);
    std::string out = "x";
    r.readString(out);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(r.ok);
    // The announced 10 bytes are not there, so the read fails and clears out.
    r.readString(out);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(r.ok);
    // Failed for good: later reads give zeros even with bytes left.
    EXPECT_EQ(r.readU8(), 0);
    // Neither the failed string read nor the later readU8 consumed the 5 bytes that remain.
    EXPECT_EQ(r.remaining, 5u);
}

TEST(Wire, Identity) {
    EXPECT_EQ(wireIdentity(), "aviqor-wire 3 1.5.1 k 912/44/260/40/12/72/12");
    // Both the exact text and its length of 44 are pinned.
    EXPECT_EQ(wireIdentity().size(), 44u);
}

// ---- MessageReader ----

std::string framed(MessageKind id, const std::string& payload) {
    std::string out;
    appendFramed(out, id, payload);
    return out;
}

// Bytes from (i * 31 + seed) mod 251. The seed makes neighbouring messages differ, so a payload
// delivered to the wrong message fails the comparison.
std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 31 + seed) % 251);
    return s;
}

TEST(MessageReader, AppendFramedIsTheSentForm) {
    for (size_t n : {size_t(0), size_t(3), size_t(256), size_t(257)}) {
        const std::string payload = pattern(n, 1);
        // appendFramed must produce the same bytes that sendMessage puts on the wire, including at
        // 0 and on both sides of 256.
        EXPECT_EQ(framed(0x0203, payload), header(uint32_t(n), 0x0203) + payload) << n;
    }
}

// Messages that arrive together are read one by one, in order, whatever
// their sizes around the reader's buffer; those already whole are told.
TEST(MessageReader, MessagesThatArriveTogether) {
    Link l;
    // 65530 plus the 6-byte header is 65536, and 65531 is one byte past that. Messages of 300000,
    // 2500000 and 1048576 bytes span many reads, and the 0- and 1-byte messages sit between larger
    // ones.
    const size_t sizes[] = {0, 1, 255, 65530, 65531, 300000, 7, 2500000, 1048576};
    std::string stream;
    for (size_t i = 0; i < std::size(sizes); ++i) stream += framed(MessageKind(100 + i), pattern(sizes[i], int(i)));
    // The whole stream is several megabytes, so it is sent from a second thread.
    std::thread sender([&] { EXPECT_TRUE(sendAll(l.a, stream.data(), stream.size())); });
    MessageReader reader;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        MessageKind id = 0;
        std::string payload = "stale";
        ASSERT_TRUE(reader.receive(l.b, id, payload, kMaxWirePayload, 10)) << i;
        EXPECT_EQ(id, MessageKind(100 + i));
        EXPECT_EQ(payload, pattern(sizes[i], int(i))) << sizes[i];
    }
    sender.join();
    EXPECT_FALSE(reader.hasMessage());

    // 8 bytes for "ab", 6 for an empty message and 2 stray bytes make 16.
    ASSERT_TRUE(sendAll(l.a, (framed(5, "ab") + framed(6, "") + "\x01\0"s).data(), 16));
    MessageKind id = 0;
    std::string payload;
    ASSERT_TRUE(reader.receive(l.b, id, payload));
    EXPECT_EQ(payload, "ab");
    // The empty message after it has already arrived complete, so the reader reports it before any
    // further read.
    EXPECT_TRUE(reader.hasMessage());
    EXPECT_EQ(reader.nextId(), 6);
    ASSERT_TRUE(reader.receive(l.b, id, payload));
    EXPECT_EQ(id, 6);
    EXPECT_FALSE(reader.hasMessage()) << "two bytes of a header are no message";
    // With no whole message left, nextId reports 0.
    EXPECT_EQ(reader.nextId(), 0);
}

// A record list lands in the storage its owner gives, whatever came with the
// header; bytes after the list are skipped, a list short of its count is
// skipped whole, and the next message is read in step either way.
TEST(MessageReader, RecordListsStraightIntoTheirStorage) {
    struct Case {
        uint32_t count;
        size_t recordsSent;
        size_t trailing;
        bool whole;
    };
    // Cases: whole lists, a list with 5 or 9 trailing bytes, empty lists, a list with 3 of its 5
    // records missing, and lists of 30000 and 40000 records spanning many reads (the larger one
    // short by one record).
    const Case cases[] = {
        {3, 3, 0, true},  {2, 2, 5, true},         {0, 0, 0, true},          {0, 0, 9, true},
        {5, 2, 0, false}, {30000, 30000, 3, true}, {40000, 39999, 0, false},
    };
    constexpr size_t kRecord = 40;
    Link l;
    std::string stream;
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string payload;
        writeU32(payload, cases[i].count);
        payload += pattern(cases[i].recordsSent * kRecord + cases[i].trailing, int(i));
        // Every list message is followed by a "next" message, which proves that the reader stays
        // aligned with the stream.
        stream += framed(MessageKind(200 + i), payload) + framed(7, "next");
    }
    // Payloads of 2 and 0 bytes hold fewer than the 4 bytes of a count.
    stream += framed(8, "ab") + framed(9, "");  // payloads too short for a count
    std::thread sender([&] { EXPECT_TRUE(sendAll(l.a, stream.data(), stream.size())); });
    MessageReader reader;
    std::vector<char> records;
    bool placed = false;
    // Storage callback: it receives the record count and returns space for count * kRecord bytes.
    // The test expects it to be called only for lists that are whole.
    const auto place = [&](uint32_t count) -> void* {
        placed = true;
        records.assign(size_t(count) * kRecord, '\0');
        return records.data();
    };
    auto expectNext = [&](size_t i) {
        MessageKind id = 0;
        std::string payload;
        ASSERT_TRUE(reader.receive(l.b, id, payload, kMaxWirePayload, 10)) << i;
        EXPECT_EQ(id, 7) << i;
        EXPECT_EQ(payload, "next") << i;
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        MessageKind id = 0;
        uint64_t length = 0;
        // peekHeader reports the kind and length of the next message, and receiveRecords then
        // reads that same message.
        ASSERT_TRUE(reader.peekHeader(l.b, id, length)) << i;
        EXPECT_EQ(id, MessageKind(200 + i));
        EXPECT_EQ(length, 4 + c.recordsSent * kRecord + c.trailing);
        placed = false;
        // whole starts opposite to the expected result, so receiveRecords must set it.
        bool whole = !c.whole;
        ASSERT_TRUE(reader.receiveRecords(l.b, kRecord, place, whole)) << i;
        EXPECT_EQ(whole, c.whole) << i;
        EXPECT_EQ(placed, c.whole) << i;
        if (c.whole) {
            EXPECT_EQ(std::string(records.begin(), records.end()), pattern(c.count * kRecord, int(i))) << i;
        }
        expectNext(i);
    }
    // The two too-short payloads are consumed with whole false, and the call still succeeds.
    for (int i = 0; i < 2; ++i) {
        bool whole = true;
        EXPECT_TRUE(reader.receiveRecords(l.b, kRecord, place, whole));
        EXPECT_FALSE(whole);
    }
    sender.join();

    // Over the caller's limit, and a link that breaks inside the list.
    std::string payload;
    writeU32(payload, 1000);
    payload += pattern(1000 * kRecord, 1);
    for (uint64_t limit : {uint64_t(16), kMaxWirePayload}) {
        Link m;
        // Only the first payload.size() / 2 = 20002 bytes of the framed message are sent before
        // the link is shut. With a limit of 16 the list is also over the caller's limit.
        ASSERT_TRUE(sendAll(m.a, framed(3, payload).data(), payload.size() / 2));
        shutdownSocket(m.a);
        MessageReader cut;
        bool whole = true;
        EXPECT_FALSE(cut.receiveRecords(m.b, kRecord, place, whole, limit)) << limit;
        EXPECT_FALSE(whole);
    }
}

// A message that trickles in byte by byte is still read whole, with a
// deadline or without one, and with a spin before the wait.
TEST(MessageReader, MessageSplitOnTheWire) {
    // A timeout of -1 is used here for a wait without a deadline, and the second field is the spin
    // passed to receive.
    const struct { double timeout, spin; } cases[] = {{-1, 0}, {10, 0}, {10, 0.001}, {-1, 0.001}};
    for (const auto& c : cases) {
        Link l;
        // 46 + 7 = 53 bytes, sent one at a time 200 microseconds apart.
        const std::string stream = framed(9, pattern(40, 3)) + framed(10, "x");
        std::thread sender([&] {
            for (char byte : stream) {
                EXPECT_TRUE(sendAll(l.a, &byte, 1));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        MessageReader reader;
        MessageKind id = 0;
        std::string payload;
        EXPECT_TRUE(reader.receive(l.b, id, payload, kMaxWirePayload, c.timeout, c.spin));
        EXPECT_EQ(id, 9);
        EXPECT_EQ(payload, pattern(40, 3));
        EXPECT_TRUE(reader.receive(l.b, id, payload, kMaxWirePayload, c.timeout, c.spin));
        EXPECT_EQ(id, 10);
        EXPECT_EQ(payload, "x");
        sender.join();
    }
}

// Every wait keeps its deadline: nothing at all, a header without its
// payload, and a large payload cut short all fail in time.
TEST(MessageReader, DeadlinesAndBrokenLinks) {
    Link l;
    MessageReader reader;
    MessageKind id = 0;
    std::string payload;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(reader.receive(l.b, id, payload, kMaxWirePayload, 0.2));
    // A timeout of 0 returns at once when nothing is there.
    EXPECT_FALSE(reader.receive(l.b, id, payload, kMaxWirePayload, 0));
    ASSERT_TRUE(sendAll(l.a, header(10, 4).data(), 6));
    // The header alone cannot complete the message, so the wait fails after 0.2 s even with a 0.01
    // s spin.
    EXPECT_FALSE(reader.receive(l.b, id, payload, kMaxWirePayload, 0.2, 0.01));
    // 10 payload bytes complete the waiting message. A second header announcing 200000 bytes
    // follows, with only 3 of them, for 10 + 6 + 3 = 19 bytes.
    ASSERT_TRUE(sendAll(l.a, (std::string(10, 'p') + header(200000, 5) + "abc").data(), 19));
    // The header read earlier stays buffered, so a later call completes that message instead of
    // losing it.
    EXPECT_TRUE(reader.receive(l.b, id, payload, kMaxWirePayload, 1)) << "the late payload still comes";
    EXPECT_EQ(payload, std::string(10, 'p'));
    // Only 3 of the 200000 bytes ever arrive, so this wait must fail.
    EXPECT_FALSE(reader.receive(l.b, id, payload, kMaxWirePayload, 0.2));
    // All the waits together must finish well inside 5 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // Over the caller's limit: refused once the header is in, its id told.
    Link m;
    MessageReader limited;
    ASSERT_TRUE(sendAll(m.a, (header(17, 6) + std::string(17, 'x')).data(), 23));
    EXPECT_FALSE(limited.receive(m.b, id, payload, 16));
    EXPECT_EQ(id, 6);

    // A peer that hangs up mid-message.
    Link n;
    MessageReader cut;
    ASSERT_TRUE(sendAll(n.a, (header(100, 7) + "abc").data(), 9));
    shutdownSocket(n.a);
    EXPECT_FALSE(cut.receive(n.b, id, payload));
}

}  // namespace
}  // namespace avq
