/*
 * Runs a serial link to a camera device and turns pilot input into camera actions.
 * startCameraControl clears the single camera record, and openCameraDevice sends a device-info
 * probe that sets the protocol and feature bits once it is answered. Each call of
 * runCameraControlTask first services the link: the outstanding request with its retries and reply
 * check, then the camera's own attitude requests. Only when a port is open does it go on to the
 * switch buttons, the stick-driven menu keys and the attitude answer. At most one request is
 * outstanding, and a reply handler runs after its request is cleared, so it can queue the next
 * one.
 */
#include "firmware/io/camera_control.h"

#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/crc.h"
#include "firmware/base/serial.h"
#include "firmware/flight/attitude.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/menus.h"

namespace avq::fw {

namespace {

// Function bit that openCameraDevice looks up in the port configuration and opens the camera port
// with.
constexpr uint32_t kFunctionRcDevice = 0x4000;
constexpr uint8_t kHeader = 0xCC;
constexpr uint8_t kLegacyHeader = 0x55;
constexpr uint8_t kLegacyTail = 0xAA;
constexpr uint8_t kCrcPoly = 0xD5;
constexpr uint8_t kLegacyCrcPoly = 0x31;
constexpr uint8_t kAttitudeRequest = 'P';
// Silence longer than this, measured between task calls that saw bytes, sends the request parser
// back to idle.
constexpr uint32_t kParserResetMs = 200;

// Feature bits as the device reports them; cameraFeatures also ORs in the configured bits.
enum CameraFeature : uint16_t {
    kFeaturePower = 1u << 0,
    kFeatureWifi = 1u << 1,
    kFeatureModeChange = 1u << 2,
    kFeatureAttitude = 1u << 9,
};
enum CameraCommand : uint8_t { kDeviceInfo = 0, kButton = 1, kKeyPress = 2, kKeyRelease = 3, kKeyConnection = 4 };
enum CameraKey : uint8_t { kKeySet = 1, kKeyLeft = 2, kKeyRight = 3, kKeyUp = 4, kKeyDown = 5 };
enum CameraResult : uint8_t { kResultOk = 0, kResultBadReply = 1, kResultNoReply = 2 };
enum Protocol : uint8_t { kProtocolLegacy = 0, kProtocolOne = 1 };
// kParserWaitReset swallows the rest of any frame other than an attitude request until the line
// has been quiet for kParserResetMs.
enum ParserState : uint8_t { kParserIdle, kParserCommand, kParserCrc, kParserWaitReset };

struct CameraRequest;
using CameraReplyHandler = void (*)(uint8_t result, const CameraRequest& request);

// The one outstanding request and its reply buffer; received collects bytes from the header on
// until expectedLength of them are there, then the whole buffer is checked.
struct CameraRequest {
    uint8_t command;
    uint8_t payload[16];
    uint8_t length;
    uint8_t expectedLength;
    uint32_t timeoutMs;
    uint8_t attemptsLeft;
    uint32_t deadlineMs;
    CameraReplyHandler handler;
    uint8_t protocol;
    uint8_t received[16];
    uint8_t receivedCount;
};

// switchOn keeps each camera switch's last handled state so a button fires once per switch-on;
// keyHeld and awaitingReply pace the stick-driven keys; attitudeRequested pauses the request
// parser until it is answered.
struct CameraControl {
    SerialEndpoint* port;
    uint8_t protocol;
    uint16_t features;
    uint8_t ready;
    CameraRequest request;
    uint8_t requestPending;
    uint8_t switchOn[3];
    uint8_t menuOpen;
    uint8_t keyHeld;
    uint8_t awaitingReply;
    uint8_t parserState;
    uint8_t parserCommand;
    uint32_t lastByteMs;
    uint8_t attitudeRequested;
};
CameraControl camera;

// Protocol-one reply lengths count the header and checksum byte too: a device-info reply is
// header, protocol, two feature bytes and checksum, matching the indices onDeviceInfo reads.
// Commands not listed give 0.
uint8_t expectedReplyLength(uint8_t command) {
    switch (command) {
    case kDeviceInfo:
        return 5;
    case kKeyPress:
    case kKeyRelease:
        return 2;
    case kKeyConnection:
        return 3;
    default:
        return 0;
    }
}

// Legacy checksum, taken over the header, 0x01, the value and the tail.
uint8_t legacyCrc(uint8_t value) {
    const uint8_t bytes[] = {kLegacyHeader, 0x01, value, kLegacyTail};
    return crc8Block(0, bytes, sizeof bytes, kLegacyCrcPoly);
}

// Protocol-one frames are header, command, payload and a checksum over the bytes before it, so 16
// payload bytes need 19 of the 20-byte buffer and a 6-byte attitude answer goes out as 9 bytes.
// Legacy frames carry no payload.
void sendFrame(uint8_t protocol, uint8_t command, const uint8_t* payload, uint8_t length) {
    if (!camera.port) return;
    if (protocol == kProtocolOne) {
        uint8_t frame[20] = {kHeader, command};
        std::memcpy(frame + 2, payload, length);
        frame[2 + length] = crc8Block(0, frame, 2u + length, kCrcPoly);
        serialPutBytes(camera.port, frame, 3 + length);
    } else if (protocol == kProtocolLegacy) {
        const uint8_t frame[] = {kLegacyHeader, 0x01, command, legacyCrc(command), kLegacyTail};
        serialPutBytes(camera.port, frame, sizeof frame);
    }
}

void sendRequest(const CameraRequest& r) { sendFrame(r.protocol, r.command, r.payload, r.length); }

// A request made while another is pending is lost.
void queueCameraRequest(uint8_t protocol, uint8_t command, const uint8_t* payload, uint8_t length, uint32_t timeoutMs,
                        uint8_t attempts, CameraReplyHandler handler) {
    if (camera.requestPending) return;
    CameraRequest& r = camera.request;
    // Clearing the record also empties received and receivedCount left by the last request.
    r = {};
    r.protocol = protocol;
    r.command = command;
    // Payloads longer than 16 bytes are cut to 16.
    if (length > sizeof r.payload) length = sizeof r.payload;
    if (length) std::memcpy(r.payload, payload, length);
    r.length = length;
    // Legacy replies are checked as one fixed five-byte frame, whatever the command.
    r.expectedLength = protocol == kProtocolOne ? expectedReplyLength(command) : 5;
    r.timeoutMs = timeoutMs;
    r.attemptsLeft = attempts;
    // The deadline may wrap around; serviceReply compares it with a signed difference.
    r.deadlineMs = getSimMillis() + timeoutMs;
    r.handler = handler;
    camera.requestPending = 1;
    sendRequest(r);
}

// The handler runs after the request is dropped, so it may queue the next one.
void finishRequest(uint8_t result) {
    // A handler that queues a new request overwrites camera.request; the copy keeps what the
    // handler was given unchanged.
    const CameraRequest done = camera.request;
    camera.requestPending = 0;
    if (done.handler) done.handler(result, done);
}

void onLegacyDeviceInfo(uint8_t result, const CameraRequest&) {
    if (result != kResultOk) return;
    camera.protocol = kProtocolLegacy;
    // Legacy devices report no features, so a fixed set is assumed.
    camera.features = kFeaturePower | kFeatureWifi | kFeatureModeChange;
    camera.ready = 1;
}

void onDeviceInfo(uint8_t result, const CameraRequest& request) {
    if (result == kResultOk) {
        // received[0] is the header; the protocol and a little-endian feature word follow. For
        // example, bytes 0x01, 0x02, 0x02 give protocol 1 and features 0x0202, which are wifi and
        // attitude.
        camera.protocol = request.received[1];
        camera.features = uint16_t(request.received[2] | request.received[3] << 8);
        camera.ready = 1;
        return;
    }
    while (serialBytesAvailable(camera.port)) serialReadByte(camera.port);
    const CameraControlConfig& config = cameraControlConfig();
    queueCameraRequest(kProtocolLegacy, 0xFF, nullptr, 0, config.rcdevice_init_dev_attempt_interval,
                       config.rcdevice_init_dev_attempts, onLegacyDeviceInfo);
}

bool isReplySound(const CameraRequest& r) {
    // The checksum over the whole reply, its own checksum byte included, comes out zero when the
    // reply is intact.
    if (r.protocol == kProtocolOne) return crc8Block(0, r.received, r.receivedCount, kCrcPoly) == 0;
    const uint8_t* b = r.received;
    return b[0] == kLegacyHeader && b[1] == 0x01 && b[2] == 0xFF && b[4] == kLegacyTail && b[3] == legacyCrc(0xFF);
}

void serviceReply(uint32_t nowMs) {
    CameraRequest& r = camera.request;
    // The signed difference keeps the timeout right across counter wrap: deadline 0xFFFFFFF0 and
    // now 0x10 give 32, so the request is due.
    if (int32_t(nowMs - r.deadlineMs) >= 0) {
        // With attempts set to 2, the request goes out three times in all before kResultNoReply.
        if (r.attemptsLeft == 0) {
            finishRequest(kResultNoReply);
            return;
        }
        --r.attemptsLeft;
        r.deadlineMs = nowMs + r.timeoutMs;
        // Bytes from the unanswered try are dropped so the resend's reply starts fresh.
        r.receivedCount = 0;
        sendRequest(r);
        return;
    }
    const uint8_t header = r.protocol == kProtocolOne ? kHeader : kLegacyHeader;
    // Stops as soon as the request finishes, leaving any later bytes for parseCameraRequests.
    while (camera.requestPending && serialBytesAvailable(camera.port)) {
        const uint8_t b = serialReadByte(camera.port);
        // Bytes before a header are skipped.
        if (r.receivedCount == 0 && b != header) continue;
        r.received[r.receivedCount++] = b;
        if (r.receivedCount < r.expectedLength) continue;
        if (isReplySound(r)) {
            finishRequest(kResultOk);
        } else {
            // A bad reply keeps the request pending and its deadline running; the handler hears
            // kResultBadReply, and collection starts over at the next header.
            r.receivedCount = 0;
            if (r.handler) r.handler(kResultBadReply, r);
        }
    }
}

void parseCameraRequests(uint32_t nowMs) {
    // While an attitude request waits for its answer, incoming bytes stay in the port buffer.
    while (!camera.attitudeRequested && serialBytesAvailable(camera.port)) {
        // nowMs is the same for every byte of one call, so only a gap between calls resets the
        // parser.
        if (nowMs - camera.lastByteMs > kParserResetMs) camera.parserState = kParserIdle;
        camera.lastByteMs = nowMs;
        const uint8_t b = serialReadByte(camera.port);
        switch (camera.parserState) {
        case kParserIdle:
            if (b == kHeader) camera.parserState = kParserCommand;
            break;
        case kParserCommand:
            camera.parserCommand = b;
            // Only an attitude request goes on to its checksum; any other command waits for
            // silence.
            camera.parserState = b == kAttitudeRequest ? kParserCrc : kParserWaitReset;
            break;
        case kParserCrc: {
            const uint8_t frame[] = {kHeader, camera.parserCommand};
            // The request counts only if its checksum byte matches the one taken over header and
            // command.
            if (b == crc8Block(0, frame, sizeof frame, kCrcPoly)) camera.attitudeRequested = 1;
            camera.parserState = kParserIdle;
            break;
        }
        default:
            break;  // until the line falls quiet
        }
    }
}

void serviceCameraLink(uint32_t nowMs) {
    if (!camera.port) return;
    // Reply bytes are taken before the request parser reads the line.
    if (camera.requestPending) serviceReply(nowMs);
    parseCameraRequests(nowMs);
}

// ---- buttons, keys, attitude ----

uint16_t cameraFeatures() { return uint16_t(camera.features | cameraControlConfig().rcdevice_feature); }

bool isBlockedByCrash() { return (readArmingBlockers() & (kArmingBlockerRunaway | kArmingBlockerCrash)) != 0; }

void simulateCameraButton(uint8_t action) {
    if (camera.protocol == kProtocolOne) {
        sendFrame(kProtocolOne, kButton, &action, 1);
    } else if (camera.protocol == kProtocolLegacy) {
        // Legacy encodes the button as a command byte one above the action, so action 0 is sent as
        // 1.
        sendFrame(kProtocolLegacy, uint8_t(action + 1), nullptr, 0);
    }
}

void serviceSwitches() {
    // Switch i maps to action i; power, action 1, is the one allowed while armed.
    static const int32_t kBoxes[3] = {kBoxCamera1, kBoxCamera2, kBoxCamera3};
    static const uint16_t kFeatures[3] = {kFeatureWifi, kFeaturePower, kFeatureModeChange};
    for (int i = 0; i < 3; ++i) {
        if (!isBoxEngaged(kBoxes[i])) {
            camera.switchOn[i] = 0;
            continue;
        }
        // Already handled, so the button fires once per switch-on.
        if (camera.switchOn[i]) continue;
        // The power button works armed; the others only on the ground.
        const bool allowed = (cameraFeatures() & kFeatures[i]) && (i == 1 || (!isArmed() && !isBlockedByCrash()));
        // switchOn stays 0 when the press is refused, so the button fires as soon as it becomes
        // allowed while the switch is still on.
        if (!allowed) continue;
        simulateCameraButton(uint8_t(i));
        camera.switchOn[i] = 1;
    }
}

void onCameraKeyReply(uint8_t result, const CameraRequest& request) {
    if (result == kResultOk) {
        if (request.command == kKeyRelease) {
            camera.keyHeld = 0;
        } else if (request.command == kKeyPress) {
            camera.keyHeld = 1;
        } else if (request.command == kKeyConnection) {
            camera.keyHeld = 1;
            // A non-zero low nibble in the reply's second byte means the open or close took
            // effect.
            const bool done = (request.received[1] & 0x0F) != 0;
            // payload[0] is 1 for open and 2 for close, as sent by openCameraMenu and
            // closeCameraMenu.
            if (request.payload[0] == 1) {
                if (done) camera.menuOpen = 1;
                startBeeper(done ? kBeeperCamConnectionOpen : kBeeperCamConnectionClose);
            } else if (done) {
                camera.menuOpen = 0;
                startBeeper(kBeeperCamConnectionClose);
            }
        }
    }
    // Cleared on any result, so the sticks are served again after a bad or missing reply.
    camera.awaitingReply = 0;
}

void sendKeyRequest(uint8_t command, uint8_t argument) {
    // A release carries no argument byte. Each key request waits 400 ms per try with two resends,
    // and is lost if another request is pending.
    queueCameraRequest(kProtocolOne, command, &argument, command == kKeyRelease ? 0 : 1, 400, 2, onCameraKeyReply);
    // Marked held before the reply arrives, so serviceFiveKeys sends nothing more until it
    // releases the key.
    camera.keyHeld = 1;
    camera.awaitingReply = 1;
}

void openCameraMenu() { sendKeyRequest(kKeyConnection, 1); }
void closeCameraMenu() { sendKeyRequest(kKeyConnection, 2); }
void pressCameraKey(uint8_t key) { sendKeyRequest(kKeyPress, key); }
void releaseCameraKey() { sendKeyRequest(kKeyRelease, 0); }

// Stick windows in channel units: centred is strictly between 1350 and 1650, low is under 1080 and
// high is over 1920.
bool centred(float v) { return v > 1350.0f && v < 1650.0f; }
bool low(float v) { return v < 1080.0f; }
bool high(float v) { return v > 1920.0f; }

void serviceFiveKeys() {
    if (isArmed() || isMenuOpen() || isBoxEngaged(kBoxStickCommandsDisable) || isBlockedByCrash()) return;
    const float roll = rcChannelValue(0), pitch = rcChannelValue(1), yaw = rcChannelValue(2),
                throttle = rcChannelValue(3);
    // A held key is released only once roll, pitch and yaw are centred and no reply is awaited.
    if (camera.keyHeld) {
        if (!camera.awaitingReply && centred(roll) && centred(pitch) && centred(yaw)) releaseCameraKey();
        return;
    }
    if (camera.awaitingReply) return;
    // Throttle is checked only for open, close and set; the direction keys ignore it.
    const bool level = centred(throttle) && centred(roll) && centred(pitch);
    if (!camera.menuOpen) {
        if (level && high(yaw)) openCameraMenu();
    } else if (low(roll)) {
        pressCameraKey(kKeyLeft);
    } else if (high(pitch)) {
        pressCameraKey(kKeyUp);
    } else if (high(roll)) {
        pressCameraKey(kKeyRight);
    } else if (low(pitch)) {
        pressCameraKey(kKeyDown);
    } else if (level && low(yaw)) {
        closeCameraMenu();
    } else if (level && high(yaw)) {
        pressCameraKey(kKeySet);
    }
}

// Little-endian: -2 is written as 0xFE, then 0xFF.
void putI16(uint8_t* p, int16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(uint16_t(v) >> 8);
}

void answerAttitudeRequest() {
    // attitudeRequested is cleared only when an answer is sent.
    if (!camera.attitudeRequested || !(cameraFeatures() & kFeatureAttitude)) return;
    camera.attitudeRequested = 0;
    const AttitudeAngles& a = attitudeAngles();
    uint8_t payload[6];
    putI16(payload, a.roll);
    putI16(payload + 2, a.pitch);
    // Yaw is sent divided by ten.
    putI16(payload + 4, int16_t(a.yaw / 10));
    sendFrame(kProtocolOne, kAttitudeRequest, payload, sizeof payload);
}

}  // namespace

bool hasCameraDevice() { return camera.port != nullptr; }
bool isCameraMenuOpen() { return camera.menuOpen != 0; }

void attachCameraPort(SerialEndpoint* port) {
    // Every attach restarts the probe: protocol one is tried first, and features and readiness
    // stay cleared until a reply comes.
    camera.port = port;
    camera.protocol = kProtocolOne;
    camera.features = 0;
    camera.ready = 0;
    // Clearing pending lets the probe below be queued even if an earlier request was outstanding.
    camera.requestPending = 0;
    if (!port) return;
    const CameraControlConfig& config = cameraControlConfig();
    queueCameraRequest(kProtocolOne, kDeviceInfo, nullptr, 0, config.rcdevice_init_dev_attempt_interval,
                       config.rcdevice_init_dev_attempts, onDeviceInfo);
}

void openCameraDevice() {
    const SerialPortEntry* entry = findPortConfigByFunction(kFunctionRcDevice);
    SerialEndpoint* port =
        entry ? openSerialEndpoint(entry->identifier, kFunctionRcDevice, nullptr, nullptr, 115200, SERIAL_MODE_RXTX, 0)
              : nullptr;
    attachCameraPort(port);
}

void startCameraControl() {
    camera = {};
    // A switch already on at start does not fire.
    for (uint8_t& on : camera.switchOn) on = 1;
    openCameraDevice();
}

void runCameraControlTask(uint32_t) {
    const uint32_t nowMs = getSimMillis();
    serviceCameraLink(nowMs);
    // Without a port, the switches, keys and attitude answer are skipped.
    if (!camera.port) return;
    serviceSwitches();
    serviceFiveKeys();
    answerAttitudeRequest();
}

void resetCameraControl() { camera = {}; }

}  // namespace avq::fw
