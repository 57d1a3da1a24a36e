/*
 * Builds DShot frames, decodes the telemetry words the ESCs return into eRPM, RPM and filtered
 * frequency, and runs a small ring queue of DShot commands. Telemetry flows from
 * storeDshotTelemetryWord and markDshotTelemetryUpdated into processMotorTelemetry, which decodes
 * only a new batch and publishes per-motor and aggregate values to the readers. Commands are
 * either sent at once with blocking delays while outputs are disabled, or queued inline and
 * stepped once per motor update by advanceDshotCommandQueue, whose counters count updates of
 * loopUs. All state lives in one file-local struct that resetDshotState returns to its power-on
 * values.
 */
#include "firmware/base/dshot.h"

#include <cfloat>
#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/debug_output.h"
#include "firmware/base/filters.h"
#include "firmware/base/motor.h"

namespace avq::fw {

namespace {

// Ring of 4 slots with one always left empty to tell full from empty, so at most 3 commands wait
// at once.
constexpr int kQueueSize = 4;
// Inline commands are refused until this long after the motors were enabled.
constexpr uint32_t kFirstCommandDelayMs = 3000;
constexpr uint32_t kCommandLeadInUs = 10000;
constexpr uint32_t kCommandRepeatUs = 1000;
// dshot_edt value that makes extended telemetry words accepted before an ESC has reported any
// extended kind.
constexpr uint8_t kEdtForce = 2;
constexpr uint8_t kTelemetryNone = 0;
constexpr uint8_t kTelemetryNew = 1;
constexpr uint8_t kTelemetryProcessed = 2;

enum QueueState : int32_t { kWaitForIdle = 0, kLeadIn = 1, kSending = 2, kPostDelay = 3 };

// counter holds the updates left in the current wait; repeats holds the frames still to send.
struct QueuedCommand {
    int32_t state;
    int32_t counter;
    int32_t postDelayUs;
    uint8_t repeats;
    uint8_t command[kMaxMotors];
};

struct DshotState {
    DshotTelemetry telemetry[kMaxMotors];
    float rpm[kMaxMotors];
    float frequencyHz[kMaxMotors];
    LowPass1Filter frequencyFilter[kMaxMotors];
    float averageRpm;
    float lowestFrequencyHz;
    float erpmToHz;
    bool extendedForced;
    uint8_t telemetryState;

