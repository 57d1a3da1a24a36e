// The mode-box table, the boxes offered to the configurator and the MSP box
// lists.
#include "firmware/io/mode_boxes.h"

#include <cstring>

#include "firmware/flight/control_groups.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/io/io_groups.h"
#include "firmware/base/byte_stream.h"
#include "firmware/base/config.h"

namespace avq::fw {

namespace {

// In permanent-id order.
constexpr ModeBoxEntry kBoxes[kModeBoxTableRows] = {
    {"ARM", kBoxArm, 0},
    {"ANGLE", kBoxAngle, 1},
    {"HORIZON", kBoxHorizon, 2},
    {"ALTHOLD", kBoxAltHold, 3},
    {"ANTI GRAVITY", kBoxAntiGravity, 4},
    {"MAG", kBoxMag, 5},
    {"HEADFREE", kBoxHeadFree, 6},
    {"HEADADJ", kBoxHeadAdjust, 7},
    {"CAMSTAB", kBoxCameraStabilise, 8},
    {"POS HOLD", kBoxPosHold, 11},
    {"PASSTHRU", kBoxPassthru, 12},
    {"BEEPER", kBoxBeeper, 13},
    {"LEDLOW", kBoxLedLow, 15},
    {"CALIB", kBoxCalibrate, 17},
    {"OSD DISABLE", kBoxOsdDisable, 19},
    {"TELEMETRY", kBoxTelemetry, 20},
    {"SERVO1", kBoxServo1, 23},
    {"SERVO2", kBoxServo2, 24},
    {"SERVO3", kBoxServo3, 25},
    {"BLACKBOX", kBoxBlackbox, 26},
    {"FAILSAFE", kBoxFailsafe, 27},
    {"AIR MODE", kBoxAirMode, 28},
    {"3D DISABLE", kBox3dDisable, 29},
    {"FPV ANGLE MIX", kBoxFpvAngleMix, 30},
    {"BLACKBOX ERASE", kBoxBlackboxErase, 31},
    {"CAMERA CONTROL 1", kBoxCamera1, 32},
    {"CAMERA CONTROL 2", kBoxCamera2, 33},
    {"CAMERA CONTROL 3", kBoxCamera3, 34},
    {"FLIP OVER AFTER CRASH", kBoxFlipOverAfterCrash, 35},
    {"PREARM", kBoxPrearm, 36},
    {"GPS BEEP SATELLITE COUNT", kBoxBeepGpsCount, 37},
    {"VTX PIT MODE", kBoxVtxPitMode, 39},
    {"USER1", kBoxUser1, 40},
    {"USER2", kBoxUser2, 41},
    {"USER3", kBoxUser3, 42},
    {"USER4", kBoxUser4, 43},
    {"PID AUDIO", kBoxPidAudio, 44},
    {"PARALYZE", kBoxParalyze, 45},
    {"GPS RESCUE", kBoxGpsRescue, 46},
    {"ACRO TRAINER", kBoxAcroTrainer, 47},
    {"VTX CONTROL DISABLE", kBoxVtxControlDisable, 48},
    {"LAUNCH CONTROL", kBoxLaunchControl, 49},
    {"MSP OVERRIDE", kBoxMspOverride, 50},
    {"STICK COMMANDS DISABLE", kBoxStickCommandsDisable, 51},
    {"BEEPER MUTE", kBoxBeeperMute, 52},
    {"READY", kBoxReady, 53},
    {"LAP TIMER RESET", kBoxLapTimerReset, 54},
    {"CHIRP", kBoxChirp, 55},
};

// Checked at compile time: each row's permanent id must be strictly greater than the one before,
// so rows with permanent ids 8 then 11 pass, while a repeated or lower id fails the static_assert
// below.
constexpr bool permanentIdsAscend() {
    for (int i = 1; i < kModeBoxTableRows; ++i) {
        if (kBoxes[i].permanentId <= kBoxes[i - 1].permanentId) return false;
    }
    return true;
}
static_assert(permanentIdsAscend());

struct ModeBoxState {
    // Box ids are used as bit positions, so only ids 0..63 can be offered.
    uint64_t active;  // bit n: box id n is offered
};
ModeBoxState boxes;

// Shifting by 64 or more is undefined, so boxId must stay within 0..63.
uint64_t bit(int boxId) { return uint64_t(1) << boxId; }

// The anti-gravity box is offered only when at least one PID profile has a nonzero gain.
bool anyProfileHasAntiGravity() {
    for (const PidTuningSet& p : pidProfileSet().profiles) {
        if (p.anti_gravity_gain != 0) return true;
    }
    return false;
}

bool isWingMixerKind(uint8_t kind) {
    return kind == kMixerFlyingWing || kind == kMixerAirplane || kind == kMixerCustomAirplane;
}

// The user's name of USER1..USER4, at most its 16-byte field; empty when unset.
size_t userBoxName(const ModeBoxEntry& row, char* out) {
    // Returns 0 for boxes other than USER1..USER4, which makes writeBoxName fall back to the table
    // name. strnlen caps the copy at the field size, so a full 16-byte name with no terminator is
    // still copied whole and terminated, and `out` needs room for the field plus one byte.
    if (row.boxId < kBoxUser1 || row.boxId > kBoxUser4) return 0;
    const char* field = modeBoxNamesConfig().names[row.boxId - kBoxUser1];
    const size_t n = strnlen(field, sizeof modeBoxNamesConfig().names[0]);
    std::memcpy(out, field, n);
    out[n] = '\0';
    return n;
}

}  // namespace

// Linear search that returns null when no row has the id.
const ModeBoxEntry* findBoxById(int32_t boxId) {
    for (const ModeBoxEntry& row : kBoxes) {
        if (row.boxId == boxId) return &row;
    }
    return nullptr;
}

// Linear search that returns null for an unknown permanent id.
const ModeBoxEntry* findBoxByPermanentId(int32_t permanentId) {
    for (const ModeBoxEntry& row : kBoxes) {
        if (row.permanentId == permanentId) return &row;
    }
    return nullptr;
}

void collectActiveBoxes() {
    // ARM and PREARM are offered in every configuration, and the rest depend on features, sensors,
    // the mixer and the receiver settings.
    uint64_t set = bit(kBoxArm) | bit(kBoxPrearm);
    if (!isFeatureActive(kFeatureAirmode)) set |= bit(kBoxAirMode);
    if (anyProfileHasAntiGravity() && !isFeatureActive(kFeatureAntiGravity)) set |= bit(kBoxAntiGravity);
    if (hasSensor(kSensorAccelerometer)) {
        set |= bit(kBoxAngle) | bit(kBoxHorizon) | bit(kBoxHeadFree) | bit(kBoxHeadAdjust) | bit(kBoxFpvAngleMix);
        if (isFeatureActive(kFeatureInflightAccCal)) set |= bit(kBoxCalibrate);
    }
    if (hasSensor(kSensorCompass)) set |= bit(kBoxMag);
    if (isFeatureActive(kFeatureGps)) {
        // GPS rescue requires 3D to be off and a mixer that is not a wing type, while the
        // satellite-count beep needs only the GPS feature.
        if (!isFeatureActive(kFeature3d) && !isWingMixerKind(mixerConfig().mixerMode)) set |= bit(kBoxGpsRescue);
        set |= bit(kBoxBeepGpsCount);
    }
    set |= bit(kBoxFailsafe);
    if (isWingMixerKind(mixerConfig().mixerMode)) set |= bit(kBoxPassthru);
    set |= bit(kBoxBeeper) | bit(kBoxBeeperMute) | bit(kBoxBlackbox);
    if (isFeatureActive(kFeature3d)) set |= bit(kBox3dDisable);
    set |= bit(kBoxFlipOverAfterCrash);
    if (isFeatureActive(kFeatureServoTilt)) set |= bit(kBoxCameraStabilise);
    set |= bit(kBoxOsdDisable) | bit(kBoxCamera1) | bit(kBoxCamera2) | bit(kBoxCamera3) | bit(kBoxParalyze) |
           bit(kBoxLaunchControl);
    if (receiverConfig().msp_override_channels_mask != 0) set |= bit(kBoxMspOverride);
    set |= bit(kBoxStickCommandsDisable) | bit(kBoxReady);
    // Bits with no table row are dropped, so writeBoxPage can dereference findBoxById without a
    // null check.
    for (int id = 0; id < 64; ++id) {
        if ((set & bit(id)) && !findBoxById(id)) set &= ~bit(id);
    }
    boxes.active = set;
}

// Sets up the offered boxes by rebuilding the set.
void setupActiveBoxes() { collectActiveBoxes(); }

uint64_t activeBoxSet() { return boxes.active; }

int writeBoxName(ByteStream* reply, const ModeBoxEntry& row) {
    char user[17];
    const char* name = userBoxName(row, user) ? user : row.name;
    const int length = int(std::strlen(name));
    // One byte is held back for the ';'. For example, "ANGLE" needs 6 bytes, so with only 5 bytes
    // left the call returns -1 and writes nothing.
    if (length >= streamBytesLeft(reply)) return -1;
    putStreamBytes(reply, name, length);
    putStreamU8(reply, ';');
    return length + 1;
}

int writeBoxPermanentId(ByteStream* reply, const ModeBoxEntry& row) {
    // Writes a single byte, the permanent id.
    if (streamBytesLeft(reply) < 1) return -1;
    putStreamU8(reply, row.permanentId);
    return 1;
}

int writeBoxPage(ByteStream* reply, int page, BoxWriter writer) {
    // Positions count only offered boxes in ascending box id. Page 1 covers positions 32..63, so
    // with 40 boxes offered it writes the last 8.
    const int first = page * kBoxesPerPage;
    const int last = first + kBoxesPerPage - 1;
    int position = 0;
    int result = 0;
    for (int id = 0; id < 64; ++id) {
        if (!(boxes.active & bit(id))) continue;
        if (position >= first && position <= last) {
            // result holds only the last writer's answer, and the first -1 stops the page.
            result = writer(reply, *findBoxById(id));
            if (result < 0) break;
        }
        ++position;
    }
    return result;
}

bool isBoxModeActive(int32_t boxId) {
    // ARM reflects the armed state, the listed boxes read their flight-mode flags, and every other
    // box asks isBoxEngaged.
    switch (boxId) {
    case kBoxArm:
        return isArmed();
    case kBoxAngle:
        return isFlightModeActive(kFlightModeAngle);
    case kBoxHorizon:
        return isFlightModeActive(kFlightModeHorizon);
    case kBoxMag:
        return isFlightModeActive(kFlightModeMag);
    case kBoxAltHold:
        return isFlightModeActive(kFlightModeAltHold);
    case kBoxHeadFree:
        return isFlightModeActive(kFlightModeHeadFree);
    case kBoxChirp:
        return isFlightModeActive(kFlightModeChirp);
    case kBoxPassthru:
        return isFlightModeActive(kFlightModePassthru);
    case kBoxFailsafe:
        return isFlightModeActive(kFlightModeFailsafe);
    case kBoxPosHold:
        return isFlightModeActive(kFlightModePosHold);
    case kBoxGpsRescue:
        return isFlightModeActive(kFlightModeGpsRescue);
    default:
        return isBoxEngaged(boxId);
    }
}

int packActiveModes(uint64_t* out) {
    *out = 0;
    int position = 0;
    // Counts positions the same way writeBoxPage does, so bit n matches the n-th name or permanent
    // id sent. Because ids are below 64, the shift stays in range.
    for (int id = 0; id < 64; ++id) {
        if (!(boxes.active & bit(id))) continue;
        if (isBoxModeActive(id)) *out |= uint64_t(1) << position;
        ++position;
    }
    return position;
}

// Until collectActiveBoxes runs again, no box is offered and both the pages and the packed modes
// are empty.
void resetModeBoxes() { boxes = {}; }

}  // namespace avq::fw
