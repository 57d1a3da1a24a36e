/*
 * Checks the PID stage through the shared flight-core fixture. PidTuning cases load a profile with
 * loadPidTuning or prepareLoop, then read the derived gains, TPA breakpoints, D-max ratios and
 * filter slots from pidLoop(). PidStep cases drive runPidController at a fixed 250 µs period and
 * inspect each axis's P, I, D, F and Sum terms. Tuning lives in the global loop object, so each
 * case edits the profile and then reloads it before reading. The free-standing tests reset that
 * object with resetPidLoop and a defaulted PidTuningSet.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "firmware/flight/attitude.h"
#include "firmware/flight/flight_modes.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/pid.h"
#include "firmware/flight/setpoints.h"
#include "tests/firmware/flight/flight_core_fixture.h"

namespace avq::fw {
namespace {

using PidTuning = FlightCoreFixture;

TEST_F(PidTuning, DefaultProfileCoefficients) {
    const PidAxisGains& roll = pidLoop().gains[kAxisRoll];
    EXPECT_FLOAT_EQ(roll.Kp, 1.441305f);
    EXPECT_FLOAT_EQ(roll.Ki, 19.55048f);
    EXPECT_FLOAT_EQ(roll.Kd, 0.01587f);
    EXPECT_FLOAT_EQ(roll.Kf, 0.0165048f);
    // With integrated yaw off, yaw Ki carries a 2.5 multiplier on top of 80 × 0.244381; the next
    // case shows the multiplier dropping out when integrated yaw is on.
    EXPECT_FLOAT_EQ(pidLoop().gains[kAxisYaw].Ki, 80 * 0.244381f * 2.5f);

    EXPECT_FLOAT_EQ(pidLoop().tpaBreakpoint, 0.35f);
    EXPECT_FLOAT_EQ(pidLoop().tpaMultiplier, 1.0f);
    EXPECT_FLOAT_EQ(pidLoop().tpaLowBreakpoint, 0.05f);
    EXPECT_FLOAT_EQ(pidLoop().tpaLowMultiplier, 4.0f);

    // Roll expects a D-max ratio of 40 to 30. DMaxOffUnlessAboveD pins the ratio to exactly 1 when
    // D is zero or D-max equals D, which is why yaw is compared with EXPECT_EQ.
    EXPECT_FLOAT_EQ(pidLoop().dMaxPercent[kAxisRoll], 40.0f / 30.0f);
    EXPECT_EQ(pidLoop().dMaxPercent[kAxisYaw], 1.0f);  // d_yaw 0
    EXPECT_FLOAT_EQ(pidLoop().itermLimit, 400.0f);
    EXPECT_FLOAT_EQ(pidLoop().feedforwardYawHoldGain, 15.0f);
}

TEST_F(PidTuning, IntegratedYawKeepsThePlainYawGain) {
    profile->use_integrated_yaw = 1;
    // The profile edit only reaches pidLoop() through this reload; until then the previously
    // derived gains stay in place.
    loadPidTuning(profile);
    EXPECT_FLOAT_EQ(pidLoop().gains[kAxisYaw].Ki, 80 * 0.244381f);
}

TEST_F(PidTuning, DMaxOffUnlessAboveD) {
    profile->pid[kAxisRoll].d = 0;
    profile->d_max[kAxisPitch] = profile->pid[kAxisPitch].d;
    loadPidTuning(profile);
    EXPECT_EQ(pidLoop().dMaxPercent[kAxisRoll], 1.0f);
    EXPECT_EQ(pidLoop().dMaxPercent[kAxisPitch], 1.0f);
}

TEST_F(PidTuning, ShortYawHoldTimeScalesTheGain) {
    profile->feedforward_yaw_hold_time = 50;
    loadPidTuning(profile);
    EXPECT_FLOAT_EQ(pidLoop().feedforwardYawHoldGain, 22.5f);
}

TEST_F(PidTuning, FilterSlotsFallBackToPassThrough) {
    profile->dterm_notch_hz = 0;
    profile->dterm_lpf2_type = kFilterBiquad;
    profile->dterm_lpf2_static_hz = 2000;  // the Nyquist frequency of a 4 kHz loop
    prepareLoop(250);
    // Both slots are left with a null apply pointer: a notch frequency of 0 disables the notch,
    // and the second low-pass cutoff is not below the loop's limit.
    EXPECT_EQ(pidLoop().dtermNotch.apply, nullptr);
    EXPECT_EQ(pidLoop().dtermLowpass2.apply, nullptr);

    profile->dterm_notch_hz = 3000;  // clipped to 2000, cutoff not below it
    profile->dterm_notch_cutoff = 2500;
    prepareLoop(250);
    EXPECT_EQ(pidLoop().dtermNotch.apply, nullptr);

    profile->dterm_notch_cutoff = 1000;
    prepareLoop(250);
    // With the cutoff at 1000, below the clipped 2000 Hz centre, the notch is built and gets an
    // apply function.
    EXPECT_NE(pidLoop().dtermNotch.apply, nullptr);
}

TEST_F(PidTuning, ZeroLoopPeriodStillLoadsTuning) {
    pidLoop().gains[kAxisRoll].Kp = 0.0f;
    // A zero period still reloads the gains from the profile, restoring the Kp cleared above. It
    // also leaves the D-term low-pass slot empty and points the yaw low-pass at passThroughFilter.
    prepareLoop(0);
    EXPECT_EQ(pidLoop().dtermLowpass.apply, nullptr);
    EXPECT_EQ(pidLoop().yawLowpassApply, &passThroughFilter);
    EXPECT_FLOAT_EQ(pidLoop().gains[kAxisRoll].Kp, 1.441305f);
}

TEST_F(PidTuning, CopyProfileOnlyBetweenDistinctValidIndices) {
    PidTuningSet* profiles = pidProfileSet().profiles;
    profiles[1].pid[kAxisRoll].p = 99;
    // Arguments are destination then source, as the final copy of profile 1 into 0 shows. Copies
    // with equal indices, a destination of 4 or a source of 7 change nothing, so profile 0 keeps
    // its default of 45 until then.
    copyPidProfile(1, 1);
    copyPidProfile(4, 1);
    copyPidProfile(0, 7);
    EXPECT_EQ(profiles[0].pid[kAxisRoll].p, 45);
    copyPidProfile(0, 1);
    EXPECT_EQ(profiles[0].pid[kAxisRoll].p, 99);
}

class PidStep : public FlightCoreFixture {
protected:
    void SetUp() override {
        FlightCoreFixture::SetUp();
        // Every PidStep case runs with stabilisation on; with it off all sums stay zero, as
        // StabilisationOffZeroesEveryTerm checks.
        setPidStabilisation(1);
    }
    // Each iteration advances the clock by 250 µs and feeds the controller the mixer's current
    // throttle and motor mix range, so step(2000) covers half a second.
    void step(int times = 1) {
        for (int i = 0; i < times; ++i) {
            now += 250;
            runPidController(profile, now, MixerFeedback{readMixerThrottle(), readMotorMixRange()});
        }
    }
    // Start time in microseconds, moved forward by step() before every controller run.
    int32_t now = 2000000;
};

TEST_F(PidStep, RollStepGivesProportionalTermAndRelaxedIterm) {
    rcState().setpoint[kAxisRoll] = 100.0f;
    step();
    const PidAxisTerms& roll = pidAxisTerms(kAxisRoll);
    // A 100 deg/s roll setpoint with a still gyro gives an error of 100, so P is Kp × 100.
    EXPECT_FLOAT_EQ(roll.P, 1.441305f * 100.0f);
    EXPECT_EQ(roll.I, 0.0f);  // a fast setpoint change relaxes the I error away
    EXPECT_EQ(roll.D, 0.0f);  // the gyro did not move
    EXPECT_FLOAT_EQ(roll.Sum, roll.P + roll.I + roll.D + roll.F);
    EXPECT_EQ(pidAxisTerms(kAxisPitch).Sum, 0.0f);
    EXPECT_FLOAT_EQ(readAxisSetpoint(kAxisRoll), 100.0f);

    // Held long enough, the relax filter catches up and I builds.
    step(2000);
    EXPECT_GT(pidAxisTerms(kAxisRoll).I, 0.0f);
    EXPECT_LE(pidAxisTerms(kAxisRoll).I, pidLoop().itermLimit);
}

TEST_F(PidStep, YawErrorIsNotRelaxedWithRelaxOnRollAndPitch) {
    rcState().setpoint[kAxisYaw] = 100.0f;
    step();
    const PidAxisTerms& yaw = pidAxisTerms(kAxisYaw);
    // Yaw is not relaxed, so one 250 µs step integrates the full error: I = Ki × dT × 100.
    EXPECT_FLOAT_EQ(yaw.I, pidLoop().gains[kAxisYaw].Ki * pidLoop().dT * 100.0f);
    EXPECT_FLOAT_EQ(yaw.Sum, yaw.P + yaw.I + yaw.D + yaw.F);  // integrated yaw off
}

TEST_F(PidStep, StabilisationOffZeroesEveryTerm) {
    rcState().setpoint[kAxisRoll] = 300.0f;
    // Stabilisation is switched off after the setpoint is written, so the 300 deg/s request
    // reaches no term.
    setPidStabilisation(0);
    step();
    for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(pidAxisTerms(axis).Sum, 0.0f);
}

TEST_F(PidStep, ZeroThrottleResetClearsIterms) {
    rcState().setpoint[kAxisYaw] = 100.0f;
    step(10);
    EXPECT_NE(pidAxisTerms(kAxisYaw).I, 0.0f);
    // Ten yaw steps build a nonzero I, and the reset flag clears it on the very next step.
    setZeroThrottleItermReset(true);
    step();
    EXPECT_EQ(pidAxisTerms(kAxisYaw).I, 0.0f);
}

TEST_F(PidStep, NonFiniteStateIsHeldThenCleared) {
    rcState().setpoint[kAxisRoll] = 50.0f;
    step();
    const PidAxisTerms good = pidAxisTerms(kAxisRoll);

    pidLoop().terms[kAxisRoll].I = std::numeric_limits<float>::quiet_NaN();
    pidLoop().dtermLowpass.lowPass.state[kAxisRoll] = std::numeric_limits<float>::infinity();
    step();
    EXPECT_EQ(pidAxisTerms(kAxisRoll).Sum, good.Sum);  // held at the last good output

    step();  // the poisoned memories are gone: the axis works again
    EXPECT_TRUE(std::isfinite(pidAxisTerms(kAxisRoll).Sum));
    // After recovery P again matches Kp × 50 to within 1e-3.
    EXPECT_NEAR(pidAxisTerms(kAxisRoll).P, 1.441305f * 50.0f, 1e-3f);

    rcState().setpoint[kAxisPitch] = std::numeric_limits<float>::quiet_NaN();
    step();
    EXPECT_TRUE(std::isfinite(pidAxisTerms(kAxisPitch).Sum));
}

TEST_F(PidStep, TpaModePdAttenuatesP) {
    rcState().setpoint[kAxisRoll] = 100.0f;
    // tpaFactor is written directly rather than derived from throttle, so both modes see a factor
    // of exactly 0.5.
    pidLoop().tpaFactor = 0.5f;
    step();
    EXPECT_FLOAT_EQ(pidAxisTerms(kAxisRoll).P, 1.441305f * 100.0f);  // default mode D leaves P alone
    profile->tpa_mode = kTpaPd;
    // In PD mode the same 0.5 factor scales P, halving it to 72.06525.
    step();
    EXPECT_FLOAT_EQ(pidAxisTerms(kAxisRoll).P, 1.441305f * 100.0f * 0.5f);
}

TEST_F(PidStep, LevelRaceModeLevelsOnlyRoll) {
    rebuildRcCurves();
    profile->level_race_mode = 1;
    loadPidTuning(profile);
    enableFlightMode(kFlightModeAngle);
    rcState().setpoint[kAxisRoll] = 100.0f;
    rcState().setpoint[kAxisPitch] = 100.0f;
    step();
    // Level race mode levels roll only, so pitch keeps the plain 100 deg/s stick rate.
    EXPECT_FLOAT_EQ(readAxisSetpoint(kAxisPitch), 100.0f);
    // Roll follows the levelling loop, which starts from rest through its filter.
    EXPECT_LT(std::fabs(readAxisSetpoint(kAxisRoll)), 10.0f);
    step(400);
    // 100 of 670 deg/s at a 60 degree limit targets 9 degrees; level gain 5 per degree.
    EXPECT_NEAR(readAxisSetpoint(kAxisRoll), 5.0f * 100.0f * 60.0f / 670.0f, 0.5f);
    disableFlightMode(kFlightModeAngle);
}

// Tilted with centred sticks, angle mode asks for a rotation back to level;
// horizon at full stick leaves the stick rate alone.
TEST_F(PidStep, AngleModeLevelsAndHorizonFadesOutWithStick) {
    rebuildRcCurves();
    // Roll 20° and pitch -10° with centred sticks.
    setAttitudeAngles(20.0f, -10.0f, 0.0f);
    enableFlightMode(kFlightModeAngle);
    step(400);
    // The level loop commands 5 deg/s per degree against the tilt: -5 × 20 = -100 on roll and 5 ×
    // 10 = 50 on pitch.
    EXPECT_NEAR(readAxisSetpoint(kAxisRoll), -5.0f * 20.0f, 0.5f);
    EXPECT_NEAR(readAxisSetpoint(kAxisPitch), 5.0f * 10.0f, 0.5f);
    disableFlightMode(kFlightModeAngle);

    enableFlightMode(kFlightModeHorizon);
    rcState().setpoint[kAxisRoll] = 300.0f;
    // Full smoothed deflection fades horizon levelling out entirely, so the 300 deg/s stick rate
    // passes through unchanged.
    rcState().smoothedDeflection[kAxisRoll] = 1.0f;
    step();
    EXPECT_FLOAT_EQ(readAxisSetpoint(kAxisRoll), 300.0f);
    disableFlightMode(kFlightModeHorizon);
    setAttitudeAngles(0.0f, 0.0f, 0.0f);
}

TEST_F(PidStep, AntiGravitySwitchClearsTheAccelerator) {
    setItermAccelerator(5.0f);
    setAntiGravityEnabled(true);
    // Enabling anti-gravity discards the accelerator set before it, so it reports enabled but not
    // boosting.
    EXPECT_EQ(pidLoop().itermAccelerator, 0.0f);
    EXPECT_TRUE(isAntiGravityEnabled());
    EXPECT_FALSE(isAntiGravityBoosting());
}

TEST(PidThrottleFunctions, TpaLowAttenuationEndsOnceUnlessAlways) {
    // Runs once with tpa_low_always off and once with it on; SCOPED_TRACE tags any failure with
    // the value.
    for (const uint8_t always : {0, 1}) {
        SCOPED_TRACE(int(always));
        resetPidLoop();
        PidTuningSet p;
        fillPidProfileDefaults(&p);
        p.tpa_low_always = always;
        // No fixture prepares the loop here, so dT and loopHz are set by hand for a 4 kHz loop
        // before loading.
        pidLoop().dT = 250e-6f;
        pidLoop().loopHz = 4000.0f;
        loadPidTuning(&p);

        updateTpaFactor(0.0f);
        // At zero throttle the low-throttle attenuation applies: 1 - 0.05 × 4 = 0.8.
        EXPECT_FLOAT_EQ(pidLoop().tpaFactor, 1.0f - 0.05f * 4.0f);
        updateTpaFactor(0.35f);
        // At the 0.35 breakpoint the factor is exactly 1.
        EXPECT_FLOAT_EQ(pidLoop().tpaFactor, 1.0f);
        updateTpaFactor(1.0f);
        // Full throttle attenuates by the distance past the breakpoint times the multiplier: 1 -
        // (1 - 0.35) × 1 = 0.35.
        EXPECT_FLOAT_EQ(pidLoop().tpaFactor, 1.0f - 0.65f);
        updateTpaFactor(0.0f);
        // Once throttle has passed the breakpoint, low attenuation stays off unless tpa_low_always
        // is set, so returning to zero gives 1.0 or 0.8.
        EXPECT_FLOAT_EQ(pidLoop().tpaFactor, always ? 0.8f : 1.0f);
    }
}

TEST(PidThrottleFunctions, ThrustLinearisationRoundTrip) {
    resetPidLoop();
    PidTuningSet p;
    fillPidProfileDefaults(&p);
    loadPidTuning(&p);
    // With thrust_linear at its default, both functions return the input unchanged, and exact
    // equality is required.
    EXPECT_EQ(compensateThrottleForThrust(0.3f), 0.3f);
    EXPECT_EQ(linearizeMotorThrust(0.3f), 0.3f);
    p.thrust_linear = 40;
    loadPidTuning(&p);
    // At thrust_linear 40 and 0.5 the expected value is 0.5 × (0.25 × 0.4 + 1) = 0.55.
    EXPECT_FLOAT_EQ(linearizeMotorThrust(0.5f), 0.5f * (0.25f * 0.4f + 1.0f));
    // Compensation divides instead: 0.5 / (0.25 × 0.32 + 1) = 0.5 / 1.08 ≈ 0.463.
    EXPECT_FLOAT_EQ(compensateThrottleForThrust(0.5f), 0.5f / (0.25f * (0.4f - 0.08f) + 1.0f));
    // For 0.5 with arguments 75, 150 and 5, the expected cutoff is (0.125 + 0.5) × 75 + 75 =
    // 121.875.
    EXPECT_FLOAT_EQ(dynamicLowPassCutoff(0.5f, 75.0f, 150.0f, 5), (0.25f * 0.5f + 0.5f) * 75.0f + 75.0f);
}

}  // namespace
}  // namespace avq::fw
