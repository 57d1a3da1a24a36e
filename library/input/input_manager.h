#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/sim_interface.h"
#include "library/input/device_backend.h"
#include "library/input/device_mapping.h"
#include "library/input/fallback_flying.h"
#include "library/input/game_controls.h"
#include "library/input/input_device.h"
#include "library/input/key_codes.h"
#include "library/input/mapped_channels.h"

namespace avq {

enum InputSourceKind : uint32_t {
    kSourceNone = 0,
    kSourceRadio = 1,  // a mapped device, or its held frame while it is away
    kSourceGamepad = 2,
    kSourceKeyboard = 3,
    kSourceHost = 4,
};

struct InputStatus {
    uint32_t sourceKind = kSourceNone;
    std::string sourceText;
    bool unmappedRadioSeen = false;
    bool radioSeen = false;
    uint32_t deviceCount = 0;
    std::string preferredName;  // while a preferred device is set
    bool preferredMissing = false;
};

// The game side's channel source: every simulation step it answers with the
// channels of the best source at hand (the game's own channels, a mapped
// radio, its held frame while it is away, a gamepad, the keyboard), and it
// keeps the device mappings, the game's controls and the held keys.
//
// One mutex guards everything but the atomics; file writes and reads happen
// outside it, so a channel poll never waits on the disk.
class InputManager final : public ChannelSource {
public:
    InputManager();
    ~InputManager() override;
    InputManager(const InputManager&) = delete;
    InputManager& operator=(const InputManager&) = delete;

    // ChannelSource
    bool startDevices(std::string& error) override;
    void stopDevices() override;
    void configureChannels(const ChannelSettings& settings) override;
    void pollChannels(double time, float dt, ChannelFrame& out, uint8_t& disconnected) override;
    void clearDisconnected() override;

    // Installs a backend; one it replaces is stopped and destroyed.
    void setBackend(std::unique_ptr<DeviceBackend> backend);

    void setHostChannels(const float* values, int32_t count, double now);
    void clearHostChannels();
    void setKey(int32_t code, bool held);
    InputStatus status() const;
    std::vector<InputDevice> devices() const;

    // Mappings and radio_mappings.json in the data folder (UTF-8).
    void setDataDir(const std::string& folder);
    bool findMapping(const std::string& guid, DeviceMapping& out) const;
    void saveMapping(const DeviceMapping& mapping);
    void forgetMapping(const std::string& guid);
    void forgetAllMappings();
    std::string preferredDevice() const;
    void setPreferredDevice(const std::string& guid, const std::string& name);

    // Game controls.
    void setControls(std::vector<GameControl> controls);
    std::vector<GameControl> controls() const;
    void bindControlKey(const std::string& name, int32_t key);
    bool pollControl(int32_t id, int32_t& count);
    bool controlHeld(int32_t id) const;

    // Written without the mutex by the overlay and the settings.
    std::atomic<uint8_t> wizardHold{0};
    std::atomic<int32_t> keyboardHover{0};  // 0 auto, 1 on, 2 off
    std::atomic<float> keyboardThrottleExpo{3.0f};
    std::atomic<float> keyboardYawExpo{4.0f};

private:
    struct Source;  // what one poll chose
    Source chooseSource(InputStatus& st);
    void notePreferred(bool matched);
    void afterMappingsChanged(std::unique_lock<std::mutex>& lock);
    void writeMappings(const MappingFile& file, const std::string& folder, uint64_t seq);

    mutable std::mutex mutex_;
    std::unique_ptr<DeviceBackend> backend_;
    std::vector<InputDevice> devices_;

    MappingFile mappings_;  // the list and the preferred device
    std::string dataDir_;
    uint64_t mappingSeq_ = 0;  // bumped by every change that is written

    GameControlSet controls_;
    float hostChannels_[kChannelCount];
    double hostStamp_ = -1e9;
    uint8_t keys_[kKeyCodeCount] = {};

    FlightHints hints_;
    KeyboardFlying keyboard_;
    GamepadFlying gamepad_;
    MappedSwitchState switches_;
    ChannelFrame lastFrame_;
    bool radioWasActive_ = false;
    bool notConnectedReported_ = false;
    InputStatus status_;

    // Order of file writes: a snapshot older than the one on disk is dropped.
    std::mutex fileMutex_;
    uint64_t writtenSeq_ = 0;
    bool keepBadFile_ = false;  // the file on disk could not be read
};

}  // namespace avq
