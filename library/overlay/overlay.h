#pragma once
// The in-game overlay: a Dear ImGui context of its own with its font atlas,
// the main window with one tab per page, and the export of each frame's draw
// lists. The game feeds display, mouse, keys and text and draws what render
// returns; the overlay never touches a window or a graphics device.
//
// Every operation makes the overlay's context current and restores the one
// that was, so a game that uses Dear ImGui itself is not disturbed. All of it
// runs on the game's thread under the library's lock.
#include <cstdint>
#include <string>
#include <vector>

#include "library/frame/draw_data.h"
#include "library/input/radio_wizard.h"
#include "library/overlay/cli_settings_cache.h"
#include "library/overlay/collision_view.h"
#include "library/overlay/draw_export.h"
#include "library/overlay/overlay_input.h"

struct ImGuiContext;

namespace avq {

class OverlayHost;
struct OsdElementRow;
struct RateCurveParams;

struct OverlayTexture {
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* pixels = nullptr;  // RGBA rows, top first
    uint32_t revision = 0;
};

class Overlay {
public:
    // A page of the main window: an operation without arguments.
    using Page = void (Overlay::*)();
    struct Tab {
        const char* label;
        Page page;
    };
    static constexpr int kTabCount = 12;
    static const Tab kTabs[kTabCount];

    // The overlay of the process on the library's context: made by the first
    // export that needs it and never destroyed.
    static Overlay& instance();

    explicit Overlay(OverlayHost& host);
    ~Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    // ---- what the exports call
    void setOpen(bool open);
    bool isOpen() const { return open_; }
    bool wantsText();
    // Sizes are taken when finite and positive (at most 16384), the scale
    // when finite and positive, clamped to 0.5..4.
    void setDisplay(float width, float height, float scale);
    void setEmbedded(bool embedded);
    void mouseMove(float x, float y);
    void mouseButton(int32_t button, bool down);
    void mouseWheel(float horizontal, float vertical);
    void addText(const char* utf8);
    // Null when closed and the collision view is off; else the frame's lists,
    // valid until the next call.
    const DrawData* render(float dt);
    bool fontAtlas(OverlayTexture& out);

    // ---- keys
    // The game's key: to a pending capture, the toggle key, the widgets or
    // keyboard flying.
    void routeKey(int32_t code, bool down);
    bool isCapturingKey() const { return capturingToggleKey || !capturingControl.empty(); }
    void handleKey(int32_t code, bool down);

    // A radio without a saved mapping: opens the Radio page, once per radio.
    void offerRadioSetup(const std::string& guid);

    float displayWidth() const { return displayWidth_; }
    float displayHeight() const { return displayHeight_; }
    float displayScale() const { return displayScale_; }
    double overlayClock() const { return overlayClock_; }
    CollisionView& collisionView() { return collisionView_; }
    OverlayHost& host() { return host_; }

    // ---- pages, in tab order
    void flyPage();
    void radioPage();
    void kamikazePage();
    void dronePage();
    void ratesPage();
    void tuningPage();
    void osdPage();
    void importCliPage();
    void cameraSoundPage();
    void controlsPage();
    void configuratorPage();
    void aboutPage();

    // The game's action buttons (the Fly page's "Game" section).
    void hostActionButtons();

    // The radio set-up wizard that the Radio page runs.
    RadioWizard radioWizard;
    // The running wizard, drawn in place of the Radio page (and of the
    // Kamikaze page's switch list in the bomb-switch flow); it saves the
    // mapping when the flow ends.
    void drawRadioWizardPage(const std::vector<InputDevice>& devices);
    // Starts the game-controls flow on a device whose saved mapping is
    // complete; nothing happens otherwise.
    void setUpGameControls(const InputDevice& device, const std::vector<GameControl>& controls);
    // A flow was just started on radioWizard: nothing saved yet, no hint, and
    // the device no longer flies.
    void beginWizardRun();
    // For a page the running flow does not belong to: ends a flow that is
    // done and saved (false), else says where it runs, with a button to go
    // there (true: the page draws nothing else).
    bool wizardRunsElsewhere(const char* where, Page page);
    std::string wizardHint;               // why Next or a conflict answer did not go on
    bool wizardSaved = false;             // this run's mapping is saved
    DeviceMapping wizardPreviousMapping;  // as the full flow found it
    bool showRawAxes = false;

    // The tab to select on the next frame; pages store another page here.
    Page requestedPage = nullptr;
    // The firmware's settings that the Drone, Rates, Tuning and OSD pages
    // read and write through its command line.
    CliSettingsCache firmwareValues;

    // Key captures that the Controls page starts.
    bool capturingToggleKey = false;
    std::string capturingControl;  // the game control's name, empty when none
    // A camera value changed: the firmware's camera angle follows once disarmed.
    bool cameraMixSyncPending = false;

private:
    // The overlay's context for the length of an operation, made when missing;
    // the context that was current comes back at the end.
    struct ContextScope {
        explicit ContextScope(Overlay& overlay);
        ~ContextScope();
        ContextScope(const ContextScope&) = delete;
        ContextScope& operator=(const ContextScope&) = delete;
        ImGuiContext* previous;
    };
    void createContext();
    void buildFontAtlas();
    void drawMainWindow();
    void closeFromUi();
    void applyWizardHold(bool open);
    // Sections of the Camera & sound page.
    void soundSection();
    void videoFeedSection();
    void offerNewRadios();
    // Sections of the Fly page; the warhead line is also the Kamikaze page's.
    void warheadStatusLine();
    void droneSection(const avq_frame& frame);
    void windSection();
    void pilotSection();
    // The Controls page's last part.
    void gameControlsTable();
    // Parts of the Kamikaze page; the settings ones tell whether they changed.
    bool warheadSettings();
    bool warheadEndingSettings();
    void bombSwitchList();

    // The wizard holds the drone's channels until its last step.
    bool wizardRunning() const { return radioWizard.active && radioWizard.step != WizardStep::AllSet; }
    // Hooks of the pages that share the core's frame.
    void markFirmwareValuesStale();
    bool configuratorHoldsCli() const;

    // Pieces of the settings pages.
    void firmwareSlider(const char* label, const std::string& name, int& value, int minimum, int maximum);
    void ratesPlot(float maxRate, const RateCurveParams& params);
    void presetChoice(bool armed);
    void presetFacts();
    void simulationSection();
    void rcLinkSection();
    void resetSection(bool armed);
    void osdProfileLine();
    void osdElementList(const std::vector<OsdElementRow>& rows, int profile);
    void osdPreview(int profile);

    // Tests reach the tab table to draw pages of their own.
    friend struct OverlayTestAccess;

    OverlayHost& host_;
    Tab tabs_[kTabCount];
    ImGuiContext* context_ = nullptr;
    bool open_ = false;
    float displayWidth_ = 1280, displayHeight_ = 720, displayScale_ = 1;
    bool embedded_ = false;
    bool recentre_ = false;
    std::vector<uint8_t> atlasPixels_;
    int32_t atlasWidth_ = 0, atlasHeight_ = 0;
    uint32_t atlasRevision_ = 0;
    DrawExport export_;
    double overlayClock_ = 0;
    std::vector<std::string> offeredRadios_;
    CollisionView collisionView_;
    OverlayInput input_;

    // State of the settings pages.
    int ratesAxis_ = 0;  // 0 roll, 1 pitch, 2 yaw
    std::string osdSelected_ = "osd_vbat_pos";
    std::string osdFilter_;
    std::string pastedDiff_, importReport_, cliOutput_;
    std::string statusLine_;  // the Drone page's last action
};

}  // namespace avq
