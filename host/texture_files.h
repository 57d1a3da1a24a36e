#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "host/bytes.h"
#include "host/png_writer.h"
#include "host/texture_folder.h"

// The texture files the mod draws with: one PNG per texture id and file
// revision, written once under its name, and the revisions the frame reply
// names.
namespace avq::host {

class HostLog;

constexpr uint32_t kTextureIds = 4;  // 1 overlay font, 2 OSD sheet, 3 glyph atlas

struct TextureImage {
    uint32_t width = 0;
    uint32_t height = 0;
    const uint8_t* pixels = nullptr;  // RGBA rows
    uint32_t revision = 0;            // the library's own
};

// File revision base of a run: runs started at different times use
// different file names.
uint32_t textureSessionBase(time_t now);
std::string textureFileName(uint32_t id, uint32_t revision);

class TextureFiles {
public:
    TextureFiles(HostLog& log, uint32_t session);

    // The hello: sets the folder below the game's user folder, deletes the
    // texture files of earlier runs and forgets what was written. A refused
    // folder leaves none set, so nothing is written until a good hello.
    bool hello(const std::string& userFolderText, const std::vector<std::string>& roots, std::string& error);
    bool hasFolder() const { return folder_.isOpen(); }
    const std::string& folderPath() const { return folder_.path(); }
    uint32_t session() const { return session_; }

    // File revision of a library texture, written first when it is not yet;
    // 0 without a folder or pixels. The revision is returned also when the
    // write failed (the next call tries again).
    uint32_t sync(uint32_t id, const TextureImage* image);
    // Widens power-of-two widths, encodes and writes atomically; logs
    // "cannot write <path>" on failure. With `replacePrevious` the file of
    // the id's previous revision is deleted once the new one is in place.
    bool write(uint32_t id, uint32_t revision, const uint8_t* rgba, uint32_t width, uint32_t height,
               bool replacePrevious = false);
    // The same with the rows made as the file is written.
    bool writeRows(uint32_t id, uint32_t revision, uint32_t width, uint32_t height, const RowSource& rows,
                   bool replacePrevious = false);
    // Whether a file of the id was written in this folder.
    bool written(uint32_t id) const { return id < kTextureIds && written_[id] != 0; }

private:
    HostLog& log_;
    TextureFolder folder_;
    uint32_t session_;
    uint32_t written_[kTextureIds] = {};  // file revision written + 1
    PngEncoder png_;
};

}  // namespace avq::host
