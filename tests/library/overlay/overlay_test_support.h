#pragma once
// A fake of what surrounds the overlay, a harness that renders frames and
// checks every exported frame, and mouse helpers that click on text.
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/drone_preset.h"
#include "library/frame/draw_data.h"
#include "library/overlay/overlay.h"
#include "library/overlay/overlay_host.h"
#include "library/settings.h"
#include "world/collision_world.h"
#include "tests/library/overlay/draw_checks.h"
#include "tests/library/overlay/draw_text.h"

namespace avq {

// Tests put pages of their own into the tab table.
struct OverlayTestAccess {
    static void setPage(Overlay& overlay, int index, Overlay::Page page) { overlay.tabs_[index].page = page; }
};

namespace overlaytest {

class FakeHost final : public OverlayHost {
public:
    InputManager* input() override { return inputManager; }
    int32_t overlayToggleKey() override { return toggleKey; }
    void setOverlayToggleKey(int32_t code) override {
        toggleKey = code;
        ++saves;
    }
    void setControlKey(const std::string& control, int32_t code) override {
        controlKeys[control] = code;
        ++saves;
    }
    bool bootLogoOnSpawn() override { return bootLogo; }
    void setBootLogoOnSpawn(bool on) override {
        bootLogo = on;
        ++simOptionPushes;
        ++saves;
    }
    HostActions& hostActions() override { return actions; }
    ConfiguratorLink configuratorLink() override { return link; }
    ConfiguratorInfo serverConfiguratorInfo() override { return serverInfo; }
    bool setConfiguratorOpen(bool open) override {
        portRequests.push_back(open);
        return false;
    }
    void rebootFirmware() override { ++reboots; }
    AboutFacts aboutFacts() override { return facts; }
    void setClipboardText(const char* text) override { clipboard = text; }
    const char* clipboardText() override { return clipboard.c_str(); }
    void openUrl(const std::string& url) override { opened.push_back(url); }
    Settings& settings() override { return stored; }
    void saveSettings() override { ++saves; }
    uint32_t gameFlags() override { return flags; }
    const DronePreset& currentPreset() override { return presetList.at(static_cast<size_t>(selected)); }
    const avq_frame* lastFrame() override { return hasFrame ? &frame : nullptr; }
    bool droneExists() override { return drone; }
    bool droneArmed() override { return armed; }
    void syncCameraMix() override { ++cameraMixSyncs; }
    void setAudioVolume(AudioVolume which, float volume) override {
        float Settings::*field = which == AudioVolume::Motors  ? &Settings::audioVolume
                                 : which == AudioVolume::Beeps ? &Settings::beepVolume
                                                               : &Settings::windNoiseVolume;
        stored.*field = volume;
        ++volumeCalls;
    }
    bool hearFromPilot() override { return heardAtPilot; }
    CollisionScene collisionScene() override {
        CollisionScene scene = sceneExtras;
        scene.world = &world;
        scene.frame = lastFrame();
        scene.preset = &currentPreset();
        scene.droneExists = drone;
        return scene;
    }

    // The settings pages: command texts are recorded and answered by cliAnswer.
    int32_t runCli(const std::string& text, std::string& output) override {
        cliTexts.push_back(text);
        output.clear();
        return cliAnswer ? cliAnswer(text, output) : 0;
    }
    double now() override { return clock; }
    void pushSimOptions() override { ++simOptionPushes; }
    const std::vector<DronePreset>& presets() override { return presetList; }
    int32_t selectedPreset() override { return selected; }
    std::string userPresetFolder() override { return "/data/presets"; }
    int choosePreset(const std::string& id) override {
        chosen.push_back(id);
        if (failWith != 0) return failWith;
        for (size_t i = 0; i < presetList.size(); ++i)
            if (presetList[i].id == id) selected = static_cast<int32_t>(i);
        return 0;
    }
    int resetPresetToShipped() override {
        ++presetResets;
        return failWith;
    }
    int resetEverything() override {
        ++everythingResets;
        return failWith;
    }
    FlightSnapshot latestSnapshot() override { return snapshot; }
    int importDiff(const std::string& text, std::optional<std::string>& report) override {
        imported.push_back(text);
        report = exportText;
        return exportResult;
    }
    int execCli(const std::string& text, std::optional<std::string>& output) override {
        executed.push_back(text);
        output = exportText;
        return exportResult;
    }
    std::string lastError() override { return errorText; }

