/*
 * Applies MSP requests that change the craft. applyMspSetter first gives a command to its field
 * list when one is registered for setting it. Otherwise it asks four groups of setters in turn;
 * each group is a switch that answers nullopt for ids it does not own. Each setter reads the
 * request strictly in order through the payload readers, so a short request yields zeros for the
 * missing fields. Setters that write named settings answer through result(), which turns the
 * setter's failed flag into an answer. The only state kept here is the mask of ports that hold
 * arming back.
 */
#include "firmware/io/msp_setters.h"

#include <cstring>
#include <initializer_list>
#include <optional>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/dshot.h"
#include "firmware/base/motor.h"
#include "firmware/base/real_time_clock.h"
#include "firmware/base/serial.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/board_identity.h"
#include "firmware/flight/compass.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/pid_loop.h"
#include "firmware/flight/setpoints.h"
#include "firmware/flight/inflight_adjustments.h"
#include "firmware/flight/link_stats.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/flight/pid_profiles.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/takeoff.h"
#include "firmware/io/flight_recorder.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/mode_boxes.h"
#include "firmware/io/msp_config.h"
#include "firmware/io/msp_osd.h"
#include "firmware/io/msp_payload.h"
#include "firmware/io/msp_tuning.h"

namespace avq::fw {

namespace {

// The command line's limits.
constexpr int kMaxAuxChannelIndex = 13;
constexpr int kMaxStep = 48;  // 2100 us
constexpr int kMaxAdjustmentFunction = 35;
constexpr int kMaxBaudIndex = 15;
constexpr int kProfileCount = 4;
constexpr int kNameLength = 16;
constexpr int kProfileNameLength = 8;

// Zeroed by resetMspSetters. applyArmingControl clears a port's bit by its descriptor modulo 32,
// and the MSP arming blocker lifts only once the whole mask is empty.
struct MspSetterState {
    uint32_t blockingPorts;  // a bit per port descriptor that holds arming back
};
MspSetterState setters;

constexpr int32_t kOk = kMspAnswered;
constexpr int32_t kRefused = kMspError;

// Setters that store named settings return this last. One refused setting therefore refuses the
// whole command, even though the remaining fields are still read.
int32_t result(const MspSetter& s) { return s.failed ? kRefused : kOk; }

// Copies at most `limit` characters of the rest of the request into a text
// field of `size` bytes, clearing the rest of the field.
void takeText(MspFrame* request, char* field, int size, int limit) {
    // The field is zeroed first and at most size-1 characters are written, so it always keeps a
    // terminator. For example, 20 bytes into a 17-byte field with limit 16 keeps 16 characters.
    std::memset(field, 0, size_t(size));
    // The loop drains the whole request, even past the limit, so no bytes are left unread.
    for (int i = 0; mspBytesLeft(request) > 0; ++i) {
        const char c = char(mspGetU8(request));
        if (i < limit && i < size - 1) field[i] = c;
    }
}

int32_t setBatteryConfig(MspSetter* s) {
    MspFrame* q = s->request;
    // The single-byte voltages come first and are scaled by ten, so 33 becomes 330. If more than
    // five bytes remain after the capacity and meter fields, the three two-byte values that follow
    // replace them.
    for (const char* name : {"vbat_min_cell_voltage", "vbat_max_cell_voltage", "vbat_warning_cell_voltage"})
        mspStoreSetting(s, name, mspGetU8(q) * 10);
    mspTakeSetting(s, "bat_capacity", 2);
    mspTakeSetting(s, "battery_meter", 1);
    mspTakeSetting(s, "current_meter", 1);
    // Taken only when enough bytes remain, so a shorter request keeps the scaled single-byte
    // values.
    if (mspBytesLeft(q) > 5) {
        mspTakeSetting(s, "vbat_min_cell_voltage", 2);
        mspTakeSetting(s, "vbat_max_cell_voltage", 2);
        mspTakeSetting(s, "vbat_warning_cell_voltage", 2);
    }
    return result(*s);
}

bool stepsValid(uint8_t start, uint8_t end) { return start <= kMaxStep && end <= kMaxStep; }

int32_t setModeRange(MspFrame* q) {
    const uint8_t index = mspGetU8(q);
    const ModeBoxEntry* box = findBoxByPermanentId(mspGetU8(q));
    const uint8_t aux = mspGetU8(q);
    const uint8_t start = mspGetU8(q);
    const uint8_t end = mspGetU8(q);
    // Layout: rule index, box permanent id, aux channel, start step and end step. Everything is
    // checked before the rule is built, so a refused request leaves the stored rule unchanged.
    if (index >= kModeSwitchRuleCount || !box || aux > kMaxAuxChannelIndex || !stepsValid(start, end)) return kRefused;
    ModeSwitchRule rule{};
    rule.boxId = box->boxId;
    rule.auxChannelIndex = aux;
    rule.startStep = start;
    rule.endStep = end;
    // The optional pair is a logic byte and a linked box id. A linked id of 0 means no link; any
    // other id must name a known box, and logic takes only 0 or 1.
    if (mspBytesLeft(q) > 0) {
        const uint8_t logic = mspGetU8(q);
        const uint8_t linkedId = mspGetU8(q);
        const ModeBoxEntry* linked = findBoxByPermanentId(linkedId);
        if (logic > 1 || (linkedId != 0 && !linked)) return kRefused;
        rule.logic = logic;
        rule.linkedTo = linkedId != 0 ? linked->boxId : 0;
    }
    modeSwitchConfig().rules[index] = rule;
    indexModeSwitches();
    return kOk;
}

int32_t setAdjustmentRange(MspFrame* q) {
    const uint8_t index = mspGetU8(q);
    mspSkip(q, 1);
    // An out-of-range index reads entry 0 so that the fields after it can still be parsed. The
    // check below then refuses the request, and nothing is stored.
    AdjustmentRange a = adjustmentRangeConfig().ranges[index < kAdjustmentRangeCount ? index : 0];
    a.auxChannelIndex = mspGetU8(q);
    a.startStep = mspGetU8(q);
    a.endStep = mspGetU8(q);
    a.adjustmentIndex = mspGetU8(q);
    a.auxSwitchChannelIndex = mspGetU8(q);
    if (index >= kAdjustmentRangeCount || a.auxChannelIndex > kMaxAuxChannelIndex ||
        !stepsValid(a.startStep, a.endStep) || a.adjustmentIndex > kMaxAdjustmentFunction ||
        a.auxSwitchChannelIndex > kMaxAuxChannelIndex)
        return kRefused;
    adjustmentRangeConfig().ranges[index] = a;
    invalidateAdjustmentRanges();
    return kOk;
}

// Ports are checked whole before any is changed.
int32_t setSerialPorts(MspFrame* q, bool extended) {
    // In the extended layout n includes the count byte. With 23 bytes and count 2, size is
    // (23-1)/2 = 11, so two bytes beyond the nine known ones are skipped per port. The plain
    // layout needs a whole number of 7-byte entries.
    const int n = mspBytesLeft(q);
    int count, size;
    if (extended) {
        count = mspGetU8(q);
        size = count > 0 ? (n - 1) / count : 0;
        if (count == 0 || size < 9) return kRefused;
    } else {
        if (n % 7 != 0) return kRefused;
        count = n / 7;
        size = 7;
    }
    SerialPortEntry changed[kSerialPortCount];
    SerialPortEntry* targets[kSerialPortCount];
    // Checked before the loop so the fixed-size arrays are never indexed past their end.
    if (count > kSerialPortCount) return kRefused;
    // Changes are built in copies. A bad id or baud index refuses the request before the copy-back
    // below, so the ports are updated all together or not at all.
    for (int i = 0; i < count; ++i) {
        const uint8_t id = mspGetU8(q);
        targets[i] = findPortConfigById(int8_t(id));
        if (!targets[i]) return kRefused;
        changed[i] = *targets[i];
        changed[i].functionMask = extended ? mspGetU32(q) : mspGetU16(q);
        for (uint8_t& baud : changed[i].baudIndexes) {
            baud = mspGetU8(q);
            if (baud > kMaxBaudIndex) return kRefused;
        }
        mspSkip(q, size - (extended ? 9 : 7));
    }
    for (int i = 0; i < count; ++i) *targets[i] = changed[i];
    return kOk;
}

int32_t setChannelMap(MspFrame* q) {
    uint8_t map[8];
    bool seen[8] = {};
    for (uint8_t& m : map) {
        m = mspGetU8(q);
        // The eight entries must be a permutation of 0 to 7. For example, 0,1,3,2,4,5,6,7 is
        // taken, but a repeated or out-of-range entry refuses the whole map before anything is
        // copied.
        if (m >= 8 || seen[m]) return kRefused;
        seen[m] = true;
    }
    std::memcpy(receiverConfig().channelMap, map, 8);
    return kOk;
}

int32_t setChannelFailsafe(MspFrame* q) {
    const uint8_t channel = mspGetU8(q);
    const uint8_t mode = mspGetU8(q);
    int us = mspGetU16(q);
    // Modes: 0 auto (flight channels only), 1 hold, 2 set.
    if (channel >= kMaxSupportedRcChannels || mode > 2 || (mode == 0 && channel >= 4)) return kRefused;
    // The pulse width is clamped to 750-2250 and stored in 25 us steps counted from 750. So 1500
    // becomes (1500-750)/25 = 30, and 3000 clamps to 2250, giving 60.
    us = us < 750 ? 750 : us > 2250 ? 2250 : us;
    rxFailsafeConfig().rules[channel] = RxFailsafeRule{mode, uint8_t((us - 750) / 25)};
    return kOk;
}

int32_t setRecorderConfig(MspSetter* s) {
    MspFrame* q = s->request;
    // Refused while the recorder is logging, before any byte is read.
    if (isFlightRecorderLogging()) return kRefused;
    mspTakeSetting(s, "blackbox_device", 1);
    const uint8_t numerator = mspGetU8(q);
    const uint8_t denominator = mspGetU8(q);
    // The ratio first comes as numerator and denominator; 1 and 32 give 32, and a zero numerator
    // gives 0. A two-byte ratio that follows replaces it, and a final ratio of 0 is refused.
    uint16_t ratio = numerator ? uint16_t(denominator / numerator) : 0;
    if (mspBytesLeft(q) >= 2) ratio = mspGetU16(q);
    if (ratio == 0) return kRefused;
    // Without an explicit sample-rate byte, the rate is derived from the ratio and capped at 4.
    if (mspBytesLeft(q) > 0)
        mspTakeSetting(s, "blackbox_sample_rate", 1);
    else
        mspStoreSetting(s, "blackbox_sample_rate", sampleRateForPRatio(ratio) > 4 ? 4 : sampleRateForPRatio(ratio));
    if (mspBytesLeft(q) > 3) recorderConfig().fieldsDisabledMask = mspGetU32(q);
    return result(*s);
}

int32_t setReceiverConfig(MspSetter* s) {
    MspFrame* q = s->request;
    ReceiverConfig& rx = receiverConfig();
    rx.serialProvider = mspGetU8(q);
    mspTakeSetting(s, "max_check", 2);
    mspTakeSetting(s, "mid_rc", 2);
    mspTakeSetting(s, "min_check", 2);
    rx.reserved13 = mspGetU8(q);
    // Each later block is optional and is taken only when enough bytes remain, so shorter requests
    // keep the stored values of what they omit.
    if (mspBytesLeft(q) > 3) {
        mspTakeSetting(s, "rx_min_usec", 2);
        mspTakeSetting(s, "rx_max_usec", 2);
    }
    if (mspBytesLeft(q) > 3) {
        mspSkip(q, 2);
        // The throttle value arrives as a pulse width and is stored as a percent: 1250 gives
        // (1250-1000)/10 = 25.
        mspStoreSetting(s, "airmode_start_throttle_percent", (int(mspGetU16(q)) - 1000) / 10);
    }
    if (mspBytesLeft(q) > 5) mspSkip(q, 6);
    if (mspBytesLeft(q) > 0) mspTakeSetting(s, "fpv_mix_degrees", 1);
    // The three smoothing fields are snapshotted around the optional blocks that can change them.
    // If any of them differs afterwards, a reboot is marked as required.
    const uint8_t before[3] = {rx.rc_smoothing_setpoint_cutoff, rx.rc_smoothing_auto_factor, rx.rc_smoothing};
    if (mspBytesLeft(q) > 5) {
        mspSkip(q, 2);
        mspTakeSetting(s, "rc_smoothing_setpoint_cutoff", 1);
        mspSkip(q, 3);
    }
    mspSkip(q, 1);
    if (mspBytesLeft(q) > 0) {
        const uint8_t factor = mspGetU8(q);
        // Factor values above 250 are stored as 250.
        mspStoreSetting(s, "rc_smoothing_auto_factor", factor > 250 ? 250 : factor);
    }
    if (mspBytesLeft(q) > 0) mspTakeSetting(s, "rc_smoothing", 1);
    const uint8_t after[3] = {rx.rc_smoothing_setpoint_cutoff, rx.rc_smoothing_auto_factor, rx.rc_smoothing};
    if (std::memcmp(before, after, 3) != 0) markRebootRequired();
    return result(*s);
}

int32_t copyProfile(MspFrame* q) {
    const uint8_t kind = mspGetU8(q);
    const uint8_t destination = mspGetU8(q);
    const uint8_t source = mspGetU8(q);
    // Kind 0 copies a PID profile and kind 1 a rate profile; both indexes must be below four.
    if (kind > 1 || destination >= kProfileCount || source >= kProfileCount) return kRefused;
    if (kind == 0)
        copyPidProfile(destination, source);
    else
        copyRateProfile(destination, source);
    return kOk;
}

int32_t setMixer(MspSetter* s) {
    MspFrame* q = s->request;
    const uint8_t kind = mspGetU8(q);
    // Kinds run from 1 up to kMixerKindCount, and 0 is refused.
    if (kind < 1 || kind > kMixerKindCount) return kRefused;
    mixerConfig().mixerMode = kind;
    // Any nonzero byte stores true.
    if (mspBytesLeft(q) > 0) mspStoreSetting(s, "yaw_motors_reversed", mspGetU8(q) != 0);
    return result(*s);
}

int32_t setRcChannels(MspFrame* q) {
    // The channel count is the number of whole two-byte values in the request; an odd trailing
    // byte is ignored.
    const int count = mspBytesLeft(q) / 2;
    if (count > kMaxSupportedRcChannels) return kRefused;
    uint16_t values[kMaxSupportedRcChannels];
    for (int i = 0; i < count; ++i) values[i] = mspGetU16(q);
    storeMspRcChannels(values, count);
    return kOk;
}

int32_t selectProfile(MspFrame* q) {
    const uint8_t value = mspGetU8(q);
    // With the high bit set, a rate profile is chosen: 0x82 selects 2, while 0x85 has a bit of
    // 0x7C set and selects 0. Otherwise a PID profile is chosen, but only while disarmed, and
    // values above 3 select 0. The answer is success in every case.
    if (value & 0x80) {
        switchRateProfile(value & 0x7C ? 0 : value & 0x7F);
    } else if (!isArmed()) {
        switchPidProfile(value > 3 ? 0 : value);
    }
    return kOk;
}

int32_t setText(MspFrame* q) {
    const uint8_t kind = mspGetU8(q);
    // The length byte is read only to step past it; the text runs to the end of the request.
    const uint8_t length = mspGetU8(q);
    (void)length;
    switch (kind) {
    case 1:
        takeText(q, namesConfig().pilot_name, sizeof namesConfig().pilot_name, kNameLength);
        return kOk;
    case 2:
        takeText(q, namesConfig().craft_name, sizeof namesConfig().craft_name, kNameLength);
        return kOk;
    case 3:
        takeText(q, currentPidProfile()->profile_name, sizeof currentPidProfile()->profile_name, kProfileNameLength);
        return kOk;
    case 4:
        takeText(q, currentRateProfile()->rateprofile_name, sizeof currentRateProfile()->rateprofile_name,
                 kProfileNameLength);
        return kOk;
    case 7:
        takeText(q, osdConfig().osd_profile_1_name, sizeof osdConfig().osd_profile_1_name, kNameLength);
        return kOk;
    case 8:
        takeText(q, osdConfig().osd_profile_2_name, sizeof osdConfig().osd_profile_2_name, kNameLength);
        return kOk;
    case 9:
        takeText(q, osdConfig().osd_profile_3_name, sizeof osdConfig().osd_profile_3_name, kNameLength);
        return kOk;
    // Kinds 5 and 6, and any other unlisted kind, are refused.
    default:
        return kRefused;
    }
}

int32_t setBoardIdentity(MspFrame* q) {
    // Refused once the identity is fixed. Each text is a length byte followed by that many
    // characters. All of them are consumed, but only the first kBoardNameLength or
    // kManufacturerIdLength are kept, and the zeroed buffers keep a terminator.
    if (isBoardIdentityFixed()) return kRefused;
    char name[kBoardNameLength + 1] = {};
    char manufacturer[kManufacturerIdLength + 1] = {};
    int n = mspGetU8(q);
    for (int i = 0; i < n; ++i) {
        const char c = char(mspGetU8(q));
        if (i < kBoardNameLength) name[i] = c;
    }
    n = mspGetU8(q);
    for (int i = 0; i < n; ++i) {
        const char c = char(mspGetU8(q));
        if (i < kManufacturerIdLength) manufacturer[i] = c;
    }
    storeBoardName(name);
    storeManufacturerId(manufacturer);
    commitBoardIdentity();
    return kOk;
}

int32_t setSignature(MspFrame* q) {
    if (isBoardSignatureFixed()) return kRefused;
    // A short request leaves the missing signature bytes zero, because the reader gives zeros.
    uint8_t signature[kBoardSignatureBytes] = {};
    for (uint8_t& b : signature) b = mspGetU8(q);
    storeBoardSignature(signature);
    commitBoardSignature();
    return kOk;
}

int32_t setGpsData(MspFrame* q) {
    const bool fix = mspGetU8(q) != 0;
    const uint8_t satellites = mspGetU8(q);
    const int32_t latitude = int32_t(mspGetU32(q));
    const int32_t longitude = int32_t(mspGetU32(q));
    // Altitude arrives in units of 100 cm, so 12 becomes 1200 cm.
    const int32_t altitudeCm = int32_t(mspGetU16(q)) * 100;
    const uint16_t groundSpeed = mspGetU16(q);
    storeMspGpsSolution(fix, satellites, latitude, longitude, altitudeCm, groundSpeed);
    return kOk;
}

int32_t setMotorTestValues(MspFrame* q) {
    float* values = disarmedMotorValues();
    // Stops at the motor count or when fewer than two bytes remain, so motors past the end of a
    // short request keep their values.
    for (int i = 0; i < readMotorCount() && mspBytesLeft(q) >= 2; ++i) values[i] = externalToMotorValue(mspGetU16(q));
    return kOk;
}

int32_t setMotorOrder(MspFrame* q) {
    const int count = mspGetU8(q);
    uint8_t* order = motorConfig().motor_output_reordering;
    // At most eight entries are written; any count bytes beyond eight are left unread.
    for (int i = 0; i < count && i < 8; ++i) order[i] = mspGetU8(q);
    return kOk;
}

int32_t sendDshotCommands(MspFrame* q) {
    // While armed, the request is answered as done without reading or sending anything.
    if (isArmed()) return kOk;
    const uint8_t kind = mspGetU8(q);
    const uint8_t motor = mspGetU8(q);
    const uint8_t count = mspGetU8(q);
    // Each remaining byte, up to count, is one command sent to the chosen motor with the same
    // kind.
    for (int i = 0; i < count && mspBytesLeft(q) > 0; ++i)
        issueDshotCommand(motor, readMotorCount(), mspGetU8(q), kind);
    return kOk;
}

int32_t storeConfig() {
    // Refused while armed, so nothing is stored mid-flight.
    if (isArmed()) return kRefused;
    storeReloadAndConfirm();
    return kOk;
}

int32_t applyArmingControl(int32_t descriptor, MspFrame* q) {
    const uint8_t disable = mspGetU8(q);
    // The runaway byte is optional and defaults to 0.
    const uint8_t runaway = mspBytesLeft(q) > 0 ? mspGetU8(q) : 0;
    RunawayTakeoffState& takeoff = runawayTakeoffState();
    // Disabling only suspends runaway-takeoff detection and leaves the port mask unchanged.
    if (disable) {
        takeoff.suspended = 1;
        return kOk;
    }
    setters.blockingPorts &= ~(1u << (descriptor & 31));
    // The blocker lifts only when no port still holds arming back. Only then does the runaway byte
    // decide whether detection stays suspended.
    if (setters.blockingPorts == 0) {
        clearArmingBlocker(kArmingBlockerMsp);
        takeoff.suspended = runaway ? 1 : 0;
    }
    return kOk;
}

// A short request (from before pitch had a rate and expo of its own) moves
// pitch along with roll where the two were the same.
int32_t setRates(MspSetter* s, const MspFieldList& list) {
    // These are the byte offsets of pitch rate and pitch expo in the request.
    constexpr int kPitchRateOffset = 12, kPitchExpoOffset = 13;
    const int length = mspBytesLeft(s->request);
    // Anything under ten bytes is refused before any field is taken.
    if (length < 10) return kRefused;
    RateProfile& rates = *currentRateProfile();
    // Whether pitch matched roll is read before the fields change either value.
    const bool rateFollows = rates.rcRates[1] == rates.rcRates[0];
    const bool expoFollows = rates.rcExpo[1] == rates.rcExpo[0];
    takeMspFields(s, list.fields, list.count);
    // A request of 12 bytes or fewer does not reach the pitch rate, so pitch takes roll's new
    // value if the two were equal before. Expo follows the same rule at 13 bytes.
    if (length <= kPitchRateOffset && rateFollows) rates.rcRates[1] = rates.rcRates[0];
    if (length <= kPitchExpoOffset && expoFollows) rates.rcExpo[1] = rates.rcExpo[0];
    // Curves are rebuilt after every rates write, whether or not a setting failed.
    rebuildRcCurves();
    return result(*s);
}

// The setters whose fields are listed: after the fields, what each one's
// new values need rebuilt.
int32_t applyFieldListSetter(MspSetter* s, int16_t command, const MspFieldList& list) {
    // The rates command takes its own path because of the pitch rule.
    if (command == 204) return setRates(s, list);
    takeMspFields(s, list.fields, list.count);
    // Each command's follow-up rebuilds what its fields feed; commands not named here only store
    // the fields.
    if (command == 202) loadPidTuning(currentPidProfile());
    if (command == 95) {
        loadPidTuning(currentPidProfile());
        computeMotorRange();
    }
    if (command == 93) {
        setupGyroFilters();
        setupPidFilters(currentPidProfile());
    }
    if (command == 141) applyMspSimplifiedTuning();
    return result(*s);
}

// Only the two meters with a scale and an offset take them.
int32_t setCurrentMeterScale(MspSetter* s) {
    MspFrame* q = s->request;
    const uint8_t id = mspGetU8(q);
    // Meter ids 10 and 80 take a two-byte scale and a two-byte offset. For any other id the same
    // four bytes are skipped.
    if (id == 10 || id == 80) {
        mspTakeSetting(s, id == 10 ? "ibata_scale" : "ibatv_scale", 2);
        mspTakeSetting(s, id == 10 ? "ibata_offset" : "ibatv_offset", 2);
    } else {
        mspSkip(q, 4);
    }
    return result(*s);
}

int32_t setVoltageMeterScale(MspSetter* s) {
    // Only meter id 10 takes values; for other ids the rest of the request is left unread.
    if (mspGetU8(s->request) == 10) {
        mspTakeSetting(s, "vbat_scale", 1);
        mspTakeSetting(s, "vbat_divider", 1);
        mspTakeSetting(s, "vbat_multiplier", 1);
    }
    return result(*s);
}

int32_t setBeeperConfig(MspSetter* s) {
    MspFrame* q = s->request;
    // The off flags are required. The beacon tone byte and the beacon off flags are each taken
    // only when enough bytes are left.
    beeperConfig().beeperOffFlags = mspGetU32(q);
    if (mspBytesLeft(q) > 0) mspTakeSetting(s, "beeper_dshot_beacon_tone", 1);
    if (mspBytesLeft(q) > 3) beeperConfig().dshotBeaconOffFlags = mspGetU32(q);
    return result(*s);
}

int32_t setCompassAlignment(MspSetter* s) {
    MspFrame* q = s->request;
    // The two leading bytes and the byte after the alignment are skipped. The three two-byte
    // angles are taken only when more than five bytes remain.
    mspSkip(q, 2);
    mspTakeSetting(s, "align_mag", 1);
    mspSkip(q, 1);
    if (mspBytesLeft(q) > 5) {
        mspTakeSetting(s, "mag_align_roll", 2);
        mspTakeSetting(s, "mag_align_pitch", 2);
        mspTakeSetting(s, "mag_align_yaw", 2);
    }
    return result(*s);
}

int32_t setMotorLimits(MspSetter* s) {
    MspFrame* q = s->request;
    // The first two bytes are skipped. Motor poles and bidirectional DShot need at least two more
    // bytes after the limits.
    mspSkip(q, 2);
    mspTakeSetting(s, "max_throttle", 2);
    mspTakeSetting(s, "min_command", 2);
    if (mspBytesLeft(q) > 1) {
        mspTakeSetting(s, "motor_poles", 1);
        mspTakeSetting(s, "dshot_bidir", 1);
    }
    return result(*s);
}

int32_t setClockTime(MspFrame* q) {
    const uint32_t seconds = mspGetU32(q);
    // The seconds are read in their own statement, so they are always consumed before the two-byte
    // part regardless of argument evaluation order.
    setClockMs(composeClockTime(seconds, mspGetU16(q)));
    return kOk;
}

int32_t resetPidProfile() {
    // Defaults are filled and then loaded, so the running tuning picks up the reset profile.
    fillPidProfileDefaults(currentPidProfile());
    loadPidTuning(currentPidProfile());
    return kOk;
}
// The craft's stored settings: its name, power, mixer, motors, sensors, ports, recorder and OSD.
std::optional<int32_t> setCraftConfig(int32_t, int16_t command, MspSetter* s) {
    MspFrame* q = s->request;
    switch (command) {
    case 11:
        takeText(q, namesConfig().craft_name, sizeof namesConfig().craft_name, kNameLength);
        return kOk;
    case 33:
        return setBatteryConfig(s);
    case 37:
        replaceConfiguredFeatures(mspGetU32(q));
        return kOk;
    case 41:
        return setCurrentMeterScale(s);
    case 43:
        return setMixer(s);
    case 55:
        // Command 55 uses the 7-byte entry layout; 0x100A uses the extended layout with a leading
        // count byte.
        return setSerialPorts(q, false);
    case 0x100A:
        return setSerialPorts(q, true);
    case 57:
        return setVoltageMeterScale(s);
    case 81:
        return setRecorderConfig(s);
    case 85:
        return applyMspOsdSetter(q);
    case 185:
        return setBeeperConfig(s);
    case 220:
        return setCompassAlignment(s);
    case 222:
        return setMotorLimits(s);
    case 0x3002:
        return setMotorOrder(q);
    default:
        return std::nullopt;
    }
}

// The receiver: its settings, channel map and failsafe, and the modes and adjustments on its channels.
std::optional<int32_t> setReceiverChannels(int32_t, int16_t command, MspSetter* s) {
    MspFrame* q = s->request;
    switch (command) {
    case 35:
        return setModeRange(q);
    case 45:
        return setReceiverConfig(s);
    case 53:
        return setAdjustmentRange(q);
    case 65:
        return setChannelMap(q);
    case 78:
        return setChannelFailsafe(q);
    default:
        return std::nullopt;
    }
}

// The profiles, the board's identity and clock, and storing the configuration.
std::optional<int32_t> setProfilesAndBoard(int32_t, int16_t command, MspSetter* s) {
    MspFrame* q = s->request;
    switch (command) {
    case 183:
        return copyProfile(q);
    case 210:
        return selectProfile(q);
    case 219:
        return resetPidProfile();
    case 246:
        return setClockTime(q);
    case 248:
        return setBoardIdentity(q);
    case 249:
        return setSignature(q);
    case kMspStoreConfig:
        return storeConfig();
    default:
        return std::nullopt;
    }
}

// Commands that act at once and store nothing: the pilot's inputs, arming, calibrations, motor tests, the
// font and the text; some are taken and ignored.
std::optional<int32_t> runLiveCommand(int32_t descriptor, int16_t command, MspSetter* s) {
    MspFrame* q = s->request;
    switch (command) {
    // These ids are accepted and their payload is ignored.
    case 60:
    case 211:
    case 212:
    case 242:
        return kOk;
    case 87:
        return writeMspFontChar(q);
    case 99:
        return applyArmingControl(descriptor, q);
    case 186:
        takeMspRssi(mspGetU8(q));
        return kOk;
    case 200:
        return setRcChannels(q);
    case 201:
        return setGpsData(q);
    case 205:
        // Calibrations start only while disarmed, but armed requests still answer success.
        if (!isArmed()) beginAccCalibration();
        return kOk;
    case 206:
        if (!isArmed()) beginCompassCalibration();
        return kOk;
    case 214:
        return setMotorTestValues(q);
    case 0x3003:
        return sendDshotCommands(q);
    case 0x3007:
        return setText(q);
    default:
        return std::nullopt;
    }
}

using MspSetterGroup = std::optional<int32_t> (*)(int32_t descriptor, int16_t command, MspSetter* s);

// No id belongs to two groups: asked in turn, they answer as one switch would.
constexpr MspSetterGroup kSetterGroups[] = {setCraftConfig, setReceiverChannels, setProfilesAndBoard, runLiveCommand};

}  // namespace

// Clears the arming mask, so afterwards no port holds arming back.
void resetMspSetters() { setters = MspSetterState{}; }

int32_t applyMspSetter(int32_t descriptor, int16_t command, MspFrame* request) {
    // The failed flag starts false for each request.
    MspSetter s{request, false};
    // A field list applies only when its setCommand equals this id. A list found whose setCommand
    // differs falls through to the groups.
    if (const MspFieldList* list = findMspFieldList(command); list && list->setCommand == command)
        return applyFieldListSetter(&s, command, *list);
    // Groups are asked in order and the first non-empty answer wins. If every group returns
    // nullopt, the command is refused.
    for (MspSetterGroup group : kSetterGroups)
        if (const std::optional<int32_t> outcome = group(descriptor, command, &s)) return *outcome;
    return kRefused;
}

}  // namespace avq::fw
