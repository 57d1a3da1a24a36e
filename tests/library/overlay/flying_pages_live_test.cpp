// The Fly page against the real library, aviqor-server and firmware: a
// firmware that refuses to arm, the battery and link values of its frames,
// and the wind of the game named from the frame.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "include/aviqor.h"
#include "library/global_context.h"
#include "library/overlay/context_host.h"
#include "library/settings.h"
#include "tests/library/input/virtual_radio.h"
#include "tests/library/input/wizard_test_support.h"
#include "tests/library/overlay/ui_driver.h"
#include "tests/library/test_support.h"

namespace avq::overlaytest {
namespace {

using librarytest::kServerProgram;
using librarytest::ScopedEnv;
using librarytest::ScratchFolder;

// Seconds per step: 50 steps make one simulated second.
constexpr float kStep = 0.02f;

// Runs the real library with the server program: each test gets a scratch data folder, a ground
// square and one drone, and drives the overlay through a ContextHost over the global context.
// TearDown undoes input, drone and controls before terminating, then resets the shared settings.
class LiveFlyingPages : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a server program the test skips rather than fails.
        if (!kServerProgram) GTEST_SKIP() << "aviqor-server is not part of this build";
        avq_global_config c;
        avq_global_config_defaults(&c);
        c.data_dir = dir_.path.c_str();
        c.timing = AVQ_TIMING_MANUAL;
        c.flags = AVQ_CONFIG_NO_CONFIGURATOR;
        ASSERT_EQ(avq_global_init(&c), AVQ_OK) << avq_last_error();
        // A 200 m ground square at height 0.
        const float corners[12] = {-100, 0, -100, 100, 0, -100, 100, 0, 100, -100, 0, 100};
        const uint32_t indices[6] = {0, 2, 1, 0, 3, 2};
        const avq_mesh ground{corners, 4, 0, indices, 2, 0, nullptr, 0, {}};
        ASSERT_EQ(avq_static_surfaces_load(&ground, 1), AVQ_OK) << avq_last_error();
        ASSERT_EQ(avq_drone_create(nullptr, &drone_), AVQ_OK) << avq_last_error();
        overlay.setDisplay(1920, 1200, 1);
        overlay.setEmbedded(true);
    }
    void TearDown() override {
        // Radios, channels, drone and controls go before terminate, while the library they were
        // given to still runs.
        unplug();
        avq_input_clear_channels();
        if (drone_) avq_drone_delete(drone_);
        avq_controls_set(nullptr, 0);
        avq_global_terminate();
        // The context outlives a terminate and a missing settings.json changes
        // nothing at the next start: later tests start from the defaults.
        globalContext().settings = Settings{};
    }
    // Each step advances the world by kStep and ticks the drone into a zeroed frame; only the last
    // frame is returned, so callers pass at least one step.
    avq_frame step(int steps) {
        avq_frame frame;
        for (int i = 0; i < steps; ++i) {
            EXPECT_EQ(avq_step(kStep), AVQ_OK) << avq_last_error();
            // Zeroed each time so a field the tick leaves alone cannot keep an earlier value.
            std::memset(&frame, 0, sizeof frame);
            frame.struct_size = sizeof frame;
            EXPECT_EQ(avq_drone_tick(drone_, kStep, &frame), AVQ_OK) << avq_last_error();
        }
        return frame;
    }
    // The game's channels, refreshed before every step so they stay fresh.
    avq_frame stepWith(const float channels[12], int steps) {
        avq_frame frame{};
        for (int i = 0; i < steps; ++i) {
            avq_input_set_channels(channels, 12);
            frame = step(1);
        }
        return frame;
    }
    // A radio as a virtual joystick, with a saved mapping: sticks on axes
    // 0..3, arm on axis 4.
    void plugInMappedRadio() {
        const char* name = "Fly Page Radio";
        const SDL_JoystickID id = inputtest::attachVirtualRadio(name);
        ASSERT_GE(id, 0) << SDL_GetError();
        // Up to 50 steps, one simulated second, for the library to open the radio;
        // SDL_JoystickFromInstanceID stays null until then.
        for (int i = 0; i < 50 && !(stick_ = SDL_JoystickFromInstanceID(id)); ++i) step(1);
        ASSERT_NE(stick_, nullptr) << "the library never opened the radio";
        DeviceMapping m;
        // The GUID comes from the library's own device list, matched by the radio's name.
        for (const InputDevice& d : globalContext().input.devices())
            if (d.name == name) m.guid = d.guid;
        ASSERT_FALSE(m.guid.empty());
        m.name = name;
        m.complete = true;
        for (int n = 0; n < 5; ++n) m.channels[n].axis = n;
        globalContext().input.saveMapping(m);
    }
    void showRadio(const InputDevice& state) { inputtest::setVirtualRadio(stick_, state); }
    void unplug() {
        inputtest::detachVirtualRadios();
        stick_ = nullptr;
    }
    std::string showFly() { return showPage(&Overlay::flyPage); }
    // Opens the overlay on the page and renders two frames, then returns the text ui.show() reads.
    std::string showPage(Overlay::Page page) {
        overlay.setOpen(true);
        overlay.requestedPage = page;
        ui.frame();
        ui.frame();
        return ui.show();
    }
    // Frames until tables fit their contents and a later click is no double click.
    void settle() {
        for (int i = 0; i < 30; ++i) ui.frame();
        ui.show();
    }
    void key(int32_t code) {
        // Press and release, then frames so the page acts on the key.
        overlay.routeKey(code, true);
        overlay.routeKey(code, false);
        settle();
    }
    nlohmann::json settingsJson() {
        std::ifstream in(dir_.file("settings.json"));
        // With exceptions off, a missing or bad file parses to a discarded value instead of
        // throwing, so the checks fail rather than abort.
        return nlohmann::json::parse(in, nullptr, false);
    }
    avq_kamikaze_config warheadConfig() {
        avq_kamikaze_config c;
        // Defaults first, so any field the get leaves alone still holds a valid value.
        avq_kamikaze_config_defaults(&c);
        EXPECT_EQ(avq_kamikaze_get_config(&c), AVQ_OK) << avq_last_error();
        return c;
    }

