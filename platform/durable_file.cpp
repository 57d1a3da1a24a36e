#include "platform/durable_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace avq::platform {

bool writeFileDurably(const char* path, const void* data, size_t size) {
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;

    bool ok = true;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    // A rename must never put a file that is not on the disk in place.
    if (ok && ::fsync(fd) != 0) ok = false;
    // close is not retried on EINTR: the descriptor is gone either way.
    if (::close(fd) != 0) ok = false;
    // What the file held was truncated away above; a partial copy of the new
    // bytes would only fill a full disk further.
    if (!ok) ::unlink(path);
    return ok;
}

}  // namespace avq::platform
