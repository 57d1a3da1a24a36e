// The mode boxes the configurator is offered, their MSP lists and the packed
// active modes, from the configuration alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmware/flight/control_groups.h"
#include "firmware/flight/flight_modes.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/mode_boxes.h"
#include "firmware/base/byte_stream.h"
#include "firmware/base/config.h"
#include "firmware/system/firmware_state.h"

namespace avq::fw {
namespace {

// Each test begins from a freshly reset firmware, so features, sensors and names set by one test
// cannot reach the next. The table-driven test below calls SetUp itself for the same reason.
class ModeBoxes : public ::testing::Test {
protected:
    void SetUp() override { resetFirmwareState(); }

    // Replaces the configured feature mask and then activates it, so the offer is built from
    // exactly these features and not from whatever was configured before.
    void useFeatures(uint32_t mask) {
        replaceConfiguredFeatures(mask);
        activateConfiguredFeatures();
    }

    // One MSP page of names, as command 116 answers it.
    std::string namesOfPage(int page, int room = 400, int* result = nullptr) {
        // The stream ends at room, not at the buffer's end, so a small room makes the page run out
        // early. With room 10 only "ARM;ANGLE;" fits.
        uint8_t buffer[400];
        ByteStream reply;
        initStream(&reply, buffer, buffer + room);
        // writeBoxPage hands each offered box on the page to writeBoxName. The tests see 0 for an
        // empty page and -1 when a name does not fit.
        const int r = writeBoxPage(&reply, page, writeBoxName);
        if (result) *result = r;
        // Only the bytes up to the cursor are kept, so the string holds just the ';'-terminated
        // names.
        return std::string(reinterpret_cast<char*>(buffer), size_t(reply.cursor - buffer));
    }
};

TEST_F(ModeBoxes, AQuadWithAnAccelerometerIsOfferedItsBoxesInBoxIdOrder) {
    // Without an accelerometer ANGLE is not offered (see the compass case), so the sensor is
    // marked before collecting.
    markSensorPresent(kSensorAccelerometer);
    useFeatures(kFeatureRxSim);  // GPS, 3D, SERVO_TILT, INFLIGHT_ACC_CAL, AIRMODE, ANTI_GRAVITY off
    // The expected list contains ANTI GRAVITY and no MSP OVERRIDE. These asserts pin the default
    // gain and override mask, so a changed default fails here instead of as a long string
    // mismatch.
    ASSERT_NE(pidProfileSet().profiles[0].anti_gravity_gain, 0);
    ASSERT_EQ(receiverConfig().msp_override_channels_mask, 0u);
    // The offer is collected here, after features and sensors are set, and the page reads below
    // use this collection.
    collectActiveBoxes();
    EXPECT_EQ(namesOfPage(0),
              "ARM;ANGLE;HORIZON;HEADFREE;FAILSAFE;ANTI GRAVITY;HEADADJ;BEEPER;OSD DISABLE;BLACKBOX;AIR MODE;"
              "FPV ANGLE MIX;CAMERA CONTROL 1;CAMERA CONTROL 2;CAMERA CONTROL 3;FLIP OVER AFTER CRASH;PREARM;"
              "PARALYZE;LAUNCH CONTROL;STICK COMMANDS DISABLE;BEEPER MUTE;READY;");
    // Seeded with -2 so a result that was never written cannot pass as 0. All 22 names fit on page
    // 0, which leaves page 1 empty.
    int result = -2;
    EXPECT_EQ(namesOfPage(1, 400, &result), "");
    EXPECT_EQ(result, 0);

    // Permanent ids take one byte each, so the 22 offered boxes give 22 bytes. Position 4 is the
    // fifth box, FAILSAFE, and position 21 is the last, READY.
    uint8_t buffer[64];
    ByteStream reply;
    initStream(&reply, buffer, buffer + sizeof buffer);
    writeBoxPage(&reply, 0, writeBoxPermanentId);
    EXPECT_EQ(reply.cursor - buffer, 22);
    EXPECT_EQ(buffer[4], 27);   // FAILSAFE
    EXPECT_EQ(buffer[21], 53);  // READY
}

TEST_F(ModeBoxes, FeaturesSensorsAndSettingsChangeTheOffer) {
    struct Case {
        const char* name;
        uint32_t features;
        uint32_t sensors;
        uint8_t mixer;
        uint32_t mspOverride;
        uint64_t offered;     // boxes that must be offered
        uint64_t notOffered;  // boxes that must not
    };
    // Turns a box id into its bit, in the same 64-bit layout that activeBoxSet returns.
    auto b = [](int id) { return uint64_t(1) << id; };
    const Case cases[] = {
        {"GPS on a quad", kFeatureGps, 0, kMixerQuadX, 0, b(kBoxGpsRescue) | b(kBoxBeepGpsCount), 0},
        {"GPS with 3D", kFeatureGps | kFeature3d, 0, kMixerQuadX, 0, b(kBoxBeepGpsCount) | b(kBox3dDisable),
         b(kBoxGpsRescue)},
        {"GPS on a wing", kFeatureGps, 0, kMixerFlyingWing, 0, b(kBoxPassthru) | b(kBoxBeepGpsCount), b(kBoxGpsRescue)},
        {"air mode always on", kFeatureAirmode, 0, kMixerQuadX, 0, 0, b(kBoxAirMode)},
        {"anti gravity always on", kFeatureAntiGravity, 0, kMixerQuadX, 0, 0, b(kBoxAntiGravity)},
        {"compass", 0, kSensorCompass, kMixerQuadX, 0, b(kBoxMag), b(kBoxAngle)},
        {"in-flight calibration", kFeatureInflightAccCal, kSensorAccelerometer, kMixerQuadX, 0, b(kBoxCalibrate), 0},
        {"servo tilt", kFeatureServoTilt, 0, kMixerQuadX, 0, b(kBoxCameraStabilise), 0},
        {"MSP override", 0, 0, kMixerQuadX, 1u << 4, b(kBoxMspOverride), 0},
        {"never offered", 0xFFFFFFFF, 0xFF, kMixerQuadX, 1, 0,
         b(kBoxAltHold) | b(kBoxChirp) | b(kBoxPosHold) | b(kBoxUser1) | b(kBoxAcroTrainer)},
    };
    // Sensors and features would otherwise carry from one case into the next, for example the full
    // masks of the never-offered case, so each case resets the firmware first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        useFeatures(c.features);
        markSensorPresent(c.sensors);
        mixerConfig().mixerMode = c.mixer;
        receiverConfig().msp_override_channels_mask = c.mspOverride;
        collectActiveBoxes();
        // Only subset and disjoint checks are made, so boxes a case does not mention may come or
        // go without failing it.
        EXPECT_EQ(activeBoxSet() & c.offered, c.offered);
        EXPECT_EQ(activeBoxSet() & c.notOffered, 0u);
    }
}

TEST_F(ModeBoxes, UserNamesReplaceTheirBoxNameAndStayInsideTheirField) {
    uint8_t buffer[64];
    ByteStream reply;
    // The stream is reinitialised on every call, so the buffer holds one box's name alone, apart
    // from the offer.
    auto nameOf = [&](int boxId) {
        initStream(&reply, buffer, buffer + sizeof buffer);
        writeBoxName(&reply, *findBoxById(boxId));
        return std::string(reinterpret_cast<char*>(buffer), size_t(reply.cursor - buffer));
    };
    EXPECT_EQ(nameOf(kBoxUser1), "USER1;");
    // Six bytes with no terminator. The rest of the field is still zero after the reset, so the
    // name ends after LIGHTS.
    std::memcpy(modeBoxNamesConfig().names[0], "LIGHTS", 6);
    EXPECT_EQ(nameOf(kBoxUser1), "LIGHTS;");
    // Four full names lie back to back without terminators.
    for (int i = 0; i < 4; ++i) std::memset(modeBoxNamesConfig().names[i], 'A' + i, 16);
    // USER2 reads only its own 16-byte field, although the next field follows with no terminator.
    // USER4, the last field, also stops at 16.
    EXPECT_EQ(nameOf(kBoxUser2), std::string(16, 'B') + ";");
    EXPECT_EQ(nameOf(kBoxUser4), std::string(16, 'D') + ";");

    // The USER boxes are not offered: the name does not reach the list.
    markSensorPresent(kSensorAccelerometer);
    // USER boxes are never offered (see the never-offered case), so a custom name changes the
    // formatted box but not the page.
    collectActiveBoxes();
    EXPECT_EQ(namesOfPage(0).find("LIGHTS"), std::string::npos);
    // A name that does not fit ends the list.
    int result = 0;
    // "ARM;" and "ANGLE;" fill the 10 bytes exactly. "HORIZON;" does not fit, so it is left out
    // whole and the page returns -1.
    EXPECT_EQ(namesOfPage(0, 10, &result), "ARM;ANGLE;");
    EXPECT_EQ(result, -1);
}

TEST_F(ModeBoxes, PermanentIdsNameTheirBoxes) {
    EXPECT_EQ(findBoxByPermanentId(0)->boxId, kBoxArm);
    EXPECT_EQ(findBoxByPermanentId(35)->boxId, kBoxFlipOverAfterCrash);
    // Permanent ids have gaps: 9 names no box, and 56 lies past the last one.
    EXPECT_EQ(findBoxByPermanentId(9), nullptr);
    EXPECT_EQ(findBoxByPermanentId(56), nullptr);
    // CHIRP is found by box id even though it is never offered.
    EXPECT_STREQ(findBoxById(kBoxChirp)->name, "CHIRP");
    EXPECT_EQ(findBoxById(48), nullptr);
}

TEST_F(ModeBoxes, ActiveModesArePackedByPositionAmongOfferedBoxes) {
    markSensorPresent(kSensorAccelerometer);
    useFeatures(kFeatureRxSim);
    collectActiveBoxes();
    setArmingStateFlag(kArmingStateArmed);
    enableFlightMode(kFlightModeAngle | kFlightModeFailsafe);
    uint64_t packed = 0;
    // Returns the count of offered boxes, 22 here. Bits are positions in the offered list, not
    // ids: FAILSAFE, permanent id 27, is the fifth box offered and so sets bit 4.
    EXPECT_EQ(packActiveModes(&packed), 22);
    // ARM at 0, ANGLE at 1, FAILSAFE at 4.
    EXPECT_EQ(packed, (1u << 0) | (1u << 1) | (1u << 4));
}

}  // namespace
}  // namespace avq::fw
