/*
 * Tests for the PNG writer. Its own CRC-32 and Adler-32 are compared with zlib's, and its
 * stored-block zlib stream is checked byte by byte and then decoded with uncompress. Whole files
 * are split into chunks whose CRCs and IHDR fields are checked, and fixed digests pin the exact
 * bytes for several image sizes. A failing ByteSink shows that PngEncoder stops and can be reused,
 * and the widening helpers give power-of-two widths one cleared extra column.
 */
#include "host/png_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

namespace avq::host {
namespace {

// Seeded mt19937, so a given size and seed always give the same bytes. The fixed digests further
// down depend on this.
Bytes randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

uint32_t loadBigEndian(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

TEST(PngWriter, ChecksumsMatchZlib) {
    // 5552 is the longest run zlib's Adler-32 sums before reducing, and 5553 is one past it.
    // Length 0 checks the starting values, 0 for the CRC and 1 for the Adler sum.
    for (size_t n : {size_t{0}, size_t{1}, size_t{5552}, size_t{5553}, size_t{200000}}) {
        Bytes b = randomBytes(n, static_cast<unsigned>(n));
        EXPECT_EQ(crc32(b.data(), n), ::crc32(0, b.data(), static_cast<uInt>(n))) << n;
        EXPECT_EQ(adler32(b.data(), n), ::adler32(1, b.data(), static_cast<uInt>(n))) << n;
    }
    // All 0xFF is the worst case for the sums before their modulo.
    Bytes ff(1 << 20, 0xFF);
    EXPECT_EQ(adler32(ff.data(), ff.size()), ::adler32(1, ff.data(), static_cast<uInt>(ff.size())));

    // Starts off the word boundary, tails shorter than a word, and sums
    // continued from an earlier part, as a file written in pieces takes them.
    Bytes b = randomBytes(4096, 21);
    for (size_t offset : {1, 3, 7})
        for (size_t n : {size_t{7}, size_t{9}, size_t{15}, size_t{17}, size_t{4000}}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", " << n << " bytes");
            const uint8_t* p = b.data() + offset;
            EXPECT_EQ(crc32(p, n), ::crc32(0, p, static_cast<uInt>(n)));
            // Splits each run in two and passes the first part's sum as the start of the second.
            // For n = 7 the cut is 2, so the sums cover 2 bytes and then 5.
            const size_t cut = n / 3;
            EXPECT_EQ(crc32(p + cut, n - cut, crc32(p, cut)), ::crc32(0, p, static_cast<uInt>(n)));
            EXPECT_EQ(adler32(p + cut, n - cut, adler32(p, cut)), ::adler32(1, p, static_cast<uInt>(n)));
        }
}

TEST(PngWriter, StoredBlocksOfA100By200Image) {
    // A 100 by 200 RGBA image laid out as PNG rows: 200 rows, each one filter byte plus 400 pixel
    // bytes, 80200 bytes in all.
    Bytes raw = randomBytes(80200, 3);
    Bytes z;
    zlibStored(raw.data(), raw.size(), z);
    // Two header bytes, a full stored block of 65535 bytes with its 5-byte head, the remaining
    // 14665 bytes with their head, and the 4-byte Adler-32.
    ASSERT_EQ(z.size(), 2 + 5 + 65535 + 5 + 14665 + 4u);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x01);
    // The first block is stored and not final, so its first byte is zero. LEN 65535 follows, then
    // NLEN, its complement, which is 0.
    EXPECT_EQ(z[2], 0);
    EXPECT_EQ(loadU16(z.data() + 3), 65535);
    EXPECT_EQ(loadU16(z.data() + 5), 0);
    const uint8_t* second = z.data() + 2 + 5 + 65535;
    // The last block sets the final bit.
    EXPECT_EQ(second[0], 1);
    EXPECT_EQ(loadU16(second + 1), 14665);
    EXPECT_EQ(loadU16(second + 3), 14665 ^ 0xFFFF);
    // The Adler-32 trailer is big-endian, unlike the little-endian LEN and NLEN fields.
    EXPECT_EQ(loadBigEndian(z.data() + z.size() - 4), ::adler32(1, raw.data(), 80200));