    QueuedCommand queue[kQueueSize];
    uint8_t head;
    uint8_t tail;
    uint32_t loopUs;
    bool firstCommandPending;
};

DshotState powerOnState() {
    DshotState s = {};
    s.loopUs = 125;
    s.firstCommandPending = true;
    // Factor from the eRPM field to mechanical Hz: field times 100, per 60 s, divided by pole
    // pairs. Fourteen poles give 7 pairs and about 0.238 Hz per unit.
    s.erpmToHz = (100.0f / 60.0f) / 7.0f;  // 14 poles until set up
    return s;
}

DshotState dshot = powerOnState();

void resetState() { dshot = powerOnState(); }

int32_t updatesFor(uint32_t us) {
    // Rounds up and treats a zero loop time as 1 µs; at 125 µs, 10000 µs is 80 updates and 1000 µs
    // is 8.
    const uint32_t loop = dshot.loopUs ? dshot.loopUs : 1;
    return int32_t((us + loop - 1) / loop);
}

bool allMotorsIdle() {
    for (uint8_t i = 0; i < motorDeviceMotorCount(); ++i) {
        if (!isMotorIdle(i)) return false;
    }
    return true;
}

bool queueFull() { return (dshot.tail + 1) % kQueueSize == dshot.head; }

// The command for the addressed motor (or all), 0 for the others among the first count.
void addressCommand(QueuedCommand& q, uint8_t motor, uint8_t command, uint8_t count) {
    // Entries past count keep their earlier contents. The inline path zeroes the slot first; the
    // blocking path passes kMaxMotors.
    for (uint8_t i = 0; i < count && i < kMaxMotors; ++i)
        q.command[i] = (motor == kDshotAllMotors || motor == i) ? command : 0;
}

// Commands 1 to 5 are sent once and followed by 100 ms. Commands 7 to 10, 12 to 14, 20 and 21 are
// sent 10 times. Everything else is sent once with 1 ms after.
void commandTiming(uint8_t command, uint8_t* repeats, int32_t* postDelayUs) {
    if (command >= 1 && command <= 5) {
        *repeats = 1;
        *postDelayUs = 100000;
    } else if ((command >= 7 && command <= 10) || (command >= 12 && command <= 14) || command == 20 || command == 21) {
        *repeats = 10;
        *postDelayUs = 1000;
    } else {
        *repeats = 1;
        *postDelayUs = 1000;
    }
}

bool firstCommandAllowed() {
    if (!dshot.firstCommandPending) return true;
    // The signed difference keeps the comparison right across a millisecond-counter wrap. Once
    // passed, the flag stays cleared until the next reset.
    if (int32_t(getSimMillis() - uint32_t(motorEnableTimeMs())) > int32_t(kFirstCommandDelayMs)) {
        dshot.firstCommandPending = false;
        return true;
    }
    return false;
}

}  // namespace

uint16_t dshotPacketFromValue(DshotFrame* frame, bool bidirectional) {
    // Packs an 11-bit value and a telemetry bit, then a 4-bit XOR of the three nibbles. Value 48
    // without telemetry gives w12 0x060, checksum 6 and packet 0x0606; with bidirectional
    // inversion the checksum becomes 9.
    uint16_t w12 = uint16_t(((frame->value & 0x7FF) << 1) | (frame->requestTelemetry ? 1 : 0));
    // The telemetry request is one-shot and is cleared once encoded.
    frame->requestTelemetry = 0;
    uint16_t checksum = (w12 ^ (w12 >> 4) ^ (w12 >> 8)) & 0xF;
    if (bidirectional) checksum ^= 0xF;
    return uint16_t((w12 << 4) | checksum);
}

void storeDshotTelemetryWord(uint8_t motor, uint16_t word) {
    if (motor < kMaxMotors) dshot.telemetry[motor].rawWord = word;
}

void markDshotTelemetryUpdated() { dshot.telemetryState = kTelemetryNew; }

const DshotTelemetry* dshotTelemetry(uint8_t motor) { return motor < kMaxMotors ? &dshot.telemetry[motor] : nullptr; }

void setupMotorTelemetry(uint32_t loopUs) {
    // Without any telemetry source the earlier factor, extended flag and filters stay as they
    // were.
    if (!(hasLiveDshotTelemetry() || motorConfig().dshot_bidir || isFeatureActive(kFeatureEscSensor))) return;
    const uint8_t poles = motorConfig().motor_poles;
    // Zero poles give a factor of 0, so RPM and frequency read 0 instead of dividing by zero.
    dshot.erpmToHz = poles ? (100.0f / 60.0f) / (float(poles) / 2.0f) : 0.0f;
    dshot.extendedForced = motorConfig().dshot_edt == kEdtForce;
    // The cutoff comes from the RPM filter group; the loop time is converted from µs to seconds.
    const float gain = computeLowPass1Gain(float(rpmFilterConfig().rpm_filter_lpf_hz), float(loopUs) * 1e-6f);
    for (LowPass1Filter& f : dshot.frequencyFilter) initLowPass1(&f, gain);
}

void processMotorTelemetry() {
    // Decodes each batch once: the state is set to processed at the end, so the same words are not
    // decoded again.
    if (!hasLiveDshotTelemetry() || dshot.telemetryState != kTelemetryNew) return;
    const uint8_t count = motorDeviceMotorCount() < kMaxMotors ? motorDeviceMotorCount() : kMaxMotors;
    uint32_t erpmSum = 0;
    uint32_t erpmCount = 0;
    const bool debugRpm = activeDebugMode() == kDebugDshotRpmTelemetry;
    for (uint8_t i = 0; i < count; ++i) {
        DshotTelemetry& t = dshot.telemetry[i];
        const uint16_t w = t.rawWord;
        // Extended word shape: bit 8 clear and a nonzero kind in bits 9 to 11, with its value in
        // the low 8 bits. The maximum of kind 1 is kept separately.
        const bool extendedShape = (w & 0x100) == 0 && (w >> 9) != 0;
        // Until EDT is forced or one extended kind was seen, words of this shape are decoded as
        // periods instead.
        if (extendedShape && (dshot.extendedForced || t.kinds > 1)) {
            const uint8_t kind = uint8_t(w >> 9);
            const uint8_t value = uint8_t(w & 0xFF);
            t.extended[kind] = value;
            t.kinds |= uint8_t(1u << kind);
            if (kind == 1 && value > t.maxTemperature) t.maxTemperature = value;
            continue;
        }
        // 0xFFF sets eRPM and RPM to 0 and still marks RPM telemetry as present.
        if (w == 0xFFF) {
            t.erpm = 0;
            dshot.rpm[i] = 0.0f;
            t.kinds |= 1;
            if (debugRpm) setDebugValue(i, 0);
            continue;
        }
        // A 9-bit mantissa shifted left by the 3-bit exponent in bits 9 to 11. For example, 0x364
        // is 356 shifted by 1, a period of 712.
        const uint32_t period = uint32_t(w & 0x1FF) << (w >> 9);
        if (period == 0) {
            if (debugRpm) setDebugValue(i, -1);
            continue;
        }
        // Rounded division of 600000 by the period: 600356 / 712 gives 843, which at 14 poles is
        // about 12043 RPM.
        const uint32_t erpm = (period / 2 + 600000) / period;
        if (erpm == 0xFFFF) continue;
        t.erpm = uint16_t(erpm);
        t.kinds |= 1;
        if (debugRpm) setDebugValue(i, int32_t(erpm));
        dshot.rpm[i] = float(erpm) * dshot.erpmToHz * 60.0f;
        erpmSum += erpm;
        ++erpmCount;
    }
    // The average covers only motors decoded in this pass; with none, the previous average stays.
    if (erpmCount) dshot.averageRpm = float(erpmSum) * dshot.erpmToHz * 60.0f / float(erpmCount);
    float lowest = FLT_MAX;
    for (uint8_t i = 0; i < count; ++i) {
        // Every motor is filtered, including those skipped above, which feed their last stored
        // eRPM.
        dshot.frequencyHz[i] =
            applyLowPass1(&dshot.frequencyFilter[i], float(dshot.telemetry[i].erpm) * dshot.erpmToHz);
        if (dshot.frequencyHz[i] < lowest) lowest = dshot.frequencyHz[i];
    }
    dshot.lowestFrequencyHz = lowest;
    dshot.telemetryState = kTelemetryProcessed;
}

uint16_t readMotorErpmField(uint8_t motor) { return motor < kMaxMotors ? dshot.telemetry[motor].erpm : 0; }
float readMotorRpm(uint8_t motor) { return motor < kMaxMotors ? dshot.rpm[motor] : 0.0f; }
float readAverageMotorRpm() { return dshot.averageRpm; }
float readMotorFrequencyHz(uint8_t motor) { return motor < kMaxMotors ? dshot.frequencyHz[motor] : 0.0f; }
float readLowestMotorFrequencyHz() { return dshot.lowestFrequencyHz; }
// Bit 0 of kinds marks RPM telemetry seen; it stays set until the stats are cleared.
bool hasMotorRpmTelemetry(uint8_t motor) { return motor < kMaxMotors && (dshot.telemetry[motor].kinds & 1); }

bool allMotorsHaveRpmTelemetry() {
    const uint8_t count = motorDeviceMotorCount();
    // With no motors the answer is false, not vacuously true.
    if (count == 0) return false;
    for (uint8_t i = 0; i < count && i < kMaxMotors; ++i) {
        if (!hasMotorRpmTelemetry(i)) return false;
    }
    return true;
}

void clearDshotTelemetryStats() { std::memset(dshot.telemetry, 0, sizeof(dshot.telemetry)); }

float rpmFromErpm(uint16_t erpm) { return float(erpm) * dshot.erpmToHz * 60.0f; }

// Temperature and current are written only if their kinds, 1 and 3, were seen, so other fields of
// the record keep the caller's values.
bool readMotorEscTelemetry(EscTelemetryRecord* record, uint8_t motor) {
    if (!hasMotorRpmTelemetry(motor)) return false;
    const DshotTelemetry& t = dshot.telemetry[motor];
    record->erpm = t.erpm;
    if (t.kinds & (1u << 1)) record->temperature = t.extended[1];
    if (t.kinds & (1u << 3)) record->current = t.extended[3];
    return true;
}

void setDshotCommandLoopTime(uint32_t us) { dshot.loopUs = us; }

bool canStreamDshotCommands() { return areMotorOutputsEnabled() && firstCommandAllowed(); }

void issueDshotCommand(uint8_t motor, uint8_t motorCount, uint8_t command, uint8_t kind) {
    // Non-DShot motors and commands above the maximum are dropped silently in both modes.
    if (!motorsUseDshot() || command > kDshotMaxCommand) return;
    uint8_t repeats;
    int32_t postDelayUs;
    commandTiming(command, &repeats, &postDelayUs);

    // Blocking mode runs only while outputs are disabled and writes frames directly with delays.
    // The head slot serves as scratch and is zeroed again afterwards.
    if (kind == kDshotCommandBlocking) {
        if (areMotorOutputsEnabled() || queueFull()) return;
        QueuedCommand& q = dshot.queue[dshot.head];
        const uint8_t count = motorDeviceMotorCount();
        addressCommand(q, motor, command, kMaxMotors);
        const MotorDeviceOps* ops = motorDeviceOps();
        // About 10 ms pass before the first frame, 1 ms before each repeat, then the command's own
        // post delay.
        requestDelayUs(9000);
        for (uint8_t r = 0; r < repeats; ++r) {
            requestDelayUs(1000);
            if (ops->decodeTelemetry) ops->decodeTelemetry(nullptr, 1000);
            if (ops->updateStart) ops->updateStart();
            for (uint8_t i = 0; i < count; ++i) {
                if (ops->requestTelemetry) ops->requestTelemetry(i);
                // Each motor gets its own value, 0 for motors not addressed.
                ops->writeInt(i, q.command[i]);
            }
            if (ops->waitBetweenFrames) ops->waitBetweenFrames();
            ops->commit();
        }
        requestDelayUs(uint32_t(postDelayUs));
        std::memset(q.command, 0, sizeof(q.command));
        return;
    }
    if (kind != kDshotCommandInline) return;
    // Inline mode needs enabled outputs and the first-command delay passed; a full queue drops the
    // command.
    if (!areMotorOutputsEnabled() || !firstCommandAllowed() || queueFull()) return;
    QueuedCommand& q = dshot.queue[dshot.tail];
    std::memset(&q, 0, sizeof(q));
    q.repeats = repeats;
    // Inline commands always use 1 ms here, not the table's 100 ms.
    q.postDelayUs = 1000;
    addressCommand(q, motor, command, motorCount);
    // When motors are already idle the lead-in starts now; otherwise advanceDshotCommandQueue
    // waits for idle first.
    if (allMotorsIdle()) {
        q.state = kLeadIn;
        q.counter = updatesFor(kCommandLeadInUs);
    } else {
        q.state = kWaitForIdle;
    }
    dshot.tail = uint8_t((dshot.tail + 1) % kQueueSize);
}

bool isDshotCommandQueueEmpty() { return dshot.head == dshot.tail; }

// A command in post delay counts as active only while another command is queued behind it.
bool isDshotCommandActive() {
    if (isDshotCommandQueueEmpty()) return false;
    const QueuedCommand& q = dshot.queue[dshot.head];
    const bool another = (dshot.head + 1) % kQueueSize != dshot.tail;
    return q.state == kLeadIn || q.state == kSending || (q.state == kPostDelay && another);
}

uint8_t dshotCommandForMotor(uint8_t motor) {
    if (motor >= kMaxMotors) return 0;
    return dshot.queue[dshot.head].command[motor];
}

// Called once per motor update. It returns false while a counter runs down or right after handing
// over to the next command. At 125 µs with 10 repeats: 80 false updates of lead-in, a true update
// for each frame with 8 false between, then 8 updates of post delay.
bool advanceDshotCommandQueue() {
    if (isDshotCommandQueueEmpty()) return true;
    QueuedCommand& q = dshot.queue[dshot.head];
    if (q.state == kWaitForIdle) {
        if (allMotorsIdle()) {
            q.state = kLeadIn;
            q.counter = updatesFor(kCommandLeadInUs);
        }
        return true;
    }
    // Lead-in, gaps between repeats and the post delay all count down first.
    if (q.counter > 0) {
        --q.counter;
        return false;
    }
    if (q.state == kLeadIn || q.state == kSending) {
        q.state = kSending;
        --q.repeats;
        if (q.repeats > 0) {
            q.counter = updatesFor(kCommandRepeatUs);
        } else {
            const bool another = (dshot.head + 1) % kQueueSize != dshot.tail;
            q.state = kPostDelay;
            // One update shorter when another command is queued, as the hand-over to it below also
            // uses an update.
            q.counter = updatesFor(uint32_t(q.postDelayUs)) - (another ? 1 : 0);
        }
        return true;
    }
    dshot.head = uint8_t((dshot.head + 1) % kQueueSize);
    if (!isDshotCommandQueueEmpty()) {
        // The next command skips the idle wait and lead-in, starting in Sending with counter 0, so
        // its first frame goes out on the next call.
        dshot.queue[dshot.head].state = kSending;
        dshot.queue[dshot.head].counter = 0;
        return false;
    }
    return true;
}

void resetDshotState() { resetState(); }

}  // namespace avq::fw
