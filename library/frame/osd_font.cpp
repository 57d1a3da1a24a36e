/*
 * Reads and writes MAX7456 .mcm font text and fills the shared glyph sheet. readMcmBytes collects
 * the binary digits after the header line, parseMcmFont unpacks each glyph's 2-bit pixels into one
 * half of the sheet on a 16 by 16 grid, encodeMcmFont packs pixels back the same way, and
 * loadOsdFonts puts the default and bold fonts into their halves.
 */
#include "library/frame/osd_font.h"

#include <bit>

#include "core/assert.h"
#include "core/files.h"
#include "core/log.h"

namespace avq {

static_assert(std::endian::native == std::endian::little, "texel constants assume little-endian");

namespace {

// 12 by 18 is 216 pixels at four per byte; the other 10 of a glyph's 64 bytes carry no pixels.
constexpr int kGlyphPixelBytes = kOsdGlyphWidth * kOsdGlyphHeight / 4;  // 54

bool isGap(char c) { return c == '\r' || c == '\n' || c == ' '; }

// Reads the first 16,384 bytes of binary digits after the header line.
bool readMcmBytes(std::string_view text, std::vector<uint8_t>& bytes) {
    // Without a newline there is no header line to skip, and the text is rejected.
    size_t pos = text.find('\n');
    if (pos == std::string_view::npos) return false;
    ++pos;
    bytes.clear();
    bytes.reserve(kMcmFontBytes);
    while (bytes.size() < kMcmFontBytes) {
        while (pos < text.size() && isGap(text[pos])) ++pos;
        // Gaps are skipped first, so a text that runs out before 16,384 bytes fails here.
        if (text.size() - pos < 8) return false;
        uint8_t value = 0;
        for (int bit = 0; bit < 8; ++bit) {
            char c = text[pos++];
            if (c != '0' && c != '1') return false;
            // The first digit is the top bit: "01000001" gives 0x41.
            value = static_cast<uint8_t>((value << 1) | (c - '0'));
        }
        bytes.push_back(value);
    }
    return true;
}

uint32_t texelOf(unsigned pixel) {
    if (pixel == kMcmBlack) return kOsdBlack;
    if (pixel == kMcmWhite) return kOsdWhite;
    return kOsdTransparent;
}

}  // namespace

std::vector<uint32_t> makeOsdSheet() {
    return std::vector<uint32_t>(size_t(kOsdSheetWidth) * kOsdSheetHeight, kOsdTransparent);
}

bool parseMcmFont(std::string_view text, std::span<uint32_t> sheet, int halfX) {
    AVQ_ASSERT(sheet.size() == size_t(kOsdSheetWidth) * kOsdSheetHeight);
    AVQ_ASSERT(halfX == kOsdDefaultFontX || halfX == kOsdBoldFontX);
    std::vector<uint8_t> bytes;
    // All bytes are read before any texel is written, so a rejected text leaves the sheet as it
    // was.
    if (!readMcmBytes(text, bytes)) return false;
    for (int code = 0; code < 256; ++code) {
        const uint8_t* glyph = bytes.data() + size_t(code) * kMcmGlyphBytes;
        // Code 65 lands in column 1 and row 4: x0 is halfX + 12, y0 is 72.
        int x0 = halfX + (code % 16) * kOsdGlyphWidth;
        int y0 = (code / 16) * kOsdGlyphHeight;
        for (int i = 0; i < kGlyphPixelBytes * 4; ++i) {
            // The first pixel is in a byte's top two bits: pixel 5 is in byte 1, shifted right by
            // 4.
            unsigned pixel = (glyph[i / 4] >> (6 - 2 * (i % 4))) & 3u;
            int px = i % kOsdGlyphWidth, py = i / kOsdGlyphWidth;
            sheet[size_t(y0 + py) * kOsdSheetWidth + size_t(x0 + px)] = texelOf(pixel);
        }
    }
    return true;
}

std::string encodeMcmFont(const McmFont& font) {
    std::string text = "MAX7456\n";
    text.reserve(text.size() + kMcmFontBytes * 9);
    auto putByte = [&text](unsigned value) {
        for (int bit = 7; bit >= 0; --bit) text.push_back(((value >> bit) & 1u) ? '1' : '0');
        text.push_back('\n');
    };
    for (const McmGlyph& glyph : font) {
        const uint8_t* pixels = &glyph.pixel[0][0];
        for (int b = 0; b < kGlyphPixelBytes; ++b) {
            unsigned value = 0;
            // Packs four pixels with the first in the top bits, the order parseMcmFont reads them
            // in.
            for (int k = 0; k < 4; ++k) value = (value << 2) | (pixels[b * 4 + k] & 3u);
            putByte(value);
        }
        // 0x55 holds four pixels of value 1, each transparent.
        for (size_t b = kGlyphPixelBytes; b < kMcmGlyphBytes; ++b) putByte(0x55);
    }
    return text;
}

bool loadOsdFonts(const std::filesystem::path& folder, std::span<uint32_t> sheet) {
    struct FontFile {
        const char* name;
        int halfX;
    };
    constexpr FontFile files[] = {{"skyvane-default.mcm", kOsdDefaultFontX}, {"skyvane-bold.mcm", kOsdBoldFontX}};
    bool all = true;
    for (const FontFile& f : files) {
        std::string text;
        // A failed read skips the parse, and the loop goes on, so one good file still reaches its
        // half.
        bool ok = readFileBytes(folder / f.name, text) && parseMcmFont(text, sheet, f.halfX);
        all = all && ok;
    }
    if (!all) {
        logMessage(kLogError,
                   "OSD fonts missing or corrupt in %s (ship the aviqor-fonts folder next to aviqor, "
                   "or install the aviqor runtime)",
                   folder.c_str());
    }
    return all;
}

}  // namespace avq
