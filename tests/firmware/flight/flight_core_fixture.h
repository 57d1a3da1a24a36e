/*
 * Test base that resets all firmware state, takes the current PID profile and sets up a 250
 * microsecond (4 kHz) loop before each test. prepareLoop rebuilds the PID filters and tuning from
 * profile, so it needs profile set first.
 */
#pragma once
#include <gtest/gtest.h>

#include "firmware/base/config.h"
#include "firmware/base/param_group.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/flight_inputs.h"
#include "firmware/flight/pid_loop.h"
#include "firmware/flight/pid_profiles.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/system/firmware_state.h"

namespace avq::fw {

// Default settings, everything at power-on, a 4 kHz loop.
class FlightCoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        resetFirmwareState();
        profile = currentPidProfile();
        prepareLoop(250);
    }

    void prepareLoop(uint32_t periodUs) {
        pidLoop().timeUs = periodUs;
        pidLoop().dT = periodUs * 1e-6f;
        // A zero period would make dT zero, so loopHz is set to 0 rather than dividing by it.
        pidLoop().loopHz = periodUs ? 1.0f / pidLoop().dT : 0.0f;
        refreshPidFilters(profile);
        loadPidTuning(profile);
    }

    // Writes straight into the channel array that the firmware hands out as read-only, so a test
    // can set a pulse width in microseconds.
    static void setChannel(int channel, float us) { const_cast<float*>(rcChannelValues())[channel] = us; }

    PidTuningSet* profile = nullptr;
};

}  // namespace avq::fw