    // Members are built in this order: the environment first, then the scratch folder, then the
    // host, overlay and driver, each from the one before, so the order must stay.
    ScopedEnv program{"AVIQOR_SERVER", kServerProgram ? kServerProgram : ""};
    ScopedEnv shipped{"AVIQOR_SHIPPED_PRESET_DIR", AVQ_SOURCE_DIR "/aviqor-presets"};
    ScratchFolder dir_;
    avq_drone* drone_ = nullptr;
    SDL_Joystick* stick_ = nullptr;
    ContextHost host{globalContext()};
    Overlay overlay{host};
    UiDriver ui{overlay};
};

TEST_F(LiveFlyingPages, AFirmwareThatRefusesToArmSaysWhy) {
    // The game's channels: throttle at the top, arm switch on.
    float channels[12] = {0, 0, 1, 0, 1, -1, -1, -1, -1, -1, -1, -1};
    // 100 steps, two simulated seconds, for the firmware to settle on its blockers.
    avq_frame frame = stepWith(channels, 100);
    ASSERT_FALSE(frame.flags & AVQ_FRAME_ARMED);
    ASSERT_NE(std::strstr(frame.arming_text, "THROTTLE"), nullptr) << frame.arming_text;
    showFly();
    EXPECT_TRUE(ui.shows("Disarmed")) << ui.flat;
    EXPECT_TRUE(ui.shows("Why it does not arm")) << ui.flat;
    EXPECT_TRUE(ui.shows("THROTTLE: Throttle is not at the bottom.")) << ui.flat;
    // The channels come from the game, so the source reads game/script.
    EXPECT_TRUE(ui.shows("Source: game/script - host")) << ui.flat;

    char battery[96];
    // The line is built from the frame's own values in the page's format, two decimals each.
    std::snprintf(battery, sizeof battery, "Battery %.2f V (%.2f V/cell)", double{frame.battery_voltage},
                  double{frame.cell_voltage});
    // Above 5 V, so the line is not a row of zeros.
    EXPECT_GT(frame.battery_voltage, 5);
    EXPECT_TRUE(ui.shows(battery)) << battery << "\n---\n" << ui.flat;
    EXPECT_TRUE(ui.shows("VTX 100%")) << ui.flat;
    overlay.setOpen(false);
}

