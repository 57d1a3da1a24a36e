// The Radio page and the wizard page on a scripted device list.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "library/input/input_manager.h"
#include "tests/library/input/input_test_support.h"
#include "tests/library/overlay/overlay_test_support.h"
#include "tests/library/overlay/ui_driver.h"
#include "tests/library/overlay/wizard_ui.h"

namespace avq::overlaytest {
namespace {

using inputtest::control;
using wizardtest::Act;
using wizardtest::radio;
using wizardtest::Row;

// Taken from the scripted radio() so that mappings saved or looked up under kGuid belong to the
// device the tests present.
const std::string kGuid = radio().guid;
// Used both to switch the harness to that tab with show() and to pick that tab's page out of kTabs
// for open().
constexpr int kWizardTab = 2;  // the Kamikaze tab, where the bomb-switch flow runs

// Runs the overlay against an InputManager fed from a shared device vector, so a test changes what
// is plugged in by rewriting that vector and polling.
class RadioPage : public ::testing::Test {
protected:
    // The backend gets the same shared vector, so later writes through plug() are what the next
    // poll reads without replacing the backend; the overlay's host is pointed at this manager so
    // the pages read its devices and mappings.
    void SetUp() override {
        input.setDataDir(dir.str());
        input.setBackend(std::make_unique<inputtest::ScriptedBackend>(devices));
        h.host.inputManager = &input;
        h.overlay.setDisplay(1920, 1080, 1);
    }
    // Detaches the scripted backend from the manager at the end of each test.
    void TearDown() override { input.setBackend(nullptr); }

    // The devices read at the next channel poll, then one poll.
    void plug(std::vector<InputDevice> list) {
        *devices = std::move(list);
        // One poll makes the manager read the new list before the next frame is drawn.
        poll();
    }
    // Replaces the whole list with one device, so anything plugged in before is gone after the
    // poll.
    void present(const InputDevice& state) { plug({state}); }
    // Advances the clock 5 ms per poll, starting from 1 (first poll at 1.005); the disconnected
    // count is discarded and only the frame is returned.
    ChannelFrame poll() {
        ChannelFrame frame;
        uint8_t disconnected = 0;
        time += 0.005;
        input.pollChannels(time, 0.005f, frame, disconnected);
        return frame;
    }
    // The page is set before drawing, and two frames are drawn so tests read the frame after the
    // one that took the request.
    void open(Overlay::Page page = &Overlay::radioPage) {
        h.overlay.setOpen(true);
        h.overlay.requestedPage = page;
        ui.show();
        ui.show();
    }
    // Each row's device state reaches the manager through present(); the row index passed to the
    // callback is ignored here.
    void play(const std::vector<Row>& rows) {
        WizardUi{ui, [this](const InputDevice& state, size_t) { present(state); }}.play(rows);
    }
    // A full flow started with the page's button on the one radio.
    void startFullFlow(const char* button = "Set up") {
        // The radio must be plugged in before the page is opened so that its row and button are
        // drawn.
        present(radio());
        open();
        ASSERT_TRUE(ui.click(button)) << ui.flat;
        ASSERT_TRUE(h.overlay.radioWizard.active);
    }
    // The frame's text with runs of spaces squeezed to one (buttons on one
    // line are drawn apart).
    bool has(const std::string& text) const {
        // Collapses each run of spaces to one space; for example "Use it for both   Replace"
        // becomes "Use it for both Replace", so tests can match buttons drawn side by side.
        std::string flat;
        for (char c : ui.flat) {
            if (c != ' ' || flat.empty() || flat.back() != ' ') flat += c;
        }
        return flat.find(text) != std::string::npos;
    }
    // EXPECT rather than ASSERT: a missing mapping fails the test but still returns a default
    // DeviceMapping, so later checks still run.
    DeviceMapping saved() {
        DeviceMapping m;
        EXPECT_TRUE(input.findMapping(kGuid, m));
        return m;
    }

