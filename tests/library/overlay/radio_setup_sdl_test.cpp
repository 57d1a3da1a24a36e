// Radios attached as virtual SDL joysticks, read by an input manager whose
// channels the server requests over a real link, and set up through the
// overlay's Radio and wizard pages with the mouse.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/sim_messages.h"
#include "library/input/input_manager.h"
#include "tests/library/input/input_test_support.h"
#include "tests/library/input/virtual_radio.h"
#include "tests/library/input/wizard_test_support.h"
#include "tests/library/overlay/overlay_test_support.h"
#include "tests/library/overlay/ui_driver.h"
#include "tests/library/overlay/wizard_ui.h"
#include "tests/library/test_support.h"

namespace avq::overlaytest {
namespace {

using wizardtest::Act;
using wizardtest::radio;
using wizardtest::Row;

// What the held radio gives: sticks centred, throttle down, disarmed. The
// other switches come from the source that flies (the keyboard's angle mode).
constexpr float kNeutral[5] = {0, 0, -1, 0, -1};

// Uses the real SDL device backend and a served link; the server end of the link requests
// channels, so every check goes through the same path a running simulation uses.
class RadioSetupSdl : public ::testing::Test {
protected:
    void SetUp() override {
        input.setDataDir(dir.path);
        std::string error;
        // Devices have to be started before the link is opened and before a virtual radio is
        // attached, since plugIn() needs a request to be answered.
        ASSERT_TRUE(input.startDevices(error)) << error;
        link.open(input);
        h.host.inputManager = &input;
        h.overlay.setDisplay(1920, 1080, 1);
        stick = plugIn("RadioMaster TX16S Joystick");
        ASSERT_NE(stick, nullptr);
        // Leaves guid set to the last listed device; only one radio is attached at this point, so
        // that is the radio just plugged in.
        for (const InputDevice& d : input.devices()) guid = d.guid;
    }
    void TearDown() override {
        inputtest::detachVirtualRadios();
        link.close();
        input.stopDevices();
    }

