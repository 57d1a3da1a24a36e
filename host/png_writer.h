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
uint32_t adler32(const uint8_t* data, size_t length);

constexpr size_t kStoredBlockMax = 65535;

// zlib stream (header 78 01) of stored blocks of at most 65535 bytes, ending
// with the Adler-32 of the data.
void zlibStored(const uint8_t* data, size_t length, Bytes& out);

// The whole PNG file. False when the sizes are 0, too large for the format
// or for memory.
bool encodePngRgba(const uint8_t* rgba, uint32_t width, uint32_t height, Bytes& out);

// Textures whose width is a power of two are written one transparent column
// wider; the lists that draw them scale u by textureUScale.
bool isPowerOfTwo(uint32_t v);
uint32_t fileWidth(uint32_t width);
float textureUScale(uint32_t width);
// The image widened by a transparent black column; false when out of memory.
bool widenOneColumn(const uint8_t* rgba, uint32_t width, uint32_t height, Bytes& out);

}  // namespace avq::host
