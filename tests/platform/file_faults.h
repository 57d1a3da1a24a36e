#pragma once
// Real file-system faults for tests that run as root as well as not: a disk
// that fills part-way through a write, and a folder that cannot be written.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>
#include <string>
#include <vector>

namespace avq::test {

// Files of this process cannot grow past `bytes`: a write that would gets
// EFBIG after the bytes that still fit, as on a disk that filled up. The
// limit is the whole process's; keep it around the one write under test.
class DiskFullAfter {
public:
    explicit DiskFullAfter(rlim_t bytes) {
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~DiskFullAfter() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    DiskFullAfter(const DiskFullAfter&) = delete;
    DiskFullAfter& operator=(const DiskFullAfter&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = SIG_DFL;
};

// The folder and the files named loses their write bits, and the calling
// thread the capability that lets root write anyway (capabilities are per
// thread on Linux), so that the folder is read-only for this thread as for
// any other user. Everything is given back on destruction.
class ReadOnlyFolder {
public:
    ReadOnlyFolder(const std::string& folder, std::initializer_list<std::string> files) : folder_(folder) {
        for (const std::string& file : files) {
            files_.push_back(file);
            ::chmod(file.c_str(), 0444);
        }
        ::chmod(folder_.c_str(), 0555);
        if (readCaps(header_, caps_)) {
            __user_cap_data_struct lowered[2] = {caps_[0], caps_[1]};
            lowered[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective &= ~CAP_TO_MASK(CAP_DAC_OVERRIDE);
            lowered[CAP_TO_INDEX(CAP_FOWNER)].effective &= ~CAP_TO_MASK(CAP_FOWNER);
            lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
        }
    }
    ~ReadOnlyFolder() {
        if (lowered_) ::syscall(SYS_capset, &header_, caps_);
        ::chmod(folder_.c_str(), 0755);
        for (const std::string& file : files_) ::chmod(file.c_str(), 0644);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // Whether the folder really refuses a new file now.
    bool holds() const {
        const std::string probe = folder_ + "/.probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return true;
        ::close(fd);
        ::unlink(probe.c_str());
        return false;
    }

private:
    static bool readCaps(__user_cap_header_struct& header, __user_cap_data_struct (&caps)[2]) {
        header = {_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capget, &header, caps) == 0;
    }

    std::string folder_;
    std::vector<std::string> files_;
    __user_cap_header_struct header_{};
    __user_cap_data_struct caps_[2]{};
    bool lowered_ = false;
};

}  // namespace avq::test
