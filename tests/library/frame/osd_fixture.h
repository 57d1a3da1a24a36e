/*
 * Helpers shared by the OSD font tests. One builds a font with every pixel clear, and another
 * makes a unique temporary folder with mkdtemp. That folder takes the two file names the loader
 * reads and is removed with its contents when the object goes. A catcher collects each log line
 * with its level while it lives.
 */
#pragma once
// Fonts written to a private folder for the OSD tests, and a log line catcher.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "library/frame/osd_font.h"

namespace avq::test {

inline McmFont clearFont() {
    McmFont font;
    for (McmGlyph& g : font)
        for (auto& row : g.pixel)
            for (uint8_t& p : row) p = kMcmClear;
    return font;
}

struct FontFolder {
    std::filesystem::path path;
    FontFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "avq-osd-fonts-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~FontFolder() { std::filesystem::remove_all(path); }
    void write(const char* name, const std::string& text) const {
        std::ofstream(path / name, std::ios::binary) << text;
    }
    void writeBoth(const McmFont& normal, const McmFont& bold) const {
        write("skyvane-default.mcm", encodeMcmFont(normal));
        write("skyvane-bold.mcm", encodeMcmFont(bold));
    }
};

struct LogLines {
    struct Line {
        int level;
        std::string text;
    };
    std::vector<Line> lines;
    LogLines() { setLogCallback(&LogLines::sink, this, kLogDetail); }
    // Removing the callback on destruction keeps later logging from reaching a freed object.
    ~LogLines() { setLogCallback(nullptr, nullptr, kLogInfo); }
    static void sink(void* user, int level, const char* text) {
        static_cast<LogLines*>(user)->lines.push_back({level, text});
    }
};

inline std::filesystem::path shippedFontFolder() { return std::filesystem::path(AVQ_SOURCE_DIR) / "aviqor-fonts"; }

}  // namespace avq::test
