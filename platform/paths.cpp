/*
 * Finds locations on the file system. programPath reads /proc, modulePathOf asks the dynamic
 * loader which object holds an address, and pinModuleOf reopens that object with NODELETE. The
 * three XDG getters share baseFolder: it takes the variable only when it is absolute, and
 * otherwise appends a fixed subfolder to homeFolder, which prefers $HOME over the password
 * database.
 */
#include "platform/paths.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace avq::platform {

namespace {

bool isAbsolute(const char* path) { return path && path[0] == '/'; }

std::string absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    return isAbsolute(value) ? std::string(value) : std::string();
}

std::string baseFolder(const char* variable, const char* underHome) {
    std::string folder = absoluteVariable(variable);
    if (!folder.empty()) return folder;
    std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/" + underHome;
}

}  // namespace

std::string programPath() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // An n equal to the buffer size may be a truncated path, so it is treated as unknown.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

std::string homeFolder() {
    std::string home = absoluteVariable("HOME");
    if (!home.empty()) return home;
    // This is scratch space for the entry's strings. When it is too small, getpwuid_r fails and
    // the result is "".
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && isAbsolute(found->pw_dir)) {
        return found->pw_dir;
    }
    return {};
}

std::string modulePathOf(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    // RTLD_DL_LINKMAP puts the link_map of the object that holds address into map. A return of 0
    // means no loaded object holds it.
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map) return {};
    // The program itself has no name in the loader's list; the loader would
    // report its argv[0], which may be relative to a folder left long ago.
    if (map->l_name == nullptr || map->l_name[0] == '\0') return programPath();
    char resolved[PATH_MAX];
    // realpath resolves symbolic links and any relative name the loader holds, against the current
    // folder.
    if (!::realpath(map->l_name, resolved)) return {};
    return resolved;
}

bool pinModuleOf(const void* address, std::string& error) {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map) {
        error = "the address is in no loaded object";
        return false;
    }
    // The program is never unloaded.
    if (map->l_name == nullptr || map->l_name[0] == '\0') return true;
    // The extra reference is kept on purpose: with NODELETE it is the pin.
    if (!::dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) {
        // dlerror's text holds only until the next loader call on this thread, so it is copied at
        // once.
        const char* text = ::dlerror();
        error = text ? text : "dlopen failed";
        return false;
    }
    return true;
}

// With XDG_CONFIG_HOME unset or relative and HOME=/home/u, this gives /home/u/.config.
std::string configHomeFolder() { return baseFolder("XDG_CONFIG_HOME", ".config"); }

std::string dataHomeFolder() { return baseFolder("XDG_DATA_HOME", ".local/share"); }

std::string stateHomeFolder() { return baseFolder("XDG_STATE_HOME", ".local/state"); }

}  // namespace avq::platform
