// The command processor: identity and live state, the commands whose answer
// depends on the request, and the post-reply actions.
#include "firmware/io/msp_commands.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/debug_output.h"
#include "firmware/base/dshot.h"
#include "firmware/base/firmware_identity.h"
#include "firmware/base/io_resources.h"
#include "firmware/base/motor.h"
#include "firmware/base/real_time_clock.h"
#include "firmware/base/scheduler.h"
#include "firmware/base/serial.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/barometer.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/board_identity.h"
#include "firmware/flight/compass.h"
#include "firmware/flight/current_meter.h"
#include "firmware/flight/esc_sensor.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/link_stats.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/flight/voltage_meter.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/mode_boxes.h"
#include "firmware/io/msp_config.h"
#include "firmware/io/msp_payload.h"
#include "firmware/io/msp_setters.h"
#include "firmware/io/msp_tuning.h"
#include "firmware/io/osd_format.h"
#include "firmware/io/osd_warnings.h"

namespace avq::fw {

namespace {

// Each id inside a kMspMultiple request is answered into a scratch buffer this size. A single
// answer therefore has as much room as a whole reply before its size is checked against what the
// real reply has left.
constexpr int kScratchSize = kMspReplyBufferSize;

// Set by answerReboot and answerResetConfig and read by rebootAfterReply, which runs only after
// the reply has left the port; resetMspCommands zeroes it.
struct MspCommandState {
    // 0 asks rebootAfterReply for a plain reboot and 1 for the bootloader; any other stored value
    // only cuts the motors there.
    uint8_t rebootKind;
};
MspCommandState state;

int16_t roundToI16(float v) { return int16_t(std::lround(v)); }

// ---- identity ----

// The index-th dot-separated number of kFirmwareVersion.
constexpr int versionNumber(int index) {
    // Digits accumulate into value. Each dot either returns it, when index has counted down to
    // zero, or restarts value for the next number. No dot follows the last number, so the loop
    // ends and returns it; an index past the last dot also gets the last number.
    int value = 0;
    for (const char* c = kFirmwareVersion; *c != '\0'; ++c) {
        if (*c != '.') {
            value = value * 10 + (*c - '0');
        } else if (index-- == 0) {
            return value;
        } else {
            value = 0;
        }
    }
    return value;
}

// MSP sends the year as its last two digits.
constexpr int kVersionYear = versionNumber(0) % 100;
constexpr int kVersionMonth = versionNumber(1);
constexpr int kVersionPatch = versionNumber(2);
// Checked at compile time so that year, month and patch each fit the single byte that
// kMspFirmwareVersion sends them in.
static_assert(versionNumber(0) >= 2000 && kVersionMonth >= 1 && kVersionMonth <= 12 && kVersionPatch < 256);

void putBoardInfo(MspFrame* r) {
    // Exactly four identifier bytes are sent; the extra zeroed byte keeps the copy terminated.
    char identifier[5] = {};
    std::memcpy(identifier, systemConfig().boardIdentifier, 4);
    mspPutBytes(r, identifier, 4);
    mspPutU16(r, 0);
    mspPutU8(r, 2);
    mspPutU8(r, 0);
    mspPutCountedText(r, kTargetName);
    mspPutCountedText(r, readBoardName());
    mspPutCountedText(r, readManufacturerId());
    mspPutBytes(r, readBoardSignature(), kBoardSignatureBytes);
    mspPutU8(r, uint8_t(mcuTypeId()));
    mspPutU8(r, systemConfig().configurationState);
    mspPutU16(r, gyroHardwareReport());
    // Bit 0 is set while no accelerometer calibration is stored, and bit 1 while
    // motor_pwm_protocol is 0; every other bit stays clear.
    uint32_t flags = 0;
    if (!isAccCalibrationStored()) flags |= 1u << 0;
    if (motorConfig().motor_pwm_protocol == 0) flags |= 1u << 1;
    mspPutU32(r, flags);
    mspPutU8(r, 0);
    mspPutU8(r, 0);
}

void putBuildInfo(MspFrame* r) {
    mspPutText(r, kBuildDate);
    mspPutText(r, kBuildTime);
    mspPutBytes(r, kBuildRevision, sizeof kBuildRevision);
    // Five fixed 16-bit values always close the build information, in this order.
    for (uint16_t option : {16412, 16415, 16416, 8231, 8235}) mspPutU16(r, option);
}

// ---- live state ----

uint16_t sensorFlags() {
    // Bit 4 is never set: the gyro lands on bit 5, after the compass on 2 and GPS on 3.
    uint16_t flags = 0;
    if (hasSensor(kSensorAccelerometer)) flags |= 1u << 0;
    if (hasSensor(kSensorBarometer)) flags |= 1u << 1;
    if (hasSensor(kSensorCompass)) flags |= 1u << 2;
    if (hasSensor(kSensorGps)) flags |= 1u << 3;
    if (hasSensor(kSensorGyro)) flags |= 1u << 5;
    return flags;
}

void putStatus(MspFrame* r, bool extended) {
    uint64_t modes = 0;
    // The count returned by packActiveModes decides how many bytes beyond the low 32 bits of modes
    // are appended near the end of the reply.
    const int count = packActiveModes(&modes);
    mspPutU16(r, uint16_t(getTaskLastIntervalUs(kTaskPid)));
    mspPutU16(r, 0);
    mspPutU16(r, sensorFlags());
    mspPutU32(r, uint32_t(modes));
    mspPutU8(r, systemConfig().pidProfileIndex);
    const uint16_t load = getAverageLoadPercent();
    // Load is clamped so the value sent never exceeds 100.
    mspPutU16(r, load > 100 ? 100 : load);
    // Both branches add two bytes, so the fields after them sit at the same offsets for command
    // 150 and for kMspStatus.
    if (extended) {
        mspPutU8(r, 4);
        mspPutU8(r, systemConfig().rateProfileIndex);
    } else {
        mspPutU16(r, 0);
    }
    // A count up to 32 needs no extra bytes; above that, (count - 25) / 8 bytes follow, capped at
    // 15. For example, a count of 40 gives 15 / 8 = 1 byte, holding bits 32 to 39 of modes.
    const int k = count <= 32 ? 0 : count <= 152 ? (count - 25) / 8 : 15;
    mspPutU8(r, uint8_t(k));
    for (int i = 0; i < k; ++i) mspPutU8(r, uint8_t(modes >> (32 + 8 * i)));
    mspPutU8(r, kArmingBlockerCount);
    mspPutU32(r, readArmingBlockers());
    mspPutU8(r, isRebootRequired() ? 1 : 0);
    mspPutU16(r, 0);
    mspPutU8(r, 4);
}

void putRawImu(MspFrame* r) {
    // Signed readings are rounded to int16_t and sent as their 16-bit pattern, so -3 goes out as
    // 0xFFFD.
    for (int axis = 0; axis < 3; ++axis) mspPutU16(r, uint16_t(roundToI16(readAcceleration(axis))));
    for (int axis = 0; axis < 3; ++axis) mspPutU16(r, uint16_t(readGyroCounts(axis)));
    for (int axis = 0; axis < 3; ++axis) mspPutU16(r, uint16_t(roundToI16(readCompassField(axis))));
}

void putMotorOutputs(MspFrame* r) {
    const uint8_t motors = readMotorCount();
    // Always eight values: slots past readMotorCount, or whose output is disabled, send 0.
    for (uint8_t i = 0; i < 8; ++i)
        mspPutU16(r, i < motors && isMotorOutputEnabled(i) ? motorToExternalValue(motorOutputs()[i]) : 0);
}

void putRcChannels(MspFrame* r) {
    // The reply length follows activeRcChannelCount, at two bytes per channel.
    for (int i = 0; i < activeRcChannelCount(); ++i) mspPutU16(r, uint16_t(std::lround(rcChannelValue(i))));
}

void putGpsData(MspFrame* r) {
    const GpsSolution& gps = gpsSolution();
    mspPutU8(r, isStateFlagSet(kStateGpsFix) ? 1 : 0);
    mspPutU8(r, gps.satellites);
    mspPutU32(r, uint32_t(gps.latitude));
    mspPutU32(r, uint32_t(gps.longitude));
    uint16_t altitudeM;
    // Altitude is divided by 100 into 16 bits. Above 65535 * 100 it saturates at 0xFFFF, and
    // anything below zero sends 0. For example, 12345 sends 123.
    if (gps.altitude > 65535 * 100)
        altitudeM = 0xFFFF;
    else if (gps.altitude < -99)
        altitudeM = 0;
    else
        altitudeM = uint16_t(gps.altitude < 0 ? 0 : gps.altitude / 100);
    mspPutU16(r, altitudeM);
    mspPutU16(r, gps.groundSpeed);
    mspPutU16(r, gps.groundCourse);
    mspPutU16(r, gps.pdop);
}

void putAttitude(MspFrame* r) {
    const AttitudeAngles& a = attitudeAngles();
    mspPutU16(r, uint16_t(a.roll));
    mspPutU16(r, uint16_t(a.pitch));
    // Only yaw is divided by 10; roll and pitch go out as read.
    mspPutU16(r, uint16_t(a.yaw / 10));
}

void putAnalog(MspFrame* r) {
    const uint16_t tenths = readBatteryVoltageTenths();
    // One byte holds the tenths, so any value above 255 is sent as 255.
    mspPutU8(r, uint8_t(tenths > 255 ? 255 : tenths));
    const int32_t mah = readConsumedMah();
    // Consumed mAh is clamped into 0..65535 rather than wrapped.
    mspPutU16(r, uint16_t(mah < 0 ? 0 : mah > 65535 ? 65535 : mah));
    mspPutU16(r, readRssi());
    const int32_t current = readBatteryCurrent();
    // Current is clamped to the int16_t range and sent as its bit pattern, so -5 goes out as
    // 0xFFFB and 40000 as 32767.
    mspPutU16(r, uint16_t(int16_t(current < -32768 ? -32768 : current > 32767 ? 32767 : current)));
    mspPutU16(r, readBatteryVoltage());
}

// Saturates instead of wrapping: -1 gives 0 and 70000 gives 65535.
uint16_t clampU16(int64_t v) { return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v); }

void putVoltageMeters(MspFrame* r) {
    const int motors = readMotorCount();
    // There are motors + 2 entries: the battery, the combined ESC meter, then one per motor
    // starting at kMeterIdEscMotorFirst. With four motors that is six id/value pairs, and the last
    // id is kMeterIdEscMotorFirst + 3.
    for (int i = 0; i < motors + 2; ++i) {
        const uint8_t id = i == 0   ? kMeterIdBattery
                           : i == 1 ? kMeterIdEscCombined
                                    : uint8_t(kMeterIdEscMotorFirst + i - 2);
        VoltageMeterReading reading{};
        readVoltageMeter(id, &reading);
        // The filtered reading is divided by 10 and capped at 255 to fit one byte.
        const uint32_t tenths = reading.filtered / 10u;
        mspPutU8(r, id);
        mspPutU8(r, uint8_t(tenths > 255 ? 255 : tenths));
    }
}

void putCurrentMeters(MspFrame* r) {
    const int motors = readMotorCount();
    // There are motors + 3 entries: battery, virtual, combined ESC, then per-motor ids from
    // kMeterIdEscMotorFirst. Each id is followed by two clamped 16-bit values.
    for (int i = 0; i < motors + 3; ++i) {
        uint8_t id = kMeterIdBattery;
        if (i == 1) id = kMeterIdVirtual;
        if (i == 2) id = kMeterIdEscCombined;
        if (i > 2) id = uint8_t(kMeterIdEscMotorFirst + i - 3);
        CurrentMeterReading reading{};
        readCurrentMeter(id, &reading);
        mspPutU8(r, id);
        mspPutU16(r, clampU16(reading.mAhDrawn));
        // The current is widened to 64 bits before the multiply by 10, so clampU16 sees the true
        // product rather than a wrapped one.
        mspPutU16(r, clampU16(int64_t(reading.current) * 10));
    }
}

void putBatteryState(MspFrame* r) {
    mspPutU8(r, readCellCount());
    mspPutU16(r, uint16_t(batteryConfig().bat_capacity));
    const uint16_t tenths = readBatteryVoltageTenths();
    mspPutU8(r, uint8_t(tenths > 255 ? 255 : tenths));
    mspPutU16(r, clampU16(readConsumedMah()));
    mspPutU16(r, uint16_t(int16_t(readBatteryCurrent())));
    mspPutU8(r, uint8_t(readBatteryStatus()));
    mspPutU16(r, readBatteryVoltage());
}

void putMotorTelemetry(MspFrame* r) {
    const uint8_t motors = readMotorCount();
    // After the count byte, each motor gets a 13-byte record: the rounded rpm in four bytes, 10000
    // or 0 depending on dshot_bidir, then seven zero bytes.
    const bool telemetry = motorConfig().dshot_bidir != 0;
    mspPutU8(r, motors);
    for (uint8_t i = 0; i < motors; ++i) {
        mspPutU32(r, uint32_t(std::lround(readMotorRpm(i))));
        mspPutU16(r, telemetry ? 10000 : 0);
        mspPutU8(r, 0);
        mspPutU16(r, 0);
        mspPutU16(r, 0);
        mspPutU16(r, 0);
    }
}

// Without telemetry of either kind the command has no answer.
bool putEscSensorData(MspFrame* r) {
    const uint8_t motors = readMotorCount();
    const bool escSensor = isFeatureActive(kFeatureEscSensor);
    // Returning false leaves the id unclaimed by answerPowerRead, so answerLiveRead moves on to
    // the next group.
    if (!escSensor && !motorConfig().dshot_bidir) return false;
    mspPutU8(r, motors);
    for (uint8_t i = 0; i < motors; ++i) {
        // Each motor sends a temperature byte and a 16-bit rpm. Without the ESC sensor feature, or
        // when lookupEscTelemetry finds nothing, the temperature is 0 and the rpm comes from
        // readMotorRpm.
        const EscTelemetry* t = escSensor ? lookupEscTelemetry(i) : nullptr;
        mspPutU8(r, t ? t->temperature : 0);
        mspPutU16(r, t ? uint16_t(t->rpm) : uint16_t(std::lround(readMotorRpm(i))));
    }
    return true;
}

void putRealTimeClock(MspFrame* r) {
    DateTime dt{};
    // When the clock cannot be read, the reply stays empty but the command still counts as
    // answered.
    if (!readClockDateTime(&dt)) return;
    mspPutU16(r, dt.year);
    mspPutU8(r, dt.month);
    mspPutU8(r, dt.day);
    mspPutU8(r, dt.hours);
    mspPutU8(r, dt.minutes);
    mspPutU8(r, dt.seconds);
    mspPutU16(r, dt.millis);
}

// The firmware, the board and the MCU.
bool answerIdentityRead(int16_t command, MspFrame* r) {
    switch (command) {
    case kMspApiVersion:
        mspPutU8(r, 0);
        mspPutU8(r, kMspApiMajor);
        mspPutU8(r, kMspApiMinor);
        return true;
    case kMspFirmwareId:
        mspPutText(r, kFirmwareIdentifier);
        return true;
    case kMspFirmwareVersion:
        mspPutU8(r, kVersionYear);
        mspPutU8(r, kVersionMonth);
        mspPutU8(r, kVersionPatch);
        mspPutCountedText(r, kFirmwareVersion);
        return true;
    case kMspBoardInfo:
        putBoardInfo(r);
        return true;
    case 5:
        putBuildInfo(r);
        return true;
    case 160:
        mspPutU32(r, 0);
        mspPutU32(r, 1);
        mspPutU32(r, 2);
        return true;
    case 0x300C:
        mspPutU8(r, uint8_t(mcuTypeId()));
        mspPutCountedText(r, mcuTypeName());
        return true;
    default:
        return false;
    }
}

// The flight state: status, sensors, motors, sticks, attitude, altitude and the debug values.
bool answerFlightStateRead(int16_t command, MspFrame* r) {
    switch (command) {
    case kMspStatus:
    // Both ids share putStatus; they differ only in the two bytes that extended chooses.
    case 150:
        putStatus(r, command == 150);
        return true;
    case 102:
        putRawImu(r);
        return true;
    case 104:
        putMotorOutputs(r);
        return true;
    case 105:
        putRcChannels(r);
        return true;
    case kMspAttitude:
        putAttitude(r);
        return true;
    case 109:
        mspPutU32(r, uint32_t(readBaroAltitude()));
        mspPutU16(r, 0);
        return true;
    case 254:
        // The first eight debug values, each sent as its 16-bit pattern.
        for (int i = 0; i < 8; ++i) mspPutU16(r, uint16_t(debugValues()[i]));
        return true;
    default:
        return false;
    }
}

// The GPS solution and the way home.
bool answerGpsRead(int16_t command, MspFrame* r) {
    switch (command) {
    case 106:
        putGpsData(r);
        return true;
    case 107:
        mspPutU16(r, gpsNavigation().distanceToHomeM);
        // The direction is divided by 10, as attitude yaw is.
        mspPutU16(r, uint16_t(gpsNavigation().directionToHome / 10));
        mspPutU8(r, isStateFlagSet(kStateGpsHomeFixed) ? 1 : 0);
        return true;
    default:
        return false;
    }
}

// The battery, its meters and the ESCs.
bool answerPowerRead(int16_t command, MspFrame* r) {
    switch (command) {
    case 110:
        putAnalog(r);
        return true;
    case 128:
        putVoltageMeters(r);
        return true;
    case 129:
        putCurrentMeters(r);
        return true;
    case 130:
        putBatteryState(r);
        return true;
    case 134:
        return putEscSensorData(r);
    case 139:
        putMotorTelemetry(r);
        return true;
    default:
        return false;
    }
}

// The receiver's signal source, the clock, the OSD's warning and the sensors' hardware.
bool answerDeviceRead(int16_t command, MspFrame* r) {
    switch (command) {
    case 187:
        mspPutU8(r, rssiSource());
        mspPutU8(r, isClockSet() ? 1 : 0);
        return true;
    case 247:
        putRealTimeClock(r);
        return true;
    case 0x3005: {
        char text[kOsdTextSize];
        bool blink = false;
        uint8_t severity = 0;
        selectOsdWarning(text, &blink, &severity);
        mspPutU8(r, blink ? 0x80 : 0);
        mspPutCountedText(r, text);
        return true;
    }
    case 0x300A:
        mspPutU8(r, gyroHardwareReport());
        mspPutU8(r, accHardwareReport());
        mspPutU8(r, hasSensor(kSensorBarometer) ? baroConfig().baro_hardware : 0);
        mspPutU8(r, hasSensor(kSensorCompass) ? compassConfig().mag_hardware : 0);
        mspPutU8(r, 255);
        mspPutU8(r, 255);
        return true;
    default:
        return false;
    }
}

// No id belongs to two groups: asked in turn, they answer as one switch would.
bool answerLiveRead(int16_t command, MspFrame* r) {
    // The || chain stops at the first group that claims the id, so later groups never write into r
    // for it.
    return answerIdentityRead(command, r) || answerFlightStateRead(command, r) || answerGpsRead(command, r) ||
           answerPowerRead(command, r) || answerDeviceRead(command, r);
}

// ---- commands whose answer depends on the request ----

int32_t answerReboot(MspFrame* request, MspFrame* reply, MspPostReplyFn* postReply) {
    // A request with no payload means kind 0. Kinds 2 and 3 and anything above 4 are refused with
    // kMspError before anything is written or stored, which leaves 0, 1 and 4.
    const uint8_t kind = mspBytesLeft(request) > 0 ? mspGetU8(request) : 0;
    if (kind == 2 || kind == 3 || kind > 4) return kMspError;
    mspPutU8(reply, kind);
    // The reboot waits for rebootAfterReply, so the echoed kind reaches the port before the board
    // goes down.
    state.rebootKind = kind;
    *postReply = rebootAfterReply;
    return kMspAnswered;
}

// Each id's answer is built in scratch and kept only when it fits whole;
// only plain reads may run inside, so nothing changes state.
int32_t answerMultiple(MspFrame* request, MspFrame* reply) {
    while (mspBytesLeft(request) > 0) {
        // Each id takes one byte of the request, so only ids 0 to 255 can be asked for here.
        const int16_t id = mspGetU8(request);
        uint8_t scratch[kScratchSize];
        // A fresh frame over scratch for each id means that one answer's overflow never touches
        // the real reply.
        MspFrame sub{};
        initStream(&sub.data, scratch, scratch + sizeof scratch);
        sub.command = id;
        // The first id that is not a read command, or whose answer overflows scratch, ends the
        // loop, so every id after it is dropped too.
        if (!answerMspReadCommand(id, &sub) || sub.overflowed) break;
        const int size = int(sub.data.cursor - scratch);
        // Each kept answer costs size + 1 bytes: a length byte, then the answer. A 6-byte answer
        // needs 7 bytes of room. An answer over 255 bytes cannot be described by its length byte
        // and ends the loop.
        if (size > 255 || size + 1 > mspRoomLeft(reply)) break;
        mspPutU8(reply, uint8_t(size));
        mspPutBytes(reply, scratch, size);
    }
    return kMspAnswered;
}

int32_t answerBoxPage(int16_t command, MspFrame* request, MspFrame* reply) {
    // Without a page byte, page 0 is sent.
    const int page = mspBytesLeft(request) > 0 ? mspGetU8(request) : 0;
    // The box writers check the room left in the stream.
    writeBoxPage(&reply->data, page, command == kMspBoxNames ? writeBoxName : writeBoxPermanentId);
    return kMspAnswered;
}

int32_t answerText(MspFrame* request, MspFrame* reply) {
    // Kinds 1 to 4 choose the pilot, craft, PID-profile or rate-profile name, and any other kind
    // is refused. The reply echoes the kind before the counted text.
    const uint8_t kind = mspGetU8(request);
    const char* text;
    switch (kind) {
    case 1:
        text = namesConfig().pilot_name;
        break;
    case 2:
        text = namesConfig().craft_name;
        break;
    case 3:
        text = currentPidProfile()->profile_name;
        break;
    case 4:
        text = currentRateProfile()->rateprofile_name;
        break;
    default:
        return kMspError;
    }
    mspPutU8(reply, kind);
    mspPutCountedText(reply, text);
    return kMspAnswered;
}

int32_t answerResetConfig(MspFrame* reply, MspPostReplyFn* postReply) {
    bool restored = false;
    // Nothing is reset while armed; the reply then carries 0 and no reboot is scheduled.
    if (!isArmed()) {
        resetConfigurationToDefaults();
        restored = storeConfiguration();
    }
    mspPutU8(reply, restored ? 1 : 0);
    // A reboot follows only when storeConfiguration succeeded, and rebootKind 0 makes it a plain
    // reboot.
    if (restored) {
        state.rebootKind = 0;
        *postReply = rebootAfterReply;
    }
    return kMspAnswered;
}

}  // namespace

