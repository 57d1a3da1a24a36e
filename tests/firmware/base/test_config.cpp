// Configuration lifecycle: validation rules, features, profile switching,
// and loading whatever file the board finds.
#include <cstring>
#include <functional>
#include <random>

#include "firmware/base/config_groups.h"
#include "firmware/base/serial.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/flight_inputs.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/flight/pid_loop.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/io/io_groups.h"
#include "firmware/system/config_validation.h"
#include "firmware/system/configuration.h"
#include "tests/firmware/base/test_config_fixture.h"

namespace avq::fw::test {
namespace {

using ConfigTest = ConfigStoreTest;

// One validation case: arrange changes the configuration from defaults, and check runs after
// fixConfiguration.
struct RuleCase {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> check;
};

// Builds a mode switch rule with all other fields zero. By default it is unlinked and on aux
// channel 0.
ModeSwitchRule rule(int32_t box, uint8_t start, uint8_t end, int32_t linked = 0, uint8_t aux = 0) {
    ModeSwitchRule r = {};
    r.boxId = box;
    r.auxChannelIndex = aux;
    r.startStep = start;
    r.endStep = end;
    r.linkedTo = linked;
    return r;
}

PidTuningSet& profile(int i) { return pidProfileSet().profiles[i]; }

// Each case describes a single change and the result that validation must produce. Cases with an
// empty arrange check what the defaults themselves turn into.
const RuleCase kRules[] = {
    {"singlecopter becomes custom", [] { mixerConfig().mixerMode = kMixerSinglecopter; },
     [] { EXPECT_EQ(mixerConfig().mixerMode, kMixerCustom); }},
    {"quad x stays", [] {}, [] { EXPECT_EQ(mixerConfig().mixerMode, kMixerQuadX); }},
    {"unsound serial config is reset",
     [] {
         for (auto& p : serialEndpointConfig().ports) p.functionMask = FUNCTION_MSP;
     },
     [] {
         // With every port set to MSP, only port 0 keeps MSP and port 1 ends up with no function.
         EXPECT_EQ(serialEndpointConfig().ports[0].functionMask, FUNCTION_MSP);
         EXPECT_EQ(serialEndpointConfig().ports[1].functionMask, 0u);
     }},
    {"nmea without a gps port drops GPS", [] { gpsConfig().provider = kGpsNmea; },
     [] { EXPECT_FALSE(hasConfiguredFeature(kFeatureGps)); }},
    {"virtual gps keeps GPS", [] {}, [] { EXPECT_TRUE(hasConfiguredFeature(kFeatureGps)); }},
    {"dterm cut-offs capped",
     [] {
         profile(1).dterm_lpf1_static_hz = 1500;
         profile(1).dterm_lpf2_static_hz = 1001;
         profile(2).dterm_notch_hz = 2000;
         profile(2).dterm_notch_cutoff = 1200;
         profile(3).dterm_notch_hz = 200;
         profile(3).dterm_notch_cutoff = 200;
         profile(0).dterm_lpf1_dyn_min_hz = 300;
     },
     [] {
         // Static cut-offs above 1000 are capped at 1000. A notch whose cutoff is at or above its
         // centre loses the cutoff, or its centre when the two are equal at 200. The dynamic
         // minimum of 300 on profile 0 is cleared.
         EXPECT_EQ(profile(1).dterm_lpf1_static_hz, 1000);
         EXPECT_EQ(profile(1).dterm_lpf2_static_hz, 1000);
         EXPECT_EQ(profile(2).dterm_notch_hz, 1000);
         EXPECT_EQ(profile(2).dterm_notch_cutoff, 0);
         EXPECT_EQ(profile(3).dterm_notch_hz, 0);
         EXPECT_EQ(profile(0).dterm_lpf1_dyn_min_hz, 0);
     }},
    {"profile limits",
     [] {
         profile(0).motor_output_limit = 0;
         profile(1).motor_output_limit = 101;
         profile(2).auto_profile_cell_count = 9;
         profile(3).auto_profile_cell_count = -2;
         profile(0).d_max[1] = 10;  // below d_pitch 34
         profile(0).vbat_sag_compensation = 50;
     },
     [] {
         // Output limits 0 and 101 both become 100. Cell counts 9 and -2 become 0. d_max[1], at
         // 10, is below d_pitch, so it goes to 0, while d_max[0] keeps 40. Without an ADC meter,
         // sag compensation is cleared, unlike in the next case.
         EXPECT_EQ(profile(0).motor_output_limit, 100);
         EXPECT_EQ(profile(1).motor_output_limit, 100);
         EXPECT_EQ(profile(2).auto_profile_cell_count, 0);
         EXPECT_EQ(profile(3).auto_profile_cell_count, 0);
         EXPECT_EQ(profile(0).d_max[1], 0);
         EXPECT_EQ(profile(0).d_max[0], 40);
         EXPECT_EQ(profile(0).vbat_sag_compensation, 0);
     }},
    {"sag compensation kept with an adc meter",
     [] {
         batteryConfig().battery_meter = kVoltageMeterAdc;
         profile(0).vbat_sag_compensation = 50;
     },
     [] { EXPECT_EQ(profile(0).vbat_sag_compensation, 50); }},
    {"brushed drops 3D and raises min_command",
     [] {
         motorConfig().motor_pwm_protocol = kProtocolBrushed;
         motorConfig().min_command = 900;
         addConfiguredFeatures(kFeature3d);
     },
     [] {
         // For brushed motors, a min_command of 900 rises to 1000 and 3D is dropped.
         EXPECT_EQ(motorConfig().min_command, 1000);
         EXPECT_FALSE(hasConfiguredFeature(kFeature3d));
     }},
    {"pwm rate capped",
     [] {
         motorConfig().motor_pwm_protocol = kProtocolPwm;
         motorConfig().motor_pwm_rate = 2000;
         motorConfig().use_unsynced_pwm = 1;
         motorConfig().dshot_bidir = 1;
     },
     [] {
         // The PWM rate 2000 is capped at 480. Bidirectional mode is cleared but unsynced output
         // is kept, which is the reverse of the DShot case that follows.
         EXPECT_EQ(motorConfig().motor_pwm_rate, 480);
         EXPECT_EQ(motorConfig().use_unsynced_pwm, 1);
         EXPECT_EQ(motorConfig().dshot_bidir, 0);
     }},
    {"dshot turns unsynced pwm off, keeps bidir",
     [] {
         motorConfig().use_unsynced_pwm = 1;
         motorConfig().dshot_bidir = 1;
     },
     [] {
         EXPECT_EQ(motorConfig().use_unsynced_pwm, 0);
         EXPECT_EQ(motorConfig().dshot_bidir, 1);
     }},
    {"gyro filters capped",
     [] {
         gyroConfig().gyro_lpf1_static_hz = 1200;
         gyroConfig().gyro_notch1_hz = 300;
         gyroConfig().gyro_notch1_cutoff = 1100;
         gyroConfig().gyro_notch2_hz = 100;
         gyroConfig().gyro_notch2_cutoff = 150;
         gyroConfig().gyro_lpf1_dyn_max_hz = 100;
         gyroConfig().gyro_hardware_lpf = 4;
     },
     [] {
         // lpf1 1200 becomes 1000. Notch 1 keeps its 300 Hz centre but loses its 1100 cutoff.
         // Notch 2, with a cutoff of 150 above its 100 Hz centre, loses the centre. A dynamic
         // maximum of 100 clears the dynamic minimum, and hardware lpf 4 becomes 0.
         EXPECT_EQ(gyroConfig().gyro_lpf1_static_hz, 1000);
         EXPECT_EQ(gyroConfig().gyro_notch1_hz, 300);
         EXPECT_EQ(gyroConfig().gyro_notch1_cutoff, 0);
         EXPECT_EQ(gyroConfig().gyro_notch2_hz, 0);
         EXPECT_EQ(gyroConfig().gyro_lpf1_dyn_min_hz, 0);
         EXPECT_EQ(gyroConfig().gyro_hardware_lpf, 0);
     }},
    {"alignment kinds set the angles",
     [] {
         compassConfig().align_mag = kAlignCw90Flip;
         gyroDeviceConfig().alignment = kAlignCw270;
         gyroDeviceConfig().gyro_1_align_roll = 123;
     },
     [] {
         // The results are in tenths of a degree: the flipped 90 degree kind gives pitch 1800 and
         // yaw 900, and CW270 gives yaw 2700. The roll set by hand is overwritten.
         EXPECT_EQ(compassConfig().mag_align_pitch, 1800);
         EXPECT_EQ(compassConfig().mag_align_yaw, 900);
         EXPECT_EQ(gyroDeviceConfig().gyro_1_align_roll, 0);
         EXPECT_EQ(gyroDeviceConfig().gyro_1_align_pitch, 0);
         EXPECT_EQ(gyroDeviceConfig().gyro_1_align_yaw, 2700);
     }},
    {"custom alignment untouched",
     [] {
         compassConfig().align_mag = kAlignCustom;
         compassConfig().mag_align_roll = 55;
     },
     [] { EXPECT_EQ(compassConfig().mag_align_roll, 55); }},
    {"acc calibration marks itself present", [] { accConfig().acc_calibration[2] = -3; },
     [] { EXPECT_EQ(accConfig().accCalibrationDone, 1); }},
    {"rssi channel turns frame-error rssi off",
     [] {
         receiverConfig().rssi_channel = 8;
         receiverConfig().rssi_src_frame_errors = 1;
     },
     [] { EXPECT_EQ(receiverConfig().rssi_src_frame_errors, 0); }},
    {"3D cancels gps rescue",
     [] {
         addConfiguredFeatures(kFeature3d);
         failsafeConfig().failsafe_procedure = kFailsafeGpsRescue;
         modeSwitchConfig().rules[0] = rule(10, 2, 8);
         modeSwitchConfig().rules[1] = rule(1, 2, 8);
         modeSwitchConfig().rules[2] = rule(10, 9, 12);
     },
     [] {
         EXPECT_EQ(failsafeConfig().failsafe_procedure, kFailsafeDrop);
         // Both box-10 rules are removed and the list closes up. The box-1 rule moves into slot 0,
         // and slot 1 becomes empty with box 0 and end step 0.
         EXPECT_EQ(modeSwitchConfig().rules[0].boxId, 1);
         EXPECT_EQ(modeSwitchConfig().rules[1].boxId, 0);
         EXPECT_EQ(modeSwitchConfig().rules[1].endStep, 0);
     }},
    {"gps rescue kept with GPS and no 3D", [] { failsafeConfig().failsafe_procedure = kFailsafeGpsRescue; },
     [] { EXPECT_EQ(failsafeConfig().failsafe_procedure, kFailsafeGpsRescue); }},
    {"esc sensor needs a port", [] { addConfiguredFeatures(kFeatureEscSensor); },
     [] { EXPECT_FALSE(hasConfiguredFeature(kFeatureEscSensor)); }},
    {"esc sensor kept with a port",
     [] {
         addConfiguredFeatures(kFeatureEscSensor);
         serialEndpointConfig().ports[3].functionMask = FUNCTION_ESC_SENSOR;
     },
     [] { EXPECT_TRUE(hasConfiguredFeature(kFeatureEscSensor)); }},
    {"linked arm rules removed",
     [] {
         modeSwitchConfig().rules[0] = rule(0, 0, 0, 5);
         modeSwitchConfig().rules[1] = rule(0, 2, 8);
         modeSwitchConfig().rules[2] = rule(1, 2, 8);
     },
     [] {
         // Both box-0 rules, the linked one and the plain one, are removed, and the box-1 rule
         // moves to the front.
         EXPECT_EQ(modeSwitchConfig().rules[0].boxId, 1);
         EXPECT_EQ(modeSwitchConfig().rules[1].startStep, 0);
     }},
    {"unsupported features dropped", [] { addConfiguredFeatures(kFeatureTelemetry | kFeatureLedStrip); },
     [] {
         EXPECT_FALSE(hasConfiguredFeature(kFeatureTelemetry | kFeatureLedStrip));
         EXPECT_TRUE(hasConfiguredFeature(kFeatureAirmode));
     }},
    {"beeper masks and tone",
     [] {
         beeperOutputConfig().beeper_frequency = 2000;
         beeperConfig().beeperOffFlags = 0x800000;
         beeperConfig().dshotBeaconOffFlags = 0x203;
         beeperConfig().beeper_dshot_beacon_tone = 6;
     },
     [] {
         // Frequency 2000 becomes 0, off flags 0x800000 become 0, beacon flags 0x203 lose bit 0,
         // and tone 6 becomes 1.
         EXPECT_EQ(beeperOutputConfig().beeper_frequency, 0);
         EXPECT_EQ(beeperConfig().beeperOffFlags, 0u);
         EXPECT_EQ(beeperConfig().dshotBeaconOffFlags, 0x202u);
         EXPECT_EQ(beeperConfig().beeper_dshot_beacon_tone, 1);
     }},
    {"osd timers",
     [] {
         osdConfig().osd_tim1 = 0x0105;  // source 5
         osdConfig().osd_tim2 = 0x0224;  // source 4, precision 2: fine
     },
     [] {
         // A timer with source 5 is replaced by 0x0A00. The check then runs validation a second
         // time, and that run catches precision 3.
         EXPECT_EQ(osdConfig().osd_tim1, 0x0A00);
         EXPECT_EQ(osdConfig().osd_tim2, 0x0224);
         osdConfig().osd_tim2 = 0x0234;  // precision 3
         fixConfiguration();
         EXPECT_EQ(osdConfig().osd_tim2, 0x0A01);
     }},
    {"rates capped by type",
     [] {
         RateProfile& kiss = rateProfileSet().profiles[1];
         kiss.rates_type = kRatesKiss;
         kiss.rates[0] = 150;
         kiss.rcExpo[1] = 120;
         kiss.rcRates[2] = 255;
         RateProfile& actual = rateProfileSet().profiles[2];
         actual.rcRates[0] = 250;
     },
     [] {
         // For the KISS type, rate 150 becomes 99 and expo 120 becomes 100, while rcRates 255
         // stays. Profile 2 keeps its default type, and its rcRates 250 becomes 200.
         EXPECT_EQ(rateProfileSet().profiles[1].rates[0], 99);
         EXPECT_EQ(rateProfileSet().profiles[1].rcExpo[1], 100);
         EXPECT_EQ(rateProfileSet().profiles[1].rcRates[2], 255);
         EXPECT_EQ(rateProfileSet().profiles[2].rcRates[0], 200);
     }},
    {"msp override without a mask removes its rules", [] { modeSwitchConfig().rules[0] = rule(43, 2, 8); },
     [] { EXPECT_EQ(modeSwitchConfig().rules[0].endStep, 0); }},
    {"msp override mask loses its own switch channel",
     [] {
         receiverConfig().msp_override_channels_mask = 0xFF;
         modeSwitchConfig().rules[0] = rule(43, 2, 8, 0, 2);
     },
     [] {
         // The rule switches on aux index 2, and the mask loses bit 6 (0xFF becomes 0xBF) while
         // the rule is kept.
         EXPECT_EQ(receiverConfig().msp_override_channels_mask, 0xBFu);
         EXPECT_EQ(modeSwitchConfig().rules[0].boxId, 43);
     }},
    {"motor order must be a permutation", [] { motorConfig().motor_output_reordering[5] = 2; },
     [] {
         // One duplicated entry sends the whole order back to identity. A swap, being a
         // permutation, is kept.
         for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(motorConfig().motor_output_reordering[i], i);
     }},
    {"motor order permutation kept",
     [] {
         motorConfig().motor_output_reordering[0] = 1;
         motorConfig().motor_output_reordering[1] = 0;
     },
     [] { EXPECT_EQ(motorConfig().motor_output_reordering[0], 1); }},
    {"battery cell limits",
     [] {
         batteryConfig().vbat_min_cell_voltage = 420;
         batteryConfig().vbat_max_cell_voltage = 420;
     },
     [] {
         // When the minimum equals the maximum at 420, they become 330 and 430.
         EXPECT_EQ(batteryConfig().vbat_min_cell_voltage, 330);
         EXPECT_EQ(batteryConfig().vbat_max_cell_voltage, 430);
     }},
    {"recorder device", [] { recorderConfig().device = kRecorderSdCard; },
     [] { EXPECT_EQ(recorderConfig().device, kRecorderNone); }},
    {"profile indices",
     [] {
         systemConfig().pidProfileIndex = 7;
         systemConfig().rateProfileIndex = 4;
     },
     [] {
         // Out-of-range indices fall back to 0, and the current profile pointer follows.
         EXPECT_EQ(getActivePidProfileIndex(), 0);
         EXPECT_EQ(getActiveRateProfileIndex(), 0);
         EXPECT_EQ(currentPidProfile(), &profile(0));
     }},
};

// Each case starts from reset groups with the configured features made active, so no case sees
// another's changes. The order of arrange, validate and check is required by every case.
TEST_F(ConfigTest, ValidationRules) {
    for (const RuleCase& c : kRules) {
        SCOPED_TRACE(c.name);
        resetAllParamGroups();
        activateConfiguredFeatures();
        c.arrange();
        fixConfiguration();
        c.check();
    }
}

TEST_F(ConfigTest, ReceiverKindRules) {
    struct Case {
        uint32_t configured;
        uint32_t after;
    } cases[] = {
        {0, kFeatureRxSim},
        {kFeatureRxSerial, 0},                              // then unsupported
        {kFeatureRxSerial | kFeatureRxSim, kFeatureRxSim},  // bit 14 wins first
        {kFeatureRxPpm | kFeatureRxSim, 0},                 // PPM drops bit 14, then PPM is unsupported
        {kFeatureRxParallelPwm, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        resetAllParamGroups();
        // GPS is always kept in the configured set alongside the receiver bits under test.
        replaceConfiguredFeatures(kFeatureGps | c.configured);
        fixConfiguration();
        // Only the receiver bits are compared, whatever else validation changes.
        const uint32_t rx = featureConfig().enabledFeatures &
                            (kFeatureRxPpm | kFeatureRxSerial | kFeatureRxParallelPwm | kFeatureRxSim | kFeatureRxSpi);
        EXPECT_EQ(rx, c.after);
    }
    // The next validation adds bit 14 again.
    fixConfiguration();
    EXPECT_TRUE(hasConfiguredFeature(kFeatureRxSim));
}

// The PID loop may not run faster than the motors can take new values.
TEST_F(ConfigTest, LoopDividerFollowsTheMotorProtocol) {
    struct Case {
        uint8_t protocol;
        uint8_t bidir;
        uint8_t unsynced;
        uint8_t denom;
        uint8_t expectedDenom;
        uint16_t rate;
        uint16_t expectedRate;
    } cases[] = {
        {kProtocolPwm, 0, 0, 1, 16, 480, 480},  // 1/480 s x 8 kHz = 16.7, limited to 16
        {kProtocolDshot600, 0, 0, 1, 1, 480, 480},
        {kProtocolDshot150, 0, 0, 1, 2, 480, 480},  // 250 us = 2 samples
        {kProtocolDshot150, 1, 0, 1, 4, 480, 480},  // bidirectional doubles it
        {kProtocolDshot300, 0, 0, 3, 3, 480, 480},  // a larger divider stays
        // unsynced: rate capped at 1/T, in single precision 1 / 0.0005 = 1999.9999
        {kProtocolOneshot125, 0, 1, 1, 1, 4000, 1999},
        {kProtocolPwm, 0, 1, 1, 1, 480, 480},  // unsynced PWM left alone
    };
    resetAllParamGroups();
    // The loop dividers depend on the gyro rate, so sensors are detected first and the rate must
    // be 8000 Hz.
    ASSERT_TRUE(detectSensors());
    ASSERT_EQ(gyroSampleRateHz(), 8000);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.protocol) << " bidir " << int(c.bidir) << " unsynced "
                                        << int(c.unsynced));
        motorConfig().motor_pwm_protocol = c.protocol;
        motorConfig().dshot_bidir = c.bidir;
        motorConfig().use_unsynced_pwm = c.unsynced;
        motorConfig().motor_pwm_rate = c.rate;
        pidLoopConfig().pid_process_denom = c.denom;
        fixGyroAndLoopSettings();
        EXPECT_EQ(pidLoopConfig().pid_process_denom, c.expectedDenom);
        EXPECT_EQ(motorConfig().motor_pwm_rate, c.expectedRate);
    }
    // The gyro is reset after the detection above.
    resetGyro();
}

