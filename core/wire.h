#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "core/drone_preset.h"
#include "core/socket.h"
#include "core/vec.h"
#include "core/wind_settings.h"

// Framing and value encoding of the link between the game and the server:
// a 6-byte header, then a payload of packed little-endian values.
namespace avq {

static_assert(std::endian::native == std::endian::little, "the wire is little-endian");

using MessageKind = uint16_t;

#pragma pack(push, 1)
struct WireHeader {
    uint32_t length;  // payload bytes
    uint16_t id;      // MessageKind
};
#pragma pack(pop)
static_assert(sizeof(WireHeader) == 6);

constexpr uint64_t kMaxWirePayload = 0x40000000;  // 1 GiB

// The record that starts a simulation.
struct StartConfig {
    std::string eepromFolder;  // UTF-8
    DronePreset preset = builtinDefaultPreset();
    std::string defaultDiff;
    uint8_t configuratorEnabled = 1;
    uint32_t configuratorPort = 5761;
    uint8_t threaded = 1;
    float stepRateHz = 1000;
    float stallTimeout = 0.5f;  // s without a keep-alive
};

constexpr float kMinStepRate = 200;
constexpr float kMaxStepRate = 8000;
constexpr float kDefaultStepRate = 1000;

// The rate the simulation steps at for a requested one: kept in
// 200..8000 Hz, and the default for a rate that is no number, infinite or
// not positive. The server and the library both go by it.
float usableStepRate(float requested);

// Sent with every channel request from the server to the game side.
struct ChannelSettings {
    std::string presetId;      // the preset in use
    float verticalSpeed = 0;   // m/s along the world's up direction
    float upAxisVertical = 0;  // 1 level, -1 inverted
    uint8_t airborne = 0;
};

bool sendMessage(Socket& socket, MessageKind id, const void* payload, uint64_t length);
bool sendMessage(Socket& socket, MessageKind id, const std::string& payload);
// As sendMessage, but the whole message must leave within the time-out: a
// peer that stops reading cannot hold the sender once the buffers are full.
bool sendMessageWithin(Socket& socket, MessageKind id, const std::string& payload, double timeoutSeconds);
// One piece of a payload sent as several: bytes where they lie.
struct WirePiece {
    const void* data;
    uint64_t size;
};
// As sendMessageWithin, for a payload given as pieces in order, so that a
// large record list leaves from where it lies instead of being copied into
// one buffer first. The peer sees the same bytes.
bool sendMessageWithin(Socket& socket, MessageKind id, const std::vector<WirePiece>& pieces, double timeoutSeconds);
// As above, for a payload whose last piece with bytes is still being written
// while the rest leaves: writeMore() writes more of that piece and returns
// how many of its bytes are written by then, more each call until all are.
// Each part must leave within the time-out, so writing counts against none
// of it. False, with the peer mid-message, when a call writes nothing more.
// renew, when set, is asked for a later deadline once one has passed.
bool sendMessageWithin(Socket& socket, MessageKind id, const std::vector<WirePiece>& pieces, double timeoutSeconds,
                       const std::function<uint64_t()>& writeMore, const SocketDeadlineRenewal& renew = nullptr);
// Announced lengths above maxPayload (never above 1 GiB) are refused with the
// payload untouched. A large payload's storage is sized once, after its first
// 256 KiB have come, so an announced length alone allocates nothing large.
bool receiveMessage(Socket& socket, MessageKind& id, std::string& payload, uint64_t maxPayload = kMaxWirePayload);
// As receiveMessage, but the whole message must arrive within the time-out.
bool receiveMessageWithin(Socket& socket, MessageKind& id, std::string& payload, uint64_t maxPayload,
                          double timeoutSeconds);

// Appends one framed message to out, to leave in one send with others.
void appendFramed(std::string& out, MessageKind id, const std::string& payload);

// Reads the messages of one socket through a buffer of its own: a message
// that has arrived costs one receive however it was split on the wire, and
// messages that arrived together cost one between them. Once a reader has
// read from a socket, every read of that socket goes through it.
class MessageReader {
public:
    MessageReader();

    // One message, as receiveMessageWithin; a negative time-out waits without
    // limit. Before it blocks it tries for spinSeconds without blocking: for a
    // peer known to answer within microseconds a wake-up costs more than the
    // wait.
    bool receive(Socket& socket, MessageKind& id, std::string& payload, uint64_t maxPayload = kMaxWirePayload,
                 double timeoutSeconds = -1, double spinSeconds = 0);
    // Waits, as receive does without a time-out, for the next message's
    // header, and tells its id and payload length without taking it.
    bool peekHeader(Socket& socket, MessageKind& id, uint64_t& length);
    // Takes the next message, whose payload is a u32 count and that many
    // records of recordSize bytes, with the records received straight into
    // the storage place(count) returns: a large list lands once, where its
    // owner keeps it. Bytes after the list are skipped. A payload too short
    // for its count is skipped whole, with whole false and place not called.
    // False on a broken link or a length above maxPayload.
    bool receiveRecords(Socket& socket, uint64_t recordSize, const std::function<void*(uint32_t count)>& place,
                        bool& whole, uint64_t maxPayload = kMaxWirePayload);
    // A whole message waits in the buffer: receive returns it without a call.
    bool hasMessage() const;
    // That message's id; 0 without one.
    MessageKind nextId() const;

private:
    size_t buffered() const { return end_ - start_; }
    // Receives what comes next into the buffer; false on a closed or broken
    // link or once the deadline passed.
    bool fill(Socket& socket, double timeoutSeconds, SocketDeadline deadline, double spinSeconds);
    // Sets the socket's receive time-out unless it is set so already.
    bool receiveTimeout(int fd, int timeoutMs);
    // Exactly count bytes, what is buffered first, then from the socket
    // without a time-out; into dest, or dropped when dest is null.
    bool take(Socket& socket, void* dest, uint64_t count);
    // The rest of a payload too large for the buffer, straight into payload.
    bool receiveLarge(Socket& socket, std::string& payload, uint64_t length, double timeoutSeconds,
                      SocketDeadline deadline);

