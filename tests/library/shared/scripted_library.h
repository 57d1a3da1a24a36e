#pragma once
// What the shared-library tests share: a data folder of the process's own,
// and the library started for a scripted run.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "include/aviqor.h"

namespace avq::sharedtest {

// A folder of this process's own for a test's data, emptied.
inline std::filesystem::path freshFolder(const std::string& name) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("avq-shared-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    return dir;
}

// The library on dataDir in manual timing, with neither the configurator nor
// the input devices: only the script moves the drone.
inline int startManualTiming(const std::string& dataDir) {
    avq_global_config config;
    avq_global_config_defaults(&config);
    config.data_dir = dataDir.c_str();
    config.timing = AVQ_TIMING_MANUAL;
    config.flags = AVQ_CONFIG_NO_CONFIGURATOR | AVQ_CONFIG_NO_INPUT;
    return avq_global_init(&config);
}

}  // namespace avq::sharedtest
