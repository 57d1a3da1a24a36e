/*
 * Writes RGBA images as PNG files without compression. The image data is a zlib stream of stored
 * deflate blocks, so the file's exact size is known before writing begins. PngEncoder::encode
 * pulls rows from a RowSource and prefixes each with filter type 0. The bytes then pass through
 * StoredStream into PieceWriter, which keeps each chunk's CRC and hands the sink 256 KiB pieces.
 * widenedRows and fileWidth pad power-of-two widths by one zero column, and textureUScale gives
 * the share of that file width the image fills.
 */
#include "host/png_writer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

namespace avq::host {

namespace {

// Table k gives the CRC of a byte followed by k zero bytes, so eight bytes
// are folded in with eight look-ups instead of eight dependent steps.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables makeCrcTables() {
    CrcTables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // 0xEDB88320 is the reflected CRC-32 polynomial that PNG uses for chunk CRCs, and this
        // loop fills the usual bytewise table.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (size_t k = 1; k < t.size(); ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}

constexpr CrcTables kCrcTables = makeCrcTables();

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// 1 << 18 = 262144 bytes per sink call; the last piece of a file may be shorter.
constexpr size_t kPieceSize = size_t{1} << 18;
constexpr size_t kChunkOverhead = 12;  // length, type and CRC
constexpr size_t kIhdrSize = 13;
constexpr size_t kZlibOverhead = 2 + 4;  // header and Adler-32
constexpr size_t kStoredBlockHead = 5;

// Rounds up, with a minimum of one, because an empty stream still needs one final block. A length
// one byte over kStoredBlockMax takes two blocks.
size_t storedBlocks(size_t length) { return std::max<size_t>(1, (length + kStoredBlockMax - 1) / kStoredBlockMax); }

// For zero bytes this gives 2 + 4 + 5 = 11: the header, the checksum and one empty block head.
size_t zlibStoredSize(size_t length) { return kZlibOverhead + kStoredBlockHead * storedBlocks(length) + length; }

// The file's bytes gathered into pieces for the sink, with the CRC of the
// chunk being written.
class PieceWriter {
public:
    PieceWriter(Bytes& piece, const ByteSink& sink) : piece_(piece), sink_(sink) {}

    void put(const uint8_t* p, size_t n) {
        if (!ok_) return;
        // The CRC runs over every byte put. beginChunk resets it after writing the length, so each
        // chunk's CRC covers only its type and data, as PNG requires.
        crc_ = crc32(p, n, crc_);
        while (n > 0) {
            const size_t k = std::min(n, piece_.size() - length_);
            std::copy_n(p, k, piece_.data() + length_);
            length_ += k;
            p += k;
            n -= k;
            // A full piece goes to the sink at once. A failing sink clears ok_, and every later
            // put is then dropped.
            if (length_ == piece_.size()) flush();
        }
    }
    void u32BigEndian(uint32_t v) {
        uint8_t b[4];
        storeU32BigEndian(b, v);
        put(b, 4);
    }
    void beginChunk(const char type[4], size_t length) {
        u32BigEndian(static_cast<uint32_t>(length));
        crc_ = 0;
        put(reinterpret_cast<const uint8_t*>(type), 4);
    }
    void endChunk() { u32BigEndian(crc_); }
    bool flush() {
        if (ok_ && length_ > 0) ok_ = sink_(piece_.data(), length_);
        length_ = 0;
        return ok_;
    }
    bool ok() const { return ok_; }

private:
    Bytes& piece_;
    const ByteSink& sink_;
    size_t length_ = 0;
    uint32_t crc_ = 0;
    bool ok_ = true;
};

// A zlib stream of stored deflate blocks over data of a length known at the
// start, taken in pieces of any size.
class StoredStream {
public:
    StoredStream(PieceWriter& out, size_t length) : out_(out), left_(length) {
        // 0x78 0x01 is a zlib header for deflate with a 32 KiB window and no preset dictionary;
        // 0x7801 is a multiple of 31, as the header check requires.
        const uint8_t header[2] = {0x78, 0x01};
        out_.put(header, 2);
    }
    void put(const uint8_t* p, size_t n) {
        // Adler-32 covers only the uncompressed data, never the block heads written through
        // beginBlock.
        adler_ = adler32(p, n, adler_);
        while (n > 0) {
            if (blockLeft_ == 0) beginBlock();
            const size_t k = std::min(n, blockLeft_);
            out_.put(p, k);
            p += k;
            n -= k;
            blockLeft_ -= k;
        }
    }
    void finish() {
        // A zero-length stream still gets its final block, which matches the minimum of one in
        // storedBlocks.
        if (!begun_) beginBlock();  // no data: one empty final block
        out_.u32BigEndian(adler_);
    }

private:
    void beginBlock() {
        const size_t n = std::min(kStoredBlockMax, left_);
        // n == left_ means this block takes all remaining data, so its first byte sets the
        // final-block bit with stored type 0. LEN and its ones' complement NLEN follow, as a
        // stored block requires.
        uint8_t head[kStoredBlockHead] = {static_cast<uint8_t>(n == left_ ? 1 : 0)};
        storeU16(head + 1, static_cast<uint16_t>(n));
        storeU16(head + 3, static_cast<uint16_t>(n ^ 0xFFFF));
        out_.put(head, sizeof head);
        left_ -= n;
        blockLeft_ = n;
        begun_ = true;
    }

