// The OSD and sound exports of libaviqor.so as a game calls them: the font
// sheet shipped beside the library, draw data and RGBA images of a frame's
// OSD, and sound pulled from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "include/aviqor.h"

namespace {

// Size in texels of the font sheet that FontSheetIsTextureTwo expects as texture 2.
constexpr uint32_t kSheetWidth = 384, kSheetHeight = 288;
// These are the only three texel values that the sheet and the rendered images may hold: clear,
// opaque black (alpha alone in the high byte) and opaque white. isTexel accepts exactly these
// three.
constexpr uint32_t kClear = 0x00000000u, kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;

// A frame whose OSD shows text at a row and column.
avq_frame osdFrame(int row, int column, const char* text) {
    // The memset zeroes every grid cell and any padding before struct_size is set. Cells that the
    // text does not cover stay zero, which the tests treat as blank.
    avq_frame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.struct_size = sizeof frame;
    // The grid is 30 cells per row, so row 5, column 10 starts at cell 160. The text is copied
    // without its terminator, so it must end within the grid; row 15, column 29 is the last cell,
    // 479.
    std::memcpy(&frame.osd[row * 30 + column], text, std::strlen(text));
    return frame;
}

bool isTexel(uint32_t value) { return value == kClear || value == kBlack || value == kWhite; }

// Copies only the first list's vertices. The copy outlives later calls, which may reuse the
// library's storage, so a "before" snapshot stays comparable after a rebuild.
std::vector<avq_draw_vertex> verticesOf(const avq_draw_data* data) {
    const avq_draw_list& list = data->lists[0];
    return {list.vertices, list.vertices + list.vertex_count};
}

bool sameVertices(const std::vector<avq_draw_vertex>& a, const std::vector<avq_draw_vertex>& b) {
    // Sizes are compared first so memcmp never reads past the shorter vector. Vertices then match
    // only when they are equal byte for byte.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(avq_draw_vertex)) == 0;
}

// Every corner of a glyph's quads lies on the 12 x 18 pixel lattice of its cell.
void expectOnCellLattice(const avq_draw_data* data, float left, float top, float cellWidth, float cellHeight) {
    const std::vector<avq_draw_vertex> vertices = verticesOf(data);
    ASSERT_FALSE(vertices.empty());
    for (const avq_draw_vertex& v : vertices) {
        // Converts a corner into glyph-pixel units of its cell. For a 56.32-wide cell one unit is
        // 4.693, so a corner 9.387 right of left gives column 2.0.
        const float column = (v.x - left) / (cellWidth / 12), row = (v.y - top) / (cellHeight / 18);
        EXPECT_NEAR(column, std::round(column), 1e-3) << v.x;
        EXPECT_NEAR(row, std::round(row), 1e-3) << v.y;
        // The range test keeps corners inside the cell, from 0 to 12 units across and 0 to 18
        // down, with the same 1e-3 slack as the lattice check.
        EXPECT_TRUE(column > -1e-3 && column < 12 + 1e-3) << v.x;
        EXPECT_TRUE(row > -1e-3 && row < 18 + 1e-3) << v.y;
    }
}

TEST(MediaLibrary, FontSheetIsTextureTwo) {
    avq_texture texture{};
    // Texture id 2 is the font sheet. Revision 1 means it was built once and not replaced.
    ASSERT_EQ(avq_texture_get(2, &texture), AVQ_OK) << avq_last_error();
    EXPECT_EQ(texture.width, kSheetWidth);
    EXPECT_EQ(texture.height, kSheetHeight);
    EXPECT_EQ(texture.revision, 1u);
    ASSERT_NE(texture.pixels, nullptr);
    std::vector<uint32_t> texels(kSheetWidth * kSheetHeight);
    // Takes a private copy, at 4 bytes per texel, so the scan does not depend on the library's
    // buffer staying put.
    std::memcpy(texels.data(), texture.pixels, texels.size() * 4);
    int whiteLeft = 0, whiteRight = 0;
    for (uint32_t y = 0; y < kSheetHeight; ++y) {
        for (uint32_t x = 0; x < kSheetWidth; ++x) {
            const uint32_t t = texels[y * kSheetWidth + x];
            ASSERT_TRUE(isTexel(t)) << x << "," << y << " " << std::hex << t;
            // Counts white texels separately in the left and right 192 columns. Each half must
            // pass 1000, which shows that both halves of the sheet hold drawn glyphs.
            if (t == kWhite) ++(x < kSheetWidth / 2 ? whiteLeft : whiteRight);
        }
    }
    // Both fonts came from the folder shipped beside the library.
    EXPECT_GT(whiteLeft, 1000);
    EXPECT_GT(whiteRight, 1000);

    avq_texture again{};
    ASSERT_EQ(avq_texture_get(2, &again), AVQ_OK);
    // A second get must return the same pixel pointer and revision, so the sheet is not rebuilt on
    // each request.
    EXPECT_EQ(again.pixels, texture.pixels);
    EXPECT_EQ(again.revision, 1u);
}

TEST(MediaLibrary, DrawDataIsRebuiltOnlyForAChangedGrid) {
    avq_frame frame = osdFrame(5, 10, "ARM 12.6V");
    // The last argument picks the look: 0 is the analog look tested below and 1 the HD look.
    const avq_draw_data* first = avq_osd_draw_data(&frame, 1280, 720, 0);
    ASSERT_NE(first, nullptr) << avq_last_error();
    ASSERT_EQ(first->list_count, 1);
    EXPECT_EQ(first->display_width, 1280);
    EXPECT_EQ(first->display_height, 720);
    const avq_draw_list& list = first->lists[0];
    ASSERT_EQ(list.command_count, 1);
    EXPECT_EQ(list.commands[0].texture_id, 2u);
    EXPECT_EQ(list.commands[0].element_count, static_cast<uint32_t>(list.index_count));
    // Each glyph is one quad of 4 vertices drawn as two triangles of 3 indices, so 4 vertices need
    // 6 indices. The single command draws every index with the font sheet.
    EXPECT_EQ(list.index_count, list.vertex_count / 4 * 6);
    for (const avq_draw_vertex& v : verticesOf(first)) {
        ASSERT_EQ(v.color, kWhite);
        // Colour is always white and texture coordinates stay strictly inside (0, 1), never on the
        // sheet's edge.
        ASSERT_TRUE(v.u > 0 && v.u < 1 && v.v > 0 && v.v < 1);
    }
    const std::vector<avq_draw_vertex> before = verticesOf(first);
    // Keeps the address of the vertex storage to show that an unchanged grid reuses the very same
    // buffers.
    const avq_draw_vertex* storage = list.vertices;

    const avq_draw_data* same = avq_osd_draw_data(&frame, 1280, 720, 0);
    // The same grid must give back the same object with unchanged vertices, not a rebuilt copy.
    EXPECT_EQ(same, first);
    EXPECT_EQ(same->lists[0].vertices, storage);
    EXPECT_TRUE(sameVertices(verticesOf(same), before));

    frame.osd[5 * 30 + 14] = '3';  // 12.6V becomes 13.6V
    // A single changed cell is enough to rebuild the vertices.
    const avq_draw_data* changed = avq_osd_draw_data(&frame, 1280, 720, 0);
    ASSERT_NE(changed, nullptr);
    EXPECT_FALSE(sameVertices(verticesOf(changed), before));

    frame = osdFrame(0, 0, "");
    // An empty grid still gives a draw data with its one list, now holding no vertices and no
    // commands.
    const avq_draw_data* empty = avq_osd_draw_data(&frame, 1280, 720, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->lists[0].vertex_count, 0);
    EXPECT_EQ(empty->lists[0].command_count, 0);
}

TEST(MediaLibrary, HdLookFillsTheWholePictureWithItsMargins) {
    // 1920 x 1080: margins 115.2 and 43.2, cells 56.32 x 62.1.
    avq_frame frame = osdFrame(0, 0, "A");
    const avq_draw_data* corner = avq_osd_draw_data(&frame, 1920, 1080, 1);
    ASSERT_NE(corner, nullptr) << avq_last_error();
    const avq_draw_cmd& clip = corner->lists[0].commands[0];
    EXPECT_FLOAT_EQ(clip.clip_min_x, 0);
    EXPECT_FLOAT_EQ(clip.clip_min_y, 0);
    EXPECT_FLOAT_EQ(clip.clip_max_x, 1920);
    // In the HD look the clip rectangle is the whole picture, not a centred inset.
    EXPECT_FLOAT_EQ(clip.clip_max_y, 1080);
    expectOnCellLattice(corner, 115.2f, 43.2f, 56.32f, 62.1f);
    frame = osdFrame(15, 29, "A");
    // The last cell's right edge, 115.2 + 30 × 56.32 = 1804.8, and bottom edge, 43.2 + 16 × 62.1 =
    // 1036.8, leave exactly the margins at the far sides.
    expectOnCellLattice(avq_osd_draw_data(&frame, 1920, 1080, 1), 115.2f + 29 * 56.32f, 43.2f + 15 * 62.1f, 56.32f,
                        62.1f);
}

// The built-in and the shipped quads fly 4:3 analog cameras.
TEST(MediaLibrary, AnalogLookSitsInAFourByThreePicture) {
    avq_frame frame = osdFrame(2, 3, "A");
    const avq_draw_data* data = avq_osd_draw_data(&frame, 1280, 720, 0);
    ASSERT_NE(data, nullptr) << avq_last_error();
    const avq_draw_cmd& clip = data->lists[0].commands[0];
    // A 4:3 picture of height 720 is 960 wide, centred in 1280, so it spans 160 to 1120.
    EXPECT_FLOAT_EQ(clip.clip_min_x, 160);
    EXPECT_FLOAT_EQ(clip.clip_max_x, 1120);
    EXPECT_FLOAT_EQ(clip.clip_min_y, 0);
    EXPECT_FLOAT_EQ(clip.clip_max_y, 720);
    for (const avq_draw_vertex& v : verticesOf(data)) {
        // Every glyph corner must also lie within that 4:3 box, not merely be clipped to it.
        EXPECT_TRUE(v.x >= 160 && v.x <= 1120) << v.x;
        EXPECT_TRUE(v.y >= 0 && v.y <= 720) << v.y;
    }
}

TEST(MediaLibrary, DrawDataNeedsAFrameAndASize) {
    const avq_frame frame = osdFrame(0, 0, "A");
    const float nan = std::nanf(""), inf = INFINITY;
    // The cases are zero, negative, NaN and infinite sizes. Each must be refused with the same
    // message; a null frame is refused as well.
    const float sizes[][2] = {{0, 720}, {1280, -1}, {nan, 720}, {1280, inf}};
    for (const auto& size : sizes) {
        EXPECT_EQ(avq_osd_draw_data(&frame, size[0], size[1], 0), nullptr) << size[0] << "x" << size[1];
        EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_INVALID_ARGUMENT: frame and a positive size are required");
    }
    EXPECT_EQ(avq_osd_draw_data(nullptr, 1280, 720, 0), nullptr);
}

TEST(MediaLibrary, RgbaImageLeavesTheRowPaddingAlone) {
    // Each row carries 640 × 4 = 2560 pixel bytes plus 36 padding bytes. The padding is pre-filled
    // with 0xAB so that any write into it shows.
    constexpr unsigned width = 640, height = 360, stride = width * 4 + 36;
    std::vector<uint8_t> image(size_t(stride) * height, 0xAB);
    const avq_frame frame = osdFrame(7, 12, "ARM");
    ASSERT_EQ(avq_osd_render_rgba(&frame, reinterpret_cast<uint32_t*>(image.data()), width, height, stride, 0), AVQ_OK)
        << avq_last_error();
    int white = 0;
    for (unsigned y = 0; y < height; ++y) {
        const uint8_t* row = &image[size_t(y) * stride];
        for (unsigned x = 0; x < width; ++x) {
            uint32_t pixel;
            // Reads each pixel through memcpy from the byte buffer rather than casting the byte
            // pointer per pixel.
            std::memcpy(&pixel, row + x * 4, 4);
            ASSERT_TRUE(isTexel(pixel)) << x << "," << y;
            white += pixel == kWhite;
        }
        // The bytes between width * 4 and the stride must keep their fill in every row.
        for (unsigned b = width * 4; b < stride; ++b) ASSERT_EQ(row[b], 0xAB) << "row " << y << " byte " << b;
    }
    // More than 100 white pixels shows the "ARM" text was actually drawn.
    EXPECT_GT(white, 100);

    // Stride 0: rows of width * 4 bytes, nothing written past the image.
    std::vector<uint32_t> packed(size_t(width) * height + 16, 0xABABABABu);
    ASSERT_EQ(avq_osd_render_rgba(&frame, packed.data(), width, height, 0, 0), AVQ_OK);
    for (size_t i = size_t(width) * height; i < packed.size(); ++i) ASSERT_EQ(packed[i], 0xABABABABu);
    for (unsigned y = 0; y < height; ++y)
        EXPECT_EQ(std::memcmp(&packed[size_t(y) * width], &image[size_t(y) * stride], width * 4), 0) << y;
}

TEST(MediaLibrary, RgbaImageRefusesWhatItCannotHold) {
    const avq_frame frame = osdFrame(0, 0, "A");
    uint32_t pixels[16];
    std::fill(std::begin(pixels), std::end(pixels), 0xABABABABu);
    struct Case {
        const avq_frame* frame;
        uint32_t* pixels;
        unsigned width, height, stride;
        const char* text;
    };
    const char* missing = "AVQ_ERROR_INVALID_ARGUMENT: frame, buffer and size required";
    const char* narrow = "AVQ_ERROR_INVALID_ARGUMENT: stride smaller than width * 4";
    // Every case passes the same 16-word buffer. A 4 × 4 image fits it, so only the argument
    // checks can cause a refusal.
    const Case cases[] = {
        {nullptr, pixels, 4, 4, 0, missing},
        {&frame, nullptr, 4, 4, 0, missing},
        {&frame, pixels, 0, 4, 0, missing},
        {&frame, pixels, 4, 0, 0, missing},
        {&frame, pixels, 4, 4, 15, narrow},
        // width * 4 wraps to 4 in 32 bits.
        {&frame, pixels, 0x40000001u, 1, 4, narrow},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(avq_osd_render_rgba(c.frame, c.pixels, c.width, c.height, c.stride, 0), AVQ_ERROR_INVALID_ARGUMENT)
            << c.width << " " << c.stride;
        EXPECT_STREQ(avq_last_error(), c.text);
    }
    // None of the refused calls may have written a pixel.
    for (uint32_t p : pixels) EXPECT_EQ(p, 0xABABABABu);
}

TEST(MediaLibrary, SoundFormatsThroughTheLibrary) {
    // 4000 Hz is refused as a format, and a null buffer reads zero frames.
    EXPECT_EQ(avq_audio_configure(4000, 2), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_INVALID_ARGUMENT: bad audio format");
    EXPECT_EQ(avq_audio_read(nullptr, 64), 0);

    // Twelve channels asked for, eight written; without a drone all silent.
    ASSERT_EQ(avq_audio_configure(400000, 12), AVQ_OK);
    std::vector<float> out(512 * 12, -7.0f);
    ASSERT_EQ(avq_audio_read(out.data(), 512), 512);
    // 512 frames at eight floats each are written contiguously: 4096 zeros, with the rest of the
    // twelve-channel buffer untouched.
    for (size_t i = 0; i < 512 * 8; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    for (size_t i = 512 * 8; i < out.size(); ++i) ASSERT_EQ(out[i], -7.0f) << i;
    // Restores the format that TearDown and the other tests expect.
    ASSERT_EQ(avq_audio_configure(48000, 2), AVQ_OK);
}

// Sound is pulled on the game's audio threads while its main thread changes
// the format, the volumes and the listener. Under ThreadSanitizer this is a
// race check of the exports; everywhere it checks that every block is sound.
class MediaThreads : public ::testing::Test {
protected:
    static bool blockIsSound(const std::vector<float>& block) {
        // A block is sound when every sample is finite and within -1 to 1.
        return std::all_of(block.begin(), block.end(), [](float v) { return std::isfinite(v) && v >= -1 && v <= 1; });
    }
    // Reads until stop, counting blocks; false when a block was not sound.
    void reader(std::atomic<bool>& stop, std::atomic<int>& blocks, std::atomic<bool>& ok) {
        // Holds 256 frames of up to eight floats, the most that a read writes, whatever channel
        // count the main thread picks.
        std::vector<float> block(256 * 8);
        while (!stop.load()) {
            // A short read counts as a failure. ok is only ever cleared, so one bad block fails
            // the test.
            if (avq_audio_read(block.data(), 256) != 256 || !blockIsSound(block)) ok = false;
            ++blocks;
        }
    }
    void TearDown() override {
        // Puts back the default format, a volume and no listener, so later tests start from a
        // known state.
        avq_audio_configure(48000, 2);
        avq_audio_set_volume(0.1f);
        avq_audio_set_listener(nullptr, nullptr);
    }
};

TEST_F(MediaThreads, ConfigureWhileReading) {
    std::atomic<bool> stop{false}, ok{true};
    std::atomic<int> blocks{0};
    std::thread audio([&] { reader(stop, blocks, ok); });
    const unsigned rates[] = {8000, 22050, 48000, 96000, 400000};
    const float position[3] = {1, 2, 3}, rotation[4] = {0, 0.6f, 0, 0.8f};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The loop keeps reconfiguring until the reader has taken 200 blocks, so changes overlap many
    // reads.
    for (int i = 0; blocks.load() < 200; ++i) {
        // The format cycles through five rates and 1 to 12 channels. 400000 Hz and 12 channels
        // were accepted in SoundFormatsThroughTheLibrary.
        ASSERT_EQ(avq_audio_configure(rates[i % 5], 1 + i % 12), AVQ_OK);
        // Volume runs from 0 to 1.9, so samples must stay within -1 to 1 even above unit volume.
        avq_audio_set_volume(0.1f * float(i % 20));
        // Odd passes set a position and even passes a null one, while the rotation is always
        // given.
        avq_audio_set_listener(i % 2 ? position : nullptr, rotation);
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the audio thread read only " << blocks.load() << " blocks";
            break;
        }
    }
    stop = true;
    audio.join();
    EXPECT_TRUE(ok);
}

TEST_F(MediaThreads, TwoReadersTakeTurns) {
    ASSERT_EQ(avq_audio_configure(48000, 8), AVQ_OK);
    std::atomic<bool> stop{false}, ok{true};
    std::atomic<int> blocks{0};
    // Both readers add to one counter and clear one flag, so the 400 blocks are their combined
    // total.
    std::thread a([&] { reader(stop, blocks, ok); }), b([&] { reader(stop, blocks, ok); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (blocks.load() < 400 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    stop = true;
    a.join();
    b.join();
    EXPECT_GE(blocks.load(), 400);
    EXPECT_TRUE(ok);
}

}  // namespace