TEST_F(LiveFlyingPages, ARadioWithTheThrottleUpThenOutOfRangeSaysWhy) {
    plugInMappedRadio();
    // Axis 2 at full deflection: through the saved mapping, throttle up.
    showRadio(wizardtest::radio({{2, 1.0f}}));
    avq_frame frame = step(100);
    ASSERT_FALSE(frame.flags & AVQ_FRAME_ARMED);
    ASSERT_NE(std::strstr(frame.arming_text, "THROTTLE"), nullptr) << frame.arming_text;
    showFly();
    EXPECT_TRUE(ui.shows("THROTTLE: Throttle is not at the bottom.")) << ui.flat;
    EXPECT_TRUE(ui.shows("Source: radio - Fly Page Radio")) << ui.flat;
    overlay.setOpen(false);

    // The radio link model with the pilot far out of range: the firmware's
    // receiver hears nothing.
    globalContext().settings.rcLink = true;
    pushSimOptions(globalContext());
    // The pilot is moved 200,000 units along -z.
    const float far[3] = {0, 2, -200000};
    ASSERT_EQ(avq_drone_set_pilot_position(drone_, far), AVQ_OK) << avq_last_error();
    std::string seen;
    // Up to 200 steps, four simulated seconds; every frame's text is kept for the failure message.
    for (int i = 0; i < 200 && !std::strstr(frame.arming_text, "RXLOSS"); ++i) {
        frame = step(1);
        seen += std::string(frame.arming_text) + " | ";
    }
    ASSERT_FALSE(frame.flags & AVQ_FRAME_ARMED);
    ASSERT_NE(std::strstr(frame.arming_text, "RXLOSS"), nullptr) << seen;
    showFly();
    EXPECT_TRUE(ui.shows("RXLOSS: No radio signal. Check the Radio tab.")) << ui.flat;
    // Every name the firmware gives has its line.
    const std::string text = frame.arming_text;
    for (size_t start = 0; start < text.size();) {
        // npos becomes the text's end, so the last name is taken too: "THROTTLE RXLOSS" gives
        // THROTTLE, then RXLOSS.
        const size_t end = std::min(text.find(' ', start), text.size());
        const std::string name = text.substr(start, end - start);
        EXPECT_TRUE(ui.shows(name + ": ")) << name << "\n---\n" << ui.flat;
        start = end + 1;
    }
}

TEST_F(LiveFlyingPages, TheGamesWindIsNamedFromWhereItComes) {
    // The default axes have forward along -z: this wind blows towards the
    // simulation's +z, so it comes from the south.
    avq_wind wind;
    avq_wind_defaults(&wind);
    wind.velocity[2] = -5;
    ASSERT_EQ(avq_wind_set(&wind), AVQ_OK) << avq_last_error();
    // Fifty steps, one simulated second; then the frame's wind must have a z below -1 before the
    // page is read.
    const avq_frame frame = step(50);
    ASSERT_LT(frame.wind[2], -1) << frame.wind[0] << " " << frame.wind[2];
    showFly();
    EXPECT_TRUE(ui.shows("m/s from S,")) << ui.flat;
}

TEST_F(LiveFlyingPages, AControlsKeyChangeIsInSettingsJson) {
    // One control, horn, on key H.
    const avq_control_desc horn{sizeof(avq_control_desc), 7, "horn", "Horn", 0, 'H', -1, 0};
    ASSERT_EQ(avq_controls_set(&horn, 1), AVQ_OK) << avq_last_error();
    showPage(&Overlay::controlsPage);
    ASSERT_TRUE(ui.shows("Horn H Change")) << ui.flat;

    ASSERT_TRUE(ui.press("Change"));  // the last one: the control's
    settle();
    // The new key is stored as its character code.
    key('J');
    EXPECT_EQ(settingsJson()["controlKeys"]["horn"], 'J');
    EXPECT_TRUE(ui.shows("Horn J Change")) << ui.flat;

    ASSERT_TRUE(ui.press("Change"));
    settle();
    // Escape cancels the capture: the overlay stays open and J stays saved.
    key(kKeyEscape);
    EXPECT_TRUE(overlay.isOpen());
    EXPECT_EQ(settingsJson()["controlKeys"]["horn"], 'J');

    ASSERT_TRUE(ui.press("Change"));
    settle();
    // Delete clears the key, giving 0 in the file and a dash on the page.
    key(kKeyDelete);
    EXPECT_EQ(settingsJson()["controlKeys"]["horn"], 0);
    EXPECT_TRUE(ui.shows("Horn - Change")) << ui.flat;
}

