#pragma once
// The message set of the two links between the game library and the server:
// ids, payload layouts (each listed once, as a record whose fields travel in
// declaration order) and the generic encoder and decoder over them.
//
// The command link (kind 0) carries the game's calls to the server, ids 3 to
// 50 (one row each in core/sim_operations.h), and the server's replies on the
// same id. The channel link (kind 1)
// carries the server's calls to the game side, ids 200 to 204. Each link opens
// with a hello (1) and its answer (2).
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/sim_operations.h"
#include "core/sim_records.h"
#include "core/wire.h"
#include "core/world_records.h"

namespace avq {

// The environment variable that hands the server its token, so that it never
// shows on a command line.
constexpr char kServerTokenVariable[] = "AVIQOR_SERVER_TOKEN";

// ---- ids ----
constexpr MessageKind kMsgHello = 1;
constexpr MessageKind kMsgHelloReply = 2;
#define AVQ_OPERATION_ID(Name, id, operation, run, Request, Reply) constexpr MessageKind kMsg##Name = id;
AVQ_COMMAND_OPERATIONS(AVQ_OPERATION_ID)
#undef AVQ_OPERATION_ID
constexpr MessageKind kMsgPollChannels = 200;
constexpr MessageKind kMsgClearDisconnected = 201;
constexpr MessageKind kMsgStartDevices = 202;
constexpr MessageKind kMsgStopDevices = 203;
constexpr MessageKind kMsgLogLine = 204;

constexpr MessageKind kFirstCommandMessage = kMsgStart;
constexpr MessageKind kLastCommandMessage = kMsgDetonate;

constexpr uint8_t kCommandLink = 0;
constexpr uint8_t kChannelLink = 1;

// How the server runs an operation: awaited on the simulation thread (call,
// with a time limit for stop-for-exit), queued there without waiting (post),
// at once under the data's own lock (direct), plain code on the message
// thread, or direct and then awaited (the warhead).
enum class RunMode : uint8_t { Call, CallWithLimit, Post, Direct, MessageThread, DirectThenCall };

struct CommandMessageInfo {
    MessageKind id;
    const char* operation;
    RunMode run;
    bool replies;  // a reply on the same id is always sent
};

// Ids 3 to 50; null for any other id.
const CommandMessageInfo* commandMessageInfo(MessageKind id);

// ---- payload records ----
// Each lists its fields once; encodeMessage and decodeMessage walk them.
#define AVQ_WIRE_FIELDS(...)                            \
    auto wireFields() { return std::tie(__VA_ARGS__); } \
    auto wireFields() const { return std::tie(__VA_ARGS__); }

// A payload with no fields.
struct EmptyMessage {
    auto wireFields() const { return std::tie(); }
};

// An operation that is never answered.
struct NoReply {};

// 1: the server's hello on each link.
struct HelloMessage {
    std::string identity;  // wireIdentity() of the sender
    std::string token;
    uint8_t linkKind = kCommandLink;
    AVQ_WIRE_FIELDS(identity, token, linkKind)
};

// 2: the clock epoch travels only when accepted, so it has its own codec.
struct HelloReply {
    uint8_t accepted = 0;
    std::string reason;
    int64_t clockEpoch = 0;  // steady-clock nanoseconds
};
std::string encodeHelloReply(const HelloReply& reply);
// False when a field is missing (an accepted reply without its epoch too).
bool decodeHelloReply(const std::string& payload, HelloReply& reply);

// 3.
struct StartRequest {
    StartConfig config;
    AVQ_WIRE_FIELDS(config)
};

// Replies of 3, 6 and 202.
struct OkTextReply {
    uint8_t ok = 0;
    std::string text;
    AVQ_WIRE_FIELDS(ok, text)
};

// 7: the server forwards its log lines from this level up.
struct LogLevelRequest {
    int32_t threshold = 1;
    AVQ_WIRE_FIELDS(threshold)
};

// 8 (command text) and 9 (default diff).
struct TextMessage {
    std::string text;
    AVQ_WIRE_FIELDS(text)
};

struct CliReply {
    int32_t result = 0;
    std::string output;
    AVQ_WIRE_FIELDS(result, output)
};

// 10 and 12.
struct PresetMessage {
    DronePreset preset;
    AVQ_WIRE_FIELDS(preset)
};

struct ResetEepromsRequest {
    uint8_t all = 0;
    DronePreset preset;
    AVQ_WIRE_FIELDS(all, preset)
};

// 14.
struct StringListReply {
    std::vector<std::string> strings;
    AVQ_WIRE_FIELDS(strings)
};

// 15.
struct DebugValuesReply {
    std::vector<int16_t> values;
    AVQ_WIRE_FIELDS(values)
};

// 16 (configurator port and clients).
struct U64Reply {
    uint64_t value = 0;
    AVQ_WIRE_FIELDS(value)
};

struct SpawnRequest {
    DronePreset preset;
    Vec3 position;
    Quat orientation;
    Vec3 pilotPosition;
    AVQ_WIRE_FIELDS(preset, position, orientation, pilotPosition)
};

// 19.
struct PlaceRequest {
    Vec3 position;
    Quat orientation;
    AVQ_WIRE_FIELDS(position, orientation)
};

struct DamagePropsRequest {
    int32_t prop = 0;
    float amount = 0;
    AVQ_WIRE_FIELDS(prop, amount)
};

// 23 (pilot position) and 33 (gravity).
struct Vec3Message {
    Vec3 value;
    AVQ_WIRE_FIELDS(value)
};

struct PushRequest {
    Vec3 velocityChange;
    uint8_t replace = 0;
    AVQ_WIRE_FIELDS(velocityChange, replace)
};

struct CargoRequest {
    Cargo cargo;
    AVQ_WIRE_FIELDS(cargo)
};

struct PortalsRequest {
    std::vector<PortalLink> portals;
    AVQ_WIRE_FIELDS(portals)
};

struct GpsHomeRequest {
    uint8_t present = 0;
    Vec3 home;
    AVQ_WIRE_FIELDS(present, home)
};

struct WindRequest {
    WindSettings wind;
    AVQ_WIRE_FIELDS(wind)
};

struct WindBlastRequest {
    Vec3 position;
    float strength = 0;
    AVQ_WIRE_FIELDS(position, strength)
};

struct SimOptionsRequest {
    uint8_t batteryDrain = 1;
    uint8_t damage = 1;
    RcLinkConfig rcLink;
    AVQ_WIRE_FIELDS(batteryDrain, damage, rcLink)
};

// 31 (boot logo), 41 (paused), 50 (detonate) and the reply of 50.
struct ByteMessage {
    uint8_t value = 0;
    AVQ_WIRE_FIELDS(value)
};

struct ObstructionRequest {
    float a = 0, b = 0, c = 0;
    AVQ_WIRE_FIELDS(a, b, c)
};

struct MaterialRequest {
    uint8_t id = 0;
    SurfaceMaterial material;
    AVQ_WIRE_FIELDS(id, material)
};

// The list is viewed, not held: the library sends it from where it keeps it
// and the server reads it inside the payload.
struct StaticSurfacesRequest {
    std::span<const CollisionTriangle> triangles;
    AVQ_WIRE_FIELDS(triangles)
};

struct CreateSurfaceObjectRequest {
    int32_t id = 0;
    std::vector<CollisionTriangle> triangles;
    SurfacePose pose;
    double time = 0;
    AVQ_WIRE_FIELDS(id, triangles, pose, time)
};

struct MoveSurfaceObjectRequest {
    int32_t id = 0;
    SurfacePose pose;
    double time = 0;
    double offsetA = 0;
    double offsetB = 0;
    AVQ_WIRE_FIELDS(id, pose, time, offsetA, offsetB)
};

// 38.
struct IdRequest {
    int32_t id = 0;
    AVQ_WIRE_FIELDS(id)
};

struct DynamicBodiesRequest {
    std::vector<SurfaceContact> bodies;
    std::vector<TimedSurfacePose> poses;
    AVQ_WIRE_FIELDS(bodies, poses)
};

// 40.
struct F64Reply {
    double value = 0;
    AVQ_WIRE_FIELDS(value)
};

struct PausedReply {
    uint8_t paused = 0;
    uint8_t stalled = 0;
    AVQ_WIRE_FIELDS(paused, stalled)
};

// 43 (time scale) and 45 (advance).
struct F32Message {
    float value = 0;
    AVQ_WIRE_FIELDS(value)
};

struct SnapshotsReply {
    FlightSnapshot previous;
    double previousTime = 0;
    FlightSnapshot latest;
    double latestTime = 0;
    AVQ_WIRE_FIELDS(previous, previousTime, latest, latestTime)
};

struct ContactEventsReply {
    std::vector<ContactEvent> events;
    AVQ_WIRE_FIELDS(events)
};

struct WarheadRequest {
    WarheadConfig config;
    uint8_t installed = 0;
    float payloadMass = -1;  // -1: from the preset
    float payloadDrop = -1;
    AVQ_WIRE_FIELDS(config, installed, payloadMass, payloadDrop)
};

struct DetonationReply {
    uint8_t present = 0;
    WarheadDetonation detonation;
    AVQ_WIRE_FIELDS(present, detonation)
};

// 200.
struct ChannelPollRequest {
    ChannelSettings settings;
    double time = 0;
    float dt = 0;
    AVQ_WIRE_FIELDS(settings, time, dt)
};

// Only a reply of exactly this size carries channels.
constexpr size_t kChannelPollReplySize = 49;
struct ChannelPollReply {
    ChannelFrame frame;
    uint8_t disconnected = 1;
    AVQ_WIRE_FIELDS(frame, disconnected)
};

// 204.
struct LogLineMessage {
    uint32_t level = 0;
    std::string text;
    AVQ_WIRE_FIELDS(level, text)
};

#undef AVQ_WIRE_FIELDS

// The records of each command operation, by id: a forwarder and a body can
// only send what their row says.
template <MessageKind Id>
struct Operation;

#define AVQ_OPERATION_RECORDS(Name, id, operation, runMode, RequestRecord, ReplyRecord) \
    template <>                                                                         \
    struct Operation<id> {                                                              \
        using Request = RequestRecord;                                                  \
        using Reply = ReplyRecord;                                                      \
        static constexpr bool kReplies = !std::is_same_v<ReplyRecord, NoReply>;         \
    };
AVQ_COMMAND_OPERATIONS(AVQ_OPERATION_RECORDS)
#undef AVQ_OPERATION_RECORDS

// ---- field codec ----
// Fixed-layout values travel as they lie in memory.
template <class T>
concept RawWireValue = std::is_trivially_copyable_v<T> && !std::is_same_v<T, bool> && !std::is_pointer_v<T>;

template <RawWireValue T>
void writeField(std::string& out, const T& value) {
    writeBytes(out, &value, sizeof value);
}
template <RawWireValue T>
void writeField(std::string& out, const std::vector<T>& records) {
    writeRecordVector(out, records);
}
template <RawWireValue T>
void writeField(std::string& out, std::span<const T> records) {
    writeRecordVector(out, records);
}
inline void writeField(std::string& out, const std::string& s) { writeString(out, s); }
inline void writeField(std::string& out, const std::vector<std::string>& s) { writeStringVector(out, s); }
inline void writeField(std::string& out, const DronePreset& p) { writeDronePreset(out, p); }
inline void writeField(std::string& out, const StartConfig& c) { writeStartConfig(out, c); }
inline void writeField(std::string& out, const WindSettings& w) { writeWindSettings(out, w); }
inline void writeField(std::string& out, const ChannelSettings& s) { writeChannelSettings(out, s); }

template <RawWireValue T>
void readField(WireReader& in, T& value) {
    in.readBytes(&value, sizeof value);
}
template <RawWireValue T>
void readField(WireReader& in, std::vector<T>& records) {
    in.readRecordVector(records);
}
template <RawWireValue T>
void readField(WireReader& in, std::span<const T>& records) {
    in.readRecordView(records);
}
inline void readField(WireReader& in, std::string& s) { in.readString(s); }
inline void readField(WireReader& in, std::vector<std::string>& s) { in.readStringVector(s); }
inline void readField(WireReader& in, DronePreset& p) { in.readDronePreset(p); }
inline void readField(WireReader& in, StartConfig& c) { in.readStartConfig(c); }
inline void readField(WireReader& in, WindSettings& w) { in.readWindSettings(w); }
inline void readField(WireReader& in, ChannelSettings& s) { in.readChannelSettings(s); }

template <class Message>
void appendMessage(std::string& out, const Message& message) {
    std::apply([&](const auto&... field) { (writeField(out, field), ...); }, message.wireFields());
}

template <class Message>
std::string encodeMessage(const Message& message) {
    std::string out;
    appendMessage(out, message);
    return out;
}

// A payload as pieces for the gathered send: the same bytes as
// encodeMessage, but record lists are referenced where they lie instead of
// being copied (a static mesh is tens of megabytes). The lists must outlive
// the pieces.
template <class T>
constexpr bool kIsRecordList = false;
template <RawWireValue T>
constexpr bool kIsRecordList<std::vector<T>> = true;
template <RawWireValue T>
constexpr bool kIsRecordList<std::span<const T>> = true;

struct PayloadPieces {
    std::vector<std::string> fields;  // copied fields; each but the last is followed by lists[i]
    std::vector<WirePiece> lists;

