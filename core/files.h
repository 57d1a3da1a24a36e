#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

namespace avq {

// UTF-8 text <-> file-system paths. Text that is not valid UTF-8 (or UTF-16
// for wideToUtf8) raises std::filesystem::filesystem_error with
// std::errc::illegal_byte_sequence.
std::filesystem::path pathFromUtf8(const std::string& text);
std::string pathToUtf8(const std::filesystem::path& path);
std::string wideToUtf8(const char16_t* text, size_t length);

// Whole file into bytes; false (bytes untouched) when it cannot be opened.
bool readFileBytes(const std::filesystem::path& path, std::string& bytes);

// Writes path + ".tmp", flushes it to the disk, then renames it over path.
// True when the file holds exactly the bytes. A temporary that could not be
// written whole is removed; one that was written but not renamed stays, as it
// may hold the only copy.
bool writeFileAtomic(const std::filesystem::path& path, const std::string& bytes);

}  // namespace avq
