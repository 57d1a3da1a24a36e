#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "core/vec.h"

// Field-by-field access to little-endian records held as bytes. Every record
// that crosses the mod's connection or the library's frame goes through these,
// never through a cast of a packed struct.
namespace avq::host {

static_assert(std::endian::native == std::endian::little, "the host's records are little-endian");

using Bytes = std::vector<uint8_t>;

// Takes consecutive pieces of a stream (a file being written); false when
// it cannot take them.
using ByteSink = std::function<bool(const uint8_t* data, size_t size)>;

inline uint16_t loadU16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t loadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline int32_t loadI32(const uint8_t* p) { return static_cast<int32_t>(loadU32(p)); }
inline float loadF32(const uint8_t* p) { return std::bit_cast<float>(loadU32(p)); }
inline double loadF64(const uint8_t* p) {
    double v;
    std::memcpy(&v, p, 8);
    return v;
}
inline Vec3 loadVec3(const uint8_t* p) { return {loadF32(p), loadF32(p + 4), loadF32(p + 8)}; }
inline Quat loadQuat(const uint8_t* p) { return {loadF32(p), loadF32(p + 4), loadF32(p + 8), loadF32(p + 12)}; }

inline void storeU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void storeU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void storeI32(uint8_t* p, int32_t v) { storeU32(p, static_cast<uint32_t>(v)); }
inline void storeF32(uint8_t* p, float v) { storeU32(p, std::bit_cast<uint32_t>(v)); }
inline void storeF64(uint8_t* p, double v) { std::memcpy(p, &v, 8); }
inline void storeVec3(uint8_t* p, const Vec3& v) {
    storeF32(p, v.x);
    storeF32(p + 4, v.y);
    storeF32(p + 8, v.z);
}
inline void storeQuat(uint8_t* p, const Quat& q) {
    storeF32(p, q.x);
    storeF32(p + 4, q.y);
    storeF32(p + 8, q.z);
    storeF32(p + 12, q.w);
}
inline void storeU32BigEndian(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Appending writer over a growable buffer (capacity is kept between uses).
class ByteWriter {
public:
    explicit ByteWriter(Bytes& out) : out_(out) {}
    uint8_t* grow(size_t n) {
        size_t at = out_.size();
        out_.resize(at + n);
        return out_.data() + at;
    }
    void bytes(const void* data, size_t n) {
        if (n) std::memcpy(grow(n), data, n);
    }
    void u32(uint32_t v) { storeU32(grow(4), v); }
    void f32(float v) { storeF32(grow(4), v); }
    void vec3(const Vec3& v) { storeVec3(grow(12), v); }
    void quat(const Quat& q) { storeQuat(grow(16), q); }
    size_t size() const { return out_.size(); }
    // Moves whenever the writer grows.
    const uint8_t* data() const { return out_.data(); }

private:
    Bytes& out_;
};

}  // namespace avq::host