    PieceWriter& out_;
    size_t left_;  // data not yet in a block
    size_t blockLeft_ = 0;
    uint32_t adler_ = 1;
    bool begun_ = false;
};

}  // namespace

uint32_t crc32(const uint8_t* data, size_t length, uint32_t crc) {
    const CrcTables& t = kCrcTables;
    // Inverting on entry and exit lets calls chain: crc32(b, crc32(a, 0)) equals the CRC of a
    // followed by b. PieceWriter relies on this across its puts.
    uint32_t c = ~crc;
    for (; length >= 8; data += 8, length -= 8) {
        const uint32_t lo = loadU32(data) ^ c, hi = loadU32(data + 4);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
            t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    // The 0 to 7 bytes left after the eight-byte steps use the bytewise table step.
    for (; length > 0; ++data, --length) c = t[0][(c ^ *data) & 0xFF] ^ (c >> 8);
    return ~c;
}

uint32_t adler32(const uint8_t* data, size_t length, uint32_t adler) {
    constexpr uint32_t kMod = 65521;
    // StoredStream starts from 1 (a = 1, b = 0), and an empty input returns the value passed in
    // unchanged.
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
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
    // Reserves the exact stream size up front, so the appends do not reallocate.
    out.reserve(out.size() + zlibStoredSize(length));
    const ByteSink append = [&out](const uint8_t* p, size_t n) {
        out.insert(out.end(), p, p + n);
        return true;
    };
    Bytes piece(kPieceSize);
    PieceWriter w(piece, append);
    StoredStream z(w, length);
    z.put(data, length);
    z.finish();
    w.flush();
}

size_t pngFileSize(uint32_t width, uint32_t height) {
    constexpr uint32_t kPngMax = 0x7FFFFFFF;
    // PNG forbids zero dimensions and caps each at 2^31 − 1, and 0 is the return for any size it
    // cannot hold.
    if (width == 0 || height == 0 || width > kPngMax || height > kPngMax) return 0;
    const size_t row = 1 + 4 * size_t{width};
    // One IDAT chunk: its length field is 32 bits.
    if (size_t{height} > (std::numeric_limits<uint32_t>::max() / 2) / row) return 0;
    return sizeof kSignature + kChunkOverhead + kIhdrSize + kChunkOverhead + zlibStoredSize(row * height) +
           kChunkOverhead;
}

bool PngEncoder::encode(uint32_t width, uint32_t height, const RowSource& rows, const ByteSink& sink) {
    // Rejects the same sizes as pngFileSize. A failed allocation returns false instead of
    // throwing.
    if (pngFileSize(width, height) == 0) return false;
    const size_t rowBytes = 1 + 4 * size_t{width};
    try {
        row_.resize(rowBytes);
        piece_.resize(kPieceSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    PieceWriter w(piece_, sink);
    w.put(kSignature, sizeof kSignature);
    uint8_t ihdr[kIhdrSize] = {};
    storeU32BigEndian(ihdr, width);
    storeU32BigEndian(ihdr + 4, height);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 6;  // RGBA
    w.beginChunk("IHDR", sizeof ihdr);
    w.put(ihdr, sizeof ihdr);
    w.endChunk();

    const size_t raw = rowBytes * height;
    w.beginChunk("IDAT", zlibStoredSize(raw));
    StoredStream z(w, raw);
    // Set once. The rows callback writes only from offset 1, so the filter byte survives every
    // row.
    row_[0] = 0;  // filter type None
    // Stops pulling rows once the sink fails. The closing writes that follow are then dropped, and
    // flush returns false.
    for (uint32_t y = 0; y < height && w.ok(); ++y) {
        rows(y, row_.data() + 1);
        z.put(row_.data(), rowBytes);
    }
    z.finish();
    w.endChunk();
    w.beginChunk("IEND", 0);
    w.endChunk();
    return w.flush();
}

bool encodePngRgba(const uint8_t* rgba, uint32_t width, uint32_t height, Bytes& out) {
    out.clear();
    const size_t size = pngFileSize(width, height);
    if (size == 0) return false;
    try {
        out.reserve(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const ByteSink append = [&out](const uint8_t* p, size_t n) {
        out.insert(out.end(), p, p + n);
        return true;
    };
    PngEncoder encoder;
    // On failure out is cleared, so a caller never keeps a partial file.
    if (encoder.encode(width, height, imageRows(rgba, width), append)) return true;
    out.clear();
    return false;
}

bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A width of 256 becomes a file width of 257, and textureUScale(256) = 256/257 ≈ 0.9961, which
// keeps texture coordinates on the original columns.
uint32_t fileWidth(uint32_t width) { return isPowerOfTwo(width) ? width + 1 : width; }

float textureUScale(uint32_t width) {
    return isPowerOfTwo(width) ? static_cast<float>(width) / static_cast<float>(width + 1) : 1.0f;
}

RowSource widenedRows(const RowSource& rows, uint32_t width, uint32_t wideWidth) {
    return [rows, width, wideWidth](uint32_t y, uint8_t* row) {
        rows(y, row);
        // Zeroes the padding columns from width to wideWidth − 1; for width 256 and wideWidth 257
        // that is bytes 1024 to 1027.
        std::fill(row + 4 * size_t{width}, row + 4 * size_t{wideWidth}, uint8_t{0});
    };
}

RowSource imageRows(const uint8_t* rgba, uint32_t width) {
    // Row y starts at y × width × 4 bytes, so the source rows must be tightly packed, with no
    // extra stride.
    return
        [rgba, width](uint32_t y, uint8_t* row) { std::copy_n(rgba + size_t{y} * width * 4, 4 * size_t{width}, row); };
}

}  // namespace avq::host
