// Bytes from a peer on the server link: the framing over a real socket, then
// every record decoder over each payload. The framing must cut exactly the
// messages the header lengths announce, and a decoder that reports success
// must have consumed exactly what the encoder writes for the record it built.
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/wire.h"

namespace {

using namespace avq;

constexpr uint64_t kMaxPayload = 16 * 1024;
// Whole input written before the first read: it must fit the socket buffer.
constexpr size_t kMaxFramedInput = 60 * 1024;

template <class Record>
void expectRoundTrip(const std::string& payload, void (WireReader::*read)(Record&),
                     void (*write)(std::string&, const Record&)) {
    WireReader reader(payload);
    Record record;
    (reader.*read)(record);
    if (!reader.ok) return;  // short: the rest read as zeros
    std::string again;
    write(again, record);
    if (again.compare(0, std::string::npos, payload, 0, payload.size() - reader.remaining) != 0) std::abort();
}

void readPrimitives(const std::string& payload) {
    WireReader reader(payload);
    reader.readU8();
    reader.readBool();
    reader.readI32();
    reader.readU32();
    reader.readF32();
    reader.readI64();
    reader.readU64();
    reader.readF64();
    reader.readVec3();
    reader.readQuat();
    std::string text;
    reader.readString(text);
    std::vector<WindSource> sources;
    reader.readRecordVector(sources);
    // Once short, every later read gives zeros and ok stays false.
    if (!reader.ok && (reader.readU32() != 0 || reader.ok)) std::abort();
}

void decode(uint16_t kind, const std::string& payload) {
    switch (kind % 7) {
    case 0:
        expectRoundTrip<CameraSpec>(payload, &WireReader::readCameraSpec, writeCameraSpec);
        break;
    case 1:
        expectRoundTrip<VideoTransmitterSpec>(payload, &WireReader::readVideoTransmitterSpec,
                                              writeVideoTransmitterSpec);
        break;
    case 2:
        expectRoundTrip<DronePreset>(payload, &WireReader::readDronePreset, writeDronePreset);
        break;
    case 3:
        expectRoundTrip<StartConfig>(payload, &WireReader::readStartConfig, writeStartConfig);
        break;
    case 4:
        expectRoundTrip<WindSettings>(payload, &WireReader::readWindSettings, writeWindSettings);
        break;
    case 5:
        expectRoundTrip<ChannelSettings>(payload, &WireReader::readChannelSettings, writeChannelSettings);
        break;
    default:
        readPrimitives(payload);
        break;
    }
}

struct Frame {
    uint16_t id;
    std::string payload;
};

// What a correct reader cuts from the stream: whole messages up to the first
// refused length or the first one the stream ends inside.
std::vector<Frame> expectedFrames(const uint8_t* data, size_t size) {
    std::vector<Frame> frames;
    size_t at = 0;
    while (size - at >= sizeof(WireHeader)) {
        WireHeader header;
        std::memcpy(&header, data + at, sizeof header);
        at += sizeof header;
        if (header.length > kMaxPayload || header.length > size - at) break;
        frames.push_back({header.id, std::string(reinterpret_cast<const char*>(data + at), header.length)});
        at += header.length;
    }
    return frames;
}

void receiveFrames(const uint8_t* data, size_t size) {
    int fds[2];
    if (size > kMaxFramedInput || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    Socket writer(fds[0]);
    Socket reader(fds[1]);
    if (!sendAll(writer, data, size)) std::abort();
    ::shutdown(writer.native(), SHUT_WR);

    const std::vector<Frame> expected = expectedFrames(data, size);
    size_t received = 0;
    MessageKind id = 0;
    std::string payload;
    while (receiveMessage(reader, id, payload, kMaxPayload)) {
        if (received >= expected.size() || expected[received].id != id || expected[received].payload != payload) {
            std::abort();
        }
        ++received;
        decode(id, payload);
    }
    if (received != expected.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    receiveFrames(data, size);
    // The same bytes as one payload, the first byte choosing the decoder.
    if (size > 0) decode(data[0], std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
}