    std::string buffer_;
    size_t start_ = 0;   // first unread byte
    size_t end_ = 0;     // one past the last received byte
    int timeoutMs_ = 0;  // the socket's receive time-out as this reader set it; 0 none
};

void writeBytes(std::string& out, const void* data, size_t size);
void writeU8(std::string& out, uint8_t v);
void writeBool(std::string& out, bool v);
void writeI32(std::string& out, int32_t v);
void writeU32(std::string& out, uint32_t v);
void writeF32(std::string& out, float v);
void writeI64(std::string& out, int64_t v);
void writeU64(std::string& out, uint64_t v);
void writeF64(std::string& out, double v);
void writeVec3(std::string& out, const Vec3& v);
void writeQuat(std::string& out, const Quat& v);
void writeString(std::string& out, const std::string& s);
void writeStringVector(std::string& out, const std::vector<std::string>& strings);

// A list of fixed-layout records: u32 count, then the records as laid out.
template <class Record>
void writeRecordVector(std::string& out, std::span<const Record> records) {
    static_assert(std::is_trivially_copyable_v<Record>);
    writeU32(out, static_cast<uint32_t>(records.size()));
    writeBytes(out, records.data(), records.size() * sizeof(Record));
}
template <class Record>
void writeRecordVector(std::string& out, const std::vector<Record>& records) {
    writeRecordVector(out, std::span<const Record>(records));
}

void writeCameraSpec(std::string& out, const CameraSpec& camera);
void writeVideoTransmitterSpec(std::string& out, const VideoTransmitterSpec& vtx);
void writeDronePreset(std::string& out, const DronePreset& preset);
void writeStartConfig(std::string& out, const StartConfig& config);
void writeWindSettings(std::string& out, const WindSettings& wind);
void writeChannelSettings(std::string& out, const ChannelSettings& settings);

// Cursor over a payload the caller keeps alive. A read past the end yields
// zeros (empty strings and lists) and clears ok for good; nothing throws.
struct WireReader {
    const uint8_t* cursor;
    uint64_t remaining;
    bool ok = true;

    WireReader(const void* data, uint64_t size) : cursor(static_cast<const uint8_t*>(data)), remaining(size) {}
    explicit WireReader(const std::string& payload) : WireReader(payload.data(), payload.size()) {}

    void readBytes(void* dest, uint64_t n);
    uint8_t readU8();
    bool readBool();
    int32_t readI32();
    uint32_t readU32();
    float readF32();
    int64_t readI64();
    uint64_t readU64();
    double readF64();
    Vec3 readVec3();
    Quat readQuat();
    void readString(std::string& out);

    // A list whose records are not all present reads as empty.
    template <class Record>
    void readRecordVector(std::vector<Record>& out) {
        static_assert(std::is_trivially_copyable_v<Record>);
        out.clear();
        uint32_t count = 0;
        if (!beginRecordList(count, sizeof(Record))) return;
        out.resize(count);
        readBytes(out.data(), uint64_t(count) * sizeof(Record));
    }
    // As readRecordVector, but the list stays in the payload: the view lives
    // as long as the payload does.
    template <class Record>
    void readRecordView(std::span<const Record>& out) {
        static_assert(std::is_trivially_copyable_v<Record>);
        out = {};
        uint32_t count = 0;
        if (!beginRecordList(count, sizeof(Record))) return;
        if (reinterpret_cast<uintptr_t>(cursor) % alignof(Record) != 0) {
            ok = false;
            return;
        }
        out = {reinterpret_cast<const Record*>(cursor), count};
        cursor += uint64_t(count) * sizeof(Record);
        remaining -= uint64_t(count) * sizeof(Record);
    }
    // u32 count, then that many strings; empty when they cannot all be there.
    void readStringVector(std::vector<std::string>& out);

    void readCameraSpec(CameraSpec& out);
    void readVideoTransmitterSpec(VideoTransmitterSpec& out);
    void readDronePreset(DronePreset& out);
    void readStartConfig(StartConfig& out);
    void readWindSettings(WindSettings& out);
    void readChannelSettings(ChannelSettings& out);

private:
    // Reads the count; false (ok cleared) when count records of at least
    // minRecordBytes each cannot fit in the bytes left. Checked before anything
    // is allocated, so an announced count alone allocates nothing.
    bool beginRecordList(uint32_t& count, uint64_t minRecordBytes);
};

// Both sides compare this text whole when a link opens.
std::string wireIdentity();

}  // namespace avq
