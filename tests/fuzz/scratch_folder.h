#pragma once
// A private folder for the files a fuzz target writes on every run: in memory
// where the machine offers it (a disk's flushes would set the pace), removed
// when the process ends.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace avq::fuzz {

struct ScratchFolder {
    std::filesystem::path path;

    explicit ScratchFolder(const std::string& name) {
        std::error_code ec;
        const std::filesystem::path shm = "/dev/shm";
        const std::filesystem::path base = std::filesystem::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0
                                               ? shm
                                               : std::filesystem::temp_directory_path();
        path = base / (name + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

}  // namespace avq::fuzz