bool answerMspReadCommand(int16_t command, MspFrame* reply) {
    return answerLiveRead(command, reply) || answerMspConfigRead(command, reply);
}

// No case here uses the descriptor.
int32_t processMspCommandWithArgs(int32_t, int16_t command, MspFrame* request, MspFrame* reply,
                                  MspPostReplyFn* postReply) {
    switch (command) {
    case kMspReboot:
        return answerReboot(request, reply, postReply);
    case kMspBoxNames:
    case kMspBoxIds:
        return answerBoxPage(command, request, reply);
    case kMspMultiple:
        return answerMultiple(request, reply);
    case 208:
        return answerResetConfig(reply, postReply);
    case 0x3006:
        return answerText(request, reply);
    case kMspSerialPassthrough:
        // The simulator bridges no ports: a bridge would hold the
        // firmware's thread while it lasts.
        mspPutU8(reply, 0);
        return kMspAnswered;
    default:
        // Whatever answerMspSimplifiedTuning returns, kMspUnknownCommand included, goes back to
        // processMspCommand unchanged.
        return answerMspSimplifiedTuning(command, request, reply);
    }
}

int32_t processMspCommand(int32_t descriptor, MspFrame* request, MspFrame* reply, MspPostReplyFn* postReply) {
    const int16_t command = request->command;
    // Set before any answer is built, so every reply carries the request's id.
    reply->command = command;
    // Read commands are tried first, then commands that use the request; applyMspSetter sees the
    // request only when both pass. A reply that overflowed turns an answer into kMspError.
    if (answerMspReadCommand(command, reply)) return reply->overflowed ? kMspError : kMspAnswered;
    const int32_t result = processMspCommandWithArgs(descriptor, command, request, reply, postReply);
    if (result != kMspUnknownCommand) return reply->overflowed ? kMspError : result;
    return applyMspSetter(descriptor, command, request);
}

void processMspReply(MspFrame* reply) {
    // Only a reply to command 110 is read: one byte and then three 16-bit values are consumed and
    // discarded. Every other reply is left untouched.
    if (reply->command != 110) return;
    mspGetU8(reply);
    for (int i = 0; i < 3; ++i) mspGetU16(reply);
}

void rebootAfterReply(SerialEndpoint*) {
    // Motors are cut first for every kind, so for kind 4 that is all this does.
    cutAllMotors();
    // Bootloader entry happens only when the board supplies resetSystemToBootloader; otherwise
    // kind 1 also just cuts the motors.
    if (state.rebootKind == 0)
        requestReboot();
    else if (state.rebootKind == 1 && board().resetSystemToBootloader)
        board().resetSystemToBootloader();
}

void resetMspCommands() {
    // Returns rebootKind to 0 and then resets the setters through resetMspSetters.
    state = MspCommandState{};
    resetMspSetters();
}

}  // namespace avq::fw
