/*
 * Finds folders for the host's own files. programFolder cuts the running program's path after its
 * last '/'. hostFileFolder takes the preferred folder when it is a writable directory. Otherwise
 * it falls back to a user-only folder under the platform's state home, created level by level.
 * Each result ends in '/' or is empty.
 */
#include "host/host_paths.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

namespace avq::host {

namespace {

bool writableFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(path.c_str(), W_OK) == 0;
}

// Creates each missing folder of an absolute path, user-only.
bool makeFolders(const std::string& path) {
    // For "/a/b" the parts "/a" and "/a/b" are made in turn, skipping the root. Levels that
    // already exist pass through EEXIST, and the final check catches a path that exists but is a
    // file or not writable.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return writableFolder(path);
}

}  // namespace

std::string programFolder() {
    const std::string path = platform::programPath();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string hostFileFolder(const std::string& preferred) {
    if (writableFolder(preferred)) return preferred.back() == '/' ? preferred : preferred + "/";
    const std::string state = platform::stateHomeFolder();
    if (state.empty()) return {};
    std::string folder = state + "/bngavq_host";
    return makeFolders(folder) ? folder + "/" : std::string();
}

}  // namespace avq::host