    FlyFacts flyFacts() override { return fly; }
    int repairDrone() override {
        ++repairs;
        return 0;
    }
    int resetDrone(const float position[3], const float rotation[4]) override {
        resets.push_back(
            {Vec3{position[0], position[1], position[2]}, Quat{rotation[0], rotation[1], rotation[2], rotation[3]}});
        return 0;
    }
    bool paused() override { return isPaused; }
    void setPaused(bool paused) override { isPaused = paused; }
    int kamikazeState(avq_kamikaze_state& out) override {
        out = warhead;
        return warheadResult;
    }
    bool kamikazeInstalled() override { return warheadInstalled; }
    void setKamikazeInstalled(bool installed) override { warheadInstalled = installed; }
    WarheadEndings warheadEndings() override { return endings; }
    void pushWarheadConfig() override { ++warheadPushes; }

    InputManager* inputManager = nullptr;
    int32_t toggleKey = 280;
    std::map<std::string, int32_t> controlKeys;
    bool bootLogo = false;
    int saves = 0, simOptionPushes = 0, reboots = 0;
    HostActions actions;
    ConfiguratorLink link{true, 5761, 0, "ws://localhost:5761"};
    ConfiguratorInfo serverInfo;
    std::vector<bool> portRequests;
    AboutFacts facts;
    std::string clipboard;
    std::vector<std::string> opened;

    Settings stored;
    uint32_t flags = 0;
    avq_frame frame{};
    bool hasFrame = false;
    bool drone = false, armed = false, heardAtPilot = false;
    int cameraMixSyncs = 0, volumeCalls = 0;
    CollisionWorld world;
    CollisionScene sceneExtras;  // transform, view mode, listener, lens flag
    std::function<int32_t(const std::string& text, std::string& output)> cliAnswer;
    std::vector<std::string> cliTexts;
    double clock = 100;
    std::vector<DronePreset> presetList{builtinDefaultPreset()};
    int32_t selected = 0;
    std::vector<std::string> chosen;
    int failWith = 0;  // what the preset calls return
    int presetResets = 0, everythingResets = 0;
    FlightSnapshot snapshot;
    std::vector<std::string> imported, executed;
    std::optional<std::string> exportText;
    int exportResult = 0;
    std::string errorText;

    FlyFacts fly;
    int repairs = 0;
    std::vector<SurfacePose> resets;
    bool isPaused = false;
    avq_kamikaze_state warhead{sizeof(avq_kamikaze_state), 0, 0, 0, 0, 0, 0, 0};
    int warheadResult = 0;
    bool warheadInstalled = false;
    WarheadEndings endings;
    int warheadPushes = 0;
};

// The overlay with pages of the tests' own, which a test puts in place of one
// of the real tabs.
class ProbeOverlay : public Overlay {
public:
    explicit ProbeOverlay(OverlayHost& host) : Overlay(host) {}
    void show(int tab, void (ProbeOverlay::*page)()) {
        OverlayTestAccess::setPage(*this, tab, static_cast<Page>(page));
    }

    // A combo box, a text field that reports Enter, and lines that tell
    // their state.
    void widgetPage();
    int comboItem = 0;
    char field[64] = "";
    int enters = 0;

    // Rectangles enough to take one list past 65,535 vertices.
    void manyRectsPage();
    int rects = 20000;

    void probePage() { ImGui::TextUnformatted("probe page"); }
    // The wizard page as the Kamikaze page draws it in the bomb-switch flow.
    void wizardPage();
};

// An overlay with a fake host; every frame it renders is checked.
class OverlayHarness {
public:
    OverlayHarness() : overlay(host) {}

    const DrawData* frame(float dt = 1.0f / 60.0f);
    // Renders and reads the text of the frame (empty when none was drawn).
    std::vector<TextRun> text(float dt = 1.0f / 60.0f);
    // Renders until the text appears or the frames run out.
    std::vector<TextRun> waitForText(const std::string& text, int frames = 4);
    // Moves the mouse onto the text of the last frame and clicks it; false
    // when the text is not there.
    bool click(const std::string& text);
    // The same for a whole word.
    bool clickWord(const std::string& word);
    void clickAt(ImVec2 at);

    FakeHost host;
    ProbeOverlay overlay;
    std::vector<TextRun> last;

    static const GlyphDecoder& decoder();
};

}  // namespace overlaytest
}  // namespace avq
