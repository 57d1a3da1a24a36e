/*
 * Repairs a loaded configuration in place before the firmware uses it. fixConfiguration runs a
 * fixed sequence of checks, each clamping, zeroing or resetting fields that are out of range or
 * contradict one another, and adding or dropping features and mode rules. The order matters
 * because later checks read what earlier ones left. For example, fixGpsPort can drop the GPS
 * feature before fixGpsRescue tests it, and fixMotorProtocol settles the protocol and rate before
 * the loop timing is derived from them.
 */
#include "firmware/system/config_validation.h"

#include <cmath>

#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/motor.h"
#include "firmware/base/serial.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/msp.h"

namespace avq::fw {

namespace {

constexpr int32_t kRuleBoxArm = 0;
constexpr int32_t kRuleBoxGpsRescue = 10;
constexpr int32_t kRuleBoxMspOverride = 43;
constexpr int32_t kPortMustCarryMsp = 20;
constexpr uint32_t kReceiverFeatures =
    kFeatureRxPpm | kFeatureRxSerial | kFeatureRxParallelPwm | kFeatureRxSim | kFeatureRxSpi;

void fixMixerKind() {
    uint8_t& kind = mixerConfig().mixerMode;
    if (kind == kMixerCustom || kind == kMixerCustomAirplane || kind == kMixerCustomTri) return;
    // Only SINGLECOPTER has motors in the frame table but no motor mix.
    if (kind == kMixerSinglecopter) kind = kMixerCustom;
}

// An MSP-fed GPS loses its serial port. Any other provider except the virtual one needs a port, or
// the GPS feature is dropped.
void fixGpsPort() {
    SerialPortEntry* gpsPort = findPortConfigByFunction(FUNCTION_GPS);
    const uint8_t provider = gpsConfig().provider;
    if (provider == kGpsMsp && gpsPort) {
        removeSerialPort(gpsPort->identifier);
    } else if (provider != kGpsMsp && provider != kGpsVirtual && !gpsPort) {
        dropFeaturesNow(kFeatureGps);
    }
}

void fixPidProfiles() {
    for (PidTuningSet& p : pidProfileSet().profiles) {
        if (p.dterm_lpf1_static_hz > 1000) p.dterm_lpf1_static_hz = 1000;
        if (p.dterm_lpf2_static_hz > 1000) p.dterm_lpf2_static_hz = 1000;
        if (p.dterm_notch_hz > 1000) p.dterm_notch_hz = 1000;
        // The clamp comes first, so a centre of 1200 with a cutoff of 1100 ends as 1000 and 0, and
        // the notch centre survives.
        if (p.dterm_notch_cutoff > 1000) p.dterm_notch_cutoff = 0;
        if (p.dterm_notch_cutoff >= p.dterm_notch_hz) p.dterm_notch_hz = 0;
        if (p.dterm_lpf1_dyn_max_hz < p.dterm_lpf1_dyn_min_hz) p.dterm_lpf1_dyn_min_hz = 0;
        if (p.motor_output_limit < 1 || p.motor_output_limit > 100) p.motor_output_limit = 100;
        if (p.auto_profile_cell_count < -1 || p.auto_profile_cell_count > 8) p.auto_profile_cell_count = 0;
        for (int axis = 0; axis < 3; ++axis) {
            // A D max below the base D of its axis is zeroed.
            if (p.d_max[axis] < p.pid[axis].d) p.d_max[axis] = 0;
        }
        if (batteryConfig().battery_meter != kVoltageMeterAdc) p.vbat_sag_compensation = 0;
    }
}

void fixMotorProtocol() {
    MotorConfig& m = motorConfig();
    if (m.motor_pwm_protocol == kProtocolBrushed) {
        dropFeaturesNow(kFeature3d);
        if (m.min_command < 1000) m.min_command = 1000;
    }
    if (m.motor_pwm_protocol == kProtocolPwm && m.motor_pwm_rate > 480) m.motor_pwm_rate = 480;
}

// For kinds other than default and custom, yaw steps by 90 degrees in tenths, cycling every four
// kinds. Kind 3 gives 900 × ((3 - 1) % 4) = 1800, and flipped kinds add 1800 of pitch.
void alignFromKind(uint8_t kind, int16_t* roll, int16_t* pitch, int16_t* yaw) {
    if (kind == kAlignDefault || kind == kAlignCustom) return;
    *roll = 0;
    *pitch = (kind >= kAlignCw0Flip && kind <= kAlignCw270Flip) ? 1800 : 0;
    *yaw = int16_t(900 * ((kind - 1) % 4));
}

void fixAlignments() {
    CompassConfig& mag = compassConfig();
    alignFromKind(mag.align_mag, &mag.mag_align_roll, &mag.mag_align_pitch, &mag.mag_align_yaw);
    GyroDeviceConfig& gyro = gyroDeviceConfig();
    alignFromKind(gyro.alignment, &gyro.gyro_1_align_roll, &gyro.gyro_1_align_pitch, &gyro.gyro_1_align_yaw);
}

void fixAccCalibration() {
    AccConfig& acc = accConfig();
    if (acc.acc_calibration[0] || acc.acc_calibration[1] || acc.acc_calibration[2]) acc.accCalibrationDone = 1;
}

// When neither check finds a receiver feature, the simulated receiver is added. The tests after it
// make the earlier-tested feature win: with PPM and serial both set, serial is dropped.
void fixReceiverKind() {
    if (!hasConfiguredFeature(kFeatureRxParallelPwm) &&
        !hasConfiguredFeature(kFeatureRxPpm | kFeatureRxSerial | kFeatureRxSim | kFeatureRxSpi)) {
        addFeaturesNow(kFeatureRxSim);
    }
    // Each test sees the set as the previous one left it.
    if (hasConfiguredFeature(kFeatureRxPpm)) dropFeaturesNow(kReceiverFeatures & ~kFeatureRxPpm);
    if (hasConfiguredFeature(kFeatureRxSim)) dropFeaturesNow(kReceiverFeatures & ~kFeatureRxSim);
    if (hasConfiguredFeature(kFeatureRxSerial)) dropFeaturesNow(kReceiverFeatures & ~kFeatureRxSerial);
    if (hasConfiguredFeature(kFeatureRxParallelPwm)) dropFeaturesNow(kReceiverFeatures & ~kFeatureRxParallelPwm);
}

void fixGpsRescue() {
    if (hasConfiguredFeature(kFeature3d) || !hasConfiguredFeature(kFeatureGps) ||
        isWingMixerType(mixerConfig().mixerMode)) {
        if (failsafeConfig().failsafe_procedure == kFailsafeGpsRescue)
            failsafeConfig().failsafe_procedure = kFailsafeDrop;
        if (hasModeSwitchFor(kRuleBoxGpsRescue)) dropModeRulesFor(kRuleBoxGpsRescue);
    }
}

// Linked rules for the arm box remove every arm rule. Otherwise a rule linked to a box that is
// itself linked has its own box's rules removed.
void fixLinkedModes() {
    for (int i = 0; i < kModeSwitchRuleCount; ++i) {
        // The rule is copied because dropModeRulesFor changes the array being walked.
        const ModeSwitchRule rule = modeSwitchConfig().rules[i];
        if (rule.linkedTo == 0) continue;
        if (rule.boxId == kRuleBoxArm) {
            dropModeRulesFor(kRuleBoxArm);
        } else if (isModeLinkedFor(rule.linkedTo)) {
            dropModeRulesFor(rule.boxId);
        }
    }
}

void fixBeeper() {
    // No I/O pin of this board has a hardware record, so a tone output
    // never exists.
    beeperOutputConfig().beeper_frequency = 0;
    BeeperConfig& b = beeperConfig();
    if (b.beeperOffFlags > 0x7FFFFF) b.beeperOffFlags = 0;
    // Any bit outside 0x202 resets the whole field to 0x202.
    if (b.dshotBeaconOffFlags & ~0x202u) b.dshotBeaconOffFlags = 0x202;
    if (b.beeper_dshot_beacon_tone < 1 || b.beeper_dshot_beacon_tone > 5) b.beeper_dshot_beacon_tone = 1;
}

void fixDshot() {
    MotorConfig& m = motorConfig();
    bool isDshot = false;
    classifyMotorProtocol(&m, &isDshot);
    if (isDshot) m.use_unsynced_pwm = 0;
    if (!isDshot) {
        m.dshot_bidir = 0;
    } else if (m.bidirPinsChecked == 0 && m.forceBidirUnsupported == 1) {
        // Motor pins never have hardware records here, so only byte 5 can veto.
        m.dshot_bidir = 0;
    }
}

void fixOsdTimers() {
    auto fix = [](uint16_t& word, uint16_t fallback) {
        // The low nibble must be at most 4 and the next nibble at most 2. 0x0A25 fails on its low
        // nibble 5 and takes the fallback.
        if ((word & 0xF) > 4 || ((word >> 4) & 0xF) > 2) word = fallback;
    };
    fix(osdConfig().osd_tim1, 0x0A00);
    fix(osdConfig().osd_tim2, 0x0A01);
}

void fixRateProfiles() {
    // rc rate, super rate, expo limits by rates type.
    static const uint8_t kLimits[5][3] = {
        {255, 100, 100}, {200, 255, 100}, {255, 99, 100}, {200, 200, 100}, {255, 200, 100}};
    for (RateProfile& p : rateProfileSet().profiles) {
        // Types past kRatesQuick have no limits row and are left unclamped.
        if (p.rates_type > kRatesQuick) continue;
        const uint8_t* lim = kLimits[p.rates_type];
        for (int axis = 0; axis < 3; ++axis) {
            if (p.rcRates[axis] > lim[0]) p.rcRates[axis] = lim[0];
            if (p.rates[axis] > lim[1]) p.rates[axis] = lim[1];
            if (p.rcExpo[axis] > lim[2]) p.rcExpo[axis] = lim[2];
        }
    }
}

void fixMspOverride() {
    uint32_t& mask = receiverConfig().msp_override_channels_mask;
    if (mask == 0) {
        dropModeRulesFor(kRuleBoxMspOverride);
        return;
    }
    for (const ModeSwitchRule& r : modeSwitchConfig().rules) {
        // Each override switch clears mask bit auxChannelIndex + 4. A switch on aux index 2 clears
        // bit 6.
        if (r.boxId == kRuleBoxMspOverride) mask &= ~(1u << (r.auxChannelIndex + 4));
    }
}

void fixMotorOrder() {
    uint8_t* order = motorConfig().motor_output_reordering;
    uint8_t seen = 0;
    bool ok = true;
    // The order must be a permutation of 0..7. An out-of-range entry or a repeat, like a second 2,
    // resets every entry to the identity.
    for (int i = 0; i < 8 && ok; ++i) {
        if (order[i] >= 8 || (seen & (1u << order[i])))
            ok = false;
        else
            seen |= uint8_t(1u << order[i]);
    }
    if (!ok) {
        for (uint8_t i = 0; i < 8; ++i) order[i] = i;
    }
}

void fixBatteryCells() {
    BatteryConfig& b = batteryConfig();
    if (b.vbat_min_cell_voltage >= b.vbat_max_cell_voltage) {
        b.vbat_min_cell_voltage = 330;
        b.vbat_max_cell_voltage = 430;
    }
}

// Unbinds first, so when no port qualifies the display port stays unbound. The first port other
// than port 20 with both MSP functions is bound.
void bindMspDisplayPort() {
    bindMspDisplaySerial(-1);
    for (const SerialPortEntry& e : serialEndpointConfig().ports) {
        if (e.identifier != kPortMustCarryMsp && (e.functionMask & FUNCTION_MSP) &&
            (e.functionMask & FUNCTION_MSP_DISPLAYPORT)) {
            bindMspDisplaySerial(e.identifier);
            return;
        }
    }
}

// Shortest motor update period of a protocol, in seconds.
float minimumMotorPeriod(uint8_t protocol) {
    switch (protocol) {
    case kProtocolPwm:
        return 1.0f / 480.0f;
    case kProtocolOneshot125:
        return 0.0005f;
    case kProtocolOneshot42:
        return 0.0001f;
    case kProtocolMultishot:
        return 0.00003125f;
    case kProtocolBrushed:
        return 0.00003125f;
    case kProtocolDshot150:
        return 0.00025f;
    case kProtocolDshot300:
        return 0.0001f;
    default:
        return 0.00003125f;
    }
}

}  // namespace

void fixGyroAndLoopSettings() {
    GyroConfig& g = gyroConfig();
    if (g.gyro_lpf1_static_hz > 1000) g.gyro_lpf1_static_hz = 1000;
    if (g.gyro_lpf2_static_hz > 1000) g.gyro_lpf2_static_hz = 1000;
    if (g.gyro_notch1_hz > 1000) g.gyro_notch1_hz = 1000;
    if (g.gyro_notch2_hz > 1000) g.gyro_notch2_hz = 1000;
    if (g.gyro_notch1_cutoff > 1000) g.gyro_notch1_cutoff = 0;
    if (g.gyro_notch2_cutoff > 1000) g.gyro_notch2_cutoff = 0;
    if (g.gyro_notch1_cutoff >= g.gyro_notch1_hz) g.gyro_notch1_hz = 0;
    if (g.gyro_notch2_cutoff >= g.gyro_notch2_hz) g.gyro_notch2_hz = 0;
    if (g.gyro_lpf1_dyn_max_hz < g.gyro_lpf1_dyn_min_hz) g.gyro_lpf1_dyn_min_hz = 0;

    // A sample rate of 0 skips the motor checks entirely.
    const uint16_t rateHz = gyroSampleRateHz();
    if (rateHz != 0) {
        MotorConfig& m = motorConfig();
        float period = minimumMotorPeriod(m.motor_pwm_protocol);
        bool isDshot = false;
        classifyMotorProtocol(&m, &isDshot);
        if (m.use_unsynced_pwm) {
            if (!isDshot && m.motor_pwm_protocol != kProtocolPwm) {
                // Unsynced non-DShot output other than plain PWM is capped at the protocol's
                // fastest rate. OneShot125 gives 1 / 0.0005 = 2000 Hz.
                const uint32_t fastest = uint32_t(1.0f / period);
                if (m.motor_pwm_rate > fastest) m.motor_pwm_rate = uint16_t(fastest);
            }
        } else {
            // Synced output must not update faster than the protocol allows, and bidirectional
            // DShot needs twice the period. At 8 kHz (125 µs), DShot300 with bidirectional
            // telemetry needs 200 µs, so a denominator of 1 is raised to ceil(1.6) = 2, capped at
            // 16.
            if (m.dshot_bidir) period *= 2.0f;
            const float samplePeriod = 1.0f / float(rateHz);
            uint8_t& denom = pidLoopConfig().pid_process_denom;
            if (float(denom) * samplePeriod < period) {
                const float ratio = period / samplePeriod;
                uint32_t n = uint32_t(ratio);
                if (float(n) < ratio) ++n;
                if (n < 1) n = 1;
                if (n > 16) n = 16;
                if (denom < n) denom = uint8_t(n);
            }
        }
    }

    SystemConfig& sys = systemConfig();
    // Indexes are clamped before the current profiles are attached, so the attach never sees an
    // index above 3.
    if (sys.rateProfileIndex > 3) sys.rateProfileIndex = 0;
    attachCurrentRateProfile();
    if (sys.pidProfileIndex > 3) sys.pidProfileIndex = 0;
    setCurrentPidProfileFromConfig();
}

void fixRecorderDevice() {
    uint8_t& device = recorderConfig().device;
    if (device == kRecorderSpiFlash || device == kRecorderSdCard) device = kRecorderNone;
}

void fixConfiguration() {
    fixMixerKind();
    if (!serialConfigIsSound(&serialEndpointConfig())) resetSerialConfig(&serialEndpointConfig());
    fixGpsPort();
    fixPidProfiles();
    fixMotorProtocol();
    fixGyroAndLoopSettings();
    fixAlignments();
    fixAccCalibration();
    fixReceiverKind();
    if (receiverConfig().rssi_channel != 0) receiverConfig().rssi_src_frame_errors = 0;
    fixGpsRescue();
    if (!findPortConfigByFunction(FUNCTION_ESC_SENSOR)) dropFeaturesNow(kFeatureEscSensor);
    fixLinkedModes();
    if (gyroConfig().gyro_hardware_lpf > 3) gyroConfig().gyro_hardware_lpf = 0;
    // Features this board does not support are always dropped. An unconfigured board then gains
    // its default subset.
    dropFeaturesNow(~kSupportedFeatures);
    if (!isBoardConfigured()) addFeaturesNow(kSupportedFeatures & 0x50400u);
    fixBeeper();
    fixDshot();
    fixOsdTimers();
    fixRateProfiles();
    fixMspOverride();
    fixMotorOrder();
    fixBatteryCells();
    bindMspDisplayPort();
    fixRecorderDevice();
}

}  // namespace avq::fw
