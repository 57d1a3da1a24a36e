#include "host/png_writer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

namespace avq::host {

namespace {

constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void putChunk(ByteWriter& w, const char type[4], const uint8_t* data, size_t length) {
    storeU32BigEndian(w.grow(4), static_cast<uint32_t>(length));
    const size_t start = w.size();
    w.bytes(type, 4);
    w.bytes(data, length);
    // The checksum is taken before the writer grows again, which may move its bytes.
    const uint32_t crc = crc32(w.data() + start, 4 + length);
    storeU32BigEndian(w.grow(4), crc);
}

}  // namespace

uint32_t crc32(const uint8_t* data, size_t length, uint32_t crc) {
    uint32_t c = ~crc;
    for (size_t i = 0; i < length; ++i) c = kCrcTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

uint32_t adler32(const uint8_t* data, size_t length) {
    constexpr uint32_t kMod = 65521;
    uint32_t a = 1, b = 0;
    while (length > 0) {
        // 5552 bytes is the most that cannot overflow b before the modulo.
        size_t n = std::min<size_t>(length, 5552);
        for (size_t i = 0; i < n; ++i) {
            a += data[i];
            b += a;
        }
        a %= kMod;
        b %= kMod;
        data += n;
        length -= n;
    }
    return (b << 16) | a;
}

void zlibStored(const uint8_t* data, size_t length, Bytes& out) {
    size_t blocks = std::max<size_t>(1, (length + kStoredBlockMax - 1) / kStoredBlockMax);
    out.reserve(out.size() + length + 5 * blocks + 6);
    ByteWriter w(out);
    const uint8_t header[2] = {0x78, 0x01};
    w.bytes(header, 2);
    size_t at = 0;
    for (size_t b = 0; b < blocks; ++b) {
        size_t n = std::min(kStoredBlockMax, length - at);
        uint8_t head[5] = {static_cast<uint8_t>(b + 1 == blocks ? 1 : 0)};
        storeU16(head + 1, static_cast<uint16_t>(n));
        storeU16(head + 3, static_cast<uint16_t>(n ^ 0xFFFF));
        w.bytes(head, 5);
        w.bytes(data + at, n);
        at += n;
    }
    storeU32BigEndian(w.grow(4), adler32(data, length));
}

bool encodePngRgba(const uint8_t* rgba, uint32_t width, uint32_t height, Bytes& out) {
    constexpr uint32_t kPngMax = 0x7FFFFFFF;
    if (width == 0 || height == 0 || width > kPngMax || height > kPngMax) return false;
    const size_t row = 1 + 4 * size_t{width};
    // One IDAT chunk: its length field is 32 bits.
    if (size_t{height} > (std::numeric_limits<uint32_t>::max() / 2) / row) return false;
    const size_t raw = row * height;
    try {
        Bytes filtered(raw);
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* dst = filtered.data() + y * row;
            dst[0] = 0;  // filter type None
            std::copy_n(rgba + size_t{y} * width * 4, 4 * size_t{width}, dst + 1);
        }
        Bytes zlib;
        zlibStored(filtered.data(), raw, zlib);

        out.clear();
        ByteWriter w(out);
        w.bytes(kSignature, sizeof kSignature);
        uint8_t ihdr[13] = {};
        storeU32BigEndian(ihdr, width);
        storeU32BigEndian(ihdr + 4, height);
        ihdr[8] = 8;  // bit depth
        ihdr[9] = 6;  // RGBA
        putChunk(w, "IHDR", ihdr, sizeof ihdr);
        putChunk(w, "IDAT", zlib.data(), zlib.size());
        putChunk(w, "IEND", nullptr, 0);
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
    return true;
}

bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

uint32_t fileWidth(uint32_t width) { return isPowerOfTwo(width) ? width + 1 : width; }

float textureUScale(uint32_t width) {
    return isPowerOfTwo(width) ? static_cast<float>(width) / static_cast<float>(width + 1) : 1.0f;
}

bool widenOneColumn(const uint8_t* rgba, uint32_t width, uint32_t height, Bytes& out) {
    const size_t wide = size_t{width} + 1;
    try {
        out.assign(wide * 4 * height, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (uint32_t y = 0; y < height; ++y)
        std::copy_n(rgba + size_t{y} * width * 4, 4 * size_t{width}, out.data() + y * wide * 4);
    return true;
}

}  // namespace avq::host
