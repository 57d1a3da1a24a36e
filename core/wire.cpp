#include "core/wire.h"

#include <algorithm>

#include "core/sim_records.h"
#include "core/version.h"
#include "core/world_records.h"

namespace avq {

static_assert(sizeof(FlightModelSpec) == 260 && sizeof(WindSource) == 40 && sizeof(FlightSnapshot) == 912 &&
                  sizeof(ContactEvent) == 44 && sizeof(CollisionTriangle) == 40 && sizeof(SurfaceMaterial) == 12 &&
                  sizeof(PortalLink) == 72,
              "records that travel raw changed: change wireIdentity too");

namespace {

constexpr uint64_t kSingleSendPayload = 256;
constexpr uint64_t kFirstReceiveChunk = 64 * 1024;

}  // namespace

namespace {

bool sendBytes(Socket& socket, const void* data, uint64_t count, const SocketDeadline* deadline) {
    return deadline ? sendAllBefore(socket, data, count, *deadline) : sendAll(socket, data, count);
}

bool sendFramed(Socket& socket, MessageKind id, const void* payload, uint64_t length,
                const SocketDeadline* deadline) {
    if (length > kMaxWirePayload) return false;
    WireHeader header{static_cast<uint32_t>(length), id};
    if (length <= kSingleSendPayload) {
        // Header and a small payload leave together in one send.
        char buffer[sizeof(WireHeader) + kSingleSendPayload];
        std::memcpy(buffer, &header, sizeof header);
        if (length > 0) std::memcpy(buffer + sizeof header, payload, length);
        return sendBytes(socket, buffer, sizeof header + length, deadline);
    }
    return sendBytes(socket, &header, sizeof header, deadline) && sendBytes(socket, payload, length, deadline);
}

}  // namespace

bool sendMessage(Socket& socket, MessageKind id, const void* payload, uint64_t length) {
    return sendFramed(socket, id, payload, length, nullptr);
}

bool sendMessage(Socket& socket, MessageKind id, const std::string& payload) {
    return sendMessage(socket, id, payload.data(), payload.size());
}

bool sendMessageWithin(Socket& socket, MessageKind id, const std::string& payload, double timeoutSeconds) {
    const SocketDeadline deadline = socketDeadlineIn(timeoutSeconds);
    return sendFramed(socket, id, payload.data(), payload.size(), &deadline);
}

namespace {

// Reads exactly count bytes, before the deadline when there is one.
bool receiveBytes(Socket& socket, void* data, uint64_t count, const SocketDeadline* deadline) {
    return deadline ? receiveAllBefore(socket, data, count, *deadline) : receiveAll(socket, data, count);
}

bool receiveFramed(Socket& socket, MessageKind& id, std::string& payload, uint64_t maxPayload,
                   const SocketDeadline* deadline) {
    WireHeader header{};
    if (!receiveBytes(socket, &header, sizeof header, deadline)) return false;
    id = header.id;
    uint64_t length = header.length;
    if (length > std::min(maxPayload, kMaxWirePayload)) return false;
    payload.clear();
    // Grow with what actually arrives: a peer's announcement alone must not
    // make us allocate up to a gigabyte.
    uint64_t have = 0;
    while (have < length) {
        uint64_t chunk = std::min(length - have, std::max(kFirstReceiveChunk, have));
        payload.resize(have + chunk);
        if (!receiveBytes(socket, payload.data() + have, chunk, deadline)) return false;
        have += chunk;
    }
    return true;
}

}  // namespace

bool receiveMessage(Socket& socket, MessageKind& id, std::string& payload, uint64_t maxPayload) {
    return receiveFramed(socket, id, payload, maxPayload, nullptr);
}

bool receiveMessageWithin(Socket& socket, MessageKind& id, std::string& payload, uint64_t maxPayload,
                          double timeoutSeconds) {
    const SocketDeadline deadline = socketDeadlineIn(timeoutSeconds);
    return receiveFramed(socket, id, payload, maxPayload, &deadline);
}

void writeBytes(std::string& out, const void* data, size_t size) {
    if (size) out.append(static_cast<const char*>(data), size);
}
void writeU8(std::string& out, uint8_t v) { out.push_back(static_cast<char>(v)); }
void writeBool(std::string& out, bool v) { writeU8(out, v ? 1 : 0); }
void writeI32(std::string& out, int32_t v) { writeBytes(out, &v, 4); }
void writeU32(std::string& out, uint32_t v) { writeBytes(out, &v, 4); }
void writeF32(std::string& out, float v) { writeBytes(out, &v, 4); }
void writeI64(std::string& out, int64_t v) { writeBytes(out, &v, 8); }
void writeU64(std::string& out, uint64_t v) { writeBytes(out, &v, 8); }
void writeF64(std::string& out, double v) { writeBytes(out, &v, 8); }
void writeVec3(std::string& out, const Vec3& v) { writeBytes(out, &v, sizeof v); }
void writeQuat(std::string& out, const Quat& v) { writeBytes(out, &v, sizeof v); }

void writeString(std::string& out, const std::string& s) {
    writeU32(out, static_cast<uint32_t>(s.size()));
    writeBytes(out, s.data(), s.size());
}

void writeStringVector(std::string& out, const std::vector<std::string>& strings) {
    writeU32(out, static_cast<uint32_t>(strings.size()));
    for (const std::string& s : strings) writeString(out, s);
}

void writeCameraSpec(std::string& out, const CameraSpec& c) {
    writeF32(out, c.uptiltDeg);
    writeF32(out, c.fovYDeg);
    writeF32(out, c.aspect);
    writeF32(out, c.k1);
    writeF32(out, c.k2);
    writeF32(out, c.zoom);
    writeVec3(out, c.offset);
    writeString(out, c.model);
    writeF32(out, c.tvl);
    writeU32(out, c.pal);
    writeF32(out, c.sharpening);
    writeF32(out, c.displayAspect);  // travels here, out of field order
    writeI32(out, c.osdRows);
}

void writeVideoTransmitterSpec(std::string& out, const VideoTransmitterSpec& v) {
    writeString(out, v.name);
    writeU8(out, v.digital);
    writeF32(out, v.noiseFloor);
    writeF32(out, v.noiseFactor);
    writeF32(out, v.range);
    writeF32(out, v.powerMw);
    writeF32(out, v.powerNoise);
    writeF32(out, v.minCellVoltage);
    writeI32(out, v.height);
    writeF32(out, v.fps);
    writeU8(out, v.freezes);
    writeF32(out, v.sensitivityDbm);
}

void writeDronePreset(std::string& out, const DronePreset& p) {
    writeString(out, p.name);
    writeString(out, p.id);
    writeString(out, p.description);
    writeBytes(out, &p.flightModel, sizeof p.flightModel);
    writeF32(out, p.gyroBaseNoiseAmp);
    writeF32(out, p.gyroBaseNoiseFreq);
    writeF32(out, p.frameHarmonic1Amp);
    writeF32(out, p.frameHarmonic1Freq);
    writeF32(out, p.frameHarmonic2Amp);
    writeF32(out, p.frameHarmonic2Freq);
    writeVec3(out, p.motorImbalance);
    writeF32(out, p.maxGroundEffectDist);
    writeF32(out, p.soundMaxRpm);
    writeF32(out, p.bladeCountF);
    writeF32(out, p.windNoiseLevel);
    writeF32(out, p.windNoiseCutoffHz);
    writeF32(out, p.windNoiseBuffetDb);
    writeCameraSpec(out, p.camera);
    writeVideoTransmitterSpec(out, p.videoTransmitter);
    writeF32(out, p.vtxAntennaShadowDb);
    writeBytes(out, &p.collision, sizeof p.collision);
    writeString(out, p.diffText);
    writeF32(out, p.payloadMass);
    writeF32(out, p.payloadDrop);
}

void writeStartConfig(std::string& out, const StartConfig& c) {
    writeString(out, c.eepromFolder);
    writeDronePreset(out, c.preset);
    writeString(out, c.defaultDiff);
    writeU8(out, c.configuratorEnabled);
    writeU32(out, c.configuratorPort);
    writeU8(out, c.threaded);
    writeF32(out, c.stepRateHz);
    writeF32(out, c.stallTimeout);
}

void writeWindSettings(std::string& out, const WindSettings& w) {
    writeU8(out, w.enabled);
    writeVec3(out, w.meanWind);
    writeVec3(out, w.noiseDrift);
    writeF32(out, w.turbulence);
    writeF32(out, w.turbulenceScale);
    writeRecordVector(out, w.sources);
}

void writeChannelSettings(std::string& out, const ChannelSettings& s) {
    writeString(out, s.presetId);
    writeF32(out, s.verticalSpeed);
    writeF32(out, s.upAxisVertical);
    writeU8(out, s.airborne);
}

void WireReader::readBytes(void* dest, uint64_t n) {
    if (n == 0) return;
    if (ok && remaining >= n) {
        std::memcpy(dest, cursor, n);
        cursor += n;
        remaining -= n;
        return;
    }
    ok = false;
    std::memset(dest, 0, n);
}

namespace {

// One fixed-size value as laid out; zero past the end of the payload.
template <class T>
T readRaw(WireReader& reader) {
    T v;
    reader.readBytes(&v, sizeof v);
    return v;
}

}  // namespace

uint8_t WireReader::readU8() { return readRaw<uint8_t>(*this); }
bool WireReader::readBool() { return readU8() != 0; }
int32_t WireReader::readI32() { return readRaw<int32_t>(*this); }
uint32_t WireReader::readU32() { return readRaw<uint32_t>(*this); }
float WireReader::readF32() { return readRaw<float>(*this); }
int64_t WireReader::readI64() { return readRaw<int64_t>(*this); }
uint64_t WireReader::readU64() { return readRaw<uint64_t>(*this); }
double WireReader::readF64() { return readRaw<double>(*this); }
Vec3 WireReader::readVec3() { return readRaw<Vec3>(*this); }
Quat WireReader::readQuat() { return readRaw<Quat>(*this); }

// A string is a list of one-byte records.
void WireReader::readString(std::string& out) {
    out.clear();
    uint32_t count = 0;
    if (!beginRecordList(count, 1)) return;
    out.assign(reinterpret_cast<const char*>(cursor), count);
    cursor += count;
    remaining -= count;
}

void WireReader::readStringVector(std::vector<std::string>& out) {
    out.clear();
    uint32_t count = 0;
    // Each string takes at least its 4-byte length.
    if (!beginRecordList(count, 4)) return;
    out.resize(count);
    for (std::string& s : out) readString(s);
    if (!ok) out.clear();
}

bool WireReader::beginRecordList(uint32_t& count, uint64_t minRecordBytes) {
    count = readU32();
    if (!ok) return false;
    if (uint64_t(count) * minRecordBytes > remaining) {
        ok = false;
        count = 0;
        return false;
    }
    return true;
}

void WireReader::readCameraSpec(CameraSpec& c) {
    c.uptiltDeg = readF32();
    c.fovYDeg = readF32();
    c.aspect = readF32();
    c.k1 = readF32();
    c.k2 = readF32();
    c.zoom = readF32();
    c.offset = readVec3();
    readString(c.model);
    c.tvl = readF32();
    c.pal = readU32();
    c.sharpening = readF32();
    c.displayAspect = readF32();
    c.osdRows = readI32();
}

void WireReader::readVideoTransmitterSpec(VideoTransmitterSpec& v) {
    readString(v.name);
    v.digital = readU8();
    v.noiseFloor = readF32();
    v.noiseFactor = readF32();
    v.range = readF32();
    v.powerMw = readF32();
    v.powerNoise = readF32();
    v.minCellVoltage = readF32();
    v.height = readI32();
    v.fps = readF32();
    v.freezes = readU8();
    v.sensitivityDbm = readF32();
}

void WireReader::readDronePreset(DronePreset& p) {
    readString(p.name);
    readString(p.id);
    readString(p.description);
    readBytes(&p.flightModel, sizeof p.flightModel);
    p.gyroBaseNoiseAmp = readF32();
    p.gyroBaseNoiseFreq = readF32();
    p.frameHarmonic1Amp = readF32();
    p.frameHarmonic1Freq = readF32();
    p.frameHarmonic2Amp = readF32();
    p.frameHarmonic2Freq = readF32();
    p.motorImbalance = readVec3();
    p.maxGroundEffectDist = readF32();
    p.soundMaxRpm = readF32();
    p.bladeCountF = readF32();
    p.windNoiseLevel = readF32();
    p.windNoiseCutoffHz = readF32();
    p.windNoiseBuffetDb = readF32();
    readCameraSpec(p.camera);
    readVideoTransmitterSpec(p.videoTransmitter);
    p.vtxAntennaShadowDb = readF32();
    readBytes(&p.collision, sizeof p.collision);
    readString(p.diffText);
    p.payloadMass = readF32();
    p.payloadDrop = readF32();
}

void WireReader::readStartConfig(StartConfig& c) {
    readString(c.eepromFolder);
    readDronePreset(c.preset);
    readString(c.defaultDiff);
    c.configuratorEnabled = readU8();
    c.configuratorPort = readU32();
    c.threaded = readU8();
    c.stepRateHz = readF32();
    c.stallTimeout = readF32();
}

void WireReader::readWindSettings(WindSettings& w) {
    w.enabled = readU8();
    w.meanWind = readVec3();
    w.noiseDrift = readVec3();
    w.turbulence = readF32();
    w.turbulenceScale = readF32();
    readRecordVector(w.sources);
}

void WireReader::readChannelSettings(ChannelSettings& s) {
    readString(s.presetId);
    s.verticalSpeed = readF32();
    s.upAxisVertical = readF32();
    s.airborne = readU8();
}

std::string wireIdentity() {
    return std::string("aviqor-wire 3 ") + kVersionText + " k 912/44/260/40/12/72/12";
}

}  // namespace avq
