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
inline void setFrameEnd(FrameBytes* f, const uint8_t* end)
{
    f->length = int(end - f->bytes);
    assert(f->length <= int(sizeof f->bytes));
}

inline void writeUnsignedVarint(FrameBytes* f, uint32_t v) { setFrameEnd(f, putUnsignedVarint(frameEnd(f), v)); }
inline void writeSignedVarint(FrameBytes* f, int32_t v) { setFrameEnd(f, putSignedVarint(frameEnd(f), v)); }
inline void writeNegative14Bit(FrameBytes* f, int32_t reference, int32_t value)
{
    setFrameEnd(f, putNegative14Bit(frameEnd(f), reference, value));
}
inline void writeTagged3x32(FrameBytes* f, const int32_t v[3]) { setFrameEnd(f, putTagged3x32(frameEnd(f), v)); }
inline void writeNibbleTagged4x16(FrameBytes* f, const int32_t v[4])
{
    setFrameEnd(f, putNibbleTagged4x16(frameEnd(f), v));
}
inline void writeMaskedVarintGroup(FrameBytes* f, const int32_t* values, int count)
{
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
        {"tagged class 0", [](FrameBytes* f) { const int32_t v[3] = {1, -2, 0}; writeTagged3x32(f, v); }, {0x18}},
        {"tagged class 1", [](FrameBytes* f) { const int32_t v[3] = {-8, 7, 2}; writeTagged3x32(f, v); },
         {0x48, 0x72}},
        {"tagged class 2", [](FrameBytes* f) { const int32_t v[3] = {31, -32, 0}; writeTagged3x32(f, v); },
         {0x9F, 0xE0, 0x00}},
        {"tagged wide", [](FrameBytes* f) { const int32_t v[3] = {100, 0, 0}; writeTagged3x32(f, v); },
         {0xC0, 0x64, 0x00, 0x00}},
        {"tagged widths", [](FrameBytes* f) { const int32_t v[3] = {-200, 70000, 0}; writeTagged3x32(f, v); },
         {0xC9, 0x38, 0xFF, 0x70, 0x11, 0x01, 0x00}},
        {"nibbles zero", [](FrameBytes* f) { const int32_t v[4] = {0, 0, 0, 0}; writeNibbleTagged4x16(f, v); },
         {0x00}},
        {"nibbles one", [](FrameBytes* f) { const int32_t v[4] = {1, 0, 0, 0}; writeNibbleTagged4x16(f, v); },
         {0x01, 0x10}},
        {"nibbles mixed", [](FrameBytes* f) { const int32_t v[4] = {-1, 100, 0, 1000}; writeNibbleTagged4x16(f, v); },
         // codes 1, 2, 0, 3; nibbles F | 6 4 | 0 3 E 8, then a zero half byte
         {0xC9, 0xF6, 0x40, 0x3E, 0x80}},
        {"nibbles byte aligned", [](FrameBytes* f) { const int32_t v[4] = {0, 0, 0, -2}; writeNibbleTagged4x16(f, v); },
         {0x40, 0xE0}},
        {"group of none", [](FrameBytes* f) { writeMaskedVarintGroup(f, nullptr, 0); }, {}},
        {"group of one", [](FrameBytes* f) { const int32_t v[1] = {-3}; writeMaskedVarintGroup(f, v, 1); }, {0x05}},
        {"group of three", [](FrameBytes* f) { const int32_t v[3] = {0, 2, -1}; writeMaskedVarintGroup(f, v, 3); },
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
    const int32_t r[kCount + 3] = {5, -7, 0, 300, -1, 2, 3, -3, 64, -65, INT32_MIN, 1,
                                   -2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9};
    const int32_t p[kCount + 3] = {4, -6, 1, -200, 0, 2, 2, -2, 0, 0, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, -9, -9, -9};
    // 16-bit fields, as the averaged predictor takes them.
    const int32_t ar[kCount + 3] = {5, -7, 0, 300, -1, 2, 3, -3, 64, -65, -32768, 1,
                                    32767, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9};
    const int32_t ap[kCount + 3] = {4, -6, 1, -200, 0, 2, 2, -2, 0, 0, 32767, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, -9, -9, -9};
    const int32_t ab[kCount + 3] = {3, -9, 0, 10, -3, 1, 2, -5, 1, -1, -32768, 2,
                                    -32768, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9};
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
// 16-bit lanes: each delta alone in a run of zeros, at every place of a
// group of sixteen, must code as the one-value writer does.
TEST(RecorderEncoding, CodedDeltasAtTheLaneEdges) {
    const int32_t edges[] = {63,     64,     -64,    -65,    127,        128,       -128,      16383,
                             -16384, 16384,  -16385, 32767,  -32768,     32768,     -32769,    65535,
                             -65536, 1 << 30, -(1 << 30), INT32_MAX, INT32_MIN, 0};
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

}  // namespace
}  // namespace avq::fw
