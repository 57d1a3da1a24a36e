// The Controls and Kamikaze pages on a fake library with a real input
// manager fed by a scripted device list: key captures, the game controls'
// table, the warhead settings and endings, and the bomb switches.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "library/input/input_manager.h"
#include "tests/library/input/input_test_support.h"
#include "tests/library/overlay/page_fixture.h"

namespace avq::overlaytest {
namespace {

using inputtest::ScratchDir;

// An alias so the Delete key reads alongside the Escape uses below.
constexpr int32_t kDeleteKey = kKeyDelete;

class InputPage : public PageFixture {
protected:
    InputPage() {
        // Mappings are stored in the scratch directory, and the backend reads the shared device
        // list, so a test can plug devices in later.
        input.setDataDir(dir.str());
        input.setBackend(std::make_unique<inputtest::ScriptedBackend>(devices));
        h.host.inputManager = &input;
    }
    void poll() {
        ChannelFrame frame;
        uint8_t disconnected = 0;
        // One poll makes the manager pick up the current device list.
        input.pollChannels(1, 0.01f, frame, disconnected);
    }
    void open(Overlay::Page page) {
        // Polls first, so the page sees the devices that are connected.
        poll();
        PageFixture::open(page);
    }
    void key(int32_t code) {
        // A press and a release, then settle so the page takes in the change.
        h.overlay.routeKey(code, true);
        h.overlay.routeKey(code, false);
        settle();
    }
    InputDevice radio() {
        InputDevice d = inputtest::makeDevice("0300000011110000aaaa000000000000", "Test Radio", 8, 8);
        // Marked as a radio, this device is the one that the radio-specific rows check.
        d.isRadio = true;
        return d;
    }

