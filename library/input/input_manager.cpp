/*
 * Implements the channel source. Each poll refreshes the device list from the backend and picks
 * one source in priority order: fresh host channels, a mapped radio, the held last frame of a
 * radio that went away, a gamepad, then the keyboard. It writes the frame, then updates the game
 * controls. Mapping changes copy the mappings under the main mutex and write the copy after
 * unlocking. A sequence number checked under fileMutex_ stops an older snapshot from overwriting a
 * newer one. Game-control methods lock and forward to the free functions.
 */
#include "library/input/input_manager.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/files.h"
#include "core/log.h"
#include "library/input/sdl_backend.h"

namespace avq {

namespace {

// Host channels win only if they were set within this many seconds of the poll time.
constexpr double kHostFreshSeconds = 0.5;
constexpr char kMappingsFile[] = "radio_mappings.json";

enum Channel : int { kRoll, kPitch, kThrottle, kYaw, kArm };

// The last complete mapping of a device, or null.
const DeviceMapping* completeMapping(const std::vector<DeviceMapping>& mappings, const std::string& guid) {
    // The loop does not break, so when a guid has several complete mappings the last one is used.
    const DeviceMapping* found = nullptr;
    for (const DeviceMapping& m : mappings) {
        if (m.complete && m.guid == guid) found = &m;
    }
    return found;
}

std::filesystem::path mappingsPath(const std::string& folder) { return pathFromUtf8(folder) / kMappingsFile; }

}  // namespace

struct InputManager::Source {
    const InputDevice* mapped = nullptr;
    const DeviceMapping* mapping = nullptr;
    const InputDevice* gamepad = nullptr;
    const InputDevice* unmappedRadio = nullptr;
};

InputManager::InputManager() {
    ChannelFrame defaults;
    // Host channels start at the frame defaults before any host data arrives.
    std::copy(std::begin(defaults.channels), std::end(defaults.channels), hostChannels_);
}

InputManager::~InputManager() { stopDevices(); }

// ---- device backend

bool InputManager::startDevices(std::string& error) {
    std::unique_ptr<DeviceBackend> backend = makeSdlBackend();
    // A null backend is reported as an error and the current backend is left in place.
    if (!backend) {
        error = "device input not compiled in";
        return false;
    }
    if (!backend->startBackend(error)) return false;
    setBackend(std::move(backend));
    return true;
}

void InputManager::setBackend(std::unique_ptr<DeviceBackend> backend) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        backend_.swap(backend);
    }
    // The replaced backend is stopped after the lock is released, so a poll never waits on its
    // shutdown.
    if (backend) backend->stopBackend();
}

void InputManager::stopDevices() {
    std::unique_ptr<DeviceBackend> backend;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The device list is emptied together with the backend, so no stale devices stay visible.
        devices_.clear();
        backend = std::move(backend_);
    }
    if (backend) backend->stopBackend();
}

std::vector<InputDevice> InputManager::devices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return devices_;
}

// ---- channel source

void InputManager::configureChannels(const ChannelSettings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    hints_.presetId = settings.presetId;
    hints_.verticalSpeed = settings.verticalSpeed;
    hints_.uprightness = settings.upAxisVertical;
    hints_.airborne = settings.airborne != 0;
}

void InputManager::clearDisconnected() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once cleared, the next poll stops repeating the held frame and falls through to the gamepad
    // or keyboard.
    radioWasActive_ = false;
}

void InputManager::setHostChannels(const float* values, int32_t count, double now) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int n = 0; n < kChannelCount; ++n) {
        // A missing, short or non-finite array gives those channels their defaults, and given
        // values are clamped to -1..1. For example, with count 3, channels from index 3 onward
        // take their defaults.
        bool given = values && n < count && std::isfinite(values[n]);
        hostChannels_[n] = given ? std::clamp(values[n], -1.0f, 1.0f) : channelDefault(n);
    }
    hostStamp_ = now;
}

void InputManager::clearHostChannels() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stamp far in the past makes the host channels stale at once.
    hostStamp_ = -1e9;
}

