#include <gtest/gtest.h>

#include <cassert>
#include <climits>
#include <iterator>
#include <vector>

#include "firmware/io/recorder_encoding.h"

namespace avq::fw {
namespace {

using Bytes = std::vector<uint8_t>;

// A frame built in memory: each case writes through the cursor writers.
struct FrameBytes {
    uint8_t bytes[kRecorderFrameRoom];
    int length;
};

inline uint8_t* frameEnd(FrameBytes* f) { return f->bytes + f->length; }
inline void setFrameEnd(FrameBytes* f, const uint8_t* end) {
    f->length = int(end - f->bytes);
    assert(f->length <= int(sizeof f->bytes));
}

inline void writeUnsignedVarint(FrameBytes* f, uint32_t v) { setFrameEnd(f, putUnsignedVarint(frameEnd(f), v)); }
inline void writeSignedVarint(FrameBytes* f, int32_t v) { setFrameEnd(f, putSignedVarint(frameEnd(f), v)); }
inline void writeNegative14Bit(FrameBytes* f, int32_t reference, int32_t value) {
    setFrameEnd(f, putNegative14Bit(frameEnd(f), reference, value));
}
inline void writeTagged3x32(FrameBytes* f, const int32_t v[3]) { setFrameEnd(f, putTagged3x32(frameEnd(f), v)); }
inline void writeNibbleTagged4x16(FrameBytes* f, const int32_t v[4]) {
    setFrameEnd(f, putNibbleTagged4x16(frameEnd(f), v));
}
inline void writeMaskedVarintGroup(FrameBytes* f, const int32_t* values, int count) {
    setFrameEnd(f, putMaskedVarintGroup(frameEnd(f), values, count));
}
inline void writeFloatBits(FrameBytes* f, float value) { setFrameEnd(f, putFloatBits(frameEnd(f), value)); }

Bytes bytesOf(const FrameBytes& f) { return Bytes(f.bytes, f.bytes + f.length); }

struct EncodeCase {
    const char* name;
    void (*encode)(FrameBytes* f);
    Bytes expected;
};

TEST(RecorderEncoding, EncodersWriteTheLogsByteLayouts) {
    const EncodeCase cases[] = {
        {"unsigned 0", [](FrameBytes* f) { writeUnsignedVarint(f, 0); }, {0x00}},
        {"unsigned 300", [](FrameBytes* f) { writeUnsignedVarint(f, 300); }, {0xAC, 0x02}},
        {"unsigned max", [](FrameBytes* f) { writeUnsignedVarint(f, 0xFFFFFFFFu); }, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"signed -1", [](FrameBytes* f) { writeSignedVarint(f, -1); }, {0x01}},
        {"signed 1", [](FrameBytes* f) { writeSignedVarint(f, 1); }, {0x02}},
        {"signed -65", [](FrameBytes* f) { writeSignedVarint(f, -65); }, {0x81, 0x01}},
        {"negative 14 bit", [](FrameBytes* f) { writeNegative14Bit(f, 2500, 2510); }, {0xF6, 0x7F}},
        {"tagged class 0",
         [](FrameBytes* f) {
             const int32_t v[3] = {1, -2, 0};
             writeTagged3x32(f, v);
         },
         {0x18}},
        {"tagged class 1",
         [](FrameBytes* f) {
             const int32_t v[3] = {-8, 7, 2};
             writeTagged3x32(f, v);
         },
         {0x48, 0x72}},
        {"tagged class 2",
         [](FrameBytes* f) {
             const int32_t v[3] = {31, -32, 0};
             writeTagged3x32(f, v);
         },
         {0x9F, 0xE0, 0x00}},
        {"tagged wide",
         [](FrameBytes* f) {
             const int32_t v[3] = {100, 0, 0};
             writeTagged3x32(f, v);
         },
         {0xC0, 0x64, 0x00, 0x00}},
        {"tagged widths",
         [](FrameBytes* f) {
             const int32_t v[3] = {-200, 70000, 0};
             writeTagged3x32(f, v);
         },
         {0xC9, 0x38, 0xFF, 0x70, 0x11, 0x01, 0x00}},
        {"nibbles zero",
         [](FrameBytes* f) {
             const int32_t v[4] = {0, 0, 0, 0};
             writeNibbleTagged4x16(f, v);
         },
         {0x00}},
        {"nibbles one",
         [](FrameBytes* f) {
             const int32_t v[4] = {1, 0, 0, 0};
             writeNibbleTagged4x16(f, v);
         },
         {0x01, 0x10}},
        {"nibbles mixed",
         [](FrameBytes* f) {
             const int32_t v[4] = {-1, 100, 0, 1000};
             writeNibbleTagged4x16(f, v);
         },
         // codes 1, 2, 0, 3; nibbles F | 6 4 | 0 3 E 8, then a zero half byte
         {0xC9, 0xF6, 0x40, 0x3E, 0x80}},
        {"nibbles byte aligned",
         [](FrameBytes* f) {
             const int32_t v[4] = {0, 0, 0, -2};
             writeNibbleTagged4x16(f, v);
         },
         {0x40, 0xE0}},
        {"group of none", [](FrameBytes* f) { writeMaskedVarintGroup(f, nullptr, 0); }, {}},
        {"group of one",
         [](FrameBytes* f) {
             const int32_t v[1] = {-3};
             writeMaskedVarintGroup(f, v, 1);
         },
         {0x05}},
        {"group of three",
         [](FrameBytes* f) {
             const int32_t v[3] = {0, 2, -1};
             writeMaskedVarintGroup(f, v, 3);
         },
         {0x06, 0x04, 0x01}},
        {"float", [](FrameBytes* f) { writeFloatBits(f, 1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
    };
    for (const EncodeCase& c : cases) {
        FrameBytes f;
        f.length = 0;
        c.encode(&f);
        EXPECT_EQ(bytesOf(f), c.expected) << c.name;
    }
}

// The swept and coded deltas against the one-value writer: every run length
// up to past two groups of eight, runs of one-byte deltas and runs with one
// wide delta, negative odd sums (halved toward zero), a wrapping difference,
// and fields past the run (which must not leak in).
TEST(RecorderEncoding, CodedRunsMatchTheirValuesOneByOne) {
    constexpr int kCount = 21;
    const int32_t r[kCount + 3] = {5,  -7, 0, 300, -1, 2, 3, -3, 64, -65, INT32_MIN, 1,
                                   -2, 1,  2, 3,   4,  5, 6, 7,  8,  9,   9,         9};
    const int32_t p[kCount + 3] = {4, -6, 1, -200, 0, 2, 2, -2, 0, 0, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, -9, -9, -9};
    // 16-bit fields, as the averaged predictor takes them.
    const int32_t ar[kCount + 3] = {5,     -7, 0, 300, -1, 2, 3, -3, 64, -65, -32768, 1,
                                    32767, 0,  0, 0,   0,  0, 0, 0,  0,  9,   9,      9};
    const int32_t ap[kCount + 3] = {4, -6, 1, -200, 0, 2, 2, -2, 0, 0, 32767, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, -9, -9, -9};
    const int32_t ab[kCount + 3] = {3,      -9, 0, 10, -3, 1, 2, -5, 1, -1, -32768, 2,
                                    -32768, 0,  0, 0,  0,  0, 0, 0,  0, 9,  9,      9};
    for (int first = 0; first < 5; ++first) {
        for (int n = 0; first + n <= kCount; ++n) {
            // One lone delta ahead, then both sweeps, as the P frame lays them out.
            int32_t d[2 * kCount + 20];
            d[0] = -1;
            signedDeltas(d + 1, r + first, p + first, n);
            averagedDeltas(d + 1 + n, ar + first, ap + first, ab + first, n);
            CodedDeltas coded;
            codeDeltas(&coded, d, 1 + 2 * n);
            uint8_t got[400], want[400];
            uint8_t* end = putCodedRun(got, coded, d, 0, 1);
            end = putCodedRun(end, coded, d, 1, 1 + 2 * n);

            uint8_t* at = putSignedVarint(want, -1);
            for (int i = first; i < first + n; ++i) at = putSignedVarint(at, int32_t(uint32_t(r[i]) - uint32_t(p[i])));
            for (int i = first; i < first + n; ++i) at = putSignedVarint(at, ar[i] - (ap[i] + ab[i]) / 2);
            EXPECT_EQ(Bytes(got, end), Bytes(want, at)) << "first " << first << ", count " << n;
        }
    }
}

// The coder's one-byte flags and bytes at the edges of its saturating
// lanes (16, then 8 bits): each delta alone in a run of zeros, at every
// place of a group of sixteen, must code as the one-value writer does.
TEST(RecorderEncoding, CodedDeltasAtTheLaneEdges) {
    const int32_t edges[] = {63,    64,     -64,     -65,        127,       128,       -128,  -129,
                             16383, -16384, 16384,   -16385,     32767,     -32768,    32768, -32769,
                             65535, -65536, 1 << 30, -(1 << 30), INT32_MAX, INT32_MIN, 0};
    for (int32_t value : edges) {
        for (int at = 0; at < 20; ++at) {
            int32_t d[20 + 16] = {};
            d[at] = value;
            CodedDeltas coded;
            codeDeltas(&coded, d, 20);
            uint8_t got[200], want[200];
            uint8_t* end = putCodedRun(got, coded, d, 0, 20);
            uint8_t* w = want;
            for (int i = 0; i < 20; ++i) w = putSignedVarint(w, i == at ? value : 0);
            EXPECT_EQ(Bytes(got, end), Bytes(want, w)) << "value " << value << " at " << at;
        }
    }
}

// The one-pass coder against the one-value writer: runs of four that are
// wholly plain, wholly averaged or across either end of the averaged
// fields, one-byte and wider deltas at lane edges, and the flags of the
// fields past the last (which must stay clear).
TEST(RecorderEncoding, OnePassCoderMatchesTheDeltasOneByOne) {
    constexpr int kRoom = 64 + 8;
    // One-byte deltas at even places, wider ones at odd.
    const int32_t deltas[] = {0, 64, 1, -65, -1, 300, 63, -32768, -64, 32767, 5, 70000, -7, 128, 2};
    const int32_t samples16[] = {-32768, 32767, -3, 4, -5, 1000, -1001, 0};
    alignas(16) int32_t rBase[kRoom], pBase[kRoom], bBase[kRoom];
    // p + 1 and b + 1 on a 16-byte boundary, as the coder wants them.
    int32_t* const r = rBase + 3;
    int32_t* const p = pBase + 3;
    int32_t* const b = bBase + 3;
    const int bounds[][3] = {{1, 1, 9},   {5, 13, 17}, {3, 10, 23}, {21, 37, 37}, {21, 37, 41}, {18, 31, 40},
                             {6, 12, 20}, {2, 63, 64}, {1, 64, 64}, {9, 9, 12},   {4, 6, 7}};
    for (const auto& bound : bounds) {
        const int start = bound[0], end = bound[1], count = bound[2];
        for (int shift = 0; shift < 6; ++shift) {
            for (int i = 0; i < kRoom - 3; ++i) {
                const bool averaged = i >= start && i < end;
                p[i] = samples16[(i * 3 + shift) % std::size(samples16)];
                // Past the averaged fields b must not count.
                b[i] = averaged ? samples16[(i * 5 + shift) % std::size(samples16)] : INT32_MIN + i;
                r[i] = (averaged ? (p[i] + b[i]) / 2 : p[i]) + deltas[(i * 7 + shift) % std::size(deltas)];
            }
            uint8_t codes[kCodedRoom];
            const uint64_t wide = codeFieldDeltas(codes, r, p, b, start, end, count);
            for (int k = 1; k < count; ++k) {
                const int32_t d =
                    k >= start && k < end ? r[k] - (p[k] + b[k]) / 2 : int32_t(uint32_t(r[k]) - uint32_t(p[k]));
                uint8_t want[8];
                const bool oneByte = putSignedVarint(want, d) == want + 1;
                EXPECT_EQ(!((wide >> (k - 1)) & 1), oneByte) << "field " << k << " of " << count << ", delta " << d;
                if (oneByte) {
                    EXPECT_EQ(codes[k], want[0]) << "field " << k << " of " << count;
                }
            }
            EXPECT_EQ(wide >> (count - 1), 0u) << "count " << count;
        }
    }
}

// The coder's any-wide answer sees every field up to the last and none of
// those past it that a run of four reads, plain or averaged.
TEST(RecorderEncoding, OnePassCoderAnyWideStopsAtTheLastField) {
    constexpr int kRoom = 64 + 8;
    alignas(16) int32_t rBase[kRoom] = {}, pBase[kRoom] = {}, bBase[kRoom] = {};
    int32_t* const r = rBase + 3;
    const int32_t* const p = pBase + 3;
    const int32_t* const b = bBase + 3;
    uint8_t codes[kCodedRoom];
    for (int count = 2; count <= 64; ++count) {
        for (const int averagedStart : {1, count}) {
            for (int i = 0; i < kRoom - 3; ++i) r[i] = i < count ? 0 : 1000;
            EXPECT_EQ(codeFieldDeltas<true>(codes, r, p, b, averagedStart, count, count), 0u) << "count " << count;
            for (const int field : {1, count - 1}) {
                r[field] = field == 1 ? -65 : 64;
                EXPECT_NE(codeFieldDeltas<true>(codes, r, p, b, averagedStart, count, count), 0u)
                    << "count " << count << ", wide field " << field;
                r[field] = 0;
            }
        }
    }
}

// The writers that take deltas by their one-byte codes against those that
// take the values: I terms in and out of -2..1, held and moved sticks, and
// masked groups with zeros between.
TEST(RecorderEncoding, WritersFromCodesMatchWritersFromValues) {
    const int32_t values[] = {0, 1, -1, 2, -2, 3, -3, 7, -8, 8, -9, 63, -64};
    auto codeOf = [](int32_t v) { return uint8_t(encodeZigZag(v)); };
    for (int32_t x : values) {
        for (int32_t y : values) {
            for (int32_t z : {0, 1, -2, 5, -64}) {
                const int32_t v[4] = {x, y, z, y};
                const uint8_t codes[4] = {codeOf(x), codeOf(y), codeOf(z), codeOf(y)};
                uint8_t got[16], want[16];
                uint8_t* end = putTagged3x32Coded(got, codes);
                EXPECT_EQ(Bytes(got, end), Bytes(want, putTagged3x32(want, v))) << x << " " << y << " " << z;
                end = putNibbleTagged4x16Coded(got, codes);
                EXPECT_EQ(Bytes(got, end), Bytes(want, putNibbleTagged4x16(want, v))) << x << " " << y << " " << z;
                for (int count = 2; count <= 4; ++count) {
                    end = putMaskedVarintGroupCoded(got, codes, count);
                    EXPECT_EQ(Bytes(got, end), Bytes(want, putMaskedVarintGroup(want, v, count)))
                        << x << " " << y << " " << z << ", count " << count;
                }
            }
        }
    }
}

}  // namespace
}  // namespace avq::fw
