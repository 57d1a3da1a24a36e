/*
 * Checks each lane helper against the scalar result it replaces, comparing bit patterns where
 * signed zero or NaN matter. The helpers covered are min and max, select, abs and sign-bit masks,
 * square roots, float-to-integer conversions, saturating packs, transpose and ordered sums, paired
 * gathers, and the denormal flush guard.
 */
#include "core/lanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

// The lane helpers against the scalar operations they stand for, in the
// form this build has (SSE2, or the plain one under AVQ_PLAIN_LANES).
namespace avq {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Comparing bit patterns separates -0 from 0 and lets NaN equal NaN.
uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }

TEST(Lanes, MinAndMaxAreStdMinAndMaxLaneByLane) {
    // Where they differ from a plain "smaller one": NaN on either side and
    // the two zeros, where the first argument stays.
    struct Case {
        float a, b;
    };
    const Case cases[] = {{1, 2},    {2, 1},        {-3, -3},      {kNaN, 1},
                          {1, kNaN}, {0.0f, -0.0f}, {-0.0f, 0.0f}, {-std::numeric_limits<float>::infinity(), 5}};
    for (const Case& c : cases) {
        const Lanes a = lanes::splat(c.a), b = lanes::splat(c.b);
        const Lanes lo = lanes::min(a, b), hi = lanes::max(a, b);
        for (int i = 0; i < 4; ++i) {
            // std::min returns its first argument unless the second is smaller, so {kNaN, 1}
            // expects NaN and {1, kNaN} expects 1.
            EXPECT_EQ(bitsOf(lo[i]), bitsOf(std::min(c.a, c.b))) << c.a << " " << c.b;
            EXPECT_EQ(bitsOf(hi[i]), bitsOf(std::max(c.a, c.b))) << c.a << " " << c.b;
        }
    }
}

TEST(Lanes, SelectAbsAndMaskBits) {
    const Lanes a{1, -2, kNaN, -0.0f}, b{10, 20, 30, 40};
    const LaneInts mask = a > 0.0f;  // NaN compares false
    const Lanes picked = lanes::select(mask, a, b);
    EXPECT_EQ(picked[0], 1);
    EXPECT_EQ(picked[1], 20);
    EXPECT_EQ(picked[2], 30);
    EXPECT_EQ(picked[3], 40);
    // Only lane 0 is true, giving 1. In the next check lanes 1 and 3 are set, giving 2 + 8 = 10.
    EXPECT_EQ(lanes::signBits(mask), 1);
    EXPECT_EQ(lanes::signBits(LaneInts{0, -1, 0, -1}), 10);
    EXPECT_TRUE(lanes::any(mask));
    EXPECT_FALSE(lanes::any(a > 100.0f));
    const LaneInts ints = lanes::select(LaneInts{-1, 0, 0, -1}, LaneInts{1, 2, 3, 4}, LaneInts{5, 6, 7, 8});
    EXPECT_EQ(ints[0], 1);
    EXPECT_EQ(ints[1], 6);
    EXPECT_EQ(ints[3], 4);
    const Lanes magnitude = lanes::abs(a);
    EXPECT_EQ(magnitude[1], 2);
    EXPECT_TRUE(std::isnan(magnitude[2]));
    // abs clears the sign bit, so -0 becomes the all-zero pattern.
    EXPECT_EQ(bitsOf(magnitude[3]), 0u);
    LaneBytes bytes{};
    bytes[0] = -1, bytes[9] = -128, bytes[15] = -5, bytes[3] = 127;
    // Negative bytes set their bits: lanes 0, 9 and 15 give 0x0001 + 0x0200 + 0x8000 = 0x8201,
    // while 127 in lane 3 adds nothing.
    EXPECT_EQ(lanes::signBits(bytes), 0x8201);
}

TEST(Lanes, SquareRootIsExactAndTheEstimateClose) {
    const float values[] = {0.25f, 2.0f, 3e-30f, 1e30f, 12345.678f, 1.0f, 7.0f, 0.1f};
    for (float v : values) {
        const Lanes root = lanes::sqrt(lanes::splat(v));
        EXPECT_EQ(root[2], std::sqrt(v)) << v;
        const Lanes estimate = lanes::rsqrtEstimate(lanes::splat(v), [](float x) { return 1 / std::sqrt(x); });
        const double exact = 1 / std::sqrt(double(v));
        // The estimate may be off by less than 1.5 parts in 4096 relative to the double-precision
        // result.
        EXPECT_LT(std::fabs(estimate[1] - exact) / exact, 1.5 / 4096) << v;
    }
}