    std::vector<WirePiece> pieces() const {
        std::vector<WirePiece> out;
        for (size_t i = 0; i < fields.size(); ++i) {
            out.push_back({fields[i].data(), fields[i].size()});
            if (i < lists.size()) out.push_back(lists[i]);
        }
        return out;
    }
};

template <class Message>
PayloadPieces encodePieces(const Message& message) {
    PayloadPieces out;
    out.fields.emplace_back();
    auto field = [&](const auto& value) {
        if constexpr (kIsRecordList<std::decay_t<decltype(value)>>) {
            writeU32(out.fields.back(), static_cast<uint32_t>(value.size()));
            out.lists.push_back({value.data(), value.size() * sizeof(*value.data())});
            out.fields.emplace_back();
        } else {
            writeField(out.fields.back(), value);
        }
    };
    std::apply([&](const auto&... f) { (field(f), ...); }, message.wireFields());
    return out;
}

// Reads the fields over the record's current values, in order; true when
// every field was whole. Bytes after the last field are ignored.
template <class Message>
bool decodeMessage(WireReader& in, Message& message) {
    std::apply([&](auto&... field) { (readField(in, field), ...); }, message.wireFields());
    return in.ok;
}

template <class Message>
bool decodeMessage(const std::string& payload, Message& message) {
    WireReader in(payload);
    return decodeMessage(in, message);
}

}  // namespace avq
