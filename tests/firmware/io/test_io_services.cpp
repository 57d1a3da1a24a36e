/*
 * Unit tests for the firmware's shared runtime services: arming blockers, sensor and debug values,
 * flight-mode beeps, beeper priority and timing, GPS distance, bearing and home capture, CLI
 * session ending, and the MSP display port, OSD and menu display slots. Each test starts by
 * resetting the state it touches. It then drives the firmware through its public calls and the
 * simulated clock and board, and reads the result back through the matching getters. Later blocks
 * inside a test build on what earlier blocks left behind, so their order matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "firmware/base/board_calls.h"
#include "firmware/base/display_port.h"
#include "firmware/base/serial.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/flight_modes.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/gps_driver.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/io/cli.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/menus.h"
#include "firmware/io/msp_display_port.h"
#include "firmware/io/osd.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/system/firmware_state.h"
#include "tests/firmware/io/beeper_inputs.h"
#include "tests/firmware/io/cli_fixture.h"

namespace avq::fw {
namespace {

TEST(RuntimeState, BlockerNamesAndFlags) {
    // Starts from empty blocker and sensor masks so the set and clear steps below can be checked
    // exactly.
    resetRuntimeState();
    EXPECT_STREQ(armingBlockerName(0), "NONE");
    // With more than one flag set, a single name still comes back, that of one of the set flags:
    // CLI together with ANGLE is reported as ANGLE.
    EXPECT_STREQ(armingBlockerName(kArmingBlockerCli | kArmingBlockerAngle), "ANGLE");
    EXPECT_STREQ(armingBlockerName(kArmingBlockerArmSwitch), "ARM_SWITCH");
    // A bit with no name of its own is reported as UNKNOWN rather than failing.
    EXPECT_STREQ(armingBlockerName(1u << 29), "UNKNOWN");
    // Raising ORs bits in and clearing removes only the given bits, so BootGrace | Throttle minus
    // Throttle leaves BootGrace, and anyArmingBlocker still reports true.
    raiseArmingBlocker(kArmingBlockerBootGrace | kArmingBlockerThrottle);
    clearArmingBlocker(kArmingBlockerThrottle);
    EXPECT_EQ(readArmingBlockers(), uint32_t(kArmingBlockerBootGrace));
    EXPECT_TRUE(anyArmingBlocker());

    // Sensor presence follows the same set-then-clear rule as the blockers.
    markSensorPresent(kSensorGyro | kSensorAccelerometer);
    markSensorAbsent(kSensorGyro);
    EXPECT_EQ(readSensorMask(), uint32_t(kSensorAccelerometer));
    setArmingStateFlag(kArmingStateArmed);
    EXPECT_TRUE(isArmed());

    setActiveDebugMode(kDebugAttitude);
    setDebugValue(3, 70000);  // kept as its low 16 bits
    setDebugValue(8, 1);      // out of range: ignored
    // 70000 is 0x11170; keeping the low 16 bits gives 0x1170, that is 4464, which is what slot 3
    // reads back.
    EXPECT_EQ(readDebugValue(3), int16_t(70000 & 0xFFFF));
    // These pin the numeric values of the debug-mode and beeper enums and the beeper mask bit, so
    // renumbering any of them fails here.
    EXPECT_EQ(activeDebugMode(), 76);
    EXPECT_EQ(kDebugFlashTestPrbs, 98);
    EXPECT_EQ(beeperModeBit(kBeeperOnUsb), 1u << 17);

    // A second reset must drop the armed flag and the sensor mask set above.
    resetRuntimeState();
    EXPECT_FALSE(isArmed());
    EXPECT_EQ(readSensorMask(), 0u);
}

TEST(RuntimeState, FlightModeChangesBeepOnce) {
    resetFirmwareState();
    // Turning on a mode that was off starts the multi-beep sequence: one beep, an on value of 2
    // and an off value of 20, then the 255 end mark.
    enableFlightMode(kFlightModeAngle);
    EXPECT_EQ(playingBeeperMode(), kBeeperMultiBeeps);
    const uint8_t* seq = multiBeepSequence();
    EXPECT_EQ(seq[0], 2);
    EXPECT_EQ(seq[1], 20);
    EXPECT_EQ(seq[2], 255);

    // Hushing stops the first sequence, so the next check can tell whether a new one started.
    hushBeeper();
    enableFlightMode(kFlightModeAngle);  // no change: silent
    EXPECT_EQ(playingBeeperMode(), 0);
    EXPECT_TRUE(isFlightModeActive(kFlightModeAngle));
    // Clearing a mask that includes the inactive HORIZON still beeps because ANGLE really went
    // off; the mode set ends empty.
    disableFlightMode(kFlightModeAngle | kFlightModeHorizon);
    EXPECT_EQ(playingBeeperMode(), kBeeperMultiBeeps);
    EXPECT_EQ(readFlightModes(), 0);
}

TEST(Beeper, PrioritiesAndPlayback) {
    resetFirmwareState();
    // A request starts only if nothing more important is already playing.
    startBeeper(kBeeperArming);
    startBeeper(kBeeperArmed);  // less important: ignored
    EXPECT_EQ(playingBeeperMode(), kBeeperArming);
    startBeeper(kBeeperSystemInit);  // no sequence: ignored
    EXPECT_EQ(playingBeeperMode(), kBeeperArming);
    startBeeper(kBeeperRxLost);  // more important: replaces
    EXPECT_EQ(playingBeeperMode(), kBeeperRxLost);

    // RX_LOST: 500 ms on, 500 ms off, end.
    runBeeperTask(1000, flightNow());
    // The first task run at 1000 µs starts the sequence, so each step is timed from there: 1000 +
    // 500000 = 501000 is the first moment the tone is off, and 1001000 ends the sequence and
    // clears the playing mode.
    EXPECT_TRUE(isBeeperOn());
    runBeeperTask(400000, flightNow());
    EXPECT_TRUE(isBeeperOn());
    runBeeperTask(501000, flightNow());
    EXPECT_FALSE(isBeeperOn());
    runBeeperTask(1001000, flightNow());
    EXPECT_EQ(playingBeeperMode(), 0);

    // A request for 200 beeps is capped at 32: two bytes per beep fill indices 0 to 63, so index
    // 63 holds the last off value 20 and index 64 the end mark.
    beepTimes(200);
    const uint8_t* seq = multiBeepSequence();
    EXPECT_EQ(seq[63], 20);
    EXPECT_EQ(seq[64], 255);  // 32 beeps and the end mark
    startBeeper(kBeeperArming);
    // The run at 2 s starts the new ARMING sequence, so SILENCE below has a sounding tone to stop.
    runBeeperTask(2000000, flightNow());
    EXPECT_TRUE(isBeeperOn());
    // SILENCE switches the tone off at once and also clears the playing mode.
    startBeeper(kBeeperSilence);
    EXPECT_FALSE(isBeeperOn());
    EXPECT_EQ(playingBeeperMode(), 0);

    // BEEPER MUTE silences every request.
    setActiveBoxMask(uint64_t(1) << kBoxBeeperMute);
    startBeeper(kBeeperRxLost);
    EXPECT_EQ(playingBeeperMode(), 0);
    // The box mask is cleared again so the mute does not carry into later beeper requests.
    setActiveBoxMask(0);
}

TEST(Gps, DistanceBearingAndOffsets) {
    resetGps();
    // The firmware's cosine approximation.
    EXPECT_NEAR(setLongitudeScale(0), 1.0f, 1e-6f);
    GpsPosition home = {0, 0, 0};
    GpsPosition north = {1000, 0, 0};
    GpsPosition east = {0, 1000, 500};
    uint32_t distance = 0;
    int32_t bearing = -1;
    computeDistanceAndBearing(&home, &north, false, &distance, &bearing);
    EXPECT_EQ(bearing, 0);
    // Positions are in units of 1e-7 degree and distances in centimetres: 1000 units × 1.113195 cm
    // = 1113.195, truncated to 1113. Bearings are in hundredths of a degree, so 9000 is east and
    // 18000 south.
    EXPECT_EQ(distance, 1113u);
    computeDistanceAndBearing(&home, &east, false, &distance, &bearing);
    EXPECT_EQ(bearing, 9000);
    computeDistanceAndBearing(&home, &east, true, &distance, &bearing);
    // With the bool set, the altitude difference of 500 is added: √(1113.195² + 500²) ≈ 1220.3,
    // truncated to 1220.
    EXPECT_EQ(distance, uint32_t(std::sqrt(1113.195f * 1113.195f + 500.0f * 500.0f)));
    computeDistanceAndBearing(&north, &home, false, &distance, &bearing);
    EXPECT_EQ(bearing, 18000);

    // Fixes at the ends of the range (a flight model that ran away): the
    // difference does not wrap round to the opposite direction, and a distance
    // past the 32-bit centimetres saturates.
    const GpsPosition far = {2000000000, 0, 2000000000};
    // The latitude difference of 4e9 units lies past the int32 range; 4e9 × 1.113195 ≈ 4.45e9 cm
    // exceeds UINT32_MAX, about 4.29e9, hence the saturated distance.
    const GpsPosition farSouth = {-2000000000, 0, -2000000000};
    computeDistanceAndBearing(&farSouth, &far, true, &distance, &bearing);
    EXPECT_EQ(bearing, 0);
    EXPECT_EQ(distance, UINT32_MAX);
    computeDistanceAndBearing(&far, &farSouth, false, &distance, &bearing);
    EXPECT_EQ(bearing, 18000);

    // Across the date line the offset is a few metres, not a trip round the globe.
    float out[2];
    // The two longitudes are 20 units apart across ±180 degrees, so the first output is 20 ×
    // 1.113195 ≈ 22.26 and the second, with equal latitudes, is 0.
    measureGpsOffset(0, 1799999990, 0, -1799999990, out);
    EXPECT_NEAR(out[0], 20 * 1.113195f, 1e-3f);
    EXPECT_EQ(out[1], 0.0f);

    uint16_t stamp = 0;
    // After resetGps no sample has arrived, so a stamp of 0 is not reported fresh.
    EXPECT_FALSE(checkGpsSampleFresh(&stamp));
}

TEST(Gps, HomeNeedsEnoughSatellites) {
    resetFirmwareState();
    gpsRescueConfig().gps_rescue_min_sats = 8;
    driverGpsSolution().latitude = 10;
    driverGpsSolution().satellites = 7;
    setStateFlag(kStateGpsFix);
    driverGpsNavigation().travelledDistanceCm = 99;
    // With 7 satellites against a minimum of 8 no home is fixed, yet the travelled distance read
    // back is 0 even though the capture was refused.
    captureGpsHome();
    EXPECT_FALSE(isStateFlagSet(kStateGpsHomeFixed));
    EXPECT_EQ(gpsNavigation().travelledDistanceCm, 0u);
    // Exactly the minimum is enough, and the home then takes the solution's latitude.
    driverGpsSolution().satellites = 8;
    captureGpsHome();
    EXPECT_TRUE(isStateFlagSet(kStateGpsHomeFixed));
    EXPECT_EQ(gpsNavigation().home.latitude, 10);
}

using test::kMemoryOps;
using test::MemoryPort;

TEST(CliSession, NonInteractiveSessionsEnd) {
    resetFirmwareState();
    MemoryPort port{};
    port.base.ops = &kMemoryOps;
    // A non-interactive session writes only the single byte 0x02 in place of the banner.
    openCliSession(&port.base, false);
    EXPECT_TRUE(isCliSessionOpen());
    EXPECT_EQ(port.out, (std::vector<uint8_t>{0x02}));
    // The 0x03 byte ends the session: runCliInput returns false and 0x03 is the last byte written,
    // while the 'x' after it stays in the input.
    port.in = {'s', 't', 'a', 't', 'u', 's', '\n', 0x03, 'x'};
    EXPECT_FALSE(runCliInput());
    EXPECT_FALSE(isCliSessionOpen());
    EXPECT_EQ(port.out.back(), 0x03);
    EXPECT_EQ(port.in.size(), 1u);  // nothing read after the end

    port.out.clear();
    openCliSession(&port.base, false);
    // A non-interactive session is held open for 2000 ms, and the limit is inclusive: 2,000,000 µs
    // still counts as open, and one more millisecond closes it.
    advanceSimMicros(2000000);
    EXPECT_TRUE(runCliInput());  // exactly 2000 ms: still open
    advanceSimMicros(1000);
    EXPECT_FALSE(runCliInput());
    EXPECT_EQ(port.out.back(), 0x03);

    port.out.clear();
    openCliSession(&port.base, true);
    std::string banner(port.out.begin(), port.out.end());
    EXPECT_EQ(banner, "\r\nEntering CLI Mode, type 'exit' to reboot, or 'help'\r\n\r\n# ");
    // Ten simulated seconds, five times the non-interactive limit.
    advanceSimMicros(10000000);
#include "tests/firmware/io/beeper_inputs.h"
#include "tests/firmware/io/cli_fixture.h"
    EXPECT_TRUE(runCliInput());  // interactive sessions do not time out

    initSimulatedSystem();  // a reboot's platform start clears the flag
    EXPECT_FALSE(isCliSessionOpen());
}

TEST(Osd, MspDisplayPortAndMenus) {
    resetOsd();
    resetMenus();
    videoSystemConfig().vcd_video_system = 3;  // HD falls back to AUTO
    DisplaySurface* port = startMspDisplayPort();
    EXPECT_EQ(videoSystemConfig().vcd_video_system, 0);
    // The AUTO system gives a 30 × 13 grid; setting 1 gives 16 rows, and the start call can be
    // repeated with a new system.
    EXPECT_EQ(port->columns, 30);
    EXPECT_EQ(port->rows, 13);
    videoSystemConfig().vcd_video_system = 1;
    EXPECT_EQ(startMspDisplayPort()->rows, 16);

    // Before startOsd no port is registered, and the kind argument may be null.
    EXPECT_EQ(readOsdDisplayPort(nullptr), nullptr);
    // startOsd stores the port together with its kind 2 and marks the link elements hidden.
    startOsd(port, 2);
    int32_t kind = -1;
    EXPECT_EQ(readOsdDisplayPort(&kind), port);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(osdShared().osdLinkElementsHidden, 1);

    // Null is refused. The OSD's port already fills one slot, so the same port is accepted three
    // more times before a further attach is refused; duplicates are not merged.
    EXPECT_FALSE(attachMenuDisplay(nullptr));
    EXPECT_TRUE(attachMenuDisplay(port));  // the OSD's port is already one
    EXPECT_TRUE(attachMenuDisplay(port));
    EXPECT_TRUE(attachMenuDisplay(port));
    EXPECT_FALSE(attachMenuDisplay(port));  // at most four
    // Resetting frees the slots, so an attach succeeds again.
    resetMenuDisplays();
    EXPECT_TRUE(attachMenuDisplay(port));

    // Profile numbers outside the accepted range, 9 among them, are ignored, and 0 is stored as 1.
    switchOsdProfile(3);
    EXPECT_EQ(readOsdProfile(), 3);
    switchOsdProfile(9);  // ignored
    EXPECT_EQ(readOsdProfile(), 3);
    switchOsdProfile(0);
    EXPECT_EQ(readOsdProfile(), 1);
}

}  // namespace
}  // namespace avq::fw