void InputManager::setKey(int32_t code, bool held) {
    // The unsigned cast rejects negative codes and codes of 512 or more with a single comparison.
    if (static_cast<uint32_t>(code) >= static_cast<uint32_t>(kKeyCodeCount)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    keys_[code] = held ? 1 : 0;
}

InputStatus InputManager::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

// Scans the devices for the mapped, gamepad and unmapped-radio candidates;
// with a preferred device only that one is a candidate.
InputManager::Source InputManager::chooseSource(InputStatus& st) {
    Source src;
    const std::string& preferred = mappings_.preferred;
    bool matched = false;
    for (const InputDevice& d : devices_) {
        const DeviceMapping* m = completeMapping(mappings_.mappings, d.guid);
        // radioSeen is set before the preferred-device filter, so a radio other than the preferred
        // one still counts.
        if (m || d.isRadio) st.radioSeen = true;
        if (!preferred.empty() && d.guid != preferred) continue;
        matched = true;
        if (m) {
            // Only the first mapped device is used, and a mapped device is never taken as a
            // gamepad or an unmapped radio.
            if (!src.mapped) src.mapped = &d, src.mapping = m;
            continue;
        }
        // A device flagged as a radio is an unmapped-radio candidate rather than a gamepad.
        if (d.isRadio && !src.unmappedRadio) {
            src.unmappedRadio = &d;
        } else if (d.isGamepad && !src.gamepad) {
            src.gamepad = &d;
        }
    }
    if (!preferred.empty()) {
        st.preferredName = mappings_.preferredName;
        st.preferredMissing = !matched;
        notePreferred(matched);
    }
    return src;
}

void InputManager::notePreferred(bool matched) {
    // Logs once when the preferred device goes missing and once when it returns, not on every
    // poll.
    if (!matched && !notConnectedReported_) {
        logMessage(kLogWarning, "input: %s is not connected", mappings_.preferredName.c_str());
        notConnectedReported_ = true;
    } else if (matched && notConnectedReported_) {
        logMessage(kLogInfo, "input: %s connected again", mappings_.preferredName.c_str());
        notConnectedReported_ = false;
    }
}

void InputManager::pollChannels(double time, float dt, ChannelFrame& out, uint8_t& disconnected) {
    std::lock_guard<std::mutex> lock(mutex_);
    disconnected = 0;
    // The backend fills devices_ while the mutex is held, so readers of devices() see either the
    // old list or the new one.
    if (backend_) backend_->pollBackend(devices_);

    ChannelFrame frame;
    float* ch = frame.channels;
    InputStatus& st = status_;
    // The status is rebuilt from scratch on every poll.
    st.sourceKind = kSourceNone;
    st.sourceText.clear();
    st.unmappedRadioSeen = false;
    st.radioSeen = false;
    st.deviceCount = static_cast<uint32_t>(devices_.size());
    st.preferredName.clear();
    st.preferredMissing = false;

    Source src;
    if (time - hostStamp_ < kHostFreshSeconds) {
        std::copy(std::begin(hostChannels_), std::end(hostChannels_), ch);
        st.sourceKind = kSourceHost;
        st.sourceText = "host";
    } else {
        src = chooseSource(st);
        if (src.mapped) {
            evaluateMapping(switches_, *src.mapped, *src.mapping, ch);
            st.sourceKind = kSourceRadio;
            st.sourceText = src.mapped->name;
            radioWasActive_ = true;
        } else if (radioWasActive_) {
            frame = lastFrame_;
            disconnected = 1;
            st.sourceKind = kSourceRadio;
            st.sourceText = "radio disconnected";
        } else if (src.gamepad) {
            gamepadFallback(gamepad_, *src.gamepad, ch);
            st.sourceKind = kSourceGamepad;
            st.sourceText = src.gamepad->name;
        } else {
            KeyboardSettings ks{keyboardHover.load(), keyboardThrottleExpo.load(), keyboardYawExpo.load()};
            keyboardFallback(keyboard_, keys_, hints_, ks, dt, st.radioSeen, ch);
            st.sourceKind = kSourceKeyboard;
            st.sourceText = src.unmappedRadio ? src.unmappedRadio->name : "keyboard";
        }
        if (!src.mapped && src.unmappedRadio) st.unmappedRadioSeen = true;
    }

    const bool held = wizardHold.load() != 0;
    // While the wizard holds input, device sources give centred sticks with throttle and arm low
    // and the switch latches reset. Game controls are not updated while held, whatever the source.
    if (held && st.sourceKind != kSourceHost) {
        ch[kRoll] = ch[kPitch] = ch[kYaw] = 0.0f;
        ch[kThrottle] = ch[kArm] = -1.0f;
        resetMappedSwitches(switches_);
    } else if (!held) {
        // For a host source src stays empty, so controls see keys and gamepads but no radio
        // binding.
        updateGameControls(controls_, devices_, keys_, src.mapped, src.mapping, dt);
    }
    // Whatever a mapping or a device gave, the firmware only sees numbers.
    for (int n = 0; n < kChannelCount; ++n) {
        if (!std::isfinite(ch[n])) ch[n] = channelDefault(n);
    }
    out = frame;
    // Held frames are not stored, so a long disconnect keeps repeating the last live frame.
    if (!disconnected) lastFrame_ = frame;
}

// ---- mappings

void InputManager::setDataDir(const std::string& folder) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dataDir_ = folder;
    }
    MappingFile loaded;
    bool read = false;
    // The file is read under fileMutex_ only, so polls can go on while the disk is read.
    std::lock_guard<std::mutex> fileLock(fileMutex_);
    keepBadFile_ = false;
    if (!folder.empty()) {
        try {
            std::string text;
            read = readFileBytes(mappingsPath(folder), text);
            std::string error;
            // A parse failure marks the file, so the next write first copies it aside.
            if (read && !mappingsFromJson(text, loaded, error)) {
                logMessage(kLogWarning, "radio_mappings.json ignored: %s", error.c_str());
                keepBadFile_ = true;
            }
        } catch (const std::exception& e) {
            logMessage(kLogWarning, "radio_mappings.json ignored: %s", e.what());
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The list is replaced even when no file was read, leaving it empty; the preferred device
    // changes only when the file was read.
    mappings_.mappings = std::move(loaded.mappings);
    if (read) {
        mappings_.preferred = std::move(loaded.preferred);
        mappings_.preferredName = std::move(loaded.preferredName);
    }
    // Snapshots taken before the load must not overwrite it.
    writtenSeq_ = ++mappingSeq_;
}

// Returns the first mapping with the guid, complete or not, unlike the lookup polls use.
bool InputManager::findMapping(const std::string& guid, DeviceMapping& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const DeviceMapping& m : mappings_.mappings) {
        if (m.guid == guid) {
            out = m;
            return true;
        }
    }
    return false;
}