TEST_F(ConfigTest, FreshBoardRunsWithOsdAfterLoad) {
    resetAllParamGroups();
    replaceConfiguredFeatures(kFeatureRxSim);
    // A configurationState of 0 means the board has not been configured before this write.
    ASSERT_EQ(systemConfig().configurationState, 0);
    ASSERT_TRUE(writeConfigImage());
    resetAllParamGroups();
    EXPECT_TRUE(loadConfiguration());
    EXPECT_TRUE(isFeatureActive(kFeatureOsd));
    EXPECT_TRUE(hasConfiguredFeature(kFeatureOsd));
}

TEST_F(ConfigTest, FeatureSetsMoveTogetherOnlyThroughTheNowOperations) {
    resetAllParamGroups();
    activateConfiguredFeatures();
    removeConfiguredFeatures(kFeatureGps);
    // The set removal changes only the configured set. The Now operations below change both sets
    // at once.
    EXPECT_TRUE(isFeatureActive(kFeatureGps));  // running set changes at the next load
    EXPECT_FALSE(hasConfiguredFeature(kFeatureGps));
    addFeaturesNow(kFeature3d);
    EXPECT_TRUE(isFeatureActive(kFeature3d));
    EXPECT_TRUE(hasConfiguredFeature(kFeature3d));
    dropFeaturesNow(kFeatureAirmode);
    EXPECT_FALSE(isFeatureActive(kFeatureAirmode));
    EXPECT_FALSE(hasConfiguredFeature(kFeatureAirmode));
}

