/*
 * Implements the flat functions the simulation server calls. Most are thin forwards to the bridge
 * object or to the firmware's configuration, arming, GPS, barometer, link-statistics, OSD and
 * WebSocket services. The bridge pointer sim is set by initSimTarget and dereferenced without a
 * check by every bridge function. runFirmwareCli runs a whole command-line session synchronously
 * through TextPort, an in-memory serial endpoint that reads a copied input buffer and appends to a
 * heap string handed to the caller. linkOverride keeps the RSSI and link-quality sources from the
 * first overrideFirmwareLinkStats until restoreFirmwareLinkStats or resetFacadeState.
 */
#include "firmware/tethra/facade.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/assert.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/eeprom_image.h"
#include "firmware/base/maths.h"
#include "firmware/base/motor.h"
#include "firmware/base/scheduler.h"
#include "firmware/base/serial.h"
#include "firmware/base/sim_sensors.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/battery.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/failsafe.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/gps_rescue.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/link_stats.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/pid_loop.h"
#include "firmware/flight/pid_profiles.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/setpoints.h"
#include "firmware/io/cli.h"
#include "firmware/io/flight_recorder.h"
#include "firmware/io/recorder_device.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/osd.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/sim_board/sim_devices.h"
#include "firmware/sim_board/virtual_gps.h"
#include "firmware/system/configuration.h"
#include "firmware/tethra/sim_bridge.h"
#include "firmware/tethra/ws_serial_ports.h"

