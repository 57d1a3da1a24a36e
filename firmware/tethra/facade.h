#pragma once
// The flat functions through which the simulation server drives the target
// and the firmware: the only firmware header that code outside the firmware
// includes. Every one runs on the thread that steps the firmware and takes no
// lock. The ones that reach the bridge need initSimTarget first.
#include <cstddef>
#include <cstdint>

#include "firmware/tethra/sim_state.h"

namespace avq {

// ---- bridge ----
void initSimTarget(const SimStateHead& head);
void setSimTargetState(const SimStateHead& head);
void stepSimTarget(const SimInput& input);
SimOutput* copySimTargetOutputs(SimOutput* out);
constexpr int kSimResetMotorsAndBattery = 2;
constexpr int kSimResetMotion = 4;
// One of the kinds above.
void resetSimTargetPhysics(int kind);
void stopSimTarget();
// The WebSocket service thread running again after stopSimTarget.
void ensureSimTargetWsThread();
// The bridge's whole record (pack, motors, sensors), for readers that run on
// the stepping thread between steps.
const SimState& simTargetState();
// The pack's voltage without load at its present charge, as the next step
// will find it (after a reset of the pack, before that step).
float simTargetPackVoltage();
// The pack's current in amperes as the firmware's meter reads it: a preset
// past reason draws more than the meter holds, and every reader of the
// current shares the meter's bound.
float simTargetPackCurrent();

// ---- radio injection ----
void setSimRcSignalLost(bool lost);
void setSimRcRate(float hz);
void setSimRcHook(bool (*hook)());

// ---- WebSocket serial ports ----
void enableFirmwareWebSocketPorts(int flag);
void setFirmwareWebSocketBasePort(int port);
int getFirmwareWebSocketBasePort();
int countFirmwareWebSocketClients();
int countStartedWebSocketPorts();
// Browser pages of other sites may open WebSockets to 127.0.0.1: a client
// whose Origin names a web site is refused unless the site is listed here
// (comma- or space-separated origins such as "https://example.com"; null or
// empty clears the list).
void setFirmwareWebSocketAllowedOrigins(const char* origins);

// ---- the target's record, adjusted in place between steps ----
// A new load: total mass and inverse inertia without a new head.
void setSimTargetMassProperties(float mass, const float invInertia[3]);
void setSimTargetMotorDirections(const float directions[4]);
// Commands and drive at zero, the command delay lines empty.
void stopSimTargetMotors();
// Every motor at most 1 degree below its limit, and none burnt.
void limitSimTargetMotorHeat();
// A prop strike: the motor's RPM times the factor; below the stop RPM in
// magnitude it stands still and its spin-up starts again.
void brakeSimTargetMotor(int motor, float factor, float stopRpm);
void setSimTargetBatteryCharge(double remainingMah, double consumedMah);

// ---- command line and configuration ----
constexpr int kFirmwareCliDone = 0;
constexpr int kFirmwareCliBusy = 1;       // the command line is open elsewhere
constexpr int kFirmwareCliStillOpen = 2;  // also: no memory for the input

// Runs the text as a non-interactive session; *out gets the answer (free it
// with freeFirmwareCliOutput) or stays null on busy or allocation failure.
int runFirmwareCli(const char* text, char** out);
void freeFirmwareCliOutput(char* text);
bool isFirmwareCliActive();
bool isFirmwareConfigDirty();
void saveFirmwareConfig();
// Configuration saves that reached the EEPROM file so far (never reset).
uint32_t countFirmwareConfigSaves();
// 1: the file existed and was loaded, 0: created with defaults, -1: no memory.
int attachFirmwareEeprom(const char* path);
void rebootFirmware();
// The folder of the flight log "blackbox.bbl" (null or empty: the working
// folder).
void setFirmwareLogFolder(const char* folder);
// The log in progress ends and is closed at once.
void finishFirmwareFlightLog();
// 1 when the stored features or motor protocol differ from the running ones.
int firmwareNeedsReboot();

struct FirmwareRateValues {
    uint8_t profileIndex;
    uint8_t ratesType;
    uint8_t rcRates[3];
    uint8_t rcExpo[3];
    uint8_t rates[3];
    uint16_t rateLimit[3];
};
FirmwareRateValues* readFirmwareRateProfile(FirmwareRateValues* out);

// One mode switch rule: slot 0..19, the mode's box id, the auxiliary channel
// (0 = channel 5, up to 13) and the step range 0..48 (900 us + 25 us per
// step). It changes the settings only: save and reboot to apply it. False
// when a value is out of range.
constexpr int kFirmwareModeArm = 0;
constexpr int kFirmwareModeAngle = 1;
constexpr int kFirmwareModeFlipOverAfterCrash = 30;
bool setFirmwareModeRange(int slot, int modeId, int auxChannel, int startStep, int endStep);

// What the failsafe does when the radio link is lost. It changes the settings
// only: save and reboot to apply it. False for an unknown procedure.
constexpr int kFirmwareFailsafeAutoLand = 0;
constexpr int kFirmwareFailsafeDrop = 1;
constexpr int kFirmwareFailsafeGpsRescue = 2;
bool setFirmwareFailsafeProcedure(int procedure);

// ---- firmware state ----
bool isFirmwareArmed();
uint32_t readFirmwareArmingBlockers();
const char* firmwareArmingFlagName(int index);
int firmwareArmingFlagCount();
bool isFirmwareRebootRequired();
bool isFirmwareCalibrating();
bool hasFirmwareWarmupBlockers();
bool isFirmwareFailsafeActive();
uint16_t getFirmwareFlightModeFlags();
bool isFirmwareYawReversed();
bool isFirmwareCrashFlipActive();
bool isFirmwareOsdDisabled();
bool isFirmwareBeeperSwitchOn();
bool isGpsFeatureConfigured();
bool isGpsTaskActive();
// GPS rescue's phase: 0 inactive, 1 starting, 2 climbing, 3 turning, 4
// returning, 5 descending, 6 touchdown, 7 settling, 8 aborted.
int getFirmwareRescuePhase();
void copyFirmwareDebugValues(int16_t* out);  // eight values

// ---- firmware inputs and OSD ----
// Simulator frame: x east, z north, y up, metres.
void feedFirmwareGpsSolution(float x, float z, float y, float vx, float vz, float vy);
void pinFirmwareGpsHome(float x, float z, float y);
void releaseFirmwareGpsHome();
void setFirmwareStateBits(uint8_t bits);
void feedFirmwareBaroAltitude(float altitudeM);
void overrideFirmwareLinkStats(int linkQuality, int rfMode, int dbm, int snr, int txPower);
void restoreFirmwareLinkStats();
// The link statistics as the firmware reports them (OSD, telemetry).
struct FirmwareLinkStats {
    int linkQuality;  // percent
    int rssiDbm;
    int snr;
    int rfMode;
    int txPower;
    int rssiSource;
};
FirmwareLinkStats* readFirmwareLinkStats(FirmwareLinkStats* out);
void resetFirmwareFailsafeState();
void reinitFirmwareBattery();
void resetFirmwareArmedTime();
void setFirmwareOsdText(int slot, const char* text);
void restartFirmwareOsdSequence();
void setWarheadLiveFlag(int flag);

// ---- configurator port: this build has none ----
int isConfiguratorPortSupported();
int openConfiguratorPort(char* error, size_t errorSize, const char* device, int baud);
void closeConfiguratorPort();
int isConfiguratorPortOpen();
void getConfiguratorPortAddress(char* buffer, size_t size);

// The facade's own state back to power-on (the bridge pointer stays).
void resetFacadeState();

}  // namespace avq
