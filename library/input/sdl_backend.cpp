/*
 * Implements the device backend on the sdl layer by polling rather than by events. startBackend
 * sets hints, then starts the joystick and gamepad subsystems with event delivery off. Each
 * pollBackend refreshes SDL's state, lists the instance ids, opens newly listed devices, closes
 * those gone, and copies every open device's axes and buttons into the caller's vector. Open
 * devices sit in a map keyed by instance id, so the output is in ascending id order. A device SDL
 * recognises as a gamepad is opened as one and read both as a raw joystick and by position; others
 * are read only as a joystick.
 */
#include "library/input/sdl_backend.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "core/log.h"
#include "library/input/sdl_layer.h"

namespace avq {

namespace {

// Both subsystems are started and quit together, so init in startBackend and quitSubSystem in
// stopBackend stay paired.
constexpr uint32_t kSubsystems = sdl::kInitJoystick | sdl::kInitGamepad;

// One opened device: when gamepad is set, joystick is taken from it, and close releases the
// gamepad alone.
struct OpenDevice {
    sdl::Joystick* joystick = nullptr;
    sdl::Gamepad* gamepad = nullptr;  // none when opened as a plain joystick
    std::string guid;
    std::string name;
    // Set when the name carries a radio word, or for a non-gamepad with four or more axes.
    bool isRadio = false;
};

// Maps SDL's signed 16-bit reading onto -1..1: 16384 gives about 0.5, and -32768 gives about
// -1.00003, which the clamp holds at -1.
float axisValue(int16_t raw) { return std::clamp(raw / 32767.0f, -1.0f, 1.0f); }

class SdlBackend final : public DeviceBackend {
public:
    bool startBackend(std::string& error) override;
    void stopBackend() override;
    void pollBackend(std::vector<InputDevice>& devices) override;

private:
    void openNew();
    void closeGone();
    static void close(OpenDevice& device);
    static void fill(const OpenDevice& device, InputDevice& out);

