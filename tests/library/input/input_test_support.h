/*
 * Helpers shared by the input tests. LogCapture registers itself as the log callback for its
 * lifetime and stores each line under a mutex, so a test can check logging done from any thread.
 * ScratchDir creates a unique temporary folder and deletes it with its contents when destroyed.
 * Small builders fill InputDevice, GameControl, ChannelBinding and DeviceMapping values with test
 * defaults. ScriptedBackend copies a device list it shares with the test into the manager on every
 * poll, so a test changes the connected devices just by editing that list.
 */
#pragma once
// Devices, mappings, a scripted backend, log capture and a scratch folder for
// the input tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "library/input/device_backend.h"
#include "library/input/device_mapping.h"
#include "library/input/game_controls.h"
#include "library/input/input_device.h"

namespace avq::inputtest {

// One captured log call: the level and the text, copied at the time of the call.
struct LoggedLine {
    int level;
    std::string text;
};

// Collects every log line while it lives.
class LogCapture {
public:
    // Registers `this` as the callback's user pointer at kLogDetail so detail lines are captured;
    // the destructor clears the callback and passes kLogInfo.
    LogCapture() { setLogCallback(&LogCapture::callback, this, kLogDetail); }
    ~LogCapture() { setLogCallback(nullptr, nullptr, kLogInfo); }

    // Returns a copy made under the lock, so a caller can walk it while other threads keep
    // logging.
    std::vector<LoggedLine> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Counts whole-text matches only; a line with any extra text does not count.
    int count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(
            std::count_if(lines_.begin(), lines_.end(), [&](const LoggedLine& l) { return l.text == text; }));
    }
    // rfind with position 0 only matches at the start, so this is a starts-with test.
    bool containsStart(const std::string& prefix) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const LoggedLine& l) { return l.text.rfind(prefix, 0) == 0; });
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    // Can run on whichever thread logs; the lock keeps pushes from racing with the readers.
    static void callback(void* user, int level, const char* text) {
        auto* self = static_cast<LogCapture*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back({level, text});
    }
    // Mutable so the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<LoggedLine> lines_;
};

// A fresh folder, removed with its contents afterwards.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer
        // ending in exactly those six characters.
        std::string pattern = (std::filesystem::temp_directory_path() / "avq_input_XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        // A failure is reported but not fatal; path_ then holds the unreplaced pattern.
        EXPECT_NE(made, nullptr);
        path_ = pattern;
    }
    ~ScratchDir() {
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Every axis starts at 0.0 and every button at 0 (released).
inline InputDevice makeDevice(const std::string& guid, const std::string& name, size_t axes, size_t buttons) {
    InputDevice d;
    d.guid = guid;
    d.name = name;
    d.axes.assign(axes, 0.0f);
    d.buttons.assign(buttons, 0);
    return d;
}

// A game control labelled with its name.
inline GameControl control(int32_t id, const std::string& name, int32_t kind, int32_t key = 0, int32_t pad = -1) {
    GameControl c;
    c.id = id;
    c.name = name;
    c.label = name;
    c.kind = kind;
    c.key = key;
    c.gamepadButton = pad;
    return c;
}

inline InputDevice makeGamepad(const std::string& guid, const std::string& name) {
    // 6 axes and 15 buttons, with isGamepad set.
    InputDevice d = makeDevice(guid, name, 6, 15);
    d.isGamepad = true;
    return d;
}

// By default the binding spans -1 to 1 with its centre at 0.
inline ChannelBinding axisBinding(int32_t axis, float min = -1.0f, float center = 0.0f, float max = 1.0f) {
    ChannelBinding b;
    b.axis = axis;
    b.min = min;
    b.center = center;
    b.max = max;
    return b;
}

inline ChannelBinding buttonBinding(int32_t button, bool toggle = false) {
    ChannelBinding b;
    b.button = button;
    b.toggle = toggle;
    return b;
}

// A complete mapping with the four sticks on axes 0..3.
inline DeviceMapping stickMapping(const std::string& guid) {
    DeviceMapping m;
    m.guid = guid;
    m.name = "mapped " + guid;
    m.complete = true;
    for (int n = 0; n < 4; ++n) m.channels[n] = axisBinding(n);
    return m;
}

// Hands the manager whatever device list the test holds at each poll.
class ScriptedBackend : public DeviceBackend {
public:
    explicit ScriptedBackend(std::shared_ptr<std::vector<InputDevice>> devices) : devices_(std::move(devices)) {}
    bool startBackend(std::string&) override { return true; }
    void stopBackend() override {}
    // Replaces the manager's list with a full copy of the shared list on every poll.
    void pollBackend(std::vector<InputDevice>& devices) override { devices = *devices_; }

private:
    std::shared_ptr<std::vector<InputDevice>> devices_;
};

}  // namespace avq::inputtest
