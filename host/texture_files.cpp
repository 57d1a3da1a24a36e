/*
 * Keeps the texture PNG files in step with the library's textures. hello opens the folder, deletes
 * earlier texture files and clears written_. sync turns a library revision into a file revision by
 * adding the session base, and writes only when written_ does not already hold it. writeRows
 * widens power-of-two widths, encodes through the shared PngEncoder into an atomic write, and
 * stores revision + 1 in written_, so 0 means nothing was written.
 */
#include "host/texture_files.h"

#include "host/host_log.h"

namespace avq::host {

uint32_t textureSessionBase(time_t now) {
    // For now = 2500042: 2500042 % 1000000 = 500042, times 1000 plus 1 is 500042001. The largest
    // base, 999999001, still fits in 32 bits.
    return static_cast<uint32_t>(static_cast<uint64_t>(now) % 1000000u) * 1000u + 1u;
}

std::string textureFileName(uint32_t id, uint32_t revision) {
    return "tex" + std::to_string(id) + "_" + std::to_string(revision) + ".png";
}

TextureFiles::TextureFiles(HostLog& log, uint32_t session) : log_(log), session_(session) {}

bool TextureFiles::hello(const std::string& userFolderText, const std::vector<std::string>& roots, std::string& error) {
    // The new folder is emptied below, so every texture must be written again.
    for (uint32_t& w : written_) w = 0;
    if (!folder_.open(userFolderText, roots, error)) {
        error = "texture folder \"" + userFolderText + "\" refused: " + error;
        log_.logf(LogLevel::Error, "%s", error.c_str());
        return false;
    }
    folder_.deleteTextures();
    log_.logf(LogLevel::Info, "game connected, textures in %s", folder_.path().c_str());
    return true;
}

uint32_t TextureFiles::sync(uint32_t id, const TextureImage* image) {
    if (!folder_.isOpen() || !image || !image->pixels || id >= kTextureIds) return 0;
    uint32_t revision = session_ + image->revision;
    // A failed write leaves written_ unchanged, so the next sync tries again; the write result is
    // otherwise ignored.
    if (written_[id] != revision + 1) write(id, revision, image->pixels, image->width, image->height);
    return revision;
}

bool TextureFiles::write(uint32_t id, uint32_t revision, const uint8_t* rgba, uint32_t width, uint32_t height,
                         bool replacePrevious) {
    return writeRows(id, revision, width, height, imageRows(rgba, width), replacePrevious);
}

bool TextureFiles::writeRows(uint32_t id, uint32_t revision, uint32_t width, uint32_t height, const RowSource& rows,
                             bool replacePrevious) {
    if (!folder_.isOpen() || id >= kTextureIds) return false;
    std::string name = textureFileName(id, revision);
    const uint32_t wide = fileWidth(width);
    // The widened source is built only when the width changes; `source` refers to it or to `rows`,
    // and both outlive the write.
    const RowSource widened = wide != width ? widenedRows(rows, width, wide) : RowSource{};
    const RowSource& source = wide != width ? widened : rows;
    const bool written =
        folder_.writeAtomic(name, [&](const ByteSink& sink) { return png_.encode(wide, height, source, sink); });
    if (!written) {
        log_.logf(LogLevel::Error, "cannot write %s%s", folder_.path().c_str(), name.c_str());
        return false;
    }
    uint32_t previous = written_[id];
    // The old file is kept when the revision is the same, because its name is the file just
    // written.
    if (replacePrevious && previous != 0 && previous - 1 != revision)
        folder_.removeTexture(textureFileName(id, previous - 1));
    written_[id] = revision + 1;
    return true;
}

}  // namespace avq::host
