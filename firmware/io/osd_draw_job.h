#pragma once
#include <cstdint>

// What every OSD element's renderer works with: the element ids, its draw
// call and printing into its text; and the marks that the elements' drawing
// and the renderers share: the blinking elements, the blink phase, the craft
// name element's text and the efficiency element's smoothing.

namespace avq::fw {

struct DisplaySurface;

enum OsdElementId : uint8_t {
    kOsdRssi = 0,
    kOsdMainBatteryVoltage = 1,
    kOsdCrosshairs = 2,
    kOsdArtificialHorizon = 3,
    kOsdHorizonSidebars = 4,
    kOsdItemTimer1 = 5,
    kOsdItemTimer2 = 6,
    kOsdFlymode = 7,
    kOsdCraftName = 8,
    kOsdThrottlePos = 9,
    kOsdVtxChannel = 10,
    kOsdCurrentDraw = 11,
    kOsdMahDrawn = 12,
    kOsdGpsSpeed = 13,
    kOsdGpsSats = 14,
    kOsdAltitude = 15,
    kOsdRollPids = 16,
    kOsdPitchPids = 17,
    kOsdYawPids = 18,
    kOsdPower = 19,
    kOsdPidRateProfile = 20,
    kOsdWarnings = 21,
    kOsdAvgCellVoltage = 22,
    kOsdGpsLon = 23,
    kOsdGpsLat = 24,
    kOsdDebug = 25,
    kOsdPitchAngle = 26,
    kOsdRollAngle = 27,
    kOsdMainBatteryUsage = 28,
    kOsdDisarmed = 29,
    kOsdHomeDirection = 30,
    kOsdHomeDistance = 31,
    kOsdNumericalHeading = 32,
    kOsdNumericalVario = 33,
    kOsdCompassBar = 34,
    kOsdEscTemperature = 35,
    kOsdEscRpm = 36,
    kOsdRemainingTimeEstimate = 37,
    kOsdRtcDateTime = 38,
    kOsdAdjustmentRange = 39,
    kOsdAntiGravity = 41,
    kOsdGForce = 42,
    kOsdMotorDiagnostics = 43,
    kOsdLogStatus = 44,
    kOsdFlipArrow = 45,
    kOsdLinkQuality = 46,
    kOsdFlightDistance = 47,
    kOsdPilotName = 50,
    kOsdEscRpmFrequency = 51,
    kOsdRateProfileName = 52,
    kOsdPidProfileName = 53,
    kOsdProfileName = 54,
    kOsdRssiDbm = 55,
    kOsdRcChannels = 56,
    kOsdCameraFrame = 57,
    kOsdEfficiency = 58,
    kOsdTotalFlights = 59,
    kOsdUpDownReference = 60,
    kOsdTxUplinkPower = 61,
    kOsdWattHoursDrawn = 62,
    kOsdAuxValue = 63,
    kOsdReadyMode = 64,
    kOsdRsnr = 65,
    kOsdDebug2 = 80,
    kOsdCustomMsg0 = 81,
    kOsdCustomMsg3 = 84,
};

// One element's draw call. A renderer writes its text into `text`; it clears
// textPending when it wrote to the port itself or shows nothing, and clears
// done to be called again for its next part.
struct OsdDrawJob {
    uint8_t element;
    uint8_t column;       // from the position word, 0..63
    uint8_t row;          // 0..31
    int8_t columnOffset;  // added when the text is written; 0 at every call
    int8_t rowOffset;
    uint8_t variant;  // bits 14-15 of the position word
    char* text;       // kOsdTextSize bytes
    DisplaySurface* port;
    bool textPending;
    bool done;
    uint8_t attribute;  // severity 0..3
};

void osdPrint(OsdDrawJob* job, const char* format, ...) __attribute__((format(printf, 2, 3)));

void clearOsdBlinkBits();
void setOsdBlinkBit(uint8_t element, bool on);
bool isOsdBlinkBitSet(uint8_t element);
void updateOsdBlinkPhase(uint32_t now);
// Blinking elements are left out of frames that start in the hidden phase.
bool isOsdBlinkPhaseHidden();
const char* readCraftNameDisplayText();
void setCraftNameDisplayText(const char* text);
// The efficiency element's smoothing, stepped once per frame; started
// afresh with the OSD's frame rate.
float filterOsdEfficiency(float value);
void startOsdEfficiencyFilter();
// The shared marks back to none.
void resetOsdDrawMarks();

}  // namespace avq::fw