namespace avq {
using namespace fw;

namespace {

// Dereferenced unchecked by every bridge function below.
Tethra::Sim* sim = nullptr;

// Link statistics as they were before the host took them over.
struct LinkStatsOverride {
    // Set by the first override only, so repeated overrides keep the sources captured before any
    // of them.
    bool active;
    uint8_t rssiSource;
    uint8_t linkQualitySource;
};
LinkStatsOverride linkOverride = {};

// Metres per degree, used for both latitude and longitude, so the simulator's x and z metres map
// linearly to degrees.
constexpr double kMetresPerDegree = 111319.49;

// ---- in-memory serial port of runFirmwareCli ----

struct TextPort {
    SerialEndpoint endpoint;  // first: the serial layer sees only this
    // Not owned: points at runFirmwareCli's heap copy, inputLength bytes long.
    const char* input;
    uint32_t inputLength;
    uint32_t readPosition;
    // Grown by textPutByte and kept null-terminated; runFirmwareCli hands it to its caller, who
    // frees it.
    char* output;
    size_t outputLength;
    size_t outputCapacity;
};

// Valid only because endpoint is TextPort's first member, so the endpoint's address is the
// TextPort's address.
TextPort& asTextPort(SerialEndpoint* port) { return *reinterpret_cast<TextPort*>(port); }
const TextPort& asTextPort(const SerialEndpoint* port) { return *reinterpret_cast<const TextPort*>(port); }

void textPutByte(SerialEndpoint* port, uint8_t byte) {
    // The session's start and end markers are for interactive peers only.
    if (byte == 0x02 || byte == 0x03) return;
    TextPort& p = asTextPort(port);
    // The +2 leaves room for the byte and the terminating null. Capacity starts at 4096 and
    // doubles; if realloc fails, the byte is dropped and the old buffer kept.
    if (p.outputLength + 2 > p.outputCapacity) {
        const size_t capacity = p.outputCapacity ? p.outputCapacity * 2 : 4096;
        char* grown = static_cast<char*>(std::realloc(p.output, capacity));
        if (!grown) return;
        p.output = grown;
        p.outputCapacity = capacity;
    }
    p.output[p.outputLength++] = static_cast<char>(byte);
    p.output[p.outputLength] = '\0';
}

uint32_t textBytesWaiting(const SerialEndpoint* port) {
    const TextPort& p = asTextPort(port);
    // Reaches zero once readPosition catches up with inputLength, which also stops
    // runFirmwareCli's loop.
    return p.inputLength - p.readPosition;
}

// Always reports 65536 bytes free, so the command line never waits for transmit room; textPutByte
// grows the buffer as needed.
uint32_t textTxRoom(const SerialEndpoint*) { return 0x10000; }

uint8_t textReadByte(SerialEndpoint* port) {
    TextPort& p = asTextPort(port);
    // Reading past the end yields 0 rather than failing.
    if (p.readPosition >= p.inputLength) return 0;
    return static_cast<uint8_t>(p.input[p.readPosition++]);
}

bool textTxDrained(const SerialEndpoint*) { return true; }

// The serial layer calls this slot without a null check.
void textSetMode(SerialEndpoint*, uint8_t) {}

// Positional initializer: each function sits in the SerialEndpointOps slot with its signature, and
// the remaining slots stay null.
const SerialEndpointOps kTextPortOps = {
    textPutByte, textBytesWaiting, textTxRoom, textReadByte, nullptr, textTxDrained,
    textSetMode, nullptr,          nullptr,    nullptr,      nullptr, nullptr,
};

// Example: clampInt(-140, -130, 0) gives -130.
int clampInt(int v, int low, int high) { return v < low ? low : (v > high ? high : v); }

void writeText(char* buffer, size_t size, const char* text) {
    // A null buffer or zero size writes nothing; otherwise snprintf truncates and null-terminates.
    if (!buffer || size == 0) return;
    std::snprintf(buffer, size, "%s", text);
}

}  // namespace

// ---- bridge ----

void initSimTarget(const SimStateHead& head) {
    sim = &Tethra::Sim::instance();
    sim->init(head);
}

void setSimTargetState(const SimStateHead& head) { sim->setState(head); }

void stepSimTarget(const SimInput& input) { sim->update(input); }

SimOutput* copySimTargetOutputs(SimOutput* out) {
    *out = *sim->outputs();
    return out;
}

void resetSimTargetPhysics(int kind) { sim->resetPhysics(kind); }

void stopSimTarget() { sim->stop(); }

void ensureSimTargetWsThread() { sim->ensureWsThread(); }

const SimState& simTargetState() { return sim->state; }

float simTargetPackVoltage() { return sim->physics.packVoltage(); }

float simTargetPackCurrent() { return static_cast<float>(fw::meteredPackCurrent(sim->state.currentA)); }

void setSimTargetMassProperties(float mass, const float invInertia[3]) {
    SimStateHead& head = sim->state.head;
    head.mass = mass;
    std::copy(invInertia, invInertia + 3, head.invInertia);
}

void setSimTargetMotorDirections(const float directions[4]) {
    // Copies kSimMotorCount directions into the head.
    std::copy(directions, directions + kSimMotorCount, sim->state.head.motorDir);
}

void stopSimTargetMotors() {
    for (SimMotorState& m : sim->state.motors) {
        m.command = 0;
        m.drive = 0;
        m.driveFactor = 0;
        clearCommandDelay(m.commandDelay);
    }
}

void limitSimTargetMotorHeat() {
    SimState& s = sim->state;
    for (SimMotorState& m : s.motors) {
        // std::min leaves cooler motors at their temperature; the burnt bit is cleared on every
        // motor.
        m.temperature = std::min(m.temperature, s.head.motorMaxT - 1.0f);
        m.flags &= ~kSimMotorBurnt;
    }
}

void brakeSimTargetMotor(int motor, float factor, float stopRpm) {
    AVQ_ASSERT(motor >= 0 && motor < kSimMotorCount);
    SimMotorState& m = sim->state.motors[motor];
    // Example: factor 0.5 at 3000 RPM with stopRpm 2000 gives 1500, below the threshold in
    // magnitude, so the motor stops and its spin-up time restarts.
    m.rpm *= factor;
    if (std::fabs(m.rpm) < stopRpm) {
        m.rpm = 0;
        m.spinUpTime = 0;
    }
}

void setSimTargetBatteryCharge(double remainingMah, double consumedMah) {
    sim->state.remainingMah = remainingMah;
    sim->state.consumedMah = consumedMah;
}

// ---- command line and configuration ----

int runFirmwareCli(const char* text, char** out) {
    *out = nullptr;
    // A session already open is left alone: the caller gets busy and *out stays null.
    if (isCliSessionOpen()) return kFirmwareCliBusy;

    const size_t length = std::strlen(text);
    // Three extra bytes hold the newline, the 0x03 marker and a null; inputLength counts the first
    // two but not the null.
    char* input = static_cast<char*>(std::malloc(length + 3));
    if (!input) return kFirmwareCliStillOpen;
    std::memcpy(input, text, length);
    input[length] = '\n';      // ends the last line
    input[length + 1] = 0x03;  // ends the non-interactive session
    input[length + 2] = '\0';

    // Both ring pointers share one static byte with size 1; the text port's own operations read
    // the input and collect the output.
    static uint8_t dummyRing[1];
    TextPort port = {};
    port.endpoint.ops = &kTextPortOps;
    port.endpoint.rxBufferSize = 1;
    port.endpoint.txBufferSize = 1;
    port.endpoint.rxBuffer = dummyRing;
    port.endpoint.txBuffer = dummyRing;
    port.endpoint.identifier = 255;
    port.input = input;
    port.inputLength = static_cast<uint32_t>(length + 2);

    openCliSession(&port.endpoint, false);
    while (isCliSessionOpen() && port.readPosition < port.inputLength) runCliInput();
    // The loop stops when the session closes or all input is consumed; only then is the copy
    // freed.
    std::free(input);
    port.input = nullptr;
    // "save", "exit" or "defaults" restart the firmware once the text is done.
    runRequestedReboot();

    // A substring test on the whole input text, so the phrase anywhere in it triggers the rebuild.
    if (std::strstr(text, "save noreboot")) {
        // Saved without the reboot that would normally apply these.
        rebuildRcCurves();
        preparePidLoop(currentPidProfile());
        setupGyroFilters();
    }
    // Runs after every session, so an OSD profile changed from the command line takes effect at
    // once.
    switchOsdProfile(osdConfig().osd_profile);

    // Without any output the caller still gets a calloc'd empty string instead of the null set at
    // entry.
    if (port.output) {
        *out = port.output;
    } else {
        *out = static_cast<char*>(std::calloc(1, 1));
    }
    // Still open means the input ran out before the session closed.
    return isCliSessionOpen() ? kFirmwareCliStillOpen : kFirmwareCliDone;
}

void freeFirmwareCliOutput(char* text) { std::free(text); }

// The facade's public mode ids equal the firmware's box ids, so modeId is stored unchanged.
static_assert(kFirmwareModeArm == kBoxArm && kFirmwareModeAngle == kBoxAngle &&
              kFirmwareModeFlipOverAfterCrash == kBoxFlipOverAfterCrash);

bool setFirmwareModeRange(int slot, int modeId, int auxChannel, int startStep, int endStep) {
    constexpr int kAuxChannels = 14;
    constexpr int kLastStep = 48;
    // Any single out-of-range value leaves the stored rule untouched.
    if (slot < 0 || slot >= kModeSwitchRuleCount || modeId < 0 || modeId >= kModeBoxCount || auxChannel < 0 ||
        auxChannel >= kAuxChannels || startStep < 0 || startStep > kLastStep || endStep < 0 || endStep > kLastStep) {
        return false;
    }
    modeSwitchConfig().rules[slot] = ModeSwitchRule{
        modeId, static_cast<uint8_t>(auxChannel), static_cast<uint8_t>(startStep), static_cast<uint8_t>(endStep), 0, 0,
        0};
    return true;
}

bool setFirmwareFailsafeProcedure(int procedure) {
    // The check relies on the procedure constants being the contiguous range 0..2.
    if (procedure < kFirmwareFailsafeAutoLand || procedure > kFirmwareFailsafeGpsRescue) return false;
    failsafeConfig().failsafe_procedure = static_cast<uint8_t>(procedure);
    return true;
}

bool isFirmwareCliActive() { return isCliSessionOpen(); }

bool isFirmwareConfigDirty() { return configHasUnsavedChanges(); }

void saveFirmwareConfig() { storeConfiguration(); }

uint32_t countFirmwareConfigSaves() { return configImageSavesDone(); }

int attachFirmwareEeprom(const char* path) {
    // Unsaved changes go to the current file first, so switching files does not lose them.
    if (configHasUnsavedChanges()) storeConfiguration();
    bool existed = false;
    // Existence is probed before the storage layer opens the path.
    if (FILE* file = std::fopen(path, "rb")) {
        std::fclose(file);
        existed = true;
    }
    if (copyEepromFileName(path) < 0) return -1;
    openConfigStorage();
    // A new file gets defaults. An invalid stored image is then repaired, and a failed load falls
    // back to defaults. The return value still reports whether the file existed.
    if (!existed) restoreDefaultConfiguration();
    repairStoredConfigIfInvalid();
    if (!loadConfiguration()) restoreDefaultConfiguration();
    return existed ? 1 : 0;
}

void rebootFirmware() { resetSimulatedSystem(); }

void setFirmwareLogFolder(const char* folder) { fw::setRecorderFolder(folder); }

void finishFirmwareFlightLog() { fw::finishFlightLog(); }

int firmwareNeedsReboot() {
    // A reboot is needed on any of three differences: enabled features, DShot versus another
    // protocol, and, for DShot, the bidirectional setting.
    if (runningFeatures() != featureConfig().enabledFeatures) return 1;
    bool storedDshot = false;
    classifyMotorProtocol(&motorConfig(), &storedDshot);
    const bool runningDshot = motorsUseDshot();
    if (runningDshot != storedDshot) return 1;
    if (runningDshot && (motorConfig().dshot_bidir != 0) != isSimDshotBidirectional()) return 1;
    return 0;
}

FirmwareRateValues* readFirmwareRateProfile(FirmwareRateValues* out) {
    const RateProfile* profile = currentRateProfile();
    out->profileIndex = getActiveRateProfileIndex();
    out->ratesType = profile->rates_type;
    for (int axis = 0; axis < 3; ++axis) {
        out->rcRates[axis] = profile->rcRates[axis];
        out->rcExpo[axis] = profile->rcExpo[axis];
        out->rates[axis] = profile->rates[axis];
        out->rateLimit[axis] = profile->rateLimit[axis];
    }
    return out;
}

// ---- firmware state ----

bool isFirmwareArmed() { return (readArmingState() & kArmingStateArmed) != 0; }

uint32_t readFirmwareArmingBlockers() { return readArmingBlockers(); }

// The index is reduced modulo 32, so 33 names bit 1; -1 becomes bit 31 through the unsigned cast.
const char* firmwareArmingFlagName(int index) { return armingBlockerName(1u << (static_cast<unsigned>(index) % 32u)); }

int firmwareArmingFlagCount() { return kArmingBlockerCount; }

bool isFirmwareRebootRequired() { return (readArmingBlockers() & kArmingBlockerRebootRequired) != 0; }

bool isFirmwareCalibrating() { return (readArmingBlockers() & kArmingBlockerCalib) != 0; }

bool hasFirmwareWarmupBlockers() {
    // Any one of these four blocker bits counts as warm-up.
    constexpr uint32_t kWarmup =
        kArmingBlockerFailsafe | kArmingBlockerRxLoss | kArmingBlockerBootGrace | kArmingBlockerCalib;
    return (readArmingBlockers() & kWarmup) != 0;
}

bool isFirmwareFailsafeActive() { return isFailsafeEngaged(); }

uint16_t getFirmwareFlightModeFlags() { return readFlightModes(); }

bool isFirmwareYawReversed() { return mixerConfig().yaw_motors_reversed != 0; }

// Crash flip counts only while armed.
bool isFirmwareCrashFlipActive() { return isFirmwareArmed() && isCrashFlipEngaged(); }

bool isFirmwareOsdDisabled() { return isBoxEngaged(kBoxOsdDisable); }

bool isFirmwareBeeperSwitchOn() { return isBoxEngaged(kBoxBeeper); }

bool isGpsFeatureConfigured() { return hasConfiguredFeature(kFeatureGps); }

bool isGpsTaskActive() {
    // GPS not running as a feature means inactive; otherwise the scheduler's report for the GPS
    // task decides.
    if (!isFeatureActive(kFeatureGps)) return false;
    TaskReport report = {};
    describeTask(kTaskGps, &report);
    return report.runnable;
}

int getFirmwareRescuePhase() { return static_cast<int>(readRescueStage()); }

// The caller's buffer must hold kDebugValueCount values.
void copyFirmwareDebugValues(int16_t* out) { std::memcpy(out, debugValues(), kDebugValueCount * sizeof(int16_t)); }

// ---- firmware inputs and OSD ----

void feedFirmwareGpsSolution(float x, float z, float y, float vx, float vz, float vy) {
    // atan2(vx, vz) measures from north (z) toward east (x), so vx 1, vz 0 gives 90 degrees;
    // negative results wrap into 0..360.
    double course = std::atan2(static_cast<double>(vx), static_cast<double>(vz)) * 180.0 / M_PI;
    if (course < 0) course += 360.0;
    const double groundSpeed = std::sqrt(static_cast<double>(vx) * vx + static_cast<double>(vz) * vz);
    const double speed3d = std::sqrt(groundSpeed * groundSpeed + static_cast<double>(vy) * vy);
    // z becomes latitude and x longitude, both in degrees; y passes as metres of altitude.
    setVirtualGpsSolution(z / kMetresPerDegree, x / kMetresPerDegree, y, groundSpeed, speed3d, course);
}

void pinFirmwareGpsHome(float x, float z, float y) {
    // Converted to 1e-7 degree: z 1113.19 m is 0.01 degree, stored as 100000. saturatingCast
    // bounds results beyond int32.
    const int32_t latitude = saturatingCast<int32_t>(std::rint(z / kMetresPerDegree * 1e7));
    const int32_t longitude = saturatingCast<int32_t>(std::rint(x / kMetresPerDegree * 1e7));
    // Altitude in centimetres.
    const int32_t altitude = saturatingCast<int32_t>(std::rint(y * 100.0f));
    pinGpsHome(GpsPosition{latitude, longitude, altitude});
}

void releaseFirmwareGpsHome() { releaseGpsHome(); }

void setFirmwareStateBits(uint8_t bits) { setStateFlag(bits); }

void feedFirmwareBaroAltitude(float altitudeM) {
    // Barometric formula with altitude in cm. At 0 m this gives 101325 Pa. At 100 m the ratio is
    // about 0.99774 and the pressure about 100130 Pa.
    const float ratio = 1.0f - altitudeM * 100.0f / 4433000.0f;
    const int32_t pressure = saturatingCast<int32_t>(std::rint(101325.0f * std::pow(ratio, 5.255f)));
    setSimulatedBaroSample(pressure, 2500);
}

void overrideFirmwareLinkStats(int linkQuality, int rfMode, int dbm, int snr, int txPower) {
    if (!linkOverride.active) {
        linkOverride.active = true;
        linkOverride.rssiSource = rssiSource();
        linkOverride.linkQualitySource = linkQualitySource();
    }
    setLinkQualitySource(kLinkQualityPercent);
    setRssiSource(kRssiSourceSimulator);
    // Link elements are shown while the override is on; restore hides them again.
    osdShared().osdLinkElementsHidden = 0;
    dbm = clampInt(dbm, -130, 0);
    // dbm is clamped, then mapped linearly onto 0..1023: -130 gives 0, -65 about half, 0 gives
    // 1023.
    feedRssi(static_cast<uint16_t>(mapIntRange(dbm, -130, 0, 0, 1023)), kRssiSourceSimulator);
    storeRssiDbm(static_cast<int16_t>(dbm), kRssiSourceSimulator);
    setLinkSnr(static_cast<int16_t>(clampInt(snr, -30, 20)));
    setLinkQuality(static_cast<uint16_t>(clampInt(linkQuality, 0, 100)));
    setRfMode(static_cast<uint16_t>(clampInt(rfMode, 0, 255)));
    setTxPower(static_cast<uint16_t>(clampInt(txPower, 0, 65535)));
}

void restoreFirmwareLinkStats() {
    // Without an active override nothing happens, so a second restore leaves the sources as they
    // are.
    if (!linkOverride.active) return;
    linkOverride.active = false;
    osdShared().osdLinkElementsHidden = 1;
    setRssiSource(linkOverride.rssiSource);
    setLinkQualitySource(linkOverride.linkQualitySource);
    // Raw RSSI is zeroed under the restored source, and rfMode and txPower go back to zero; link
    // quality and SNR keep their last values.
    storeRssiRaw(0, linkOverride.rssiSource);
    setRfMode(0);
    setTxPower(0);
}

FirmwareLinkStats* readFirmwareLinkStats(FirmwareLinkStats* out) {
    out->linkQuality = readLinkQuality();
    out->rssiDbm = readRssiDbm();
    out->snr = readLinkSnr();
    out->rfMode = readRfMode();
    out->txPower = readTxPower();
    out->rssiSource = rssiSource();
    return out;
}

void resetFirmwareFailsafeState() {
    assumeRxSignal();
    abortFailsafe();
    demandArmSwitchOff();
}

void reinitFirmwareBattery() { startBatteryMonitor(); }

void resetFirmwareArmedTime() { osdShared().totalArmedTimeUs = 0; }

void setFirmwareOsdText(int slot, const char* text) {
    // Out-of-range slots are ignored.
    if (slot < 0 || slot >= kOsdCustomTextCount) return;
    osdShared().customTextPresent[slot] = text ? 1 : 0;
    char* dest = osdShared().customText[slot];
    size_t n = 0;
    if (text) {
        // Copies at most kOsdCustomTextLength characters and then terminates, so each slot needs
        // kOsdCustomTextLength + 1 bytes. A null text stores an empty string and marks the slot
        // absent.
        while (n < static_cast<size_t>(kOsdCustomTextLength) && text[n]) {
            dest[n] = text[n];
            ++n;
        }
    }
    dest[n] = '\0';
}

void restartFirmwareOsdSequence() { restartOsdRefresh(); }

// A nonzero flag hides the reticle.
void setWarheadLiveFlag(int flag) { osdShared().osdReticleHidden = flag ? 1 : 0; }

// ---- radio injection ----

void setSimRcSignalLost(bool lost) { fw::setRcSignalLost(lost); }
void setSimRcRate(float hz) { fw::setRcRate(hz); }
void setSimRcHook(bool (*hook)()) { fw::setRcHook(hook); }

// ---- WebSocket serial ports ----

void enableFirmwareWebSocketPorts(int flag) { fw::setWebSocketPortsEnabled(flag != 0); }
void setFirmwareWebSocketBasePort(int port) { fw::setWebSocketBasePort(port); }
int getFirmwareWebSocketBasePort() { return fw::webSocketBasePort(); }
int countFirmwareWebSocketClients() { return fw::webSocketClientCount(); }
int countStartedWebSocketPorts() { return fw::startedWebSocketPortCount(); }
void setFirmwareWebSocketAllowedOrigins(const char* origins) { fw::setWebSocketAllowedOrigins(origins); }

// ---- configurator port ----

int isConfiguratorPortSupported() { return 0; }

int openConfiguratorPort(char* error, size_t errorSize, const char*, int) {
    // Always fails, writing the reason into error when a buffer is given.
    writeText(error, errorSize, "This build cannot open the Configurator's port.");
    return -1;
}

void closeConfiguratorPort() {}

int isConfiguratorPortOpen() { return 0; }

void getConfiguratorPortAddress(char* buffer, size_t size) { writeText(buffer, size, ""); }

// Only the link override is cleared; an active one is dropped without restoring the saved sources.
void resetFacadeState() { linkOverride = {}; }

}  // namespace avq