TEST(Lanes, ConversionsToIntegers) {
    struct Case {
        float v;
        int32_t truncated;  // INT32_MIN: out of range, not asked of truncate()
        int32_t rounded;
    };
    const Case cases[] = {
        {2.9f, 2, 3},
        {-2.9f, -2, -3},
        {0.5f, 0, 0},  // ties to even
        {1.5f, 1, 2},
        {2.5f, 2, 2},
        {-0.5f, 0, 0},
        {-1.5f, -1, -2},
        {-0.0f, 0, 0},
        {2147483520.0f, 2147483520, 2147483520},  // the largest float below 2^31
        {-2147483648.0f, INT32_MIN, INT32_MIN},
        {2147483648.0f, INT32_MIN, INT32_MIN},
        {-3e9f, INT32_MIN, INT32_MIN},
        {kNaN, INT32_MIN, INT32_MIN},
    };
    for (const Case& c : cases) {
        // Ties go to even, which matches llrint under the default rounding mode.
        EXPECT_EQ(lanes::roundToInts(lanes::splat(c.v))[3], c.rounded) << c.v;
        if (!std::isnan(c.v)) {
            EXPECT_EQ(lanes::roundToInt64(c.v), std::llrint(c.v)) << c.v;
        }
        // Truncation is checked only for in-range values plus -2^31, which an int32 can hold.
        if (c.truncated != INT32_MIN || c.v == -2147483648.0f) {
            EXPECT_EQ(lanes::truncate(lanes::splat(c.v))[1], c.truncated) << c.v;
        }
    }
    // 3e9 is beyond int32 but fits the 64-bit rounding.
    EXPECT_EQ(lanes::roundToInt64(3e9f), 3000000000);
    const Lanes back = lanes::toFloats(LaneInts{-7, 0, 16777217, INT32_MIN});
    EXPECT_EQ(back[0], -7.0f);
    // 16777217 is 2^24 + 1, which a float cannot hold, so it rounds to 2^24.
    EXPECT_EQ(back[2], 16777216.0f);  // rounded to nearest
    EXPECT_EQ(back[3], -2147483648.0f);
}

TEST(Lanes, PacksSaturate) {
    // Out-of-range values clamp to the ends: -32769 becomes -32768 and 70000 becomes 32767.
    const LaneShorts shorts = lanes::packSaturated(LaneInts{-32769, -32768, 32767, 32768}, LaneInts{0, -1, 70000, -5});
    const int16_t expectedShorts[8] = {-32768, -32768, 32767, 32767, 0, -1, 32767, -5};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(shorts[i], expectedShorts[i]) << i;

    const LaneShorts lo{-129, -128, 127, 128, 0, -1, 300, -300}, hi{1, 2, 3, 4, 5, 255, 256, -2};
    const LaneBytes bytes = lanes::packSaturated(lo, hi);
    const int8_t expectedBytes[16] = {-128, -128, 127, 127, 0, -1, 127, -128, 1, 2, 3, 4, 5, 127, 127, -2};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], expectedBytes[i]) << i;
    // The unsigned pack clamps negatives to 0 and values above 255 to 255, while 128 passes
    // unchanged.
    const LaneOctets octets = lanes::packUnsigned(lo, hi);
    const uint8_t expectedOctets[16] = {0, 0, 127, 128, 0, 0, 255, 0, 1, 2, 3, 4, 5, 255, 255, 0};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(octets[i], expectedOctets[i]) << i;
}

TEST(Lanes, TransposeAndSumsInOrder) {
    Lanes rows[4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}};
    lanes::transpose(rows[0], rows[1], rows[2], rows[3]);
    // After the transpose, rows[i][j] holds the old rows[j][i], which is 4j + i.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(rows[i][j], 4 * j + i) << i << " " << j;
    // Indices 0 to 3 pick from the first vector and 4 to 7 from the second, so position 1 takes
    // index 3, the value 3.
    EXPECT_EQ((lanes::shuffle<2, 3, 4, 5>(Lanes{0, 1, 2, 3}, Lanes{4, 5, 6, 7})[1]), 3);

    // Only first to last gives 1: 1e8 + 1 rounds back to 1e8.
    const Lanes v{1e8f, 1, -1e8f, 1};
    EXPECT_EQ(lanes::sumInOrder(0, v), 1.0f);
    const Lanes a{1e8f, 1, 3, 0.1f}, b{1, 2, 1e8f, 0.2f}, c{-1e8f, -1e8f, 5, 0.3f}, d{1, 3, -1e8f, 0.4f};
    const Lanes start{0, 1e8f, 0, 1};
    // Lane i must equal the ordered sum of start[i] with the four values of vector i, matching the
    // scalar helper exactly.
    const Lanes sums = lanes::sumsInOrder(start, a, b, c, d);
    const Lanes each[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sums[i], lanes::sumInOrder(start[i], each[i])) << i;
}

TEST(Lanes, GatherPairsReadsNeighbours) {
    const float table[8] = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f};
    Lanes at, next;
    // Each index reads table[i] and table[i + 1], so the largest index allowed is the table size
    // minus two; here 6 reads 6.5 and 7.5.
    lanes::gatherPairs(table, LaneInts{6, 0, 3, 3}, at, next);
    const int index[4] = {6, 0, 3, 3};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(at[k], table[index[k]]);
        EXPECT_EQ(next[k], table[index[k] + 1]);
    }
}

TEST(Lanes, DenormalsFlushOnlyWhileAskedAndTheControlComesBack) {
    const uint32_t before = lanes::floatControl();
    // Clears denormals-as-zero first, so the check starts from a known mode.
    lanes::setFloatControl(before & ~lanes::kDenormalsAsZero);
    const uint32_t mode = lanes::floatControl();
    volatile float tiny = 1e-40f;  // a denormal
    {
        // The flush lasts only for this guard's scope.
        const lanes::FlushDenormals flushed;
        const Lanes product = lanes::splat(tiny) * 1.0f;
        // Only where the lanes have a control of their own (SSE2).
        if (lanes::floatControl() != 0) {
            EXPECT_EQ(product[0], 0.0f);
        } else {
            EXPECT_EQ(product[0], tiny);
        }
    }
    const uint32_t kControlBits = ~0x3Fu;  // the low six are sticky exception flags
    EXPECT_EQ(lanes::floatControl() & kControlBits, mode & kControlBits);
    // Once the guard ends, a denormal survives arithmetic again.
    EXPECT_EQ(tiny * 1.0f, 1e-40f);
    // Puts back the control word exactly as it was found.
    lanes::setFloatControl(before);
}

}  // namespace
}  // namespace avq
