/*
 * Encodes and decodes the messages between the game's mod and the host. Each record's fields are
 * listed once in a visitFields overload. FieldStore walks that list writing each number's bytes,
 * and FieldLoad reads them back. store and load assert that the walk covers exactly the record's
 * size constant. Decoders check lengths first and answer short input with empty or false. Frames
 * are read lazily through FrameView; meshes, results and draw lists are read at fixed offsets.
 */
#include "host/host_protocol.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/assert.h"
#include "core/field_visit.h"

namespace avq::host {

namespace {

// Each record's fields in their order on the connection, listed once for the
// encoder and the decoder.
template <RecordOf<HostHeader> R, class F>
void visitFields(R& h, F& f) {
    // 4 + 4 + 2 + 2 + 4 = 16 bytes, kHeaderSize.
    each(f, h.magic, h.length, h.type, h.version, h.requestId);
}

template <RecordOf<SpawnMsg> R, class F>
void visitFields(R& m, F& f) {
    // 12 + 16 + 12 = 40 bytes, kSpawnSize.
    each(f, m.position, m.orientation, m.pilot);
}

template <RecordOf<FrameMsg> R, class F>
void visitFields(R& m, F& f) {
    // Eleven 4-byte fields make 44 bytes, then 12 + 12 + 16 + 40 bytes, for 124 bytes in all
    // (kFrameMsgSize).
    each(f, m.dt, m.displayWidth, m.displayHeight, m.flags, m.planeCount, m.objectCount, m.view, m.windX, m.windY,
         m.unused36, m.waterHeight, m.pilot, m.listenerPosition, m.listenerOrientation, m.channels);
}

template <RecordOf<FramePlane> R, class F>
void visitFields(R& p, F& f) {
    // 12 + 12 = 24 bytes, kFramePlaneSize.
    each(f, p.point, p.normal);
}

template <RecordOf<FrameObject> R, class F>
void visitFields(R& o, F& f) {
    // 4 + 12 + 12 + 16 + 4 = 48 bytes, kFrameObjectSize.
    each(f, o.id, o.position, o.halfExtents, o.orientation, o.meshRevision);
}

// Four zero bytes after the status, four more at the end.
template <RecordOf<FrameReplyHead> R, class F>
void visitFields(R& h, F& f) {
    // 8 bytes, then 4 skipped, then 20, then a 12-byte vector, then 4 skipped: 48 bytes,
    // kFrameReplyHeadSize.
    each(f, h.tickResult, h.status);
    f.skip(4);
    each(f, h.overlayFontRevision, h.osdSheetRevision, h.glyphAtlasRevision, h.listCount, h.events, h.detonation);
    f.skip(4);
}

template <RecordOf<WireRect> R, class F>
void visitFields(R& r, F& f) {
    // Nine 4-byte fields make 36 bytes, kWireRectSize.
    each(f, r.x0, r.y0, r.x1, r.y1, r.u0, r.v0, r.u1, r.v1, r.colour);
}

template <RecordOf<WireVertex> R, class F>
void visitFields(R& v, F& f) {
    // Five 4-byte fields make 20 bytes, kWireVertexSize.
    each(f, v.x, v.y, v.u, v.v, v.colour);
}

template <RecordOf<WireCmd> R, class F>
void visitFields(R& c, F& f) {
    // 16 bytes of clip plus five 4-byte counts make 36 bytes, kWireCmdSize.
    each(f, c.clip, c.texture, c.firstRect, c.rectCount, c.firstVertex, c.vertexCount);
}

// Numbers go little-endian as they are; vectors and arrays number by number.
struct FieldStore {
    uint8_t* p;
    template <class T>
    requires std::is_arithmetic_v<T>
    void operator()(T v) {
        std::memcpy(p, &v, sizeof v);
        p += sizeof v;
    }
    void operator()(const Vec3& v) { each(*this, v.x, v.y, v.z); }
    void operator()(const Quat& q) { each(*this, q.x, q.y, q.z, q.w); }
    template <size_t N>
    void operator()(const float (&a)[N]) {
        for (float v : a) (*this)(v);
    }
    void skip(size_t n) {
        // Padding is written as zeros, not left as whatever the buffer held.
        std::fill(p, p + n, uint8_t{0});
        p += n;
    }
};

struct FieldLoad {
    const uint8_t* p;
    template <class T>
    requires std::is_arithmetic_v<T>
    void operator()(T& v) {
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
    }
    void operator()(Vec3& v) { each(*this, v.x, v.y, v.z); }
    void operator()(Quat& q) { each(*this, q.x, q.y, q.z, q.w); }
    template <size_t N>
    void operator()(float (&a)[N]) {
        for (float& v : a) (*this)(v);
    }
    // On reading, padding is jumped over unchecked.
    void skip(size_t n) { p += n; }
};

// Writes a record of `size` bytes at out.
template <class Record>
void store(const Record& r, uint8_t* out, size_t size) {
    FieldStore f{out};
    visitFields(r, f);
    // Ties each field list to its size constant, so a field added without changing the constant
    // trips here.
    AVQ_ASSERT(f.p == out + size);
    (void)size;
}

template <class Record>
void append(const Record& r, Bytes& out, size_t size) {
    store(r, ByteWriter(out).grow(size), size);
}

template <class Record>
Record load(const uint8_t* in, size_t size) {
    Record r;
    FieldLoad f{in};
    visitFields(r, f);
    AVQ_ASSERT(f.p == in + size);
    (void)size;
    return r;
}

}  // namespace

void encodeHeader(const HostHeader& h, uint8_t out[kHeaderSize]) { store(h, out, kHeaderSize); }

HostHeader decodeHeader(const uint8_t in[kHeaderSize]) { return load<HostHeader>(in, kHeaderSize); }

HeaderCheck checkHeader(const HostHeader& h) {
    // Magic and version come first, so a foreign peer is reported as such even when its length is
    // also too large.
    if (h.magic != kHostMagic || h.version != kHostProtocolVersion) return HeaderCheck::WrongMagicOrVersion;
    if (h.length > kMaxPayload) return HeaderCheck::TooLong;
    return HeaderCheck::Ok;
}

std::string decodeHello(const uint8_t* payload, size_t length) {
    // Reads at most 511 bytes and stops at the first zero. With no zero it takes them all, and an
    // empty payload gives an empty string.
    size_t n = std::min(length, kHelloMaxPath);
    const uint8_t* end = std::find(payload, payload + n, uint8_t{0});
    return std::string(reinterpret_cast<const char*>(payload), static_cast<size_t>(end - payload));
}

std::optional<SpawnMsg> decodeSpawn(const uint8_t* p, size_t length) {
    // Longer payloads are accepted, and bytes past the first 40 are ignored.
    if (length < kSpawnSize) return std::nullopt;
    return load<SpawnMsg>(p, kSpawnSize);
}

void encodeSpawn(const SpawnMsg& msg, Bytes& out) { append(msg, out, kSpawnSize); }

FramePlane FrameView::plane(uint32_t i) const {
    AVQ_ASSERT(i < head.planeCount);
    // The size_t product keeps index times record size from wrapping in 32 bits.
    return load<FramePlane>(planes + size_t{i} * kFramePlaneSize, kFramePlaneSize);
}

FrameObject FrameView::object(uint32_t i) const {
    AVQ_ASSERT(i < head.objectCount);
    return load<FrameObject>(objects + size_t{i} * kFrameObjectSize, kFrameObjectSize);
}

uint64_t frameBytesNeeded(uint32_t planeCount, uint32_t objectCount) {
    // For example, 1 plane and 2 objects need 124 + 24 + 96 = 244 bytes.
    return kFrameMsgSize + uint64_t{kFramePlaneSize} * planeCount + uint64_t{kFrameObjectSize} * objectCount;
}

std::optional<FrameView> decodeFrame(const uint8_t* p, size_t length) {
    if (length < kFrameMsgSize) return std::nullopt;
    FrameView v;
    v.head = load<FrameMsg>(p, kFrameMsgSize);
    // After this check, every plane and object index below the counts stays inside the payload,
    // which plane() and object() rely on.
    if (uint64_t{length} < frameBytesNeeded(v.head.planeCount, v.head.objectCount)) return std::nullopt;
    v.planes = p + kFrameMsgSize;
    // Objects follow the planes directly, with no gap.
    v.objects = v.planes + size_t{v.head.planeCount} * kFramePlaneSize;
    return v;
}

void encodeFrame(const FrameMsg& f, const std::vector<FramePlane>& planes, const std::vector<FrameObject>& objects,
                 Bytes& out) {
    append(f, out, kFrameMsgSize);
    for (const FramePlane& pl : planes) append(pl, out, kFramePlaneSize);
    for (const FrameObject& o : objects) append(o, out, kFrameObjectSize);
}

bool decodeMesh(const uint8_t* p, size_t length, MeshMsg& out) {
    // The 16-byte head holds the vehicle id, revision, vertex count and triangle count.
    if (length < 16) return false;
    uint32_t id = loadU32(p);
    uint32_t revision = loadU32(p + 4);
    uint32_t v = loadU32(p + 8);
    uint32_t t = loadU32(p + 12);
    // Revision 0 is refused because frame objects use 0 for a plain box.
    if (revision == 0 || v < 1 || v > kMaxMeshVertices || t < 1 || t > kMaxMeshTriangles) return false;
    // For example, 3 vertices and 1 triangle need 16 + 36 + 12 = 64 bytes. The sum is 64-bit so
    // counts at the limits cannot wrap.
    if (uint64_t{length} < 16 + 12 * uint64_t{v} + 12 * uint64_t{t}) return false;
    const uint8_t* pos = p + 16;
    const uint8_t* idx = pos + 12 * size_t{v};
    // Every index is checked against the vertex count before anything is copied, so users can
    // index positions directly. Until the resize below, a failure leaves out untouched.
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
    // positions must hold 3 × vertexCount floats and indices 3 × triangleCount; encoding checks no
    // limits.
    for (size_t i = 0; i < 3 * size_t{vertexCount}; ++i) w.f32(positions[i]);
    for (size_t i = 0; i < 3 * size_t{triangleCount}; ++i) w.u32(indices[i]);
}

void encodeResult(int32_t result, const char* text, Bytes& out) {
    uint8_t* p = ByteWriter(out).grow(kResultReplySize);
    // Zeroing first both terminates the text and pads the rest of the 256-byte field.
    std::fill(p, p + kResultReplySize, uint8_t{0});
    storeI32(p, result);
    if (text) {
        // A 300-byte text sends its first 255 bytes, keeping the field's last byte zero.
        size_t n = strnlen(text, kResultTextSize - 1);
        std::memcpy(p + 4, text, n);
    }
}

std::optional<ResultReply> decodeResult(const uint8_t* p, size_t length) {
    if (length < kResultReplySize) return std::nullopt;
    ResultReply r;
    r.result = loadI32(p);
    const char* text = reinterpret_cast<const char*>(p + 4);
    // Bounded by the field, so text from a peer without a zero ends at the field's end.
    r.text.assign(text, strnlen(text, kResultTextSize));
    return r;
}

void encodeFrameReplyHead(const FrameReplyHead& h, uint8_t out[kFrameReplyHeadSize]) {
    store(h, out, kFrameReplyHeadSize);
}

FrameReplyHead decodeFrameReplyHead(const uint8_t in[kFrameReplyHeadSize]) {
    return load<FrameReplyHead>(in, kFrameReplyHeadSize);
}

void putRect(Bytes& out, const WireRect& r) { append(r, out, kWireRectSize); }
void putVertex(Bytes& out, const WireVertex& v) { append(v, out, kWireVertexSize); }
void putCmd(Bytes& out, const WireCmd& c) { append(c, out, kWireCmdSize); }

void putList(Bytes& reply, const ListBuffers& list, uint32_t& listCount) {
    AVQ_ASSERT(list.rects.size() % kWireRectSize == 0);
    AVQ_ASSERT(list.vertices.size() % kWireVertexSize == 0);
    AVQ_ASSERT(list.cmds.size() % kWireCmdSize == 0);
    // A list with no commands adds nothing, not even its count head, and is not counted.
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

std::optional<std::vector<DecodedList>> decodeLists(const uint8_t* p, size_t length, uint32_t count) {
    std::vector<DecodedList> lists;
    uint64_t at = 0;
    for (uint32_t l = 0; l < count; ++l) {
        // Each earlier step kept at no larger than length, so this unsigned difference cannot
        // wrap.
        if (length - at < kListHeadSize) return std::nullopt;
        uint32_t nr = loadU32(p + at), nv = loadU32(p + at + 4), nc = loadU32(p + at + 8);
        at += kListHeadSize;
        // 64-bit products and sum, so counts up to 2^32 cannot wrap.
        uint64_t need = uint64_t{nr} * kWireRectSize + uint64_t{nv} * kWireVertexSize + uint64_t{nc} * kWireCmdSize;
        if (length - at < need) return std::nullopt;
        DecodedList d;
        // Records are copied into vectors, and one list that does not fit empties the whole
        // result.
        for (uint32_t i = 0; i < nr; ++i, at += kWireRectSize) d.rects.push_back(load<WireRect>(p + at, kWireRectSize));
        for (uint32_t i = 0; i < nv; ++i, at += kWireVertexSize)
            d.vertices.push_back(load<WireVertex>(p + at, kWireVertexSize));
        for (uint32_t i = 0; i < nc; ++i, at += kWireCmdSize) d.cmds.push_back(load<WireCmd>(p + at, kWireCmdSize));
        lists.push_back(std::move(d));
    }
    return lists;
}

}  // namespace avq::host
