#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/bytes.h"

// The folder below the game's user folder where the mod finds the texture
// files. The mod names the user folder, so the host only accepts one that is
// an absolute local path under the user's home or the host's data folder,
// and only ever deletes its own texture files there.
namespace avq::host {

// The mod's folder text as a local path: backslashes become slashes; empty
// (with the reason) unless it is absolute, not a network path and free of
// ".." components.
std::optional<std::string> gameFolderPath(const std::string& text, std::string& error);
// Whether `path` is `root` or lies below it (both canonical and absolute).
bool isWithin(const std::string& path, const std::string& root);
// Exactly tex<digits>_<digits>.png.
bool isTextureFileName(const char* name);

class TextureFolder {
public:
    TextureFolder() = default;
    ~TextureFolder();
    TextureFolder(const TextureFolder&) = delete;
    TextureFolder& operator=(const TextureFolder&) = delete;

    // Closes any earlier folder, then checks the user folder against the
    // roots and opens <user folder>/temp/aviqor/, creating the missing
    // folders for the user only.
    bool open(const std::string& userFolderText, const std::vector<std::string>& roots, std::string& error);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // Canonical, ending with '/'; empty when closed.
    const std::string& path() const { return path_; }

    // Deletes every texture file (and nothing else) without following
    // symbolic links; returns how many went.
    int deleteTextures();
    // Deletes one texture file; other names are refused.
    bool removeTexture(const std::string& name);
    bool exists(const std::string& name) const;
    // Writes a temporary file with the bytes that `produce` hands to its
    // sink (every write checked), then renames it into place; on failure
    // (`produce` false) nothing is left.
    bool writeAtomic(const std::string& name, const std::function<bool(const ByteSink&)>& produce);
    bool writeAtomic(const std::string& name, const uint8_t* data, size_t size);

private:
    int fd_ = -1;
    std::string path_;
    unsigned tmpCounter_ = 0;
};

}  // namespace avq::host