TEST_F(ConfigTest, StoreMarksConfiguredAndClearsUnsavedChanges) {
    resetAllParamGroups();
    flagUnsavedConfigChanges();
    EXPECT_TRUE(storeConfiguration());
    EXPECT_TRUE(isBoardConfigured());
    EXPECT_FALSE(configHasUnsavedChanges());
    EXPECT_FALSE(isSavingConfig());

    resetAllParamGroups();
    ASSERT_TRUE(loadConfiguration());
    EXPECT_TRUE(isBoardConfigured());

    EXPECT_TRUE(restoreDefaultConfiguration());
    resetAllParamGroups();
    // After defaults are restored and reloaded, the board no longer reports itself as configured.
    loadConfiguration();
    EXPECT_FALSE(isBoardConfigured());
}

TEST_F(ConfigTest, StoreReportsAFailedSave) {
    // The folder "gone" is not created, so writing the file there fails.
    const std::string unreachable = (folder / "gone" / "board.eeprom").string();
    setEepromFileName(unreachable.c_str());
    flagUnsavedConfigChanges();
    EXPECT_FALSE(storeConfiguration());
    EXPECT_TRUE(logged("[failureMode]!!! 5"));
}

TEST_F(ConfigTest, SwitchPidProfile) {
    resetAllParamGroups();
    switchPidProfile(2);
    EXPECT_EQ(getActivePidProfileIndex(), 2);
    EXPECT_EQ(currentPidProfile(), &profile(2));
    switchPidProfile(5);  // out of range: nothing changes
    EXPECT_EQ(getActivePidProfileIndex(), 2);
    EXPECT_EQ(currentPidProfile(), &profile(2));
}

