#pragma once
// A radio attached as a virtual SDL joystick that flies a drone through the
// library and the real aviqor-server, in manual timing.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "include/aviqor.h"
#include "library/global_context.h"
#include "library/remote_server.h"
#include "tests/library/input/virtual_radio.h"
#include "tests/library/input/wizard_test_support.h"
#include "tests/library/test_support.h"

namespace avq::librarytest {

constexpr float kStep = 0.02f;

class RadioFlightFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kServerProgram) GTEST_SKIP() << "aviqor-server is not part of this build";
        program_ = std::make_unique<ScopedEnv>("AVIQOR_SERVER", kServerProgram);
        avq_global_terminate();
        GlobalContext& c = globalContext();
        c.server = makeRemoteServer(c.input);
        avq_global_config config;
        avq_global_config_defaults(&config);
        config.data_dir = dir_.path.c_str();
        config.timing = AVQ_TIMING_MANUAL;
        config.flags = AVQ_CONFIG_NO_CONFIGURATOR;
        ASSERT_EQ(avq_global_init(&config), AVQ_OK) << avq_last_error();
        // A 200 m ground square at height 0 (up is +y).
        const float corners[12] = {-100, 0, -100, 100, 0, -100, 100, 0, 100, -100, 0, 100};
        const uint32_t indices[6] = {0, 2, 1, 0, 3, 2};
        const avq_mesh ground{corners, 4, 0, indices, 2, 0, nullptr, 0, {}};
        ASSERT_EQ(avq_static_surfaces_load(&ground, 1), AVQ_OK) << avq_last_error();
        ASSERT_EQ(avq_drone_create(nullptr, &drone_), AVQ_OK) << avq_last_error();
    }
    void TearDown() override {
        inputtest::detachVirtualRadios();
        if (drone_) avq_drone_delete(drone_);
        // The input manager outlives the library: a later test in the same
        // process must not fly on this radio's mapping or its held frame.
        globalContext().input.forgetAllMappings();
        globalContext().input.clearDisconnected();
        avq_global_terminate();
    }

    // Plugs in the radio and steps until the library has opened it.
    void plugIn(const char* name) {
        const SDL_JoystickID id = inputtest::attachVirtualRadio(name);
        ASSERT_GE(id, 0) << SDL_GetError();
        for (int i = 0; i < 50 && !(stick_ = SDL_JoystickFromInstanceID(id)); ++i) step();
        ASSERT_NE(stick_, nullptr) << "the library never opened the radio";
        for (const InputDevice& d : globalContext().input.devices()) {
            if (d.name == name) guid_ = d.guid;
        }
        ASSERT_FALSE(guid_.empty());
    }
    // Saves a complete mapping with channels 1 to `count` on axes 0 onwards.
    DeviceMapping saveAxisMapping(const char* name, int count) {
        DeviceMapping m;
        m.guid = guid_;
        m.name = name;
        m.complete = true;
        for (int n = 0; n < count; ++n) m.channels[n].axis = n;
        globalContext().input.saveMapping(m);
        return m;
    }
    void unplug() {
        inputtest::detachVirtualRadios();
        stick_ = nullptr;
    }
    // Puts the radio's sticks, switches and buttons into the state.
    void show(const InputDevice& state) { inputtest::setVirtualRadio(stick_, state); }
    avq_frame step(float seconds = kStep) {
        EXPECT_EQ(avq_step(seconds), AVQ_OK) << avq_last_error();
        avq_frame frame;
        std::memset(&frame, 0, sizeof frame);
        frame.struct_size = sizeof frame;
        EXPECT_EQ(avq_drone_tick(drone_, seconds, &frame), AVQ_OK) << avq_last_error();
        return frame;
    }
    InputDevice current() {
        const std::vector<InputDevice> list = globalContext().input.devices();
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (it->guid == guid_) return *it;
        }
        ADD_FAILURE() << "the radio is gone";
        return wizardtest::radio();
    }
    static std::string sourceText() {
        avq_input_status status;
        status.struct_size = sizeof status;
        EXPECT_EQ(avq_input_get_status(&status), AVQ_OK);
        return status.source_name;
    }

    // Arms on the arm switch (axis 4) once nothing blocks arming, in angle
    // mode (axis 5 at the middle), then climbs on a fixed throttle. Returns
    // the last frame; the height must have risen a metre over the rest.
    avq_frame armAndClimb() {
        avq_frame frame = step(0.2f);  // settled on the ground
        const float rest = frame.position[1];
        float highest = rest;
        bool arm = false;
        for (int i = 0; i < 500 && !(frame.flags & AVQ_FRAME_ARMED && highest > rest + 1.0f); ++i) {  // 10 s
            if (!(frame.flags & AVQ_FRAME_ARMED) && frame.arming_blockers == 0) arm = true;
            const float throttle = frame.flags & AVQ_FRAME_ARMED ? 0.3f : -1.0f;
            show(wizardtest::radio({{2, throttle}, {4, arm ? 1.0f : -1.0f}, {5, 0.0f}}));
            frame = step();
            highest = std::max(highest, frame.position[1]);
        }
        EXPECT_TRUE(frame.flags & AVQ_FRAME_ARMED) << "blockers " << frame.arming_blockers << ": " << frame.arming_text;
        EXPECT_GT(highest, rest + 1.0f);
        EXPECT_NEAR(frame.channels[2], 0.3f, 1e-3f);
        EXPECT_EQ(frame.channels[4], 1.0f);
        return frame;
    }
    // Unplugged in the air: the last frame holds and the status says so.
    void unplugHoldsTheLastFrame(const avq_frame& before) {
        unplug();
        avq_frame frame = before;
        for (int i = 0; i < 10; ++i) frame = step();
        EXPECT_EQ(sourceText(), "radio disconnected");
        for (int n = 0; n < 12; ++n) EXPECT_EQ(frame.channels[n], before.channels[n]) << "channel " << n + 1;
        EXPECT_TRUE(frame.flags & AVQ_FRAME_ARMED);
    }

    std::unique_ptr<ScopedEnv> program_;
    ScratchFolder dir_;
    avq_drone* drone_ = nullptr;
    SDL_Joystick* stick_ = nullptr;
    std::string guid_;
};

}  // namespace avq::librarytest
