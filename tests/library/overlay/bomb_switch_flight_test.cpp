// Bomb switches bound through the Kamikaze page's bomb-switch flow arm and
// fire the warhead of a drone that the real aviqor-server flies.
#include <gtest/gtest.h>

#include <cstring>

#include "library/input/input_manager.h"
#include "tests/library/overlay/overlay_test_support.h"
#include "tests/library/overlay/ui_driver.h"
#include "tests/library/overlay/wizard_ui.h"
#include "tests/library/radio_flight_fixture.h"

namespace avq::overlaytest {
namespace {

using wizardtest::Act;
using wizardtest::radio;

constexpr int kBombAxis = 7;  // rests in the middle, armed at the top
constexpr int kExplodeButton = 3;

enum WarheadState { kSafe = 0, kArming = 1, kLive = 2 };

class BombSwitchFlight : public librarytest::RadioFlightFixture {
protected:
    avq_kamikaze_state warhead() {
        avq_kamikaze_state state;
        std::memset(&state, 0, sizeof state);
        state.struct_size = sizeof state;
        EXPECT_EQ(avq_kamikaze_get_state(drone_, &state), AVQ_OK) << avq_last_error();
        return state;
    }
    // Sets the bomb switches up with the mouse: "Set up bomb switches" on the
    // Kamikaze page, then the wizard that page draws.
    void bindBombSwitches() {
        h.host.inputManager = &globalContext().input;
        h.overlay.setDisplay(1920, 1080, 1);
        h.overlay.setOpen(true);
        h.overlay.requestedPage = &Overlay::kamikazePage;
        ui.show();
        ui.show();
        ASSERT_TRUE(ui.shows("RadioMaster Boxer Bomb arm: not set, explode: not set")) << ui.flat;
        ASSERT_TRUE(ui.click("Set up bomb switches")) << ui.flat;
        ASSERT_TRUE(h.overlay.radioWizard.active);
        ASSERT_TRUE(h.overlay.radioWizard.bombFlow);
        WizardUi{ui,
                 [this](const InputDevice& state, size_t row) {
                     show(state);
                     EXPECT_EQ(step(0.005f).channels[10], -1.0f) << "held at row " << row;
                 }}
            .play({
                {{}, {}, Act::Next, WizardStep::BombArmSwitch},
                {{{kBombAxis, 1.0f}}, {}, Act::Next, WizardStep::ExplodeSwitch},
                {{}, {kExplodeButton}, Act::Frame, WizardStep::ExplodeSwitch},
                {{}, {}, Act::Next, WizardStep::AllSet},
            });
        ui.show();  // the last step saves
        ASSERT_TRUE(h.overlay.wizardSaved);
        // The channel bars push Finish below the page's end: scroll to it.
        const TextRun* heading = findRun(ui.last, "All set");
        ASSERT_NE(heading, nullptr) << ui.flat;
        ui.moveTo(textCentre(*heading, "All set"));
        for (int i = 0; i < 10 && !ui.shows("Finish"); ++i) {
            h.overlay.mouseWheel(0, -5);
            ui.show();
        }
        ASSERT_TRUE(ui.press("Finish")) << ui.flat;
        ui.show();
        EXPECT_FALSE(h.overlay.radioWizard.active);
        EXPECT_TRUE(ui.shows("Bomb arm: axis 8, explode: button 4")) << ui.flat;
    }

    OverlayHarness h;
    UiDriver ui{h.overlay};
};

TEST_F(BombSwitchFlight, SwitchesBoundInTheWizardArmAndFireTheWarhead) {
    plugIn("RadioMaster Boxer");
    saveAxisMapping("RadioMaster Boxer", 6);
    InputManager& input = globalContext().input;
    show(radio());
    step();
    bindBombSwitches();
    DeviceMapping bound;
    ASSERT_TRUE(input.findMapping(guid_, bound));
    EXPECT_EQ(bound.channels[10].axis, kBombAxis);
    EXPECT_EQ(bound.channels[11].button, kExplodeButton);
    EXPECT_EQ(bound.channels[4].axis, 4) << "the rest of the set-up stays";

    avq_kamikaze_config config;
    avq_kamikaze_config_defaults(&config);
    config.arming_delay = 0.2f;
    config.ignition_delay = 0;
    ASSERT_EQ(avq_kamikaze_set_config(&config), AVQ_OK) << avq_last_error();
    ASSERT_EQ(avq_kamikaze_set_installed(1), AVQ_OK) << avq_last_error();
    armAndClimb();
    EXPECT_EQ(warhead().state, kSafe);

    // Bomb arm on: live after the arming delay.
    const InputDevice bombArmed = radio({{2, 0.3f}, {4, 1.0f}, {5, 0.0f}, {kBombAxis, 1.0f}});
    avq_frame frame{};
    for (int i = 0; i < 50 && warhead().state != kLive; ++i) {  // 1 s
        show(bombArmed);
        frame = step();
    }
    EXPECT_EQ(frame.channels[10], 1.0f);
    ASSERT_EQ(warhead().state, kLive);

    // The explode button fires it.
    InputDevice explode = bombArmed;
    explode.buttons[kExplodeButton] = 1;
    avq_detonation detonation;
    std::memset(&detonation, 0, sizeof detonation);
    detonation.struct_size = sizeof detonation;
    bool fired = false;
    for (int i = 0; i < 25 && !fired; ++i) {  // 0.5 s
        show(explode);
        frame = step();
        fired = avq_kamikaze_poll_detonation(&detonation) == 1;
    }
    ASSERT_TRUE(fired) << "warhead state " << warhead().state;
    EXPECT_EQ(frame.channels[11], 1.0f);
    EXPECT_EQ(detonation.cause, 1) << "explode switch";
}

}  // namespace
}  // namespace avq::overlaytest