TEST_F(ConfigTest, CellCountProfileSwitch) {
    struct Case {
        uint8_t active;
        uint8_t cells;
        uint8_t expected;
    } cases[] = {
        {0, 6, 0},             // current count 0: no switch
        {1, 6, 2}, {1, 3, 3},  // first count 0 after 1 in cyclic order
        {1, 4, 1},             // already matching
        {2, 4, 1}, {2, 5, 3},
    };
    // Profiles 0 and 3 have no cell count. Profile 1 is for 4 cells and profile 2 for 6.
    const int8_t counts[4] = {0, 4, 6, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.active) << " " << int(c.cells));
        resetAllParamGroups();
        for (int i = 0; i < 4; ++i) profile(i).auto_profile_cell_count = counts[i];
        switchPidProfile(c.active);
        // A matching profile wins. With no match, the first count-0 profile after the active one
        // is chosen, in cyclic order: from 1 with 3 cells this is 3, and from 2 with 5 cells it is
        // also 3. An active profile with count 0 does not switch.
        switchPidProfileForCellCount(c.cells);
        EXPECT_EQ(getActivePidProfileIndex(), c.expected);
    }
    // No profile matches and none is unset: stay.
    resetAllParamGroups();
    const int8_t full[4] = {3, 4, 6, -1};
    for (int i = 0; i < 4; ++i) profile(i).auto_profile_cell_count = full[i];
    switchPidProfile(1);
    switchPidProfileForCellCount(5);
    EXPECT_EQ(getActivePidProfileIndex(), 1);
}

