/*
 * Checks a folder path that the mod sends, then does all file work in <user>/temp/aviqor/ through
 * a directory descriptor. open canonicalizes the path with realpath and requires it to lie under a
 * canonical root. It then descends with openat and O_NOFOLLOW, so later calls act relative to fd_
 * and not to the path string. Deletions are limited to names that pass isTextureFileName. Writes
 * go to an exclusive temporary file that is renamed into place.
 */
#include "host/texture_folder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace avq::host {

std::optional<std::string> gameFolderPath(const std::string& text, std::string& error) {
    std::string p = text;
    for (char& c : p)
        if (c == '\\') c = '/';
    if (p.empty() || p[0] != '/') {
        error = "not an absolute path";
        return std::nullopt;
    }
    // A leading backslash pair becomes "//", the form of a network share.
    if (p.size() > 1 && p[1] == '/') {
        error = "a network path";
        return std::nullopt;
    }
    // Each '/'-separated component is compared whole: "/a/../b" is refused, while "/a..b" and
    // empty components pass.
    size_t at = 0;
    while (at < p.size()) {
        size_t end = p.find('/', at);
        if (end == std::string::npos) end = p.size();
        if (p.compare(at, end - at, "..") == 0) {
            error = "a path with \"..\"";
            return std::nullopt;
        }
        at = end + 1;
    }
    return p;
}

// With root "/home/u", "/home/u/x" is within but "/home/u2" is not, because the next character
// must be '/'.
bool isWithin(const std::string& path, const std::string& root) {
    if (root.empty() || path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}

// Accepts "tex1_2.png" but not "tex_2.png" or "tex1_2.png.tmp". Temporary files start with '.', so
// they never match.
bool isTextureFileName(const char* name) {
    if (std::strncmp(name, "tex", 3) != 0) return false;
    const char* p = name + 3;
    auto digits = [&p] {
        const char* start = p;
        while (*p >= '0' && *p <= '9') ++p;
        return p != start;
    };
    if (!digits() || *p++ != '_' || !digits()) return false;
    return std::strcmp(p, ".png") == 0;
}

namespace {

std::optional<std::string> canonical(const std::string& path) {
    char buf[PATH_MAX];
    // realpath resolves links and fails when the path does not exist, leaving errno set.
    if (!realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

bool underSomeRoot(const std::string& folder, const std::vector<std::string>& roots) {
    for (const std::string& root : roots) {
        if (root.empty()) continue;
        std::optional<std::string> r = canonical(root);
        // A root of "/" would allow everything.
        if (r && *r != "/" && isWithin(folder, *r)) return true;
    }
    return false;
}

// Opens (creating for the user only when missing) a sub-folder that must not
// be a symbolic link.
int openSubfolder(int parent, const char* name) {
    // An existing folder is used as it is. O_NOFOLLOW makes the open fail when the name is a
    // symbolic link.
    if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return -1;
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        // Short writes continue from where they stopped, and an interrupted write is retried.
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

TextureFolder::~TextureFolder() { close(); }

void TextureFolder::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool TextureFolder::open(const std::string& userFolderText, const std::vector<std::string>& roots, std::string& error) {
    close();
    std::optional<std::string> local = gameFolderPath(userFolderText, error);
    if (!local) return false;
    std::optional<std::string> user = canonical(*local);
    if (!user) {
        error = std::string("cannot open it: ") + std::strerror(errno);
        return false;
    }
    if (!underSomeRoot(*user, roots)) {
        error = "outside the home and data folders";
        return false;
    }
    int userFd = ::open(user->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int tempFd = userFd >= 0 ? openSubfolder(userFd, "temp") : -1;
    int fd = tempFd >= 0 ? openSubfolder(tempFd, "aviqor") : -1;
    // errno is saved before the close calls below can change it.
    int saved = errno;
    for (int f : {userFd, tempFd})
        if (f >= 0) ::close(f);
    if (fd < 0) {
        error = std::string("cannot create temp/aviqor in it: ") + std::strerror(saved);
        return false;
    }
    fd_ = fd;
    // The root itself is special-cased so the path does not begin with "//".
    path_ = *user == "/" ? "/temp/aviqor/" : *user + "/temp/aviqor/";
    return true;
}

int TextureFolder::deleteTextures() {
    if (fd_ < 0) return 0;
    // A descriptor of its own: a duplicate would share the read position.
    int listFd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0) ::close(listFd);
        return 0;
    }
    int deleted = 0;
    while (dirent* e = readdir(dir)) {
        // unlinkat removes a symbolic link itself, never what it points to.
        if (isTextureFileName(e->d_name) && unlinkat(fd_, e->d_name, 0) == 0) ++deleted;
    }
    closedir(dir);
    return deleted;
}

bool TextureFolder::removeTexture(const std::string& name) {
    return fd_ >= 0 && isTextureFileName(name.c_str()) && unlinkat(fd_, name.c_str(), 0) == 0;
}

bool TextureFolder::exists(const std::string& name) const {
    struct stat st;
    return fd_ >= 0 && fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool TextureFolder::writeAtomic(const std::string& name, const std::function<bool(const ByteSink&)>& produce) {
    if (fd_ < 0) return false;
    // The leading dot, process id and counter keep the temporary name apart from texture names and
    // from other writers.
    std::string tmp = "." + name + "." + std::to_string(getpid()) + "." + std::to_string(++tmpCounter_) + ".tmp";
    // O_EXCL together with O_NOFOLLOW fails if anything, even a link, already has the temporary
    // name.
    int fd = openat(fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // No flush to the disk: it would stall the frame for as long as the disk
    // takes, and these files are a cache that every hello writes anew. The
    // rename alone keeps the mod from reading a partial file.
    bool ok = produce([fd](const uint8_t* p, size_t n) { return writeAll(fd, p, n); });
    // close is not retried on EINTR: the descriptor is gone either way.
    ok = ::close(fd) == 0 && ok;
    // The rename replaces an existing file of the same name in one step.
    ok = ok && renameat(fd_, tmp.c_str(), fd_, name.c_str()) == 0;
    if (!ok) unlinkat(fd_, tmp.c_str(), 0);
    return ok;
}

bool TextureFolder::writeAtomic(const std::string& name, const uint8_t* data, size_t size) {
    return writeAtomic(name, [data, size](const ByteSink& sink) { return sink(data, size); });
}

}  // namespace avq::host
