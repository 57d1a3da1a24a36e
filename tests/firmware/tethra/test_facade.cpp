/*
 * Exercises the facade's C-style entry points on a drone the fixture has already booted. Each test
 * calls a facade function and then reads the firmware's own state directly (navigation, OSD, link,
 * arming and config records) to check what the call changed. These records are firmware globals
 * shared across tests, so tests that alter features, motors or the box mask put them back before
 * finishing. The eeprom tests work on files in the fixture's `folder`, and the configurator-port
 * test needs no booted drone at all.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/motor.h"
#include "firmware/base/sim_sensors.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/gps_driver.h"
#include "firmware/flight/link_stats.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/io/cli.h"
#include "firmware/io/osd.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/sim_board/sim_devices.h"
#include "firmware/sim_board/virtual_gps.h"
#include "firmware/system/firmware_state.h"
#include "firmware/tethra/facade.h"
#include "firmware/tethra/sim_bridge.h"
#include "firmware/tethra/ws_serial_ports.h"
#include "tests/firmware/tethra/booted_drone_fixture.h"
#include "tests/firmware/tethra/test_physics_fixture.h"
#include "tests/platform/file_faults.h"

namespace avq::fw {
namespace {

// Adds nothing to the fixture: every test starts from the booted default drone and may use its
// `folder` for eeprom files.
class FacadeTest : public test::BootedDroneTest {};

TEST_F(FacadeTest, CommandLineRunsAsAClosedSessionAndIsRefusedWhileHeldElsewhere) {
    char* out = reinterpret_cast<char*>(1);
    ASSERT_EQ(runFirmwareCli("status", &out), kFirmwareCliDone);
    ASSERT_NE(out, nullptr);
    // The session's start and end markers never reach the caller.
    EXPECT_EQ(std::strchr(out, 0x02), nullptr);
    EXPECT_EQ(std::strchr(out, 0x03), nullptr);
    EXPECT_FALSE(isFirmwareCliActive());
    freeFirmwareCliOutput(out);

    // Applying without a reboot re-derives the rates and filters in place.
    ASSERT_EQ(runFirmwareCli("set roll_srate = 50\nsave noreboot", &out), kFirmwareCliDone);
    // Every output buffer goes back through freeFirmwareCliOutput, even one the test never reads.
    freeFirmwareCliOutput(out);
    EXPECT_FALSE(isFirmwareCliActive());

    setCliSessionOpen(true);  // a configurator holds the command line
    // A non-null sentinel, so the check below proves the busy path writes nullptr rather than
    // leaving `out` untouched.
    out = reinterpret_cast<char*>(1);
    EXPECT_EQ(runFirmwareCli("status", &out), kFirmwareCliBusy);
    EXPECT_EQ(out, nullptr);
    // The refused call leaves the held session open: it neither closes nor takes over another
    // holder's command line.
    EXPECT_TRUE(isFirmwareCliActive());
}

// The arguments go in the order x, z, y, then the velocities in the same order. x is east, z is
// north and y is up, with 111319.49 m to one degree and degrees in units of 1e-7. Altitude is in
// cm, course in tenths of a degree clockwise from north, and speeds in cm/s.
TEST_F(FacadeTest, GpsSolutionBecomesDegreesFromTheOrigin) {
    struct Case {
        float x, z, y, vx, vz, vy;
        int32_t latitude, longitude, altitude;
        uint16_t course, groundSpeed, speed3d;
    };
    const Case cases[] = {
        {111319.49f, 0, 0, 0, 1, 0, 0, 10000000, 0, 0, 100, 100},
        {0, 111319.49f, 12.5f, 0, -1, 0, 10000000, 0, 1250, 1800, 100, 100},
        {0, 0, 0, -3, 0, 4, 0, 0, 0, 2700, 300, 500},
        {0, 0, 0, 1, 1, 0, 0, 0, 0, 450, 141, 141},
    };
    for (const Case& c : cases) {
        feedFirmwareGpsSolution(c.x, c.z, c.y, c.vx, c.vz, c.vy);
        const VirtualGpsFix& fix = virtualGpsFix();
        EXPECT_EQ(fix.latitude, c.latitude) << c.x << " " << c.z;
        EXPECT_EQ(fix.longitude, c.longitude) << c.x << " " << c.z;
        EXPECT_EQ(fix.altitude, c.altitude);
        EXPECT_EQ(fix.groundCourse, c.course) << c.vx << " " << c.vz;
        EXPECT_EQ(fix.groundSpeed, c.groundSpeed);
        EXPECT_EQ(fix.speed3d, c.speed3d);
    }
}

TEST_F(FacadeTest, PinnedHomeGivesDistanceAndDirectionOnceAFixExists) {
    // Both flags are cleared first, so the pin alone must set the home-fixed flag.
    clearStateFlag(kStateGpsHomeFixed | kStateGpsFix);
    // 111.3195 m north is 0.001 degree, so home latitude is 10000 in 1e-7 units and 3 m is 300 cm.
    pinFirmwareGpsHome(0, 111.3195f, 3.0f);  // 0.001 degree north
    EXPECT_EQ(gpsNavigation().hostPinnedHome, 1);
    EXPECT_TRUE(isStateFlagSet(kStateGpsHomeFixed));
    EXPECT_EQ(gpsNavigation().home.latitude, 10000);
    EXPECT_EQ(gpsNavigation().home.longitude, 0);
    EXPECT_EQ(gpsNavigation().home.altitude, 300);
    EXPECT_EQ(gpsNavigation().distanceToHomeCm, 0u);  // no fix: nothing measured

    driverGpsSolution().latitude = 0;
    driverGpsSolution().longitude = 0;
    setFirmwareStateBits(kStateGpsFix);
    // Pinning the same spot again computes nothing, even though a fix now exists: the distance
    // stays at its earlier 0.
    pinFirmwareGpsHome(0, 111.3195f, 3.0f);  // unchanged: nothing to redo
    EXPECT_EQ(gpsNavigation().distanceToHomeCm, 0u);

    // Home moves 0.001 degree east of the fix at the origin, which is about 11132 cm at the
    // equator. The direction home is east, 900 in tenths of a degree.
    pinFirmwareGpsHome(111.3195f, 0, 3.0f);  // now 0.001 degree east
    EXPECT_NEAR(gpsNavigation().distanceToHomeCm, 11132u, 1u);
    EXPECT_EQ(gpsNavigation().distanceToHomeM, gpsNavigation().distanceToHomeCm / 100);
    EXPECT_NEAR(gpsNavigation().directionToHome, 900, 1);

    // Releasing ends the host's pin but keeps the home-fixed flag, so the last home stays in use.
    releaseFirmwareGpsHome();
    EXPECT_EQ(gpsNavigation().hostPinnedHome, 0);
    EXPECT_TRUE(isStateFlagSet(kStateGpsHomeFixed));
}

TEST_F(FacadeTest, BaroAltitudeFollowsTheStandardAtmosphere) {
    int32_t pressure = 0, temperature = 0;
    // Altitude in metres; the baro model uses 101325 * (1 - cm / 4433000)^5.255 Pa and reports a
    // temperature of 2500 in hundredths of a degree.
    feedFirmwareBaroAltitude(0.0f);
    calculateSimulatedBaro(&pressure, &temperature);
    EXPECT_EQ(pressure, 101325);
    EXPECT_EQ(temperature, 2500);

    feedFirmwareBaroAltitude(100.0f);
    // A null temperature pointer is accepted when only the pressure is wanted.
    calculateSimulatedBaro(&pressure, nullptr);
    EXPECT_EQ(pressure, lrintf(101325.0f * std::pow(1.0f - 10000.0f / 4433000.0f, 5.255f)));
    EXPECT_NEAR(pressure, 100129, 2);

    feedFirmwareBaroAltitude(-50.0f);
    calculateSimulatedBaro(&pressure, nullptr);
    // Below sea level the formula's base exceeds 1, so pressure rises above the sea-level 101325.
    EXPECT_GT(pressure, 101325);
}

TEST_F(FacadeTest, LinkStatsOverrideClampsAndRestoreGivesTheSourcesBack) {
    // These starting sources and the hidden OSD link flag are what the override must save and
    // restore gives back.
    setRssiSource(kRssiSourceChannel);
    setLinkQualitySource(kLinkQualityFromFrames);
    osdShared().osdLinkElementsHidden = 1;

    struct Case {
        int lq, rfMode, dbm, snr, power;
        uint16_t rssi, linkQuality, rfModeOut, powerOut;
    };
    // Columns are the inputs (lq, rfMode, dBm, snr, power) and then the expected readings. The
    // second row checks the upper clamps and the third row the lower ones.
    const Case cases[] = {
        {50, 3, -140, 5, 25, 0, 50, 3, 25},
        {150, 300, 10, 40, 70000, 1023, 100, 255, 65535},
        {-5, -1, -65, -40, -3, 512, 0, 0, 0},
    };
    for (const Case& c : cases) {
        overrideFirmwareLinkStats(c.lq, c.rfMode, c.dbm, c.snr, c.power);
        EXPECT_EQ(rssiSource(), kRssiSourceSimulator);
        EXPECT_EQ(linkQualitySource(), kLinkQualityPercent);
        EXPECT_EQ(osdShared().osdLinkElementsHidden, 0);
        EXPECT_NEAR(readRssiRaw(), c.rssi, 1) << c.dbm;
        EXPECT_EQ(readRawLinkQuality(), c.linkQuality);
        EXPECT_EQ(readRfMode(), c.rfModeOut);
        EXPECT_EQ(readTxPower(), c.powerOut);
    }

    restoreFirmwareLinkStats();
    EXPECT_EQ(rssiSource(), kRssiSourceChannel);
    EXPECT_EQ(linkQualitySource(), kLinkQualityFromFrames);
    EXPECT_EQ(osdShared().osdLinkElementsHidden, 1);
    // Restore also zeroes the rf mode and tx power the override had set.
    EXPECT_EQ(readRfMode(), 0);
    EXPECT_EQ(readTxPower(), 0);

    // A restore without an override leaves everything alone.
    setRfMode(7);
    restoreFirmwareLinkStats();
    EXPECT_EQ(readRfMode(), 7);
}

TEST_F(FacadeTest, OsdTextSlotsHoldSixteenCharacters) {
    // 26 letters in, 16 kept: each slot holds 16 characters plus the terminator.
    setFirmwareOsdText(0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_STREQ(osdShared().customText[0], "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(osdShared().customTextPresent[0], 1);
    setFirmwareOsdText(3, "LAP 2");
    EXPECT_STREQ(osdShared().customText[3], "LAP 2");

    const OsdSharedState before = osdShared();
    // Slots run 0 to 3, so index 4 and -1 are dropped and no OSD field changes.
    setFirmwareOsdText(4, "IGNORED");
    setFirmwareOsdText(-1, "IGNORED");
    // Field by field: the record's padding is not part of a copy.
    EXPECT_EQ(std::memcmp(before.customText, osdShared().customText, sizeof before.customText), 0);
    EXPECT_EQ(std::memcmp(before.customTextPresent, osdShared().customTextPresent, sizeof before.customTextPresent), 0);
    EXPECT_EQ(before.osdLinkElementsHidden, osdShared().osdLinkElementsHidden);
    EXPECT_EQ(before.osdReticleHidden, osdShared().osdReticleHidden);
    EXPECT_EQ(before.totalArmedTimeUs, osdShared().totalArmedTimeUs);

    // A null text empties the slot and clears its present flag.
    setFirmwareOsdText(0, nullptr);
    EXPECT_STREQ(osdShared().customText[0], "");
    EXPECT_EQ(osdShared().customTextPresent[0], 0);

    // A live flag of 5 hides the reticle.
    setWarheadLiveFlag(5);
    EXPECT_EQ(osdShared().osdReticleHidden, 1);
    osdShared().totalArmedTimeUs = 1234;
    resetFirmwareArmedTime();
    EXPECT_EQ(osdShared().totalArmedTimeUs, 0u);
}

TEST_F(FacadeTest, BlockerReadersNameAndGroupTheBits) {
    // There are 29 named flags. Index 33 names the same flag as 1, and 29, one past the last,
    // reads UNKNOWN.
    EXPECT_EQ(firmwareArmingFlagCount(), 29);
    EXPECT_STREQ(firmwareArmingFlagName(1), "FAILSAFE");
    EXPECT_STREQ(firmwareArmingFlagName(33), "FAILSAFE");
    EXPECT_STREQ(firmwareArmingFlagName(28), "ARM_SWITCH");
    EXPECT_STREQ(firmwareArmingFlagName(29), "UNKNOWN");

    // All 32 bits are cleared so each loop pass raises exactly one bit.
    clearArmingBlocker(0xFFFFFFFFu);
    EXPECT_FALSE(hasFirmwareWarmupBlockers());
    // Failsafe, rx loss, boot grace and calibration each count as a warm-up blocker on their own.
    for (uint32_t bit : {kArmingBlockerFailsafe, kArmingBlockerRxLoss, kArmingBlockerBootGrace, kArmingBlockerCalib}) {
        raiseArmingBlocker(bit);
        EXPECT_TRUE(hasFirmwareWarmupBlockers()) << bit;
        clearArmingBlocker(bit);
    }
    // The throttle and reboot-required bits block arming but are not part of the warm-up.
    raiseArmingBlocker(kArmingBlockerThrottle | kArmingBlockerRebootRequired);
    EXPECT_FALSE(hasFirmwareWarmupBlockers());
    EXPECT_TRUE(isFirmwareRebootRequired());
    EXPECT_FALSE(isFirmwareCalibrating());
    EXPECT_EQ(readFirmwareArmingBlockers(), kArmingBlockerThrottle | kArmingBlockerRebootRequired);
}

TEST_F(FacadeTest, FailsafeResetClearsTheLossAndWantsTheArmSwitchOff) {
    raiseArmingBlocker(kArmingBlockerFailsafe | kArmingBlockerRxLoss);
    // The loss bits go, and not-disarmed is raised, so the pilot must move the arm switch off
    // before arming again.
    resetFirmwareFailsafeState();
    const uint32_t blockers = readFirmwareArmingBlockers();
    EXPECT_EQ(blockers & (kArmingBlockerFailsafe | kArmingBlockerRxLoss), 0u);
    EXPECT_NE(blockers & kArmingBlockerNotDisarmed, 0u);
    EXPECT_FALSE(isFirmwareFailsafeActive());
    EXPECT_FALSE(isFirmwareArmed());
    EXPECT_FALSE(isFirmwareCrashFlipActive());
}

TEST_F(FacadeTest, EepromFilesAreCreatedWithDefaultsAndLoadedBack) {
    const std::string first = (folder / "first.eeprom").string();
    const std::string second = (folder / "second.eeprom").string();
    // 0 means the file was new and was written with defaults; 1 means an existing file was loaded.
    EXPECT_EQ(attachFirmwareEeprom(first.c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_STREQ(eepromFileName(), first.c_str());

    // Arm on AUX1 over steps 32 to 48; endStep stays 0 under defaults, which tells the two files
    // apart.
    modeSwitchConfig().rules[0] = ModeSwitchRule{kBoxArm, 0, 32, 48, 0, 0, 0};
    saveFirmwareConfig();
    EXPECT_FALSE(isFirmwareConfigDirty());

    // Unsaved changes go into the file being left.
    modeSwitchConfig().rules[1] = ModeSwitchRule{kBoxAngle, 1, 32, 48, 0, 0, 0};
    flagUnsavedConfigChanges();
    EXPECT_TRUE(isFirmwareConfigDirty());
    EXPECT_EQ(attachFirmwareEeprom(second.c_str()), 0);
    EXPECT_EQ(modeSwitchConfig().rules[0].endStep, 0);  // a new file starts from defaults
    EXPECT_EQ(modeSwitchConfig().rules[1].endStep, 0);

    // Coming back loads both rules, the saved one and the one flushed on leaving, from a
    // 32768-byte file.
    EXPECT_EQ(attachFirmwareEeprom(first.c_str()), 1);
    EXPECT_EQ(modeSwitchConfig().rules[0].boxId, kBoxArm);
    EXPECT_EQ(modeSwitchConfig().rules[0].endStep, 48);
    EXPECT_EQ(modeSwitchConfig().rules[1].boxId, kBoxAngle);
    EXPECT_EQ(std::filesystem::file_size(first), 32768u);
}

TEST_F(FacadeTest, SavesAreCountedOnlyWhenTheFileTakesThem) {
    const std::filesystem::path sub = folder / "sub";
    std::filesystem::create_directories(sub);
    const std::string path = (sub / "p.eeprom").string();
    const uint32_t before = countFirmwareConfigSaves();
    // Attaching to a new file is itself a save, counted once the file is whole at 32768 bytes with
    // no .tmp left beside it.
    EXPECT_EQ(attachFirmwareEeprom(path.c_str()), 0);
    EXPECT_GT(countFirmwareConfigSaves(), before);
    EXPECT_EQ(std::filesystem::file_size(path), 32768u);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    const uint32_t saved = countFirmwareConfigSaves();
    modeSwitchConfig().rules[0] = ModeSwitchRule{kBoxArm, 0, 32, 48, 0, 0, 0};
    saveFirmwareConfig();
    EXPECT_EQ(countFirmwareConfigSaves(), saved + 1);

    // The folder is gone: the save fails and is not counted.
    std::filesystem::remove_all(sub);
    modeSwitchConfig().rules[0].endStep = 40;
    saveFirmwareConfig();
    EXPECT_EQ(countFirmwareConfigSaves(), saved + 1);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A data folder that cannot be written still holds the pilot's settings:
// they are flown, the log says why changes are not kept, and a save leaves
// the file as it was.
TEST_F(FacadeTest, ReadOnlyFolderStillLoadsTheSavedSettings) {
    const std::string kept = (folder / "kept.eeprom").string();
    const std::string other = (folder / "other.eeprom").string();
    ASSERT_EQ(attachFirmwareEeprom(kept.c_str()), 0);
    modeSwitchConfig().rules[0] = ModeSwitchRule{kBoxArm, 0, 32, 48, 0, 0, 0};
    saveFirmwareConfig();
    // Moving to a second file leaves `kept` holding endStep 48 on disk while the running rule
    // shows 0.
    ASSERT_EQ(attachFirmwareEeprom(other.c_str()), 0);
    ASSERT_EQ(modeSwitchConfig().rules[0].endStep, 0);
    std::string before;
    ASSERT_TRUE(readFileBytes(kept, before));

    // Outlives the test: the fixture takes the sink back only after teardown logs.
    static std::vector<std::string> lines;
    lines.clear();
    // Each message is stored as its level number, a space and the text, for the `logged` search
    // below.
    setLogCallback(
        [](void* user, int level, const char* text) {
            static_cast<std::vector<std::string>*>(user)->push_back(std::to_string(level) + " " + text);
        },
        &lines, kLogInfo);
    auto logged = [](const std::string& part) {
        for (const std::string& line : lines) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    };
    const avq::test::ReadOnlyFolder readOnly(folder.string(), {kept, other, (folder / "drone.eeprom").string()});
    ASSERT_TRUE(readOnly.holds());

    // The file still loads (1) with the saved rule. The log names the file as unwritable and never
    // calls it invalid.
    EXPECT_EQ(attachFirmwareEeprom(kept.c_str()), 1);
    EXPECT_EQ(modeSwitchConfig().rules[0].boxId, kBoxArm);
    EXPECT_EQ(modeSwitchConfig().rules[0].endStep, 48);
    EXPECT_TRUE(logged("2 configuration file '" + kept + "' cannot be written"));
    EXPECT_FALSE(logged("not valid"));

    const uint32_t saves = countFirmwareConfigSaves();
    modeSwitchConfig().rules[0].endStep = 40;
    // The refused save is not counted, is logged, and leaves the bytes on disk and no .tmp behind.
    saveFirmwareConfig();
    EXPECT_EQ(countFirmwareConfigSaves(), saves);
    EXPECT_TRUE(logged("could not be replaced"));
    std::string after;
    ASSERT_TRUE(readFileBytes(kept, after));
    EXPECT_EQ(after, before);
    EXPECT_FALSE(std::filesystem::exists(kept + ".tmp"));
}

TEST_F(FacadeTest, RebootIsNeededWhenStoredFeaturesOrMotorProtocolDiffer) {
    EXPECT_EQ(firmwareNeedsReboot(), 0);
    FeatureConfig& features = featureConfig();
    const uint32_t configured = features.enabledFeatures;
    // Only the running value is toggled; the stored config differs, so a reboot is reported until
    // it is put back.
    features.enabledFeatures ^= kFeatureGps;
    EXPECT_EQ(firmwareNeedsReboot(), 1);
    features.enabledFeatures = configured;
    EXPECT_EQ(firmwareNeedsReboot(), 0);

    MotorConfig& motors = motorConfig();
    const MotorConfig saved = motors;
    ASSERT_TRUE(motorsUseDshot());
    motors.motor_pwm_protocol = kProtocolOneshot125;
    EXPECT_EQ(firmwareNeedsReboot(), 1);
    motors = saved;
    // Bidirectional DShot set opposite to what the simulator runs also requires a reboot.
    motors.dshot_bidir = isSimDshotBidirectional() ? 0 : 1;
    EXPECT_EQ(firmwareNeedsReboot(), 1);
    motors = saved;
    EXPECT_EQ(firmwareNeedsReboot(), 0);
}

TEST_F(FacadeTest, RateProfileAndSwitchReaders) {
    FirmwareRateValues rates = {};
    // The reader fills the caller's record and returns the same pointer.
    EXPECT_EQ(readFirmwareRateProfile(&rates), &rates);
    const RateProfile* profile = currentRateProfile();
    EXPECT_EQ(rates.profileIndex, getActiveRateProfileIndex());
    EXPECT_EQ(rates.ratesType, profile->rates_type);
    EXPECT_EQ(rates.rates[0], profile->rates[0]);
    EXPECT_EQ(rates.rateLimit[2], profile->rateLimit[2]);

    EXPECT_FALSE(isFirmwareOsdDisabled());
    EXPECT_FALSE(isFirmwareBeeperSwitchOn());
    // Setting the OSD-disable and beeper bits in the active box mask turns both switch readers on.
    // The mask is cleared right after.
    setActiveBoxMask((1ull << kBoxOsdDisable) | (1ull << kBoxBeeper));
    EXPECT_TRUE(isFirmwareOsdDisabled());
    EXPECT_TRUE(isFirmwareBeeperSwitchOn());
    setActiveBoxMask(0);

    EXPECT_EQ(isGpsFeatureConfigured(), hasConfiguredFeature(kFeatureGps));
    // Only when GPS is not running does the task reader have to agree with it.
    if (!isFeatureActive(kFeatureGps)) {
        EXPECT_FALSE(isGpsTaskActive());
    }

    setDebugValue(0, 123);
    setDebugValue(7, -5);
    int16_t values[8] = {};
    // The debug array has eight slots: the first and last are set here and read back.
    copyFirmwareDebugValues(values);
    EXPECT_EQ(values[0], 123);
    EXPECT_EQ(values[7], -5);
}

TEST_F(FacadeTest, StepAndOutputsGoThroughTheBridge) {
    SimInput input = restingSimInput(builtinDefaultPreset());
    const uint64_t start = getSimMicros64();
    stepSimTarget(input);
    // One step with the resting input moves the simulator's clock by 1000 microseconds.
    EXPECT_EQ(getSimMicros64() - start, 1000u);
    SimOutput out;
    EXPECT_EQ(copySimTargetOutputs(&out), &out);
    // Field by field: the record's padding is not part of the copy.
    const SimOutput& sim = *Tethra::Sim::instance().outputs();
    const auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    EXPECT_TRUE(same(out.attitude, sim.attitude));
    EXPECT_TRUE(same(out.angularRate, sim.angularRate));
    EXPECT_TRUE(same(out.velocity, sim.velocity));
    EXPECT_TRUE(same(out.motorCommand, sim.motorCommand));
    EXPECT_TRUE(same(out.motorRpm, sim.motorRpm));
    EXPECT_TRUE(same(out.motorTorque, sim.motorTorque));
    EXPECT_TRUE(same(out.propTorque, sim.propTorque));
    EXPECT_TRUE(same(out.netTorque, sim.netTorque));
    EXPECT_TRUE(same(out.motorThrust, sim.motorThrust));
    EXPECT_TRUE(same(out.motorCurrent, sim.motorCurrent));
    EXPECT_TRUE(same(out.motorTemp, sim.motorTemp));
    EXPECT_TRUE(same(out.motorFlags, sim.motorFlags));
    EXPECT_EQ(out.batteryVoltage, sim.batteryVoltage);
    EXPECT_EQ(out.beeper, sim.beeper);
    EXPECT_TRUE(same(out.osdCanvas, sim.osdCanvas));
    // A booted drone's battery voltage is above zero, so the copy is not an empty record.
    EXPECT_GT(out.batteryVoltage, 0.0f);
}

TEST(FacadeConfigurator, PortIsNeverAvailable) {
    // This build has no configurator port: every open fails and the readers report closed and
    // empty.
    EXPECT_EQ(isConfiguratorPortSupported(), 0);
    char error[5] = "xxxx";
    // A 5-byte error buffer gets the message cut to its first four characters plus the terminator.
    EXPECT_EQ(openConfiguratorPort(error, sizeof error, "/dev/ttyACM0", 115200), -1);
    EXPECT_STREQ(error, "This");
    char full[64];
    EXPECT_EQ(openConfiguratorPort(full, sizeof full, nullptr, 0), -1);
    EXPECT_STREQ(full, "This build cannot open the Configurator's port.");
    // A null buffer or a zero size still returns -1, with nothing written.
    EXPECT_EQ(openConfiguratorPort(nullptr, 10, nullptr, 0), -1);
    EXPECT_EQ(openConfiguratorPort(full, 0, nullptr, 0), -1);
    closeConfiguratorPort();
    EXPECT_EQ(isConfiguratorPortOpen(), 0);
    char address[8] = "junk";
    getConfiguratorPortAddress(address, sizeof address);
    // The address buffer is emptied even though no port is open; a null buffer with size 0 is
    // accepted.
    EXPECT_STREQ(address, "");
    getConfiguratorPortAddress(nullptr, 0);
}

}  // namespace
}  // namespace avq::fw
