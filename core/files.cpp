/*
 * Converts between UTF-8 text and file-system paths, checking the encoding strictly. It also turns
 * UTF-16 into UTF-8, reads whole files and writes files through a temporary that is renamed over
 * the target. Each encoding failure raises one error type, naming the function that refused, so
 * callers catch a single case.
 */
#include "core/files.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/durable_file.h"

namespace avq {

namespace {

[[noreturn]] void throwIllegalSequence(const char* what) {
    throw std::filesystem::filesystem_error(what, std::make_error_code(std::errc::illegal_byte_sequence));
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF, no
// sequence cut short.
void checkUtf8(const std::string& s, const char* what) {
    // Read as unsigned so the lead-byte masks compare against 0x80..0xFF rather than negative
    // chars.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        uint32_t min;
        // The lead byte fixes the length and the smallest code point that length may encode: C0 80
        // decodes to 0, below min 0x80, and is refused as overlong. Stray continuation bytes and
        // F8..FF fall to the else branch.
        if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            throwIllegalSequence(what);
        }
        // Checked before the loop so it never reads past the end; i < n here, so n - i cannot
        // wrap.
        if (n - i < len) throwIllegalSequence(what);
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80) throwIllegalSequence(what);
            cp = (cp << 6) | (cc & 0x3F);
        }
        // ED A0 80 decodes to 0xD800, a surrogate, and is refused; F4 90 80 80 decodes to
        // 0x110000, past the top.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            throwIllegalSequence(what);
        }
        i += len;
    }
}

// Inputs come from wideToUtf8, so they never exceed 0x10FFFF and are never surrogates.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Paths are native UTF-8 here; the conversions only validate.
std::filesystem::path pathFromUtf8(const std::string& text) {
    checkUtf8(text, "pathFromUtf8");
    return std::filesystem::path(text);
}

std::string pathToUtf8(const std::filesystem::path& path) {
    std::string s = path.native();
    checkUtf8(s, "pathToUtf8");
    return s;
}

std::string wideToUtf8(const char16_t* text, size_t length) {
    std::string out;
    if (length == 0) return out;
    // One UTF-16 unit gives at most three bytes, and a pair of units gives four, so this is only a
    // lower bound.
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        uint32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= length) throwIllegalSequence("wideToUtf8");
            uint32_t lo = text[i + 1];
            if (lo < 0xDC00 || lo > 0xDFFF) throwIllegalSequence("wideToUtf8");
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four bytes.
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            throwIllegalSequence("wideToUtf8");
        }
        appendUtf8(out, u);
    }
    return out;
}

bool readFileBytes(const std::filesystem::path& path, std::string& bytes) {
    // A folder opens as a stream here but is no file to read.
    std::error_code ec;
    // Errors go into ec; a path that cannot be queried falls through to the open.
    if (std::filesystem::is_directory(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    // True means only that the file opened; bytes hold what the stream yields up to its end.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool writeFileAtomic(const std::filesystem::path& path, const std::string& bytes) {
    // The temporary sits beside the target, in the same folder, so the rename is a replacement
    // within one directory.
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    // Any failure, including the final flush or close, leaves the target alone.
    if (!platform::writeFileDurably(tmp.c_str(), bytes.data(), bytes.size())) return false;

    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (!ec) return true;
    // For file systems where rename does not replace an existing target.
    std::error_code ignored;
    // Between the remove and the second rename no target exists; if that rename fails, the data is
    // only in the temporary.
    std::filesystem::remove(path, ignored);
    ec.clear();
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

}  // namespace avq