// Whatever file the board finds, start-up ends with a valid configuration.
TEST_F(ConfigTest, DamagedFilesGiveDefaultsAndALogLine) {
    // A fixed seed gives the same noise on every run.
    std::mt19937 random(1234);
    std::vector<uint8_t> noise(32768);
    for (auto& b : noise) b = uint8_t(random());
    resetAllParamGroups();
    ASSERT_TRUE(writeConfigImage());
    std::vector<uint8_t> good = readFile(eepromPath());
    // Flips one bit inside a valid image.
    good[1000] ^= 0x40;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"zero length", {}},
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 1500)},
        {"random", noise},
        {"bit flip", good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh platform pointed at the file that holds that case's bytes.
        resetSimPlatform();
        setEepromFileName(eepromPath().c_str());
        writeFile(eepromPath(), c.bytes);
        resetAllParamGroups();
        // An odd value that only a reload of defaults would replace with 250.
        gyroConfig().gyro_lpf1_static_hz = 7;  // must not survive
        lines.clear();

        ASSERT_TRUE(openConfigStorage());
        EXPECT_TRUE(repairStoredConfigIfInvalid());
        EXPECT_TRUE(logged("not valid"));
        loadConfiguration();
        EXPECT_EQ(gyroConfig().gyro_lpf1_static_hz, 250);
        EXPECT_TRUE(isStoredImageValid());
        // The repaired image is written at the full size of 32768 bytes, whatever the damaged
        // file's length.
        EXPECT_EQ(readFile(eepromPath()).size(), 32768u);
    }
}

}  // namespace
}  // namespace avq::fw::test
