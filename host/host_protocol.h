#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/vec.h"
#include "host/bytes.h"

// The local protocol between BeamNG.drive's mod and bngavq_host: a 16-byte
// header before every message, then a payload of little-endian fields.
namespace avq::host {

constexpr uint32_t kHostMagic = 0x48585142;  // the bytes "BQXH"
constexpr uint16_t kHostProtocolVersion = 261;
constexpr uint16_t kHostPort = 47610;
constexpr size_t kHeaderSize = 16;
// Far above the largest legal mesh (16 + 24 million bytes); anything longer
// is a broken or hostile peer.
constexpr uint32_t kMaxPayload = 64u << 20;

enum class MessageType : uint16_t {
    Hello = 1,
    Spawn = 2,
    Remove = 3,
    Frame = 4,
    Respawn = 5,
    VehicleMesh = 6,
    Result = 100,
    FrameReply = 101,
};

struct HostHeader {
    uint32_t magic = kHostMagic;
    uint32_t length = 0;
    uint16_t type = 0;
    uint16_t version = kHostProtocolVersion;
    uint32_t requestId = 0;
};

void encodeHeader(const HostHeader& header, uint8_t out[kHeaderSize]);
HostHeader decodeHeader(const uint8_t in[kHeaderSize]);

enum class HeaderCheck { Ok, WrongMagicOrVersion, TooLong };
HeaderCheck checkHeader(const HostHeader& header);

// Hello: the game's user folder, at most its first 511 bytes, up to a zero.
constexpr size_t kHelloMaxPath = 511;
std::string decodeHello(const uint8_t* payload, size_t length);

// Spawn and respawn.
struct SpawnMsg {
    Vec3 position;
    Quat orientation;
    Vec3 pilot;  // all zero: the drone's position (spawn) or unchanged (respawn)
};
constexpr size_t kSpawnSize = 40;
std::optional<SpawnMsg> decodeSpawn(const uint8_t* payload, size_t length);
void encodeSpawn(const SpawnMsg& msg, Bytes& out);

namespace frame_flag {
constexpr uint32_t kPaused = 0x001;
constexpr uint32_t kRenderOverlay = 0x002;
constexpr uint32_t kPilotValid = 0x004;
constexpr uint32_t kListenerValid = 0x008;
constexpr uint32_t kChannelsValid = 0x010;
constexpr uint32_t kOpenOverlay = 0x020;
constexpr uint32_t kDetonate = 0x040;
constexpr uint32_t kNoOsd = 0x080;
constexpr uint32_t kWaterValid = 0x100;
}  // namespace frame_flag

constexpr size_t kFrameMsgSize = 124;
constexpr size_t kFramePlaneSize = 24;
constexpr size_t kFrameObjectSize = 48;
constexpr size_t kFrameChannels = 10;

struct FrameMsg {
    float dt = 0;
    float displayWidth = 0;
    float displayHeight = 0;
    uint32_t flags = 0;
    uint32_t planeCount = 0;
    uint32_t objectCount = 0;
    uint32_t view = 0;
    float windX = 0;
    float windY = 0;
    float unused36 = 0;  // sent by the mod, never read
    float waterHeight = 0;
    Vec3 pilot;
    Vec3 listenerPosition;
    Quat listenerOrientation;
    float channels[kFrameChannels] = {};
};

struct FramePlane {
    Vec3 point;
    Vec3 normal;  // unit, towards the open side
};

struct FrameObject {
    uint32_t id = 0;
    Vec3 position;
    Vec3 halfExtents;
    Quat orientation;
    uint32_t meshRevision = 0;  // 0: a box of the half extents
};

// A frame payload checked to hold all its records; they are decoded on
// demand, so a frame costs no allocation.
struct FrameView {
    FrameMsg head;
    const uint8_t* planes = nullptr;
    const uint8_t* objects = nullptr;
    FramePlane plane(uint32_t i) const;
    FrameObject object(uint32_t i) const;
};

// Size a frame payload needs for its counts, in 64 bits (it overflows 32).
uint64_t frameBytesNeeded(uint32_t planeCount, uint32_t objectCount);
// Empty when the payload is shorter than its fixed part or its records.
std::optional<FrameView> decodeFrame(const uint8_t* payload, size_t length);
// The counts written are the head's, so a test can announce more records
// than it sends.
void encodeFrame(const FrameMsg& head, const std::vector<FramePlane>& planes, const std::vector<FrameObject>& objects,
                 Bytes& out);

// Vehicle collision mesh in the vehicle's own coordinates.
constexpr uint32_t kMaxMeshVertices = 1000000;
constexpr uint32_t kMaxMeshTriangles = 1000000;
struct MeshMsg {
    uint32_t vehicleId = 0;
    uint32_t revision = 0;
    std::vector<float> positions;   // 3 per vertex
    std::vector<uint32_t> indices;  // 3 per triangle
    uint32_t vertexCount() const { return static_cast<uint32_t>(positions.size() / 3); }
    uint32_t triangleCount() const { return static_cast<uint32_t>(indices.size() / 3); }
};
// False for any broken limit, and when the copies cannot be allocated.
bool decodeMesh(const uint8_t* payload, size_t length, MeshMsg& out);
void encodeMesh(uint32_t vehicleId, uint32_t revision, uint32_t vertexCount, const float* positions,
                uint32_t triangleCount, const uint32_t* indices, Bytes& out);

// Reply 100.
constexpr size_t kResultReplySize = 260;
constexpr size_t kResultTextSize = 256;
struct ResultReply {
    int32_t result = 0;
    std::string text;
};
// The text is cut to 255 bytes and zero-terminated.
void encodeResult(int32_t result, const char* text, Bytes& out);
std::optional<ResultReply> decodeResult(const uint8_t* payload, size_t length);

namespace status_bit {
constexpr uint32_t kSimRunning = 0x1;
constexpr uint32_t kOverlayOpen = 0x2;
constexpr uint32_t kOverlayWantsInput = 0x4;
constexpr uint32_t kEscapeToOverlay = 0x8;
}  // namespace status_bit

namespace event_bit {
constexpr uint32_t kF7 = 0x01;
constexpr uint32_t kBackToCar = 0x02;
constexpr uint32_t kMoveCarHere = 0x04;
constexpr uint32_t kRespawn = 0x08;
constexpr uint32_t kView = 0x10;
constexpr uint32_t kReplayPause = 0x20;
constexpr uint32_t kPutAway = 0x40;
constexpr uint32_t kDetonated = 0x80;
}  // namespace event_bit

// Reply 101 begins with this head, then the 4632-byte frame record, then the
// encoded lists.
constexpr size_t kFrameReplyHeadSize = 48;
constexpr size_t kFrameRecordSize = 4632;
constexpr size_t kFrameReplyBlockSize = kFrameReplyHeadSize + kFrameRecordSize;
struct FrameReplyHead {
    int32_t tickResult = 0;
    uint32_t status = 0;
    uint32_t overlayFontRevision = 0;  // texture 1
    uint32_t osdSheetRevision = 0;     // texture 2
    uint32_t glyphAtlasRevision = 0;   // texture 3
    uint32_t listCount = 0;
    uint32_t events = 0;
    Vec3 detonation;
};
void encodeFrameReplyHead(const FrameReplyHead& head, uint8_t out[kFrameReplyHeadSize]);
FrameReplyHead decodeFrameReplyHead(const uint8_t in[kFrameReplyHeadSize]);

// Encoded draw lists: a head of three counts, then rectangles, vertices and
// commands, each packed.
constexpr size_t kListHeadSize = 12;
constexpr size_t kWireRectSize = 36;
constexpr size_t kWireVertexSize = 20;
constexpr size_t kWireCmdSize = 36;

struct WireRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    uint32_t colour = 0;
};
struct WireVertex {
    float x = 0, y = 0, u = 0, v = 0;
    uint32_t colour = 0;
};
struct WireCmd {
    float clip[4] = {};
    uint32_t texture = 0;
    uint32_t firstRect = 0;
    uint32_t rectCount = 0;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
};

void putRect(Bytes& out, const WireRect& r);
void putVertex(Bytes& out, const WireVertex& v);
void putCmd(Bytes& out, const WireCmd& c);

// The three buffers of one list (emptied before each list, capacity kept).
struct ListBuffers {
    Bytes rects, vertices, cmds;
    void clear() {
        rects.clear();
        vertices.clear();
        cmds.clear();
    }
};
// Appends the list to the reply and counts it; a list without a command is
// not sent.
void putList(Bytes& reply, const ListBuffers& list, uint32_t& listCount);

struct DecodedList {
    std::vector<WireRect> rects;
    std::vector<WireVertex> vertices;
    std::vector<WireCmd> cmds;
};
// Reads `count` lists; empty when they do not fit in the bytes.
std::optional<std::vector<DecodedList>> decodeLists(const uint8_t* p, size_t length, uint32_t count);

}  // namespace avq::host
