/*
 * Opens web addresses by spawning the xdg-open found in $PATH, with the address as one argument
 * and an unchanged copy of this process's environment. Each opener started is kept in children_
 * until reap finds it ended. open calls reap first, so finished openers are dropped on every call.
 */
#include "platform/url_opener.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace avq::platform {

std::string findInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path || name.empty() || name.find('/') != std::string::npos) return "";
    std::string list = path;
    size_t at = 0;
    // Using <= lets the entry after the last colon be read too: "a::b" gives a, "" and b.
    while (at <= list.size()) {
        size_t end = list.find(':', at);
        if (end == std::string::npos) end = list.size();
        const std::string folder = list.substr(at, end - at);
        // An empty entry would mean the working folder, which is never searched.
        if (!folder.empty() && folder.front() == '/') {
            const std::string candidate = folder + "/" + name;
            // access with X_OK checks execute permission for the real user id, and the first
            // folder that passes wins.
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        at = end + 1;
    }
    return "";
}

bool UrlOpener::open(const std::string& url, std::string& error) {
    reap();
    // Anything else could be a local file, another scheme's handler or, with
    // a leading dash, an option of the opener.
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
        error = "only http and https addresses are opened";
        return false;
    }
    const std::string program = findInPath("xdg-open");
    if (program.empty()) {
        error = "xdg-open is not installed";
        return false;
    }
    std::vector<std::string> environment;
    for (char** e = environ; e && *e; ++e) environment.emplace_back(*e);
    ChildProcess child;
    int errorNumber = 0;
    // argv[0] is the full path that was found, and the address goes in as its own argument.
    if (!child.start(program, {program, url}, environment, errorNumber)) {
        error = std::strerror(errorNumber);
        return false;
    }
    children_.push_back(std::move(child));
    return true;
}

void UrlOpener::reap() {
    // erase_if calls ended on each record, which also reaps every child that has exited.
    std::erase_if(children_, [](ChildProcess& child) { return child.ended(); });
}

}  // namespace avq::platform
