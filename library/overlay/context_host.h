/*
 * Declares ContextHost, the OverlayHost that answers each of the overlay's calls from the
 * library's global context, plus a clipboard string and a URL opener of its own. Only a reference
 * to the context is kept, so the context must outlive the host. Beyond the overrides it adds
 * setClipboardCallbacks, which switches between the game's clipboard and the string held here.
 */
#pragma once
// The overlay's view of the library: settings, input manager, server and
// build facts of the global context. Every call runs under its lock.
#include <string>

#include "include/aviqor.h"
#include "library/overlay/overlay_host.h"
#include "platform/url_opener.h"

namespace avq {

struct GlobalContext;

class ContextHost : public OverlayHost {
public:
    // Keeps only the reference; nothing in the context is read until the first call.
    explicit ContextHost(GlobalContext& context) : context_(context) {}

    InputManager* input() override;
    int32_t overlayToggleKey() override;
    void setOverlayToggleKey(int32_t code) override;
    void setControlKey(const std::string& control, int32_t code) override;
    bool bootLogoOnSpawn() override;
    void setBootLogoOnSpawn(bool on) override;
    HostActions& hostActions() override;
    ConfiguratorLink configuratorLink() override;
    ConfiguratorInfo serverConfiguratorInfo() override;
    bool setConfiguratorOpen(bool open) override;
    void rebootFirmware() override;
    AboutFacts aboutFacts() override;
    void setClipboardText(const char* text) override;
    const char* clipboardText() override;
    void openUrl(const std::string& url) override;
    Settings& settings() override;
    void saveSettings() override;
    uint32_t gameFlags() override;
    const DronePreset& currentPreset() override;
    const avq_frame* lastFrame() override;
    bool droneExists() override;
    bool droneArmed() override;
    void syncCameraMix() override;
    void setAudioVolume(AudioVolume which, float volume) override;
    bool hearFromPilot() override;
    CollisionScene collisionScene() override;

    int32_t runCli(const std::string& text, std::string& output) override;
    double now() override;
    void pushSimOptions() override;
    const std::vector<DronePreset>& presets() override;
    int32_t selectedPreset() override;
    std::string userPresetFolder() override;
    int choosePreset(const std::string& id) override;
    int resetPresetToShipped() override;
    int resetEverything() override;
    FlightSnapshot latestSnapshot() override;
    int importDiff(const std::string& text, std::optional<std::string>& report) override;
    int execCli(const std::string& text, std::optional<std::string>& output) override;
    std::string lastError() override;

    FlyFacts flyFacts() override;
    int repairDrone() override;
    int resetDrone(const float position[3], const float rotation[4]) override;
    bool paused() override;
    void setPaused(bool paused) override;
    int kamikazeState(avq_kamikaze_state& out) override;
    bool kamikazeInstalled() override;
    void setKamikazeInstalled(bool installed) override;
    WarheadEndings warheadEndings() override;
    void pushWarheadConfig() override;

    // The game's clipboard; null functions bring back the library's own.
    void setClipboardCallbacks(avq_clipboard_set_fn set, avq_clipboard_get_fn get, void* user);

private:
    GlobalContext& context_;
    std::string clipboard_;  // the library's own, without a game's
    // Either all three are set together or all are null, as setClipboardCallbacks enforces;
    // clipboardUser_ is passed back to each callback.
    avq_clipboard_set_fn setClipboard_ = nullptr;
    avq_clipboard_get_fn getClipboard_ = nullptr;
    void* clipboardUser_ = nullptr;
    // Used by openUrl, which logs the error text it reports on failure.
    platform::UrlOpener opener_;
};

}  // namespace avq
