#include "host/host_protocol.h"

#include <algorithm>
#include <cassert>
#include <new>

namespace avq::host {

void encodeHeader(const HostHeader& h, uint8_t out[kHeaderSize]) {
    storeU32(out, h.magic);
    storeU32(out + 4, h.length);
    storeU16(out + 8, h.type);
    storeU16(out + 10, h.version);
    storeU32(out + 12, h.requestId);
}

HostHeader decodeHeader(const uint8_t in[kHeaderSize]) {
    HostHeader h;
    h.magic = loadU32(in);
    h.length = loadU32(in + 4);
    h.type = loadU16(in + 8);
    h.version = loadU16(in + 10);
    h.requestId = loadU32(in + 12);
    return h;
}

HeaderCheck checkHeader(const HostHeader& h) {
    if (h.magic != kHostMagic || h.version != kHostProtocolVersion) return HeaderCheck::WrongMagicOrVersion;
    if (h.length > kMaxPayload) return HeaderCheck::TooLong;
    return HeaderCheck::Ok;
}

std::string decodeHello(const uint8_t* payload, size_t length) {
    size_t n = std::min(length, kHelloMaxPath);
    const uint8_t* end = std::find(payload, payload + n, uint8_t{0});
    return std::string(reinterpret_cast<const char*>(payload), static_cast<size_t>(end - payload));
}

std::optional<SpawnMsg> decodeSpawn(const uint8_t* p, size_t length) {
    if (length < kSpawnSize) return std::nullopt;
    return SpawnMsg{loadVec3(p), loadQuat(p + 12), loadVec3(p + 28)};
}

void encodeSpawn(const SpawnMsg& msg, Bytes& out) {
    ByteWriter w(out);
    w.vec3(msg.position);
    w.quat(msg.orientation);
    w.vec3(msg.pilot);
}

namespace {

FrameMsg decodeFrameHead(const uint8_t* p) {
    FrameMsg f;
    f.dt = loadF32(p);
    f.displayWidth = loadF32(p + 4);
    f.displayHeight = loadF32(p + 8);
    f.flags = loadU32(p + 12);
    f.planeCount = loadU32(p + 16);
    f.objectCount = loadU32(p + 20);
    f.view = loadU32(p + 24);
    f.windX = loadF32(p + 28);
    f.windY = loadF32(p + 32);
    f.unused36 = loadF32(p + 36);
    f.waterHeight = loadF32(p + 40);
    f.pilot = loadVec3(p + 44);
    f.listenerPosition = loadVec3(p + 56);
    f.listenerOrientation = loadQuat(p + 68);
    for (size_t i = 0; i < kFrameChannels; ++i) f.channels[i] = loadF32(p + 84 + 4 * i);
    return f;
}

}  // namespace

FramePlane FrameView::plane(uint32_t i) const {
    assert(i < head.planeCount);
    const uint8_t* p = planes + size_t{i} * kFramePlaneSize;
    return {loadVec3(p), loadVec3(p + 12)};
}

FrameObject FrameView::object(uint32_t i) const {
    assert(i < head.objectCount);
    const uint8_t* p = objects + size_t{i} * kFrameObjectSize;
    FrameObject o;
    o.id = loadU32(p);
    o.position = loadVec3(p + 4);
    o.halfExtents = loadVec3(p + 16);
    o.orientation = loadQuat(p + 28);
    o.meshRevision = loadU32(p + 44);
    return o;
}

uint64_t frameBytesNeeded(uint32_t planeCount, uint32_t objectCount) {
    return kFrameMsgSize + uint64_t{kFramePlaneSize} * planeCount + uint64_t{kFrameObjectSize} * objectCount;
}

std::optional<FrameView> decodeFrame(const uint8_t* p, size_t length) {
    if (length < kFrameMsgSize) return std::nullopt;
    FrameView v;
    v.head = decodeFrameHead(p);
    if (uint64_t{length} < frameBytesNeeded(v.head.planeCount, v.head.objectCount)) return std::nullopt;
    v.planes = p + kFrameMsgSize;
    v.objects = v.planes + size_t{v.head.planeCount} * kFramePlaneSize;
    return v;
}

void encodeFrame(const FrameMsg& f, const std::vector<FramePlane>& planes,
                 const std::vector<FrameObject>& objects, Bytes& out) {
    ByteWriter w(out);
    w.f32(f.dt);
    w.f32(f.displayWidth);
    w.f32(f.displayHeight);
    w.u32(f.flags);
    w.u32(f.planeCount);
    w.u32(f.objectCount);
    w.u32(f.view);
    w.f32(f.windX);
    w.f32(f.windY);
    w.f32(f.unused36);
    w.f32(f.waterHeight);
    w.vec3(f.pilot);
    w.vec3(f.listenerPosition);
    w.quat(f.listenerOrientation);
    for (float c : f.channels) w.f32(c);
    for (const FramePlane& pl : planes) {
        w.vec3(pl.point);
        w.vec3(pl.normal);
    }
    for (const FrameObject& o : objects) {
        w.u32(o.id);
        w.vec3(o.position);
        w.vec3(o.halfExtents);
        w.quat(o.orientation);
        w.u32(o.meshRevision);
    }
}

bool decodeMesh(const uint8_t* p, size_t length, MeshMsg& out) {
    if (length < 16) return false;
    uint32_t id = loadU32(p);
    uint32_t revision = loadU32(p + 4);
    uint32_t v = loadU32(p + 8);
    uint32_t t = loadU32(p + 12);
    if (revision == 0 || v < 1 || v > kMaxMeshVertices || t < 1 || t > kMaxMeshTriangles) return false;
    if (uint64_t{length} < 16 + 12 * uint64_t{v} + 12 * uint64_t{t}) return false;
    const uint8_t* pos = p + 16;
    const uint8_t* idx = pos + 12 * size_t{v};
    for (size_t i = 0; i < 3 * size_t{t}; ++i)
        if (loadU32(idx + 4 * i) >= v) return false;
    try {
        out.positions.resize(3 * size_t{v});
        out.indices.resize(3 * size_t{t});
    } catch (const std::bad_alloc&) {
        out.positions = {};
        out.indices = {};
        return false;
    }
    for (size_t i = 0; i < out.positions.size(); ++i) out.positions[i] = loadF32(pos + 4 * i);
    for (size_t i = 0; i < out.indices.size(); ++i) out.indices[i] = loadU32(idx + 4 * i);
    out.vehicleId = id;
    out.revision = revision;
    return true;
}

void encodeMesh(uint32_t vehicleId, uint32_t revision, uint32_t vertexCount, const float* positions,
                uint32_t triangleCount, const uint32_t* indices, Bytes& out) {
    ByteWriter w(out);
    w.u32(vehicleId);
    w.u32(revision);
    w.u32(vertexCount);
    w.u32(triangleCount);
    for (size_t i = 0; i < 3 * size_t{vertexCount}; ++i) w.f32(positions[i]);
    for (size_t i = 0; i < 3 * size_t{triangleCount}; ++i) w.u32(indices[i]);
}

void encodeResult(int32_t result, const char* text, Bytes& out) {
    uint8_t* p = ByteWriter(out).grow(kResultReplySize);
    std::fill(p, p + kResultReplySize, uint8_t{0});
    storeI32(p, result);
    if (text) {
        size_t n = strnlen(text, kResultTextSize - 1);
        std::memcpy(p + 4, text, n);
    }
}

std::optional<ResultReply> decodeResult(const uint8_t* p, size_t length) {
    if (length < kResultReplySize) return std::nullopt;
    ResultReply r;
    r.result = loadI32(p);
    const char* text = reinterpret_cast<const char*>(p + 4);
    r.text.assign(text, strnlen(text, kResultTextSize));
    return r;
}

void encodeFrameReplyHead(const FrameReplyHead& h, uint8_t out[kFrameReplyHeadSize]) {
    std::fill(out, out + kFrameReplyHeadSize, uint8_t{0});
    storeI32(out, h.tickResult);
    storeU32(out + 4, h.status);
    storeU32(out + 12, h.overlayFontRevision);
    storeU32(out + 16, h.osdSheetRevision);
    storeU32(out + 20, h.glyphAtlasRevision);
    storeU32(out + 24, h.listCount);
    storeU32(out + 28, h.events);
    storeVec3(out + 32, h.detonation);
}

FrameReplyHead decodeFrameReplyHead(const uint8_t in[kFrameReplyHeadSize]) {
    FrameReplyHead h;
    h.tickResult = loadI32(in);
    h.status = loadU32(in + 4);
    h.overlayFontRevision = loadU32(in + 12);
    h.osdSheetRevision = loadU32(in + 16);
    h.glyphAtlasRevision = loadU32(in + 20);
    h.listCount = loadU32(in + 24);
    h.events = loadU32(in + 28);
    h.detonation = loadVec3(in + 32);
    return h;
}

void putRect(Bytes& out, const WireRect& r) {
    ByteWriter w(out);
    for (float f : {r.x0, r.y0, r.x1, r.y1, r.u0, r.v0, r.u1, r.v1}) w.f32(f);
    w.u32(r.colour);
}

void putVertex(Bytes& out, const WireVertex& v) {
    ByteWriter w(out);
    for (float f : {v.x, v.y, v.u, v.v}) w.f32(f);
    w.u32(v.colour);
}

void putCmd(Bytes& out, const WireCmd& c) {
    ByteWriter w(out);
    for (float f : c.clip) w.f32(f);
    for (uint32_t u : {c.texture, c.firstRect, c.rectCount, c.firstVertex, c.vertexCount}) w.u32(u);
}

void putList(Bytes& reply, const ListBuffers& list, uint32_t& listCount) {
    assert(list.rects.size() % kWireRectSize == 0);
    assert(list.vertices.size() % kWireVertexSize == 0);
    assert(list.cmds.size() % kWireCmdSize == 0);
    if (list.cmds.empty()) return;
    ByteWriter w(reply);
    w.u32(static_cast<uint32_t>(list.rects.size() / kWireRectSize));
    w.u32(static_cast<uint32_t>(list.vertices.size() / kWireVertexSize));
    w.u32(static_cast<uint32_t>(list.cmds.size() / kWireCmdSize));
    w.bytes(list.rects.data(), list.rects.size());
    w.bytes(list.vertices.data(), list.vertices.size());
    w.bytes(list.cmds.data(), list.cmds.size());
    ++listCount;
}

namespace {

WireRect readRect(const uint8_t* p) {
    WireRect r;
    float* f[] = {&r.x0, &r.y0, &r.x1, &r.y1, &r.u0, &r.v0, &r.u1, &r.v1};
    for (size_t i = 0; i < 8; ++i) *f[i] = loadF32(p + 4 * i);
    r.colour = loadU32(p + 32);
    return r;
}

WireVertex readVertex(const uint8_t* p) {
    return {loadF32(p), loadF32(p + 4), loadF32(p + 8), loadF32(p + 12), loadU32(p + 16)};
}

WireCmd readCmd(const uint8_t* p) {
    WireCmd c;
    for (size_t i = 0; i < 4; ++i) c.clip[i] = loadF32(p + 4 * i);
    c.texture = loadU32(p + 16);
    c.firstRect = loadU32(p + 20);
    c.rectCount = loadU32(p + 24);
    c.firstVertex = loadU32(p + 28);
    c.vertexCount = loadU32(p + 32);
    return c;
}

}  // namespace

std::optional<std::vector<DecodedList>> decodeLists(const uint8_t* p, size_t length, uint32_t count) {
    std::vector<DecodedList> lists;
    uint64_t at = 0;
    for (uint32_t l = 0; l < count; ++l) {
        if (length - at < kListHeadSize) return std::nullopt;
        uint32_t nr = loadU32(p + at), nv = loadU32(p + at + 4), nc = loadU32(p + at + 8);
        at += kListHeadSize;
        uint64_t need = uint64_t{nr} * kWireRectSize + uint64_t{nv} * kWireVertexSize + uint64_t{nc} * kWireCmdSize;
        if (length - at < need) return std::nullopt;
        DecodedList d;
        for (uint32_t i = 0; i < nr; ++i, at += kWireRectSize) d.rects.push_back(readRect(p + at));
        for (uint32_t i = 0; i < nv; ++i, at += kWireVertexSize) d.vertices.push_back(readVertex(p + at));
        for (uint32_t i = 0; i < nc; ++i, at += kWireCmdSize) d.cmds.push_back(readCmd(p + at));
        lists.push_back(std::move(d));
    }
    return lists;
}

}  // namespace avq::host
