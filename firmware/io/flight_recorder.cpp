/*
 * Runs the flight recorder as a state machine advanced once per loop iteration. From idle it opens
 * the log file, writes the product lines, the field-definition tables and the settings lines in
 * small steps with flushes between them, then logs frame iterations until it is paused, closed or
 * finished. All of its state lives in the single Recorder record, which startFlightRecorder fills
 * from the configuration and resetFlightRecorder clears. A failed device write goes through
 * checkWriteFailure, which closes the file and switches the recorder off. Besides the start on
 * arming from idle, the recorder mode can start a log by itself, either always or around a motor
 * test.
 */
#include "firmware/io/flight_recorder.h"

#include <cstdint>

#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/io_resources.h"
#include "firmware/base/serial.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/io/cli.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/recorder_device.h"
#include "firmware/io/recorder_frames.h"
#include "firmware/io/recorder_header.h"
#include "firmware/io/recorder_sampler.h"

namespace avq::fw {

namespace {

// The product lines open every log and are written up to 64 bytes per step.
constexpr const char kProductLines[] =
    "H Product:Blackbox flight data recorder by Nicholas Sherlock\n"
    "H Data version:2\n";

struct Recorder {
    RecorderState state = kRecorderOff;
    // From the settings at start: a log's frames take them when it begins.
    int16_t iInterval = 0;
    uint8_t pInterval = 0;
    // 10 with high-resolution logging, otherwise 1.
    float scale = 1.0f;
    // Progress inside the current header: a byte offset in the product lines, or a line index in a
    // field table.
    uint32_t column = 0;
    int settingsIndex = 0;
    // The state entered once the pending flush completes.
    RecorderState afterFlush = kRecorderOff;
    // When the product header began or closing started; the 100 ms and 200 ms waits are counted
    // from it.
    uint32_t stampMs = 0;
    uint32_t motorTestDeadlineMs = 0;
    // Set once the mode's start has been tried, so it is not tried again until a log ends or the
    // device fills.
    bool autoStarted = false;
    bool switchConfigured = false;
};
Recorder rec;

// The PID loop's period, 125 us until the loop has one.
int32_t recorderLoopUs() { return pidLoopPeriodUs() > 0 ? pidLoopPeriodUs() : 125; }

// Milliseconds from the simulated microsecond clock.
uint32_t nowMs() { return getSimMicros() / 1000; }

// A write the device refused (a full disk) ends the log: what reached the
// file stays readable and nothing is written after it.
bool checkWriteFailure() {
    if (!hasRecorderWriteFailed()) return false;
    logMessage(kLogWarning, "flight recorder: writing %s failed (disk full?); the log ends here", kRecorderFileName);
    closeRecorderFile();
    // Off rather than idle, so arming does not reopen the file.
    rec.state = kRecorderOff;
    rec.autoStarted = false;
    return true;
}

void writeEvent(uint8_t type, const FlightEventPayload* payload) {
    // The write helpers send any failure to checkWriteFailure.
    if (!writeEventFrame(type, payload)) checkWriteFailure();
}

void logIteration(uint32_t now) {
    if (!logFrameIteration(now)) checkWriteFailure();
}

// Paused counts as writing: events still reach the file while frames are skipped.
bool isWriting() { return rec.state == kRecorderPaused || rec.state == kRecorderLogging; }

void beginFlightLog() {
    FrameLogSetup setup;
    const uint32_t disabled = recorderConfig().fieldsDisabledMask;
    // At most eight motors are logged, and none when kNoMotors is set.
    const int motors = readMotorCount() < 8 ? readMotorCount() : 8;
    setup.conditions = computeRecorderConditions(disabled, rec.pInterval != rec.iInterval);
    setup.plan = planFor(setup.conditions, disabled & kNoMotors ? 0 : motors,
                         isFeatureActive(kFeatureGps) && !(disabled & kNoGps));
    setup.scale = rec.scale;
    setup.vbatReference = readBatteryVoltage();
    setup.iInterval = rec.iInterval;
    setup.pInterval = rec.pInterval;
    beginFrameLog(setup);
    // Whether a mode switch exists is fixed when the log begins; stepLogging pauses on the switch
    // only if it exists.
    rec.switchConfigured = hasModeSwitchFor(kBoxBlackbox);
    // Opening then waits in stepState until the device reports ready.
    rec.state = kRecorderOpening;
}

void openLog() {
    if (openRecorderFile())
        beginFlightLog();
    else
        rec.state = kRecorderOff;
}

HeaderContext headerContext() {
    const FrameLogSetup& setup = frameLogSetup();
    return HeaderContext{rec.iInterval, rec.pInterval, readRecorderPRatio(), setup.vbatReference, setup.conditions};
}

void stepHeader(uint32_t nowMsValue) {
    switch (rec.state) {
    case kRecorderProductHeader: {
        // The product lines wait until more than 100 ms after opening. Each later call writes up
        // to 64 bytes: a 100-byte text takes two calls, 64 bytes and then 36.
        if (nowMsValue - rec.stampMs <= 100) return;
        const uint32_t total = sizeof kProductLines - 1;
        const uint32_t chunk = total - rec.column < 64 ? total - rec.column : 64;
        recorderWriteBytes(reinterpret_cast<const uint8_t*>(kProductLines) + rec.column, chunk);
        rec.column += chunk;
        if (rec.column == total) {
            rec.column = 0;
            rec.state = kRecorderMainFieldHeader;
        }
        break;
    }
    case kRecorderMainFieldHeader:
    case kRecorderHomeFieldHeader:
    case kRecorderGpsFieldHeader:
    case kRecorderSlowFieldHeader: {
        static constexpr RecorderFieldTable kTableOf[] = {kFieldsMain, kFieldsHome, kFieldsGps, kFieldsSlow};
        // The states from MainFieldHeader onward must stay in the same order as kTableOf.
        const RecorderFieldTable table = kTableOf[rec.state - kRecorderMainFieldHeader];
        // Each call writes one line of the table; false means the table has no line at that index.
        if (writeFieldDefinitionLine(table, int(rec.column), frameLogSetup().conditions)) {
            ++rec.column;
            break;
        }
        rec.column = 0;
        // The home and GPS tables are written only when the plan logs GPS; after the slow table a
        // flush is awaited before the settings lines.
        if (rec.state == kRecorderMainFieldHeader)
            rec.state = frameLogSetup().plan.gps ? kRecorderHomeFieldHeader : kRecorderSlowFieldHeader;
        else if (rec.state == kRecorderHomeFieldHeader)
            rec.state = kRecorderGpsFieldHeader;
        else if (rec.state == kRecorderGpsFieldHeader)
            rec.state = kRecorderSlowFieldHeader;
        else {
            rec.afterFlush = kRecorderSettingsHeader;
            rec.state = kRecorderAwaitFlush;
        }
        return stepHeader(nowMsValue);  // the step that ends a table writes the next line
    }
    case kRecorderSettingsHeader:
        writeSettingsHeaderLine(rec.settingsIndex, headerContext());
        // One settings line per call; after the last one, a flush leads into logging.
        if (++rec.settingsIndex >= kSettingsHeaderCount) {
            rec.afterFlush = kRecorderLogging;
            rec.state = kRecorderAwaitFlush;
        }
        break;
    default:
        break;
    }
    // Failure is checked after every header write, so a failed write switches the recorder off
    // before the next step.
    checkWriteFailure();
}

void stepLogging(uint32_t now) {
    if (rec.state == kRecorderPaused) {
        if (!isBoxEngaged(kBoxBlackbox) || !isIFrameIteration()) {
            skipFrameIteration();
            return;
        }
        writeEvent(kRecorderEventResume, nullptr);
        // The resume event can fail and end the log; the state is then no longer paused and
        // nothing more is written.
        if (rec.state != kRecorderPaused) return;
        rec.state = kRecorderLogging;
        makeSlowFrameDue();
    } else if (rec.switchConfigured && !isBoxEngaged(kBoxBlackbox) && !rec.autoStarted) {
        rec.state = kRecorderPaused;
        skipFrameIteration();
        return;
    }
    logIteration(now);
}

void stepState(uint32_t now) {
    const uint32_t ms = now / 1000;
    switch (rec.state) {
    case kRecorderIdle:
        // Idle waits for arming.
        if (!isArmed()) return;
        recorderStartStub();
        validateRecorderDevice();
        openLog();
        return;
    case kRecorderOpening:
        if (!isRecorderDeviceReady()) return;
        rec.column = 0;
        rec.stampMs = ms;
        rec.state = kRecorderProductHeader;
        return;
    case kRecorderAwaitFlush:
        // The flush is retried each iteration until it returns true; a failure found then stops
        // the move to the next state.
        if (!flushRecorderFile() || checkWriteFailure()) return;
        rec.state = rec.afterFlush;
        // Entering the settings header restarts its line count; entering logging makes a slow
        // frame due at once.
        if (rec.state == kRecorderSettingsHeader) rec.settingsIndex = 0;
        if (rec.state == kRecorderLogging) makeSlowFrameDue();
        return;
    case kRecorderPaused:
    case kRecorderLogging:
        stepLogging(now);
        return;
    case kRecorderClosing:
        // Closing waits for a flush to complete, but not more than 200 ms after it began.
        if (ms - rec.stampMs > 200 || flushRecorderFile()) {
            closeRecorderFile();
            checkWriteFailure();
            // checkWriteFailure may have set Off; only a recorder that is still closing returns to
            // idle.
            if (rec.state == kRecorderClosing) rec.state = kRecorderIdle;
        }
        return;
    case kRecorderOff:
        return;
    default:
        // All other states are header states.
        stepHeader(ms);
        return;
    }
}

void startCheck() {
    // Only an idle recorder that has not yet auto-started can start.
    if (rec.state != kRecorderIdle || rec.autoStarted) return;
    if (recorderConfig().device == kRecorderSerial) {
        // The log would take the port from the configurator: wait until
        // that port is closed.
        if (findSharedOpenPort(FUNCTION_BLACKBOX, FUNCTION_MSP)) return;
        openLog();
    } else {
        // Any other device is changed to none and the recorder is switched off; the flag below
        // still records the attempt.
        validateRecorderDevice();
        rec.state = kRecorderOff;
    }
    rec.autoStarted = true;
}

void endAutoStartedLog(uint32_t ms) {
    // Closes only a log the mode started, and clears the flag even when the recorder is already
    // off or closing.
    if (rec.state == kRecorderIdle || !rec.autoStarted) return;
    if (rec.state != kRecorderOff && rec.state != kRecorderClosing) {
        if (isWriting()) writeEvent(kRecorderEventLogEnd, nullptr);
        rec.state = kRecorderClosing;
        rec.stampMs = ms;
    }
    rec.autoStarted = false;
}

void checkMode(uint32_t now) {
    const uint32_t ms = now / 1000;
    // A full device sends the recorder back to idle and allows a later start.
    if (isRecorderDeviceFull()) {
        rec.state = kRecorderIdle;
        rec.autoStarted = false;
        return;
    }
    switch (recorderConfig().mode) {
    case kRecorderModeAlways:
        startCheck();
        return;
    case kRecorderModeMotorTest:
        // A motor commanded while disarmed sets the deadline 5 s ahead, and the log continues
        // until it passes. The signed difference keeps the comparison right when the millisecond
        // counter wraps.
        if (!isArmed() && anyMotorCommanded()) {
            rec.motorTestDeadlineMs = ms + 5000;
            startCheck();
        } else if (int32_t(ms - rec.motorTestDeadlineMs) < 0) {
            startCheck();
        } else {
            endAutoStartedLog(ms);
        }
        return;
    default:
        return;
    }
}

// Apart, so that the way to a logging iteration saves no registers.
[[gnu::noinline]] void stepStateAndMode(uint32_t now) {
    stepState(now);
    checkMode(now);
}

}  // namespace

void startFlightRecorder() {
    finishFlightLog();
    rec = Recorder{};
    // The I-frame interval is 32000 divided by the loop period in microseconds: 125 us gives 256.
    rec.iInterval = int16_t(32000 / recorderLoopUs());
    const int32_t p = recorderPSpacing(recorderConfig());
    rec.pInterval = p > rec.iInterval ? 0 : uint8_t(p);
    rec.scale = recorderConfig().high_resolution ? 10.0f : 1.0f;
    rec.state = recorderConfig().device != kRecorderNone ? kRecorderIdle : kRecorderOff;
}

void advanceFlightRecorder(uint32_t now) {
    // Nothing happens while a command-line session is open or no device is configured.
    if (isCliSessionOpen() || !isFlightRecorderConfigured()) return;
    // Most iterations: logging, with no BLACKBOX switch to follow and no
    // motor-test deadline to watch (the other modes act only while idle).
    if (rec.state == kRecorderLogging && !rec.switchConfigured && recorderConfig().mode != kRecorderModeMotorTest &&
        !isRecorderDeviceFull()) {
        return logIteration(now);
    }
    stepStateAndMode(now);
}

void recordFlightEvent(uint8_t type, const FlightEventPayload* payload) {
    if (isWriting()) writeEvent(type, payload);
}

void closeFlightLog() {
    switch (rec.state) {
    case kRecorderOff:
    case kRecorderIdle:
    case kRecorderClosing:
        return;
    case kRecorderPaused:
    case kRecorderLogging:
        writeEvent(kRecorderEventLogEnd, nullptr);
        if (!isWriting()) return;  // the write failed and ended the log
        break;
    default:
        break;
    }
    rec.state = kRecorderClosing;
    // Closing starts its 200 ms flush wait from now.
    rec.stampMs = nowMs();
}

void finishFlightLog() {
    if (isWriting()) writeEvent(kRecorderEventLogEnd, nullptr);
    // The file is flushed and closed at once, without the timed closing state.
    if (isRecorderFileOpen()) {
        flushRecorderFile();
        closeRecorderFile();
        checkWriteFailure();
    }
    // States after idle in the enum return to idle; Off stays Off.
    if (rec.state > kRecorderIdle) rec.state = kRecorderIdle;
}

bool isFlightRecorderLogging() { return !isRecorderIdle(); }

bool isFlightRecorderConfigured() { return recorderConfig().device != kRecorderNone; }

bool isFlightRecorderAlwaysOn() { return recorderConfig().mode == kRecorderModeAlways; }

bool isRecorderIdle() { return rec.state == kRecorderOff || rec.state == kRecorderIdle; }

RecorderState readRecorderState() { return rec.state; }

void validateRecorderDevice() {
    // Only the serial device is kept; any other is changed to none in the configuration itself.
    if (recorderConfig().device != kRecorderSerial) recorderConfig().device = kRecorderNone;
}

uint8_t readRecorderPInterval() { return rec.pInterval; }

uint16_t readRecorderPRatio() {
    // With P frames off every logged iteration is an I frame.
    return rec.pInterval ? uint16_t(rec.iInterval / rec.pInterval) : uint16_t(rec.iInterval);
}

int32_t scaleByIInterval(int32_t numerator, int32_t denominator) {
    // A zero denominator gives 0 instead of a division by zero.
    return denominator ? numerator * rec.iInterval / denominator : 0;
}

uint8_t sampleRateForPRatio(uint16_t ratio) {
    if (ratio == 0) return 0;
    // q is 32000 over the ratio times the loop period, and the result is its floor log base two:
    // ratio 16 at 125 us gives q 16 and result 4. Ratio 0 returns 0 before any division.
    uint32_t q = uint32_t(32000 / (int32_t(ratio) * recorderLoopUs()));
    uint8_t bit = 0;
    while (q > 1) {
        q >>= 1;
        ++bit;
    }
    return bit;
}

void resetFlightRecorder() {
    // Clears the device, the frames and the recorder record together.
    resetRecorderDevice();
    resetRecorderFrames();
    rec = Recorder{};
}

}  // namespace avq::fw