    // Keyed by instance id; listed_ is refilled on every poll and compared against it.
    std::map<sdl::JoystickId, OpenDevice> open_;
    std::vector<sdl::JoystickId> listed_;
};

bool SdlBackend::startBackend(std::string& error) {
    // Devices keep reporting while the game's window is not in front.
    sdl::setHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    sdl::setHint("SDL_NO_SIGNAL_HANDLERS", "1");
    sdl::setHint("SDL_JOYSTICK_RAWINPUT", "0");
    sdl::setHint("SDL_JOYSTICK_WGI", "0");
    sdl::setHint("SDL_JOYSTICK_GAMEINPUT", "0");
    // Face buttons by position (south, east, west, north), not by label.
    sdl::setHint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0");
    if (!sdl::init(kSubsystems)) {
        error = sdl::getError();
        return false;
    }
    // With events ignored, SDL's device state changes only through the updateJoysticks call at the
    // top of pollBackend.
    sdl::setJoystickEventsEnabled(false);
    sdl::setGamepadEventsEnabled(false);
    logMessage(kLogInfo, "device input: SDL %s", sdl::linkedVersion().c_str());
    return true;
}

void SdlBackend::stopBackend() {
    // Every device is closed before its subsystem is quit.
    for (auto& [id, device] : open_) close(device);
    open_.clear();
    sdl::quitSubSystem(kSubsystems);
}

void SdlBackend::close(OpenDevice& device) {
    if (device.gamepad) {
        sdl::closeGamepad(device.gamepad);
    } else {
        sdl::closeJoystick(device.joystick);
    }
}

// Opens each listed id not yet in open_; a failed open leaves the id out of open_, so the next
// poll tries it again.
void SdlBackend::openNew() {
    for (sdl::JoystickId id : listed_) {
        if (open_.count(id)) continue;
        OpenDevice device;
        bool asGamepad = sdl::isGamepad(id);
        if (asGamepad) {
            device.gamepad = sdl::openGamepad(id);
            if (!device.gamepad) continue;  // tried again next poll
            device.joystick = sdl::getGamepadJoystick(device.gamepad);
        } else {
            device.joystick = sdl::openJoystick(id);
            if (!device.joystick) continue;
        }
        device.guid = sdl::getJoystickGuidString(device.joystick);
        const char* name = sdl::getJoystickName(device.joystick);
        // A device without a name is shown as "Joystick".
        device.name = name ? name : "Joystick";
        int axisCount = sdl::getNumJoystickAxes(device.joystick);
        const char* kind;
        // Radio words in the name win; otherwise a gamepad stays a gamepad, and a plain joystick
        // counts as a radio from four axes up, e.g. a 3-axis stick is a joystick and an 8-axis one
        // a radio.
        if (isRadioName(device.name)) {
            device.isRadio = true, kind = "radio";
        } else if (asGamepad) {
            kind = "gamepad";
        } else if (axisCount >= 4) {
            device.isRadio = true, kind = "radio";
        } else {
            kind = "joystick";
        }
        logMessage(kLogInfo, "input device connected: %s (%d axes, %s)", device.name.c_str(), axisCount, kind);
        open_.emplace(id, std::move(device));
    }
}

// Drops a device whose id left the list or that SDL reports as detached; erase returns the next
// iterator, so the loop goes on without skipping.
void SdlBackend::closeGone() {
    for (auto it = open_.begin(); it != open_.end();) {
        bool listed = std::find(listed_.begin(), listed_.end(), it->first) != listed_.end();
        if (listed && sdl::joystickConnected(it->second.joystick)) {
            ++it;
            continue;
        }
        logMessage(kLogInfo, "input device disconnected: %s", it->second.name.c_str());
        close(it->second);
        it = open_.erase(it);
    }
}

void SdlBackend::fill(const OpenDevice& device, InputDevice& out) {
    out.guid = device.guid;
    out.name = device.name;
    // A radio that SDL also maps as a gamepad is reported only as a radio.
    out.isGamepad = device.gamepad && !device.isRadio;
    out.isRadio = device.isRadio;
    // A negative count becomes zero entries.
    out.axes.resize(std::max(0, sdl::getNumJoystickAxes(device.joystick)));
    for (size_t i = 0; i < out.axes.size(); ++i) {
        out.axes[i] = axisValue(sdl::getJoystickAxis(device.joystick, static_cast<int>(i)));
    }
    out.buttons.resize(std::max(0, sdl::getNumJoystickButtons(device.joystick)));
    for (size_t i = 0; i < out.buttons.size(); ++i) {
        out.buttons[i] = sdl::getJoystickButton(device.joystick, static_cast<int>(i)) ? 1 : 0;
    }
    if (!device.gamepad) {
        // The slot may have held another device on an earlier poll.
        std::fill(std::begin(out.gamepadAxes), std::end(out.gamepadAxes), 0.0f);
        out.gamepadButtons = 0;
        return;
    }
    // Gamepad axes and buttons are read by position; button b sets bit b, so south is bit 0 and
    // north bit 3.
    for (int a = 0; a < kGamepadAxisCount; ++a) {
        out.gamepadAxes[a] = axisValue(sdl::getGamepadAxis(device.gamepad, a));
    }
    uint32_t bits = 0;
    for (int b = 0; b < kGamepadButtonCount; ++b) {
        if (sdl::getGamepadButton(device.gamepad, b)) bits |= 1u << b;
    }
    out.gamepadButtons = bits;
}

// The order matters: SDL's state is updated before listing, and the list is fresh before opening
// and closing against it.
void SdlBackend::pollBackend(std::vector<InputDevice>& devices) {
    sdl::updateJoysticks();
    sdl::getJoysticks(listed_);
    openNew();
    closeGone();
    // The vector is resized to match open_, so slot i can hold a different device than on the last
    // poll when devices come or go.
    devices.resize(open_.size());
    size_t i = 0;
    for (const auto& [id, device] : open_) {
        devices[i].id = id;
        fill(device, devices[i]);
        ++i;
    }
}

}  // namespace

std::unique_ptr<DeviceBackend> makeSdlBackend() { return std::make_unique<SdlBackend>(); }

// Lower-cases ASCII letters only and looks for each word as a substring, so "USB Dongle" matches
// "dongle" and "RC Transmitter" matches "rc transmitter".
bool isRadioName(std::string_view name) {
    static constexpr std::string_view kWords[] = {
        "edgetx",
        "opentx",
        "radiomaster",
        "jumper",
        "frsky",
        "taranis",
        "tbs",
        "tango",
        "mambo",
        "crossfire",
        "elrs",
        "expresslrs",
        "boxer",
        "zorro",
        "tx16",
        "tx12",
        "pocket",
        "betafpv",
        "literadio",
        "flysky",
        "fs-i6",
        "spektrum",
        "dongle",
        "simulator",
        "rc transmitter",
        "joystick (edgetx)",
        "radioking",
        "commando",
    };
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view word : kWords) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace avq
