#pragma once
#include <string>
#include <vector>

#include "platform/process.h"

// Web addresses opened with the desktop's opener (xdg-open): started without
// a shell, the address as one argument, and reaped by polling.
namespace avq::platform {

// The first executable file of that name in $PATH; "" when there is none.
std::string findInPath(const std::string& name);

class UrlOpener {
public:
    // Only http and https addresses are opened; false with the reason.
    bool open(const std::string& url, std::string& error);
    // Forgets the openers that have ended; never waits.
    void reap();
    size_t running() const { return children_.size(); }

private:
    std::vector<ChildProcess> children_;
};

}  // namespace avq::platform