    Bytes back(raw.size());
    uLongf n = back.size();
    ASSERT_EQ(uncompress(back.data(), &n, z.data(), z.size()), Z_OK);
    EXPECT_EQ(back, raw);

    Bytes empty;
    // Empty input still gives a valid 11-byte stream: the header, one empty final stored block and
    // the Adler-32 of nothing.
    zlibStored(nullptr, 0, empty);
    n = 0;
    EXPECT_EQ(empty.size(), 2 + 5 + 4u);
    EXPECT_EQ(uncompress(back.data(), &n, empty.data(), empty.size()), Z_OK);
}

struct Chunk {
    std::string type;
    Bytes data;
};

// Reads the file's chunks, checking every CRC with zlib.
std::vector<Chunk> chunks(const Bytes& png) {
    std::vector<Chunk> out;
    const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_EQ(0, std::memcmp(png.data(), sig, 8));
    size_t at = 8;
    // Each chunk has 12 bytes around its data: length, type and a CRC over type and data. The loop
    // ends once fewer than 12 bytes remain, and the check after it rejects any stray tail.
    while (at + 12 <= png.size()) {
        uint32_t len = loadBigEndian(&png[at]);
        const uint8_t* typeAndData = &png[at + 4];
        EXPECT_EQ(loadBigEndian(typeAndData + 4 + len), ::crc32(0, typeAndData, len + 4));
        out.push_back({std::string(reinterpret_cast<const char*>(typeAndData), 4),
                       Bytes(typeAndData + 4, typeAndData + 4 + len)});
        at += 12 + len;
    }
    EXPECT_EQ(at, png.size());
    return out;
}

TEST(PngWriter, FileDecodesToThePixels) {
    const uint32_t w = 37, h = 5;
    Bytes rgba = randomBytes(size_t{w} * h * 4, 9);
    Bytes png;
    ASSERT_TRUE(encodePngRgba(rgba.data(), w, h, png));
    auto c = chunks(png);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].type, "IHDR");
    ASSERT_EQ(c[0].data.size(), 13u);
    EXPECT_EQ(loadBigEndian(c[0].data.data()), w);
    EXPECT_EQ(loadBigEndian(c[0].data.data() + 4), h);
    // Bit depth 8, colour type 6 for RGBA, then zero for the compression, filter and interlace
    // methods.
    EXPECT_EQ(Bytes(c[0].data.begin() + 8, c[0].data.end()), (Bytes{8, 6, 0, 0, 0}));
    EXPECT_EQ(c[1].type, "IDAT");
    EXPECT_EQ(c[2].type, "IEND");
    EXPECT_TRUE(c[2].data.empty());

    Bytes raw(h * (1 + 4 * w));
    uLongf n = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &n, c[1].data.data(), c[1].data.size()), Z_OK);
    ASSERT_EQ(n, raw.size());
    for (uint32_t y = 0; y < h; ++y) {
        // Every row starts with filter type 0, so the pixels follow unchanged.
        EXPECT_EQ(raw[y * (1 + 4 * w)], 0) << "filter byte of row " << y;
        EXPECT_EQ(0, std::memcmp(&raw[y * (1 + 4 * w) + 1], &rgba[y * 4 * w], 4 * w)) << "row " << y;
    }
}

// FNV-1a of a file's bytes.
uint64_t digest(const Bytes& b) {
    uint64_t h = 0xcbf29ce484222325u;
    for (uint8_t x : b) h = (h ^ x) * 0x100000001b3u;
    return h;
}

