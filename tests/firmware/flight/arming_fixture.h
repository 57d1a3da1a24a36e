#pragma once
// A small board for the receiver, arming and failsafe tests: default
// configuration, the sensors detected, a receiver fed from a channel array,
// and a loop that runs the receiver poll, the RX task's frame and mode steps
// and the failsafe checks on the simulated clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/motor.h"
#include "firmware/base/param_group.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/barometer.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/failsafe.h"
#include "firmware/flight/flight_inputs.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/rx_task.h"
#include "firmware/flight/rx_update.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/flight/setpoints.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/system/firmware_state.h"
#include "firmware/system/task_table.h"

namespace avq::fw {
namespace testrx {

inline float channels[18];
inline bool linkUp = true;
inline bool frameReady = false;

inline float readChannel(const ReceiverRuntime*, uint8_t index) { return index < 16 ? channels[index] : 0.0f; }

inline uint8_t frameStatus(ReceiverRuntime*) {
    if (!frameReady) return linkUp ? 0 : 0;
    frameReady = false;
    return linkUp ? kRxFrameComplete : kRxFrameDropped;
}

}  // namespace testrx

class ArmingBoard : public ::testing::Test {
protected:
    void SetUp() override {
        setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
        resetFirmwareState();
        activateConfiguredFeatures();
        for (float& c : testrx::channels) c = 1500.0f;
        testrx::channels[2] = 1000.0f;  // throttle, physical channel 2 in "AETR"
        for (int i = 4; i < 18; ++i) testrx::channels[i] = 1000.0f;
        testrx::linkUp = true;
        testrx::frameReady = false;
    }

    void TearDown() override { resetFirmwareState(); }

    // Rule `slot` turns the box on while AUX(aux + 1) is at 1700..2100 us.
    static void addSwitchRule(int slot, int32_t box, uint8_t aux) {
        ModeSwitchRule& r = modeSwitchConfig().rules[slot];
        r = {};
        r.boxId = box;
        r.auxChannelIndex = aux;
        r.startStep = 32;
        r.endStep = 48;
    }

    // ARM on AUX1 (channel 5).
    static void addArmRule(uint8_t aux = 0) { addSwitchRule(0, kBoxArm, aux); }

    // The start-up steps of these modules, in start-up order.
    void boot() {
        resetFlightInputs();
        startMotorDevice(4);
        float low, high, disarmed, upper, lower;
        setupMotorOutputRange(1.0f, &low, &high, &disarmed, &upper, &lower);
        setupBoardAlignment();
        if (!detectSensors()) raiseArmingBlocker(kArmingBlockerNoGyro);
        setPidProcessDenom(pidLoopConfig().pid_process_denom);
        setupGyroFilters();
        setupStickCommands();
        loadFailsafeTimings();
        setupAttitudeEstimator(throttleCorrectionConfig().thr_corr_angle, throttleCorrectionConfig().thr_corr_value);
        refreshRotationMatrix();
        initFailsafe();
        startReceiver();
        beginGyroCalibration(false);
        beginBaroCalibration();
        raiseArmingBlocker(kArmingBlockerBootGrace);
        runMotorPostInit();
        enableMotorOutputs();
        // What the simulator's receiver installs with its first frame.
        ReceiverRuntime& rx = receiverRuntime();
        rx.kind = kReceiverSim;
        rx.channelCount = 16;
        rx.readChannel = testrx::readChannel;
        rx.frameStatus = testrx::frameStatus;
        lastRxTaskMicros = getSimMicros();
        lastFailsafeMillis = getSimMillis();
    }

    // Level craft by default; roll in degrees about the body x axis.
    void setTilt(float rollDegrees) {
        const float half = rollDegrees * 0.5f * 0.017453292f;
        q = {std::cos(half), std::sin(half), 0.0f, 0.0f};
    }

    // One millisecond: a frame every 2 ms (500 Hz), the RX task every 4 ms,
    // the failsafe checks every 10 ms.
    void stepMillisecond() {
        advanceSimMicros(1000);
        const uint32_t now = getSimMicros();
        injectAttitudeQuaternion(q.w, q.x, q.y, q.z);
        if ((getSimMillis() & 1) == 0) testrx::frameReady = true;
        pollReceiver(now, 1000, rxTaskState() == 0);
        if (int32_t(now - lastRxTaskMicros) >= 4000) {
            lastRxTaskMicros = now;
            if (processRxFrame(now)) {
                updateModes(now);
                recheckArmingWhileDisarmed();
            }
        }
        if (getSimMillis() % 5 == 0) updateBarometer(now);
        if (getSimMillis() - lastFailsafeMillis > 10) {
            checkRxLossTimeout();
            advanceFailsafe();
            lastFailsafeMillis = getSimMillis();
        }
    }

    void runFor(int ms) {
        for (int i = 0; i < ms; ++i) stepMillisecond();
    }

    static void setArmSwitch(bool on) { testrx::channels[4] = on ? 1900.0f : 1000.0f; }
    static void setThrottle(float us) { testrx::channels[2] = us; }

    AttitudeQuaternion q = {1.0f, 0.0f, 0.0f, 0.0f};
    uint32_t lastRxTaskMicros = 0;
    uint32_t lastFailsafeMillis = 0;
};

}  // namespace avq::fw