    SDL_Joystick* plugIn(const char* name) {
        // A negative id means the attach failed; the error is reported and nullptr returned.
        const SDL_JoystickID id = inputtest::attachVirtualRadio(name);
        EXPECT_GE(id, 0) << SDL_GetError();
        if (id < 0) return nullptr;
        // The manager opens a newly attached joystick during a poll, so one request is sent before
        // the handle is looked up.
        request();  // the manager opens it
        return SDL_JoystickFromInstanceID(id);
    }
    // One simulation step's channel request over the link.
    ChannelFrame request() {
        // Each request asks for a preset and advances the clock by 5 ms.
        ChannelSettings settings;
        settings.presetId = "freestyler-5";
        time += 0.005;
        ChannelFrame frame;
        EXPECT_TRUE(
            sendMessage(link.server, kMsgPollChannels, encodeMessage(ChannelPollRequest{settings, time, 0.005f})));
        MessageKind id = 0;
        std::string payload;
        EXPECT_TRUE(receiveMessageWithin(link.server, id, payload, kMaxWirePayload, 5)) << "no channels";
        // The reply must be exactly kChannelPollReplySize bytes; the copy is limited to the
        // smaller of the payload and the frame so that a wrong size cannot write past the frame.
        EXPECT_EQ(payload.size(), kChannelPollReplySize);
        std::memcpy(&frame, payload.data(), std::min(payload.size(), sizeof frame));
        return frame;
    }
    // Puts the radio into the state and answers one request.
    ChannelFrame show(const InputDevice& state) {
        // The state goes to the virtual joystick first, so the request reads it.
        inputtest::setVirtualRadio(stick, state);
        return request();
    }
    void expectNeutral(const ChannelFrame& frame, const std::string& what) {
        // Only the first five channels are compared exactly; the switches above them come from
        // other sources.
        for (int n = 0; n < 5; ++n) EXPECT_EQ(frame.channels[n], kNeutral[n]) << what << ", channel " << n + 1;
    }
    // The Radio page, open and drawn.
    void openRadioPage() {
        h.overlay.setOpen(true);
        h.overlay.requestedPage = &Overlay::radioPage;
        ui.show();
        ui.show();
    }
    // The script through the page; every request on the way gets neutral
    // channels.
    void play(const std::vector<Row>& rows) {
        WizardUi{ui, [this](const InputDevice& state,
                            size_t row) { expectNeutral(show(state), "row " + std::to_string(row)); }}
            .play(rows);
    }
    std::string mappingsText() const {
        std::ifstream in(dir.file("radio_mappings.json"), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    MappingFile mappingsFile() const {
        MappingFile file;
        std::string error;
        EXPECT_TRUE(mappingsFromJson(mappingsText(), file, error)) << error;
        return file;
    }
    // The saved mapping of the radio, as a later start reads it.
    std::optional<DeviceMapping> stored() const {
        for (const DeviceMapping& m : mappingsFile().mappings) {
            if (m.guid == guid) return m;
        }
        return std::nullopt;
    }

    librarytest::ScratchFolder dir;
    InputManager input;
    librarytest::ServedChannelLink link;
    OverlayHarness h;
    UiDriver ui{h.overlay};
    SDL_Joystick* stick = nullptr;
    std::string guid;
    double time = 1.0;
};

// An unmapped radio opens the overlay on the next frame, only once. After it is closed, three
// requests and renders leave it closed (render returns nullptr). A second new radio opens it
// again.
TEST_F(RadioSetupSdl, ANewUnmappedRadioOpensTheRadioPageOnce) {
    ASSERT_TRUE(input.status().unmappedRadioSeen);
    EXPECT_FALSE(h.overlay.isOpen());
    ui.show();
    EXPECT_TRUE(h.overlay.isOpen());
    ui.show();
    EXPECT_TRUE(ui.shows("Fly with")) << ui.flat;
    EXPECT_TRUE(ui.shows("RadioMaster TX16S Joystick")) << ui.flat;
    EXPECT_TRUE(ui.shows("(not set up)")) << ui.flat;

    h.overlay.setOpen(false);
    for (int i = 0; i < 3; ++i) {
        request();
        EXPECT_EQ(h.overlay.render(1.0f / 60), nullptr);
    }
    EXPECT_FALSE(h.overlay.isOpen());

    // Another radio is offered in its turn.
    ASSERT_NE(plugIn("Jumper T-Pro"), nullptr);
    ui.show();
    EXPECT_TRUE(h.overlay.isOpen());
    EXPECT_TRUE(ui.shows("Jumper T-Pro")) << ui.flat;
}

TEST_F(RadioSetupSdl, TheWizardPageSavesAMappingWhileTheChannelsStayNeutral) {
    openRadioPage();
    ASSERT_TRUE(ui.click("Set up")) << ui.flat;
    ASSERT_TRUE(h.overlay.radioWizard.active);
    EXPECT_EQ(input.wizardHold.load(), 1);
    play(wizardtest::wholeRunRows());
    // The last answer alone writes no file; the next frame, which reaches the last step, does.
    EXPECT_FALSE(std::filesystem::exists(dir.file("radio_mappings.json"))) << "saved before the last step showed";

    ui.show();  // step 16 saves
    EXPECT_TRUE(h.overlay.wizardSaved);
    EXPECT_EQ(input.wizardHold.load(), 0);
    const std::optional<DeviceMapping> saved = stored();
    ASSERT_TRUE(saved.has_value()) << mappingsText();
    EXPECT_TRUE(saved->complete);
    EXPECT_EQ(saved->name, "RadioMaster TX16S Joystick");
    // Channel indexes 5 and 6 share axis 5, and index 7 uses button 2 as a toggle instead of an
    // axis.
    const int axes[kChannelCount] = {0, 1, 2, 3, 4, 5, 5, -1, 6, -1, -1, -1};
    for (int n = 0; n < kChannelCount; ++n) EXPECT_EQ(saved->channels[n].axis, axes[n]) << "channel " << n + 1;
    EXPECT_EQ(saved->channels[7].button, 2);
    EXPECT_TRUE(saved->channels[7].toggle);

    // The radio flies again, and the last step shows what the firmware gets.
    const ChannelFrame flying = show(radio({{2, 0.5f}, {4, 1.0f}}));
    EXPECT_NEAR(flying.channels[2], 0.5f, 1e-3f);
    EXPECT_EQ(flying.channels[4], 1.0f);
    h.host.hasFrame = true;
    std::memcpy(h.host.frame.channels, flying.channels, sizeof flying.channels);
    ui.show();
    EXPECT_TRUE(ui.shows("All set")) << ui.flat;
    EXPECT_TRUE(ui.shows("1750")) << ui.flat;
    EXPECT_TRUE(ui.shows("AUX1 arm")) << ui.flat;

    ASSERT_TRUE(ui.press("Finish")) << ui.flat;
    EXPECT_FALSE(h.overlay.radioWizard.active);
    ui.show();
    EXPECT_TRUE(ui.shows("(set up)")) << ui.flat;
    // The axis at channel index 4 is still what the run saved, so Finish writes nothing new.
    EXPECT_EQ(stored()->channels[4].axis, 4) << "Finish saves nothing more";
}

// A saved mapping flies before the run starts. The run holds the radio, closing the overlay lets
// it fly and reopening holds it again. Cancel leaves the file byte for byte as it was and the
// radio flies with the old mapping.
TEST_F(RadioSetupSdl, CancelKeepsTheSavedMappingAndGivesTheRadioBack) {
    DeviceMapping before = inputtest::stickMapping(guid);
    before.channels[4].axis = wizardtest::kArmAxis;
    before.channels[4].min = -1;
    input.saveMapping(before);
    const std::string text = mappingsText();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(show(radio({{2, 1.0f}})).channels[2], 1.0f) << "the saved set-up flies";

    openRadioPage();
    ASSERT_TRUE(ui.click("Set up again")) << ui.flat;
    EXPECT_EQ(input.wizardHold.load(), 1);
    play({
        {{}, {}, Act::Next, WizardStep::Throttle},
        {{{2, 1.0f}}, {}, Act::Next, WizardStep::Yaw},
        {{{4, 1.0f}}, {}, Act::Frame, WizardStep::Yaw},
    });
    // Closing the overlay hands the radio back; opening holds it again.
    h.overlay.setOpen(false);
    EXPECT_EQ(show(radio({{2, 1.0f}})).channels[2], 1.0f);
    h.overlay.setOpen(true);
    expectNeutral(show(radio({{2, 1.0f}})), "reopened");

    ui.show();
    ASSERT_TRUE(ui.press("Cancel")) << ui.flat;
    EXPECT_FALSE(h.overlay.radioWizard.active);
    EXPECT_EQ(input.wizardHold.load(), 0);
    EXPECT_EQ(mappingsText(), text);
    const ChannelFrame flying = show(radio({{2, 1.0f}, {4, 1.0f}}));
    EXPECT_EQ(flying.channels[2], 1.0f);
    EXPECT_EQ(flying.channels[4], 1.0f);
}

// Start over deletes the stored mapping right away and holds the radio again. A second run that
// skips every switch saves a complete mapping with no angle axis.
TEST_F(RadioSetupSdl, StartOverForgetsTheSavedMappingAtOnceAndSavesAgainAtTheEnd) {
    openRadioPage();
    ASSERT_TRUE(ui.click("Set up")) << ui.flat;
    play(wizardtest::wholeRunRows());
    ui.show();
    ASSERT_TRUE(stored().has_value());

    ASSERT_TRUE(ui.click("Start over")) << ui.flat;
    EXPECT_FALSE(stored().has_value()) << mappingsText();
    EXPECT_EQ(h.overlay.radioWizard.step, WizardStep::StartingPosition);
    EXPECT_FALSE(h.overlay.wizardSaved);
    EXPECT_EQ(input.wizardHold.load(), 1);

    play(wizardtest::stickRows());
    play({
        {{{wizardtest::kArmAxis, 1.0f}}, {}, Act::Next, WizardStep::AngleSwitch},
        {{}, {}, Act::Skip, WizardStep::BeeperSwitch},
        {{}, {}, Act::Skip, WizardStep::TurtleSwitch},
        {{}, {}, Act::Skip, WizardStep::AirModeSwitch},
        {{}, {}, Act::Skip, WizardStep::OsdDisableSwitch},
        {{}, {}, Act::Skip, WizardStep::AllSet},
    });
    ui.show();
    const std::optional<DeviceMapping> again = stored();
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->complete);
    EXPECT_EQ(again->channels[5].axis, -1) << "angle was skipped this time";
    EXPECT_EQ(input.wizardHold.load(), 0);
}

}  // namespace
}  // namespace avq::overlaytest
