#pragma once
#include <cstddef>
#include <cstdint>

#include "host/bytes.h"

// PNG files of 8-bit RGBA images, written with stored (uncompressed) deflate
// blocks: a plain copy plus checksums, no compression library.
namespace avq::host {

// CRC-32 of PNG chunks and zlib (reflected 0xEDB88320); `crc` continues an
// earlier value.
uint32_t crc32(const uint8_t* data, size_t length, uint32_t crc = 0);
// `adler` continues an earlier value (1 starts one).
uint32_t adler32(const uint8_t* data, size_t length, uint32_t adler = 1);

constexpr size_t kStoredBlockMax = 65535;

// zlib stream (header 78 01) of stored blocks of at most 65535 bytes, ending
// with the Adler-32 of the data.
void zlibStored(const uint8_t* data, size_t length, Bytes& out);

// Fills row y of the image: width x 4 bytes.
using RowSource = std::function<void(uint32_t y, uint8_t* row)>;

// The exact size of the PNG file of a width x height image; 0 when the sizes
// are 0 or too large for the format.
size_t pngFileSize(uint32_t width, uint32_t height);

// Writes PNG files row by row through a sink in pieces of a fixed buffer, so
// an image of any size costs no buffer of its own size. Keeps its buffers
// between files.
class PngEncoder {
public:
    // False when the sizes cannot be written, memory runs out or the sink
    // fails (the sink is not called again after it fails).
    bool encode(uint32_t width, uint32_t height, const RowSource& rows, const ByteSink& sink);

private:
    Bytes row_, piece_;
};

// The whole PNG file in memory. False when the sizes are 0, too large for
// the format or for memory.
bool encodePngRgba(const uint8_t* rgba, uint32_t width, uint32_t height, Bytes& out);

// Textures whose width is a power of two are written one transparent column
// wider; the lists that draw them scale u by textureUScale.
bool isPowerOfTwo(uint32_t v);
uint32_t fileWidth(uint32_t width);
float textureUScale(uint32_t width);
// The rows of an image `width` pixels wide, widened with transparent black
// up to `wideWidth` pixels.
RowSource widenedRows(const RowSource& rows, uint32_t width, uint32_t wideWidth);
RowSource imageRows(const uint8_t* rgba, uint32_t width);

}  // namespace avq::host
