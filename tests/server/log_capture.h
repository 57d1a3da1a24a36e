/*
 * Installs a log callback for as long as the object lives, passing kLogDetail as the level, and
 * stores each line it receives as a level and text pair under a mutex. has() searches those stored
 * pairs.
 */
#pragma once
// Keeps every log line of this process while it lives.
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"

namespace avq::test {

class LogCapture {
public:
    LogCapture() { setLogCallback(&LogCapture::keep, this, kLogDetail); }
    // Passes a null function and user pointer, so no later line reaches a destroyed object.
    // Copying is deleted because the callback holds this object's address.
    ~LogCapture() { setLogCallback(nullptr, nullptr, kLogInfo); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // A match needs both the same level and the whole text, with no substring matching.
    bool has(int level, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), std::make_pair(level, text)) != lines_.end();
    }

private:
    static void keep(void* user, int level, const char* text) {
        auto* self = static_cast<LogCapture*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.emplace_back(level, text);
    }
    std::mutex mutex_;
    std::vector<std::pair<int, std::string>> lines_;
};

}  // namespace avq::test