TEST_F(LiveFlyingPages, WarheadSettingsRoundTripThroughTheExport) {
    avq_kamikaze_config set;
    avq_kamikaze_config_defaults(&set);
    set.arming_delay = 2.5f;
    set.min_impact_speed = 1.5f;
    set.payload_mass = -1;
    set.ending_duration = 4;
    set.ending_view = AVQ_KAMIKAZE_ENDING_SIGNAL_LOST;
    set.ending_then = AVQ_KAMIKAZE_THEN_RECALL;
    set.ignition_delay = 0.25f;
    ASSERT_EQ(avq_kamikaze_set_config(&set), AVQ_OK) << avq_last_error();
    showPage(&Overlay::kamikazePage);
    // The page shows the set values: 2.5 s, 1.50 m/s, 0.25 s as 250 ms, and 4.0 s.
    for (const char* shown :
         {"2.5 Arming delay (s)", "1.50 Impact fuse (m/s)", "250 Ignition delay (ms)", "4.0 View duration (s)"})
        EXPECT_TRUE(ui.shows(shown)) << shown << "\n---\n" << ui.flat;
    EXPECT_EQ(avq_kamikaze_is_installed(), 0);

    // Each click is followed by settle so the next one is not taken as a double click.
    ASSERT_TRUE(ui.click("Bomb installed"));
    settle();
    EXPECT_EQ(avq_kamikaze_is_installed(), 1);
    ASSERT_TRUE(ui.click("Automatic payload (the quad's preset)"));
    settle();
    ASSERT_TRUE(ui.click("Nothing: keep the view until you act"));
    settle();
    ASSERT_TRUE(ui.click("Cutscene (the blast seen by the game camera)"));
    settle();
    // Unticking the OSD box sets the no-OSD flag and saves kamikazeOsd false.
    ASSERT_TRUE(ui.click("Warhead state on the OSD"));
    settle();

    // Read back from the library, then compared with settings.json: both must hold the page's
    // changes.
    const avq_kamikaze_config got = warheadConfig();
    EXPECT_GT(got.payload_mass, 0);  // the drone's payload, or 300 g
    EXPECT_FLOAT_EQ(got.arming_delay, 2.5f);
    EXPECT_FLOAT_EQ(got.min_impact_speed, 1.5f);
    EXPECT_FLOAT_EQ(got.ignition_delay, 0.25f);
    EXPECT_FLOAT_EQ(got.ending_duration, 4);
    EXPECT_EQ(got.ending_then, AVQ_KAMIKAZE_THEN_NOTHING);
    EXPECT_EQ(got.ending_view, AVQ_KAMIKAZE_ENDING_CUTSCENE);
    EXPECT_TRUE(got.flags & AVQ_KAMIKAZE_NO_OSD);
    const nlohmann::json saved = settingsJson();
    EXPECT_EQ(saved["kamikazeEndingThen"], "nothing");
    EXPECT_EQ(saved["kamikazeEndingView"], "cutscene");
    EXPECT_EQ(saved["kamikazeOsd"], false);
    EXPECT_FLOAT_EQ(saved["kamikazePayloadKg"].get<float>(), got.payload_mass);

    // The page shows the payload it now holds.
    char grams[32];
    // Payload kept in kilograms, shown in grams with no decimals.
    std::snprintf(grams, sizeof grams, "%.0f Payload (g)", double{got.payload_mass} * 1000);
    EXPECT_TRUE(ui.shows(grams)) << grams << "\n---\n" << ui.flat;
}

// The host hands the pages the endings in effect: the pilot's choice where the
// game supports it, else the game's default.
TEST_F(LiveFlyingPages, TheHostsEndingsAreTheOnesInEffect) {
    avq_kamikaze_config set;
    avq_kamikaze_config_defaults(&set);
    set.ending_view = AVQ_KAMIKAZE_ENDING_CUTSCENE;
    set.ending_then = AVQ_KAMIKAZE_THEN_RECALL;
    ASSERT_EQ(avq_kamikaze_set_config(&set), AVQ_OK) << avq_last_error();
    // Its destructor puts back the first case's support even when an ASSERT leaves the test early,
    // so later tests see it.
    struct Restore {
        ~Restore() { avq_kamikaze_set_ending_support(2, 3, 0, 0); }
    } restore;
    struct Case {
        unsigned views, thens, defaultView, defaultThen;
        uint32_t viewBits, thenBits;
        int32_t view, then;
    };
    // Each row gives the game's support and defaults, then the masks and endings the host must
    // report. The pilot's cutscene and recall hold while supported; with no support the game's
    // defaults take over; with less support only the then changes, to respawn.
    const Case cases[] = {
        {2, 3, 0, 0, 3, 7, AVQ_KAMIKAZE_ENDING_CUTSCENE, AVQ_KAMIKAZE_THEN_RECALL},
        {0, 0, 0, 2, 1, 4, AVQ_KAMIKAZE_ENDING_SIGNAL_LOST, AVQ_KAMIKAZE_THEN_NOTHING},
        {2, 1, 0, 0, 3, 5, AVQ_KAMIKAZE_ENDING_CUTSCENE, AVQ_KAMIKAZE_THEN_RESPAWN},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(avq_kamikaze_set_ending_support(c.views, c.thens, c.defaultView, c.defaultThen), AVQ_OK)
            << avq_last_error();
        const WarheadEndings endings = host.warheadEndings();
        const avq_kamikaze_config got = warheadConfig();
        EXPECT_EQ(endings.views, c.viewBits) << c.views;
        EXPECT_EQ(endings.thens, c.thenBits) << c.thens;
        EXPECT_EQ(endings.view, c.view) << c.views;
        EXPECT_EQ(endings.then, c.then) << c.thens;
        // The host's endings must also be what the library's config reports.
        EXPECT_EQ(endings.view, got.ending_view);
        EXPECT_EQ(endings.then, got.ending_then);
    }
}

}  // namespace
}  // namespace avq::overlaytest