// The digests were taken from the writer's first form, which copied the
// image through whole-file buffers: a faster writer must give the same files.
// The sizes cover one block, a row split across two blocks and many blocks.
TEST(PngWriter, KeepsTheBytesOfEarlierFiles) {
    struct Case {
        uint32_t width, height;
        uint64_t digest;
    } cases[] = {
        {1, 1, 0xe8e3a4ed5a23b5afu},     {37, 5, 0x1b7037487b3017e2u},    {100, 200, 0xb90d4b670bfd8382u},
        {128, 130, 0xd2e08562cc3b8644u}, {641, 479, 0xb9badf817138cd04u},
    };
    for (const Case& c : cases) {
        // The seed comes from the size, so each case draws its own fixed pixels. Changing this
        // formula would change every digest.
        Bytes rgba = randomBytes(size_t{c.width} * c.height * 4, c.width * 7 + c.height);
        Bytes png;
        ASSERT_TRUE(encodePngRgba(rgba.data(), c.width, c.height, png));
        EXPECT_EQ(digest(png), c.digest) << c.width << "x" << c.height;
        EXPECT_EQ(png.size(), pngFileSize(c.width, c.height)) << c.width << "x" << c.height;
    }
}

TEST(PngWriter, StopsAtASinkThatFails) {
    Bytes rgba = randomBytes(size_t{641} * 479 * 4, 2);
    PngEncoder encoder;
    int calls = 0;
    size_t bytes = 0;
    const ByteSink failsSecond = [&](const uint8_t*, size_t n) {
        bytes += n;
        // Returns true on the first call only. The encoder must stop at the second call, which
        // refuses, and never make a third.
        return ++calls < 2;
    };
    EXPECT_FALSE(encoder.encode(641, 479, imageRows(rgba.data(), 641), failsSecond));
    EXPECT_EQ(calls, 2);
    EXPECT_LT(bytes, pngFileSize(641, 479));
    // The encoder is whole again for the next file.
    Bytes png, again;
    ASSERT_TRUE(encodePngRgba(rgba.data(), 641, 479, png));
    const ByteSink append = [&again](const uint8_t* p, size_t n) {
        again.insert(again.end(), p, p + n);
        return true;
    };
    // The same encoder, right after the failed run, must write a file byte-equal to
    // encodePngRgba's.
    ASSERT_TRUE(encoder.encode(641, 479, imageRows(rgba.data(), 641), append));
    EXPECT_EQ(again, png);
}

TEST(PngWriter, RefusesSizesItCannotWrite) {
    Bytes png, pixel(4);
    EXPECT_FALSE(encodePngRgba(pixel.data(), 0, 1, png));
    EXPECT_FALSE(encodePngRgba(pixel.data(), 1, 0, png));
    // 2^31 is past the largest width PNG allows.
    EXPECT_FALSE(encodePngRgba(pixel.data(), 0x80000000u, 1, png));
    EXPECT_FALSE(encodePngRgba(pixel.data(), 65536, 65536, png));  // past one 32-bit chunk
}

TEST(PngWriter, PowerOfTwoWidthsGainATransparentColumn) {
    struct Case {
        uint32_t width, file;
        float scale;
    } cases[] = {{1, 2, 0.5f}, {256, 257, 256.0f / 257.0f}, {384, 384, 1.0f}, {255, 255, 1.0f}, {0, 0, 1.0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(fileWidth(c.width), c.file) << c.width;
        EXPECT_EQ(textureUScale(c.width), c.scale) << c.width;
    }
    Bytes rgba = randomBytes(4 * 4 * 2, 5);
    // Rows written over garbage: the added column is cleared, not left over.
    Bytes wide(5 * 4 * 2, 0xAB);
    const RowSource rows = widenedRows(imageRows(rgba.data(), 4), 4, 5);
    for (uint32_t y = 0; y < 2; ++y) {
        // Each widened row is 5 pixels, 20 bytes. The first 16 bytes are the source row and the
        // last 4 must be zero.
        rows(y, &wide[y * 20]);
        EXPECT_EQ(0, std::memcmp(&wide[y * 20], &rgba[y * 16], 16));
        EXPECT_EQ(Bytes(&wide[y * 20 + 16], &wide[y * 20 + 20]), Bytes(4, 0));
    }
}

}  // namespace
}  // namespace avq::host