    ScratchDir dir;
    // Shared with the backend, so a push_back here is seen by the next poll.
    std::shared_ptr<std::vector<InputDevice>> devices = std::make_shared<std::vector<InputDevice>>();
    InputManager input;
};

TEST_F(InputPage, ControlKeysAreChangedClearedOrKept) {
    // One press control, horn, on the H key.
    input.setControls({inputtest::control(1, "horn", kControlPress, 'H', 0)});
    open(&Overlay::controlsPage);
    ASSERT_TRUE(shows("Horn") || shows("horn")) << flat;
    ASSERT_EQ(count("Change"), 2) << flat;  // the overlay's key, then the control's

    ASSERT_TRUE(clickNth("Change", 1));
    EXPECT_TRUE(shows("press a key (Esc cancels, Delete = none)")) << flat;
    // The new key reaches both the host's table and the manager's controls.
    key('J');
    EXPECT_EQ(h.host.controlKeys["horn"], 'J');
    EXPECT_EQ(input.controls()[0].key, 'J');
    EXPECT_FALSE(shows("press a key")) << flat;

    ASSERT_TRUE(clickNth("Change", 1));
    EXPECT_TRUE(shows("press a key (Esc cancels, Delete = none)")) << flat;
    // Escape cancels the capture: J stays, and the overlay stays open.
    key(kKeyEscape);
    EXPECT_EQ(h.host.controlKeys["horn"], 'J');
    EXPECT_EQ(input.controls()[0].key, 'J');
    EXPECT_TRUE(h.overlay.isOpen());

    ASSERT_TRUE(clickNth("Change", 1));
    // Delete clears the key to 0, shown as "-" in the row.
    key(kDeleteKey);
    EXPECT_EQ(h.host.controlKeys["horn"], 0);
    EXPECT_EQ(input.controls()[0].key, 0);
    EXPECT_TRUE(shows("horn\n- Change")) << flat;

    // The overlay's own key: Escape keeps it, Delete becomes it.
    ASSERT_TRUE(clickNth("Change", 0));
    EXPECT_TRUE(shows("press a key (Esc cancels)")) << flat;
    key(kKeyEscape);
    // Escape leaves the host's toggle key unchanged at 280.
    EXPECT_EQ(h.host.toggleKey, 280);
    ASSERT_TRUE(clickNth("Change", 0));
    key(kDeleteKey);
    EXPECT_EQ(h.host.toggleKey, kDeleteKey);
    EXPECT_TRUE(shows("Open/close this overlay: Delete (Esc closes it too)")) << flat;
}

TEST_F(InputPage, GameControlsWithoutASetUpRadio) {
    // horn has no key and button 20; lights has key L and the right trigger.
    input.setControls({inputtest::control(1, "horn", kControlPress, 0, 20),
                       inputtest::control(2, "lights", kControlToggle, 'L', kPadRightTriggerInput)});
    open(&Overlay::controlsPage);
    EXPECT_TRUE(shows("Radio (none set up)")) << flat;
    EXPECT_TRUE(shows("horn\n- Change\n-\n-")) << flat;  // no key, button 20 has no name, no radio
    EXPECT_TRUE(shows("lights\nL Change\nRight trigger\n-")) << flat;
    // Without a set-up radio there are no radio bindings to set or clear.
    for (const char* absent : {"Set", "Clear", "Set up all on the radio"}) EXPECT_EQ(count(absent), 0) << absent;
}

TEST_F(InputPage, GameControlsOnASetUpRadioAndTheirClear) {
    // lights goes on button index 2, shown as "button 3", and horn on axis index 1 as a switch,
    // shown as "axis 2": the page counts from one.
    devices->push_back(radio());
    DeviceMapping m = inputtest::stickMapping(radio().guid);
    m.controls["lights"] = inputtest::buttonBinding(2, true);
    ChannelBinding flip = inputtest::axisBinding(1);
    flip.isSwitch = true;
    m.controls["horn"] = flip;
    input.saveMapping(m);
    input.setControls({inputtest::control(1, "horn", kControlPress), inputtest::control(2, "lights", kControlToggle),
                       inputtest::control(3, "wipers", kControlHold)});
    open(&Overlay::controlsPage);
    EXPECT_FALSE(shows("none set up"));
    EXPECT_TRUE(shows("switch on axis 2 (each flip, both ways)")) << flat;
    EXPECT_TRUE(shows("button 3 (each press flips it)")) << flat;
    // wipers has no binding, so only horn and lights get a Clear.
    EXPECT_EQ(count("Set"), 4);  // one a row, and "Set up all on the radio"
    EXPECT_EQ(count("Clear"), 2);
    EXPECT_TRUE(shows("Set up all on the radio"));

    ASSERT_TRUE(clickNth("Clear", 1));  // lights
    DeviceMapping saved;
    // Clearing rewrites the saved mapping without lights while keeping horn, and its row loses the
    // binding text.
    ASSERT_TRUE(input.findMapping(radio().guid, saved));
    EXPECT_EQ(saved.controls.count("lights"), 0u);
    EXPECT_EQ(saved.controls.count("horn"), 1u);
    EXPECT_EQ(count("Clear"), 1);
    EXPECT_FALSE(shows("button 3"));
}

TEST_F(InputPage, KeyboardHoverFollowsTheRadio) {
    // The radio has a mapping, so the overlay does not turn to the Radio page.
    input.saveMapping(inputtest::stickMapping(radio().guid));
    open(&Overlay::controlsPage);
    EXPECT_TRUE(shows("W: climb, S: cut throttle, neither (or both): hover")) << flat;
    EXPECT_TRUE(shows("Auto: on while no radio is connected."));
    EXPECT_TRUE(shows("W throttle exponent"));

    // Once a radio is connected, Auto turns keyboard hover off, and the hover exponent row gives
    // way to the yaw one.
    devices->push_back(radio());
    poll();
    show();
    EXPECT_TRUE(shows("W / S: throttle up / down")) << flat;
    EXPECT_TRUE(shows("Auto: off, a radio is connected."));
    EXPECT_FALSE(shows("W throttle exponent"));
    EXPECT_TRUE(shows("A / D yaw exponent"));

    // A stored value of 1 forces hover on whatever the radio, and the Auto line goes away.
    h.host.stored.keyboardHover = 1;
    show();
    EXPECT_TRUE(shows("W throttle exponent")) << flat;
    EXPECT_FALSE(shows("Auto:"));
}

// ---- the Kamikaze page

TEST_F(InputPage, EndingsFollowWhatTheGameSupports) {
    h.host.endings = {1, 1, 0, 0};  // signal lost and respawn only
    // A zero duration makes the page explain that the view is skipped.
    h.host.stored.kamikazeEndingDuration = 0;
    open(&Overlay::kamikazePage);
    EXPECT_TRUE(shows("Signal lost (static)")) << flat;
    EXPECT_FALSE(shows("Cutscene"));
    EXPECT_TRUE(shows("Respawn the drone"));
    EXPECT_FALSE(shows("Recall"));
    EXPECT_FALSE(shows("Nothing: keep the view"));
    EXPECT_TRUE(shows("0 s: the view is skipped, step 3 comes right after the blast.")) << flat;

    // With this set the cutscene, recall and Nothing choices appear, and Nothing overrides the
    // duration text.
    h.host.endings = {3, 7, 0, 2};
    show();
    EXPECT_TRUE(shows("Cutscene (the blast seen by the game camera)"));
    EXPECT_TRUE(shows("Recall: end the flight, back to the pilot"));
    EXPECT_TRUE(shows("With \"Nothing\" the view stays until you act, whatever the duration.")) << flat;
    EXPECT_FALSE(shows("0 s: the view"));
    ASSERT_TRUE(h.click("Cutscene"));
    // Choosing an ending stores it, pushes the warhead settings once and saves once.
    EXPECT_EQ(h.host.stored.kamikazeEndingView, 1);
    EXPECT_EQ(h.host.warheadPushes, 1);
    EXPECT_EQ(h.host.saves, 1);
}

TEST_F(InputPage, PayloadAndIgnitionDelay) {
    h.host.stored.kamikazeIgnitionDelay = 0.25f;
    open(&Overlay::kamikazePage);
    // The 0.25 s delay is shown as 250.
    EXPECT_TRUE(shows("250")) << flat;
    EXPECT_FALSE(shows("Payload (g)"));
    for (int i = 0; i < 3; ++i) show();
    EXPECT_EQ(h.host.warheadPushes, 0);  // nothing is rewritten while untouched
    EXPECT_FLOAT_EQ(h.host.stored.kamikazeIgnitionDelay, 0.25f);

    // Without a drone the payload starts at 300 g.
    ASSERT_TRUE(h.click("Automatic payload (the quad's preset)"));
    // With no drone, automatic payload starts at 0.3 kg; clicking again sets -1 and turns it off.
    EXPECT_FLOAT_EQ(h.host.stored.kamikazePayloadKg, 0.3f);
    EXPECT_EQ(h.host.warheadPushes, 1);
    show();
    EXPECT_TRUE(shows("300\nPayload (g)")) << flat;
    ASSERT_TRUE(h.click("Automatic payload (the quad's preset)"));
    EXPECT_EQ(h.host.stored.kamikazePayloadKg, -1);

    // With a drone and a warhead, the drone's payload.
    h.host.drone = true;
    h.host.warheadInstalled = true;
    h.host.warhead.payload_kg = 0.45f;
    // 0.45 kg and 1.1 kg are shown as 450 g and 1100 g.
    h.host.warhead.total_mass_kg = 1.1f;
    h.host.warhead.flags = 0x10;
    show();
    EXPECT_TRUE(shows("Payload 450 g, all-up weight 1100 g")) << flat;
    EXPECT_TRUE(shows("Warhead: SAFE"));
    ASSERT_TRUE(h.click("Automatic payload (the quad's preset)"));
    EXPECT_FLOAT_EQ(h.host.stored.kamikazePayloadKg, 0.45f);

    ASSERT_TRUE(h.click("Bomb installed"));
    // The checkbox turns the host's warhead off.
    EXPECT_FALSE(h.host.warheadInstalled);
}

TEST_F(InputPage, BombSwitchesPerDevice) {
    open(&Overlay::kamikazePage);
    EXPECT_TRUE(shows("No radio connected.\nKeyboard: K bomb arm switch on / off, X (held) explode.")) << flat;

    devices->push_back(radio());
    devices->push_back(inputtest::makeGamepad("03000000de280000ff11000000000000", "Test Pad"));
    poll();
    show();
    EXPECT_TRUE(shows("Test Radio\nNot set up yet: set it up in the Radio tab first. Radio tab")) << flat;
    EXPECT_TRUE(shows("Test Pad\nGamepad default layout: X / Square bomb arm, right shoulder explode.")) << flat;
    // The last "tab" is the Radio tab button, and clicking it switches pages.
    ASSERT_TRUE(clickNth("tab", count("tab") - 1));        // the button after the sentence
    EXPECT_FALSE(shows("Bomb switches (radio)")) << flat;  // the Radio page is shown

    DeviceMapping m = inputtest::stickMapping(radio().guid);
    // Channel 10 on button index 3 is shown as "button 4".
    m.channels[10] = inputtest::buttonBinding(3);
    input.saveMapping(m);
    // Asks for the Kamikaze page again, and the frame that follows applies the request.
    h.overlay.requestedPage = &Overlay::kamikazePage;
    h.frame();
    show();
    EXPECT_TRUE(shows("Bomb arm: button 4, explode: not set")) << flat;
    EXPECT_TRUE(shows("Set up bomb switches"));
    ASSERT_TRUE(clickNth("Clear", 0)) << flat;
    DeviceMapping saved;
    ASSERT_TRUE(input.findMapping(radio().guid, saved));
    // Clear drops only the bomb binding (button -1) and keeps the stick channels.
    EXPECT_EQ(saved.channels[10].button, -1);
    EXPECT_EQ(saved.channels[0].axis, 0);  // the rest of the mapping stays
    EXPECT_TRUE(shows("Bomb arm: not set, explode: not set")) << flat;
    EXPECT_EQ(count("Clear"), 0);
}

}  // namespace
}  // namespace avq::overlaytest
