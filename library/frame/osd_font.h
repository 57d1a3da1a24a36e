#pragma once
// MAX7456 character fonts (.mcm text) and the glyph sheet that holds two of
// them side by side: the default font in the left half, the bold one in the
// right half.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace avq {

constexpr int kOsdGlyphWidth = 12;
constexpr int kOsdGlyphHeight = 18;
constexpr int kOsdSheetWidth = 384;
constexpr int kOsdSheetHeight = 288;
constexpr int kOsdDefaultFontX = 0;
constexpr int kOsdBoldFontX = 192;
constexpr size_t kMcmFontBytes = 16384;  // 256 glyphs of 64 bytes
constexpr size_t kMcmGlyphBytes = 64;

// Texels as 32-bit values whose bytes are R, G, B, A in memory.
constexpr uint32_t kOsdTransparent = 0x00000000u;
constexpr uint32_t kOsdBlack = 0xFF000000u;
constexpr uint32_t kOsdWhite = 0xFFFFFFFFu;

// Pixel values of a font: 0 black, 2 white, 1 and 3 transparent.
enum McmPixel : uint8_t { kMcmBlack = 0, kMcmClear = 1, kMcmWhite = 2 };

struct McmGlyph {
    uint8_t pixel[kOsdGlyphHeight][kOsdGlyphWidth];  // McmPixel values
};
using McmFont = std::array<McmGlyph, 256>;

std::vector<uint32_t> makeOsdSheet();  // all transparent

// Parses .mcm text into the sheet half that starts at column halfX. The sheet
// is written only when the whole text parsed; false leaves it untouched.
bool parseMcmFont(std::string_view text, std::span<uint32_t> sheet, int halfX);

// The .mcm text of a font: a header line, then one line of eight binary
// digits per byte; the ten bytes after each glyph's pixels are transparent.
std::string encodeMcmFont(const McmFont& font);

// Loads "skyvane-default.mcm" and "skyvane-bold.mcm" from the folder into the
// sheet. When either is missing or corrupt one error line is logged and the
// sheet keeps whatever did load; the result tells whether both loaded.
bool loadOsdFonts(const std::filesystem::path& folder, std::span<uint32_t> sheet);

}  // namespace avq