    inputtest::ScratchDir dir;
    // Shared with the ScriptedBackend; plug() writes through this pointer.
    std::shared_ptr<std::vector<InputDevice>> devices = std::make_shared<std::vector<InputDevice>>();
    InputManager input;
    OverlayHarness h;
    // Declared after h, so the overlay it drives is constructed first.
    UiDriver ui{h.overlay};
    // Grows by 0.005 with each poll().
    double time = 1;
};

// The bars turn each channel from -1..1 into 1000..2000 as 1500 + 500·v; for example 0.25 gives
// 1625 on Yaw. No device is plugged in, so the no-device line shows and the Game controls section
// is absent.
TEST_F(RadioPage, ChannelBarsShowThePulseWidthTheFirmwareSees) {
    h.host.hasFrame = true;
    // Order is Roll, Pitch, Throttle, Yaw, then AUX1 to AUX8; index 9 is AUX6 and index 11 is
    // AUX8.
    const float channels[kChannelCount] = {-1, 0, 1, 0.25f, -1, -1, -1, -1, -1, -1, -1, 1};
    std::memcpy(h.host.frame.channels, channels, sizeof channels);
    open();
    EXPECT_TRUE(has("Channels Skyvane receives")) << ui.flat;
    for (const char* text : {"1000 Roll", "1500 Pitch", "2000 Throttle", "1625 Yaw", "1000 AUX1 arm",
                             "1000 AUX6 OSD off", "2000 AUX8 explode"})
        EXPECT_TRUE(has(text)) << text << "\n" << ui.flat;
    EXPECT_TRUE(has("No radio or gamepad detected.")) << ui.flat;
    EXPECT_FALSE(has("Game controls"));
}

// Three states on one page: a radio with a complete mapping, a gamepad with nothing saved, and a
// radio whose saved mapping is marked incomplete, which counts as not set up.
TEST_F(RadioPage, DevicesShowWhetherTheyAreSetUp) {
    InputDevice pad = inputtest::makeGamepad("030000005e040000ea02000000000000", "Xbox Controller");
    InputDevice half = inputtest::makeDevice("03000000aaaa0000bbbb000000000000", "Half Radio", 6, 4);
    half.isRadio = true;
    DeviceMapping incomplete = inputtest::stickMapping(half.guid);
    incomplete.complete = false;
    input.saveMapping(incomplete);
    input.saveMapping(inputtest::stickMapping(kGuid));
    plug({radio(), pad, half});
    open();
    EXPECT_TRUE(has("Scripted Radio (set up) Set up again Forget")) << ui.flat;
    EXPECT_TRUE(has("Xbox Controller (gamepad: default layout, degraded) Set up")) << ui.flat;
    EXPECT_TRUE(has("Half Radio (not set up) Set up")) << ui.flat;
    EXPECT_FALSE(has("Set up game controls")) << "the game registered none";
    EXPECT_FALSE(has("Game controls"));

    // Forget deletes the saved mapping at once; the next frame shows the radio as not set up.
    ASSERT_TRUE(ui.press("Forget"));
    DeviceMapping gone;
    EXPECT_FALSE(input.findMapping(kGuid, gone));
    ui.show();
    EXPECT_TRUE(has("Scripted Radio (not set up)")) << ui.flat;
}

// Choosing the radio in the combo stores it as the preferred device; while it is unplugged the
// combo still names it, marked not connected, and a notice asks for it back.
TEST_F(RadioPage, ThePreferredDeviceIsChosenInTheComboAndMissedWhenUnplugged) {
    plug({radio()});
    open();
    EXPECT_TRUE(has("Automatic Fly with")) << ui.flat;
    ASSERT_TRUE(ui.click("Automatic"));
    ui.show();
    ASSERT_TRUE(ui.press("Radio")) << ui.flat;  // the item in the open list
    EXPECT_EQ(input.preferredDevice(), kGuid);

    plug({});
    ui.show();
    EXPECT_TRUE(has("Scripted Radio (not connected) Fly with")) << ui.flat;
    const TextRun* notice = findRun(ui.last, "Scripted Radio is not connected.");
    ASSERT_NE(notice, nullptr) << ui.flat;
    EXPECT_EQ(notice->colour, 0xFF4D59FFu);  // (1.0, 0.35, 0.3, 1.0)
    EXPECT_TRUE(has("Plug it in again.")) << ui.flat;

    // Choosing Automatic clears the preference. After one more poll and frame, no not-connected
    // text is left.
    ASSERT_TRUE(ui.click("(not connected)"));
    ui.show();
    ASSERT_TRUE(ui.press("Automatic")) << ui.flat;
    EXPECT_EQ(input.preferredDevice(), "");
    poll();
    ui.show();
    EXPECT_FALSE(has("not connected")) << ui.flat;
}

// Two controls are registered and the mapping already binds lights to button 1. The flow binds
// horn and skips lights, and the skip removes the earlier lights binding.
TEST_F(RadioPage, GameControlsAreSetUpOnASetUpRadio) {
    input.setControls({control(1, "horn", kControlPress), control(2, "lights", kControlToggle)});
    DeviceMapping m = inputtest::stickMapping(kGuid);
    m.controls["lights"] = inputtest::buttonBinding(1);
    input.saveMapping(m);
    present(radio());
    // An empty list starts nothing and must not hold the radio.
    h.overlay.setUpGameControls(radio(), {});
    EXPECT_FALSE(h.overlay.radioWizard.active);
    // wizardHold counts how the wizard holds the radio: 0 when free, 1 once the flow is started
    // from the page.
    EXPECT_EQ(input.wizardHold.load(), 0);
    open();
    EXPECT_TRUE(has("Game controls [off] horn [off] lights")) << ui.flat;
    ASSERT_TRUE(ui.click("Set up game controls")) << ui.flat;
    ASSERT_TRUE(h.overlay.radioWizard.active);
    EXPECT_EQ(input.wizardHold.load(), 1);

    // Horn on button 3 (pressed and let go), lights skipped.
    play({{{}, {}, Act::Next, WizardStep::GameControlStep}});
    ui.show();
    EXPECT_TRUE(has("horn")) << ui.flat;
    EXPECT_TRUE(has("A button: each press does it once.")) << "a press control starts ticked";
    // The box is clicked twice, so horn ends up as a button again, as it started.
    ASSERT_TRUE(ui.click("It's a button, not a switch"));
    ui.show();
    EXPECT_TRUE(has("A switch: each flip does it once, to ON and back to OFF.")) << ui.flat;
    ASSERT_TRUE(ui.click("It's a button, not a switch"));
    // Button 3 is held for one frame, then released and Next is pressed; Skip on lights ends the
    // flow at AllSet.
    play({
        {{}, {3}, Act::Frame, WizardStep::GameControlStep},
        {{}, {}, Act::Next, WizardStep::GameControlStep},
        {{}, {}, Act::Skip, WizardStep::AllSet},
    });
    ui.show();
    EXPECT_TRUE(h.overlay.wizardSaved);
    EXPECT_EQ(input.wizardHold.load(), 0);
    const DeviceMapping after = saved();
    ASSERT_TRUE(after.controls.count("horn"));
    EXPECT_EQ(after.controls.at("horn").button, 3);
    EXPECT_FALSE(after.controls.count("lights")) << "skipped, so removed";
    EXPECT_TRUE(after.complete);
    // Channel index 2 (Throttle) keeps the axis from stickMapping; the controls flow leaves the
    // channels alone.
    EXPECT_EQ(after.channels[2].axis, 2);
    EXPECT_TRUE(has("[off] horn [off] lights")) << ui.flat;
    EXPECT_FALSE(has("Roll")) << "the controls flow shows the controls, not the channels";
}

// The bomb flow is started directly on the harness, not from the page. While it runs, the Radio
// page shows only a pointer to the wizard tab and no device list.
TEST_F(RadioPage, WhileTheBombFlowRunsThePageOnlyPointsToIt) {
    input.saveMapping(inputtest::stickMapping(kGuid));
    present(radio());
    h.overlay.radioWizard.startBombSwitches(radio(), saved());
    h.overlay.beginWizardRun();
    open();
    EXPECT_TRUE(has("The bomb switches are being set up in the Kamikaze tab. Go there")) << ui.flat;
    EXPECT_FALSE(has("Fly with"));
    ASSERT_TRUE(ui.click("Go there"));
    ui.show();  // the tab bar changes tabs a frame after it is asked
    ui.show();
    EXPECT_FALSE(has("The bomb switches")) << "the Kamikaze tab is drawn\n" << ui.flat;

    // A finished and saved bomb flow is closed by the page.
    h.overlay.radioWizard.step = WizardStep::AllSet;
    h.overlay.wizardSaved = true;
    // Reopening the page with the flow at AllSet and already saved makes the page end the flow and
    // show the device list again.
    open();
    EXPECT_FALSE(h.overlay.radioWizard.active);
    EXPECT_TRUE(has("Fly with")) << ui.flat;
}

// Each status line belongs to its own state: none on Starting position, "Waiting for movement..."
// after Next, and "Detected" once axis index 2 moves. The raw view numbers axes from 1, so index 2
// shows as "axis 3".
TEST_F(RadioPage, WizardStatusLinesAndTheRawAxes) {
    startFullFlow();
    ui.show();
    EXPECT_TRUE(has("Starting position")) << ui.flat;
    EXPECT_FALSE(has("Waiting for movement..."));
    EXPECT_FALSE(has("Detected"));
    ASSERT_TRUE(ui.press("Next"));
    ui.show();
    EXPECT_TRUE(has("Waiting for movement...")) << ui.flat;

    present(radio({{2, 1.0f}}));
    ui.show();
    const TextRun* detected = findRun(ui.last, "Detected");
    ASSERT_NE(detected, nullptr) << ui.flat;
    EXPECT_EQ(detected->text, "Detected");
    EXPECT_EQ(detected->colour, 0xFF80FF80u);
    ASSERT_TRUE(ui.click("Show raw axes"));
    ui.show();
    EXPECT_TRUE(has("Detected: axis 3")) << ui.flat;
    for (const char* bar : {"axis 1", "axis 8"}) EXPECT_TRUE(has(bar)) << bar;
}

// After the sticks, arm and angle are set, the beeper is moved to the same axis position that
// angle now uses, which raises a question with two answers. Back must undo a Replace.
TEST_F(RadioPage, AConflictIsAnsweredOnThePageAndBackUndoesAReplace) {
    using wizardtest::kSwitchA;
    startFullFlow();
    play(wizardtest::stickRows());
    // The beeper on the position that angle mode already uses.
    const std::vector<Row> conflict = {
        {{}, {}, Act::Frame, WizardStep::BeeperSwitch},
        {{{kSwitchA, 0.0f}}, {}, Act::Frame, WizardStep::BeeperSwitch},
    };
    play({{{{wizardtest::kArmAxis, 1.0f}}, {}, Act::Next, WizardStep::AngleSwitch},
          {{{kSwitchA, 0.0f}}, {}, Act::Next, WizardStep::BeeperSwitch}});
    play(conflict);
    ui.show();
    const TextRun* question = findRun(ui.last, "That position of axis 6 is already used by AUX2 (angle).");
    ASSERT_NE(question, nullptr) << ui.flat;
    EXPECT_EQ(question->colour, 0xFF4DBFFFu);  // (1.0, 0.75, 0.3, 1.0)
    EXPECT_TRUE(has("Use it for both Replace")) << ui.flat;
    EXPECT_TRUE(has("Or use another switch."));
    EXPECT_FALSE(has("Waiting for movement..."));

    const RadioWizard& w = h.overlay.radioWizard;
    // Replace moves the axis from AUX2 (channel index 5) to the beeper (index 6) and goes on to
    // TurtleSwitch.
    ASSERT_TRUE(ui.press("Replace"));
    EXPECT_EQ(w.step, WizardStep::TurtleSwitch);
    EXPECT_EQ(w.mapping.channels[5].axis, -1) << "taken from angle mode";
    EXPECT_EQ(w.mapping.channels[6].axis, kSwitchA);
    ui.show();
    ASSERT_TRUE(ui.press("Back"));
    EXPECT_EQ(w.step, WizardStep::BeeperSwitch);
    EXPECT_EQ(w.mapping.channels[5].axis, kSwitchA) << "Back gives it back";

    play(conflict);
    ui.show();
    // Use it for both keeps the axis on both channels and goes on to the next step.
    ASSERT_TRUE(ui.click("Use it for both")) << ui.flat;
    EXPECT_EQ(w.step, WizardStep::TurtleSwitch);
    EXPECT_EQ(w.mapping.channels[5].axis, kSwitchA);
    EXPECT_EQ(w.mapping.channels[6].axis, kSwitchA);
}

// For each step, whether the button-or-switch box and Skip are drawn; bomb steps are reached
// through startBombSwitches on a stick mapping. Every step has Back and Next, and the explode help
// text shows only on ExplodeSwitch.
TEST_F(RadioPage, TheButtonBoxAndSkipAppearOnTheirSteps) {
    const struct {
        WizardStep step;
        bool bomb;
        bool box;
        bool skip;
    } cases[] = {
        {WizardStep::StartingPosition, false, false, false}, {WizardStep::Throttle, false, false, false},
        {WizardStep::StickEndpoints, false, false, false},   {WizardStep::ArmSwitch, false, true, false},
        {WizardStep::AngleSwitch, false, true, true},        {WizardStep::OsdDisableSwitch, false, true, true},
        {WizardStep::BombArmSwitch, true, true, true},       {WizardStep::ExplodeSwitch, true, false, true},
    };
    present(radio());
    // The overlay is first moved to the wizard tab, so open() with that tab's page draws the
    // wizard.
    h.overlay.show(kWizardTab, &ProbeOverlay::wizardPage);
    for (const auto& c : cases) {
        RadioWizard& w = h.overlay.radioWizard;
        // Each case restarts the flow, then forces the step directly instead of playing up to it.
        c.bomb ? w.startBombSwitches(radio(), inputtest::stickMapping(kGuid)) : w.start(radio());
        w.step = c.step;
        open(h.overlay.kTabs[kWizardTab].page);
        // Failures name the step by its number.
        const std::string at = "step " + std::to_string(stepNumber(c.step));
        EXPECT_EQ(has("It's a button, not a switch"), c.box) << at << "\n" << ui.flat;
        EXPECT_EQ(has("Skip"), c.skip) << at;
        EXPECT_TRUE(has("Back Next")) << at;
        EXPECT_EQ(has("A push button or a spring-loaded switch: press it once and let go. It explodes while pressed (a "
                      "plain switch: while ON)."),
                  c.step == WizardStep::ExplodeSwitch)
            << at << "\n"
            << ui.flat;
    }
}

// Unplugging the radio mid-flow pauses it: a notice and Cancel setup replace Next. Plugging it
// back resumes on the same step with earlier answers kept. Cancel while unplugged ends the flow,
// frees the radio and saves nothing, since nothing was saved before.
TEST_F(RadioPage, AnUnpluggedRadioPausesTheWizardUntilItIsBack) {
    startFullFlow();
    play(wizardtest::stickRows());
    play({{{{wizardtest::kArmAxis, 1.0f}}, {}, Act::Next, WizardStep::AngleSwitch},
          {{}, {}, Act::Skip, WizardStep::BeeperSwitch}});
    plug({});
    ui.show();
    const TextRun* notice = findRun(ui.last, "The radio was disconnected. Plug it back in to continue.");
    ASSERT_NE(notice, nullptr) << ui.flat;
    EXPECT_EQ(notice->colour, 0xFF4D80FFu);  // (1.0, 0.5, 0.3, 1.0)
    EXPECT_TRUE(has("Cancel setup"));
    EXPECT_FALSE(has("Next"));

    present(radio());
    ui.show();
    EXPECT_EQ(h.overlay.radioWizard.step, WizardStep::BeeperSwitch);
    EXPECT_TRUE(has("Beeper switch")) << ui.flat;
    EXPECT_EQ(h.overlay.radioWizard.mapping.channels[4].axis, wizardtest::kArmAxis);

    plug({});
    ui.show();
    ASSERT_TRUE(ui.click("Cancel setup"));
    EXPECT_FALSE(h.overlay.radioWizard.active);
    EXPECT_EQ(input.wizardHold.load(), 0);
    DeviceMapping none;
    EXPECT_FALSE(input.findMapping(kGuid, none));
}

// A second full run keeps old controls and channels only where the new bindings leave them free.
// Flare's button 4 stays, smoke clashes with the new AUX2 position and is dropped, and channel
// index 10 on axis 7 stays.
TEST_F(RadioPage, SetUpAgainKeepsEarlierControlsOnlyWhereTheNewSetUpLeftThemFree) {
    DeviceMapping before = inputtest::stickMapping(kGuid);
    before.controls["flare"] = inputtest::buttonBinding(4);
    before.controls["smoke"] = inputtest::axisBinding(wizardtest::kSwitchA, -1, -0.5f, 0);  // on at 0: AUX2's
    before.channels[10] = inputtest::axisBinding(7);                                        // bomb arm, on a free axis
    input.saveMapping(before);
    startFullFlow("Set up again");
    play(wizardtest::wholeRunRows());
    ui.show();
    const DeviceMapping after = saved();
    EXPECT_TRUE(after.complete);
    EXPECT_EQ(after.channels[5].axis, wizardtest::kSwitchA);
    EXPECT_TRUE(after.controls.count("flare"));
    EXPECT_FALSE(after.controls.count("smoke"));
    EXPECT_EQ(after.channels[10].axis, 7);
    ASSERT_TRUE(ui.press("Finish"));
    EXPECT_FALSE(h.overlay.radioWizard.active);
}

// The bomb flow writes only channel indexes 10 (axis 7) and 11 (button 3, pressed while axis 7
// stays up). The loop checks that indexes 0 to 9 and the one control are unchanged.
TEST_F(RadioPage, TheBombFlowChangesOnlyTheBombSwitches) {
    DeviceMapping before = inputtest::stickMapping(kGuid);
    before.channels[4] = inputtest::axisBinding(wizardtest::kArmAxis);
    before.channels[5] = inputtest::axisBinding(wizardtest::kSwitchA);
    before.controls["flare"] = inputtest::buttonBinding(4);
    input.saveMapping(before);
    present(radio());
    h.overlay.show(kWizardTab, &ProbeOverlay::wizardPage);
    h.overlay.radioWizard.startBombSwitches(radio(), saved());
    h.overlay.beginWizardRun();
    open(h.overlay.kTabs[kWizardTab].page);
    play({
        {{}, {}, Act::Next, WizardStep::BombArmSwitch},
        {{{7, 1.0f}}, {}, Act::Next, WizardStep::ExplodeSwitch},
        {{{7, 1.0f}}, {3}, Act::Frame, WizardStep::ExplodeSwitch},
        {{{7, 1.0f}}, {}, Act::Next, WizardStep::AllSet},
    });
    ui.show();
    const DeviceMapping after = saved();
    EXPECT_EQ(after.channels[10].axis, 7);
    EXPECT_EQ(after.channels[11].button, 3);
    for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(after.channels[n].axis, before.channels[n].axis) << "channel " << n + 1;
        EXPECT_EQ(after.channels[n].button, before.channels[n].button) << "channel " << n + 1;
    }
    EXPECT_EQ(after.controls.size(), 1u);
    EXPECT_EQ(after.controls.at("flare").button, 4);

    // Start over begins the bomb flow again over what was just saved.
    ASSERT_TRUE(ui.click("Start over"));
    // Start over keeps the flow a bomb flow, goes back to the first step and leaves the saved
    // mapping in place.
    EXPECT_TRUE(h.overlay.radioWizard.bombFlow);
    EXPECT_EQ(h.overlay.radioWizard.step, WizardStep::StartingPosition);
    EXPECT_EQ(saved().channels[11].button, 3) << "the bomb flow forgets nothing when it starts over";
}

}  // namespace
}  // namespace avq::overlaytest
