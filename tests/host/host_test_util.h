#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/host_log.h"

namespace avq::host::test {

// A fresh folder under /tmp, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/avq_host_XXXXXX";
        char* made = mkdtemp(name);
        path = made ? made : "";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// A log that prints at once (no writer thread) into a temporary file.
struct TempFile {
    FILE* f = std::tmpfile();
    ~TempFile() { std::fclose(f); }
    std::string text() {
        std::fflush(f);
        std::string s;
        std::rewind(f);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fseek(f, 0, SEEK_END);
        return s;
    }
};

// A log that prints at once (no writer thread) into a temporary file.
struct CapturedLog {
    TempFile console;  // outlives the log, which drains into it
    HostLog log{console.f};
    std::string text() { return console.text(); }
};

inline void writeText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

}  // namespace avq::host::test
