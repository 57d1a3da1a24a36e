/*
 * Locates the library's own file, the user's configuration and data folders and files shipped with
 * the library, all as UTF-8 text where "" means unknown. findShippedFile builds candidates from
 * libraryFolder and runtimeFolder with joined and tests them with pathExists. pinLibrary keeps a
 * process-wide flag so that, after one success, later calls return at once.
 */
#include "library/platform_paths.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "core/log.h"
#include "core/version.h"
#include "platform/paths.h"

namespace avq {

namespace {

// Set only after a successful pin; a failed attempt leaves it false, so the next call tries again.
std::atomic<bool> gPinned{false};

// An empty folder yields the bare name; a separator is added only when missing, so ("/a/", "b")
// and ("/a", "b") both give "/a/b".
std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

bool pinLibrary() {
    if (gPinned.load()) return true;
    std::string error;
    if (!platform::pinModuleOf(reinterpret_cast<const void*>(&pinLibrary), error)) {
        logMessage(kLogWarning, "could not pin aviqor in memory (%s)", error.c_str());
        return false;
    }
    gPinned.store(true);
    return true;
}

std::string libraryFolder() {
    // The address of this function identifies the module that holds the library's code.
    const std::string file = platform::modulePathOf(reinterpret_cast<const void*>(&libraryFolder));
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return {};
    // A file directly under the root, such as "/lib.so", gives "/" rather than "", and a path
    // without any slash gives "".
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

std::string environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string roamingAppDataFolder() { return platform::configHomeFolder(); }

std::string runtimeFolder() {
    const std::string base = platform::dataHomeFolder();
    if (base.empty()) return {};
    // For example, a data folder of "/home/u/.local/share" gives "/home/u/.local/share/aviqor/"
    // followed by the version text.
    return joined(joined(base, "aviqor"), kVersionText);
}

bool pathExists(const std::string& path) {
    try {
        std::error_code ec;
        // Any error from the query counts as absent; the catch also turns an exception from
        // converting the text into "absent".
        return std::filesystem::exists(pathFromUtf8(path), ec) && !ec;
    } catch (const std::exception&) {
        return false;
    }
}

std::string findShippedFile(const std::string& name, const std::string& runtimeName) {
    const std::string first = joined(libraryFolder(), name);
    if (pathExists(first)) return first;
    const std::string runtime = runtimeFolder();
    if (!runtime.empty()) {
        const std::string second = joined(runtime, runtimeName.empty() ? name : runtimeName);
        if (pathExists(second)) return second;
    }
    // The missing first candidate is still returned, so a caller has a concrete path to report.
    return first;
}

void onProcessExit(void (*)()) {}

}  // namespace avq