void InputManager::saveMapping(const DeviceMapping& mapping) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto& list = mappings_.mappings;
    // A mapping replaces one with the same guid, otherwise it is appended.
    auto it = std::find_if(list.begin(), list.end(), [&](const DeviceMapping& m) { return m.guid == mapping.guid; });
    if (it != list.end()) {
        *it = mapping;
    } else {
        list.push_back(mapping);
    }
    // Clearing the switch owner makes the next evaluation start its latches from off.
    resetMappedSwitches(switches_);
    afterMappingsChanged(lock);
}

void InputManager::forgetMapping(const std::string& guid) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::erase_if(mappings_.mappings, [&](const DeviceMapping& m) { return m.guid == guid; });
    afterMappingsChanged(lock);
}

void InputManager::forgetAllMappings() {
    std::unique_lock<std::mutex> lock(mutex_);
    mappings_.mappings.clear();
    afterMappingsChanged(lock);
}

std::string InputManager::preferredDevice() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mappings_.preferred;
}

void InputManager::setPreferredDevice(const std::string& guid, const std::string& name) {
    std::unique_lock<std::mutex> lock(mutex_);
    mappings_.preferred = guid;
    mappings_.preferredName = guid.empty() ? std::string() : name;
    // Reset so a missing new preferred device is reported again.
    notConnectedReported_ = false;
    afterMappingsChanged(lock);
}

// Writes a copy of the mappings once the lock is given up.
void InputManager::afterMappingsChanged(std::unique_lock<std::mutex>& lock) {
    // The sequence advances even when there is no data folder and nothing is written.
    uint64_t seq = ++mappingSeq_;
    std::string folder = dataDir_;
    if (folder.empty()) return;
    MappingFile copy = mappings_;
    // The lock is released before the disk write; concurrent writers are put in order by seq
    // inside writeMappings.
    lock.unlock();
    writeMappings(copy, folder, seq);
}

void InputManager::writeMappings(const MappingFile& file, const std::string& folder, uint64_t seq) {
    std::lock_guard<std::mutex> fileLock(fileMutex_);
    if (seq <= writtenSeq_) return;  // a newer state is on disk already
    writtenSeq_ = seq;
    try {
        std::filesystem::path path = mappingsPath(folder);
        std::string text = mappingsToJson(file);
        if (keepBadFile_) {
            // The file that failed to load may hold other devices' mappings.
            std::filesystem::path bad = path;
            bad += ".bad";
            std::error_code ec;
            // A copy failure is ignored when no file exists, since there is nothing to keep.
            std::filesystem::copy_file(path, bad, std::filesystem::copy_options::overwrite_existing, ec);
            if (ec && std::filesystem::exists(path)) {
                logMessage(kLogError, "radio_mappings.json not rewritten: could not keep the unreadable file as %s: %s",
                           bad.c_str(), ec.message().c_str());
                return;
            }
            // The unreadable file is kept only once; later writes replace the file directly.
            keepBadFile_ = false;
        }
        writeFileAtomic(path, text);
    } catch (const std::exception& e) {
        logMessage(kLogError, "radio_mappings.json not written: %s", e.what());
    }
}

// ---- game controls

void InputManager::setControls(std::vector<GameControl> controls) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The avq:: qualifier selects the free function rather than this member of the same name.
    avq::setControls(controls_, std::move(controls));
}

std::vector<GameControl> InputManager::controls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return listControls(controls_);
}

void InputManager::bindControlKey(const std::string& name, int32_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    avq::bindControlKey(controls_, name, key);
}

bool InputManager::pollControl(int32_t id, int32_t& count) {
    std::lock_guard<std::mutex> lock(mutex_);
    return avq::pollControl(controls_, id, count);
}

bool InputManager::controlHeld(int32_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return avq::controlHeld(controls_, id);
}

}  // namespace avq
