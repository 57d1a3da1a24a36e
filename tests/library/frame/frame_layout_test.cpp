// The frame record's byte layout is a format shared with games, the host's
// mod and the overlay: measured in C and in C++ against the golden table.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "include/aviqor.h"
#include "tests/library/frame/frame_layout.h"

namespace {

#define AVQ_FIELD(record, field, offset, size) \
    {#record, #field, offsetof(record, field), sizeof(((record*)0)->field), offset, size},
#define AVQ_RECORD(record, size) {#record, "", 0, sizeof(record), 0, size},

const LayoutRow kCppRows[] = {
#include "tests/library/frame/frame_layout_rows.h"
};

void expectGolden(const LayoutRow* rows, size_t count, const char* language) {
    for (size_t i = 0; i < count; ++i) {
        const LayoutRow& r = rows[i];
        const std::string name = std::string(language) + " " + r.record + "." + r.field;
        EXPECT_EQ(r.offset, r.goldenOffset) << name;
        EXPECT_EQ(r.size, r.goldenSize) << name;
    }
}

TEST(FrameLayout, GoldenInCAndCpp) {
    size_t count = 0;
    const LayoutRow* rows = frameLayoutInC(&count);
    ASSERT_EQ(count, sizeof kCppRows / sizeof kCppRows[0]);
    expectGolden(rows, count, "C");
    expectGolden(kCppRows, count, "C++");
}

// Every field is listed: the rows of a record tile it without gaps.
TEST(FrameLayout, RowsTileEachRecord) {
    std::map<std::string, size_t> end;
    for (const LayoutRow& r : kCppRows) {
        if (r.field[0] == '\0') {
            EXPECT_EQ(end[r.record], r.goldenSize) << r.record;
            continue;
        }
        EXPECT_EQ(r.goldenOffset, end[r.record]) << r.record << "." << r.field;
        end[r.record] = r.goldenOffset + r.goldenSize;
    }
    EXPECT_EQ(AVQ_FRAME_MIN_SIZE, offsetof(avq_frame, channels));
    EXPECT_EQ(AVQ_FRAME_MIN_SIZE, 1852u);
}

}  // namespace
