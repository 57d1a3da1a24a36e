// The OSD on the simulator canvas: boot and arming screens, elements,
// warnings, the statistics page and the frame cadence.
#include <cstring>
#include <string>
#include <vector>

#include "firmware/base/board_calls.h"
#include "firmware/base/display_port.h"
#include "firmware/base/dshot.h"
#include "firmware/flight/battery.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/msp.h"
#include "firmware/io/msp_commands.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/io/osd.h"
#include "firmware/io/osd_elements.h"
#include "firmware/io/osd_format.h"
#include "firmware/io/osd_warnings.h"
#include "firmware/sim_board/sim_board.h"
#include "tests/firmware/io/msp_request.h"
#include "tests/firmware/io/osd_canvas_fixture.h"

namespace avq::fw {
namespace {

using test::askMsp;
using test::kAux1Channel;
using test::kPitchChannel;
using test::kThrottleChannel;
using test::osdPosition;
using OsdCanvas = test::OsdCanvasTest;

// Builds one newline-terminated CLI line, so several can be joined into a single script for
// boot(); the word is passed through std::to_string unchanged, e.g. setPosition("osd_ah_pos", 5)
// gives "set osd_ah_pos = 5\n".
std::string setPosition(const char* setting, int word) {
    return std::string("set ") + setting + " = " + std::to_string(word) + "\n";
}

// The three characters the tests expect at the crosshair cells, column 13, row 7 on the default
// screen.
const std::string kCrosshairs = "\x72\x73\x74";

// Runs the refresh to its idle state; false when it never gets there, so a
// stuck refresh fails the test instead of hanging it.
bool runOsdUntilIdle(uint32_t now) {
    // The state is checked before each step, so a refresh that is already idle returns true
    // without running the task; 1000 steps bound the wait.
    for (int i = 0; i < 1000; ++i) {
        if (readOsdRefreshState() == kOsdStateIdle) return true;
        runOsdTask(now);
    }
    // One last check covers a refresh that reached idle on the final step of the loop.
    return readOsdRefreshState() == kOsdStateIdle;
}

TEST_F(OsdCanvas, BootScreenStaysFourSecondsThenTheFlightElements) {
    boot();
    run(0.2);
    for (int r = 3; r <= 6; ++r) {
        std::string logo;
        // Row r holds 24 consecutive character codes starting at 160 + (r - 3) * 24: row 3 holds
        // codes 160..183 and row 6 holds 232..255.
        for (int i = 0; i < 24; ++i) logo += char(160 + (r - 3) * 24 + i);
        EXPECT_EQ(at(3, r, 24), logo) << r;
    }
    EXPECT_EQ(at(20, 8, 10), "V2025.12.0");
    EXPECT_EQ(at(7, 10, 12), "MENU:THR MID");
    EXPECT_EQ(at(11, 11, 10), "+ YAW LEFT");
    EXPECT_EQ(at(11, 12, 10), "+ PITCH UP");

    // 0.2 + 3.6 = 3.8 s still shows the boot screen, and 4.2 s no longer does, which brackets the
    // four-second limit.
    run(3.6);
    EXPECT_TRUE(shows("MENU:THR MID")) << screen();
    run(0.4);
    EXPECT_FALSE(shows("MENU:THR MID")) << screen();
    // Once the boot screen is gone, the flight elements are drawn: crosshairs at column 13, row 7
    // and DISARMED at column 10, row 4.
    EXPECT_EQ(at(13, 7, 3), kCrosshairs) << screen();
    EXPECT_EQ(at(10, 4, 8), "DISARMED") << screen();
}

TEST_F(OsdCanvas, ThrottleOrPitchAboveMidDismissesTheBootScreen) {
    // Each stick gets a fresh boot, so the second case does not start from a screen that the first
    // case already dismissed.
    for (int channel : {kThrottleChannel, kPitchChannel}) {
        SCOPED_TRACE(channel);
        boot();
        run(1.0);
        ASSERT_TRUE(shows("MENU:THR MID"));
        input.rcChannels[channel] = 1.0f;
        run(0.3);
        EXPECT_FALSE(shows("MENU:THR MID")) << screen();
        // Puts the stick back at its rest value, throttle low at -1 and pitch centred at 0, so the
        // next boot starts with no stick above mid.
        input.rcChannels[channel] = channel == kThrottleChannel ? -1.0f : 0.0f;
    }
}

TEST_F(OsdCanvas, ArmedScreenHalfASecondThenTheCrosshairs) {
    struct Case {
        bool ntsc;
        int row;
        int crosshairRow;
    };
    // Each case gives the video standard, the row of the ARMED text and the row of the crosshairs.
    // In the NTSC case both rows are 6, so the crosshairs are only expected once the ARMED text is
    // gone.
    for (const Case& c : {Case{false, 8, 7}, Case{true, 6, 6}}) {
        SCOPED_TRACE(c.ntsc);
        boot(c.ntsc);
        arm();
        run(0.1);
        EXPECT_EQ(at(13, c.row, 5), "ARMED") << screen();
        // While ARMED is shown, the crosshairs are not drawn at their row.
        EXPECT_NE(at(13, c.crosshairRow, 3), kCrosshairs);
        // At 0.4 s the text is still there and at 0.6 s it is gone, which brackets the half-second
        // display.
        run(0.3);
        EXPECT_EQ(at(13, c.row, 5), "ARMED");
        run(0.2);
        EXPECT_FALSE(shows("ARMED")) << screen();
        EXPECT_EQ(at(13, c.crosshairRow, 3), kCrosshairs) << screen();
        // Drops AUX1 to disarm, so the next case's arm() starts from a disarmed craft.
        input.rcChannels[kAux1Channel] = -1.0f;
    }
}

TEST_F(OsdCanvas, LevelHorizonAndTheReticleFlag) {
    // The horizon setting is given position 14,2, yet the test expects the level line at column
    // 10, row 6, nine cells wide.
    boot(false, setPosition("osd_ah_pos", osdPosition(14, 2)));
    run(4.3);
    const std::string level(9, '\x85');
    EXPECT_EQ(at(10, 6, 9), level) << screen();
    EXPECT_EQ(at(13, 7, 3), kCrosshairs);

    // With the flag at 1, both the horizon and the crosshairs are gone after the next frames; with
    // the flag back at 0, the horizon returns.
    setWarheadLiveFlag(1);
    run(0.2);
    EXPECT_FALSE(shows("\x85")) << screen();
    EXPECT_FALSE(shows(kCrosshairs));
    setWarheadLiveFlag(0);
    run(0.2);
    EXPECT_EQ(at(10, 6, 9), level);
}

TEST_F(OsdCanvas, BatteryUsageGaugeAndShares) {
    head.batCapacity = head.batCapacityCharged = 1000;
    // Sets the capacity alarm to 0 for every case.
    const std::string positions = "set osd_cap_alarm = 0\n";
    struct Case {
        int capacity;
        int variant;
        std::string text;
    };
    const std::string left = "\x8A", right = "\x8F";
    // Variants 0 and 1 expect a gauge between two end caps with 11 inner cells: six of one symbol,
    // one of a second and four of a third. Variants 2 and 3 expect a symbol followed by a
    // percentage. With capacity 10, all 11 cells are of the empty kind, and with capacity 0, the
    // percentage is 0%.
    const Case cases[] = {
        {1000, 0, left + std::string(6, '\x8B') + "\x8E" + std::string(4, '\x8D') + right},
        {1000, 1, left + std::string(6, '\x8B') + "\x8E" + std::string(4, '\x8D') + right},
        {1000, 2,
         "\x07"
         "50%"},
        {1000, 3,
         "\x07"
         "50%"},
        // Below 11 mAh a cell would be empty: shown like no capacity.
        {10, 0, left + std::string(11, '\x8D') + right},
        {0, 2,
         "\x07"
         "0%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity) + " variant " + std::to_string(c.variant));
        boot(false, positions + "set bat_capacity = " + std::to_string(c.capacity) + "\n" +
                        setPosition("osd_battery_usage_pos", osdPosition(1, 15, c.variant)));
        // 4.2 s gets past the four-second boot screen before the simulated charge is set.
        run(4.2);
        setSimTargetBatteryCharge(500, 500);
        run(0.2);
        EXPECT_EQ(at(1, 15, c.text.size()), c.text) << screen();
    }
}

TEST_F(OsdCanvas, CustomMessageSlots) {
    boot(false, setPosition("osd_custom_msg1_pos", osdPosition(2, 5)) +
                    setPosition("osd_custom_msg2_pos", osdPosition(2, 6)) +
                    setPosition("osd_custom_msg3_pos", osdPosition(2, 12)));
    // Writes stored message 3 straight into the config. The test expects it uppercased at the msg3
    // position, while the msg2 position shows the CUSTOM_MSG3 placeholder.
    std::strcpy(namesConfig().customMessages[3], "stored");
    setFirmwareOsdText(0, "Gate 3 of 10");
    // This text is longer than 16 characters; only its first 16 show, uppercased, and the 17th
    // cell stays blank.
    setFirmwareOsdText(1, "a text longer than sixteen");
    run(4.3);
    EXPECT_EQ(at(10, 3, 12), "GATE 3 OF 10") << screen();      // slot 0 at the default diff's place
    EXPECT_EQ(at(2, 5, 17), "A TEXT LONGER TH ") << screen();  // 16 characters
    EXPECT_EQ(at(2, 6, 11), "CUSTOM_MSG3");
    EXPECT_EQ(at(2, 12, 6), "STORED");
    // Clearing slot 0 with nullptr brings its placeholder, CUSTOM_MSG1, back at the same place.
    setFirmwareOsdText(0, nullptr);
    run(0.2);
    EXPECT_EQ(at(10, 3, 11), "CUSTOM_MSG1");
}

TEST_F(OsdCanvas, LinkElementsOnlyWithLinkStatistics) {
    boot(false, setPosition("osd_rssi_pos", osdPosition(1, 2)) +
                    setPosition("osd_link_quality_pos", osdPosition(1, 5)) +
                    setPosition("osd_rssi_dbm_pos", osdPosition(1, 6)));
    run(4.3);
    // With no link statistics, all three elements leave their cells blank.
    EXPECT_EQ(at(1, 2, 3), "   ") << screen();
    EXPECT_EQ(at(1, 5, 3), "   ");
    EXPECT_EQ(at(1, 6, 4), "    ");

    // Once statistics are supplied, each element draws at its configured position within 0.3 s;
    // the expected characters are compared as given.
    overrideFirmwareLinkStats(90, 2, -70, 8, 25);
    run(0.3);
    EXPECT_EQ(at(1, 2, 1), "\x01") << screen();
    EXPECT_EQ(at(1, 5, 1), "\x7B");
    EXPECT_EQ(at(1, 6, 2), "\x01-");

    // After restoring the statistics, the cells are blank again, so the elements depend on live
    // statistics and not on a latched value.
    restoreFirmwareLinkStats();
    run(0.3);
    EXPECT_EQ(at(1, 2, 3), "   ") << screen();
    EXPECT_EQ(at(1, 6, 4), "    ");
}

// A position set over MSP takes effect at once.
TEST_F(OsdCanvas, PositionFromTheConfigurator) {
    boot();
    run(4.3);
    // The position word for column 2, row 15, sent as two bytes in the request below.
    const int word = osdPosition(2, 15);
    // Request 85 carries the element index, then the position word low byte first; the element is
    // redrawn at its new place without a reboot.
    askMsp(85, {uint8_t(kOsdPidRateProfile), uint8_t(word & 0xFF), uint8_t(word >> 8)});
    run(0.2);
    EXPECT_EQ(at(2, 15, 3), "1-1") << screen();
}

TEST_F(OsdCanvas, EscTemperatureWarningBlinks) {
    boot(false, "set osd_esc_temp_alarm = 50\n");
    arm();
    run(1.0);
    // Motor 1 reports 60 degrees over its extended telemetry.
    DshotTelemetry* motor = const_cast<DshotTelemetry*>(dshotTelemetry(0));
    // Sets bit 1 of the motor's kinds mask and stores 60 in extended slot 1. The loop repeats this
    // before every step, so the reading is in place each time the OSD runs.
    const auto report = [motor] {
        motor->kinds |= 1u << 1;
        motor->extended[1] = 60;
    };
    report();

    char text[kOsdTextSize];
    bool blink = false;
    uint8_t severity = 0;
    // Queried directly as well: the warning text is padded to nine characters, blinks, and has
    // severity 2.
    selectOsdWarning(text, &blink, &severity);
    EXPECT_STREQ(text, "   ESC 1T");
    EXPECT_TRUE(blink);
    EXPECT_EQ(severity, 2);

    // The warnings element (column 9, row 10) is there in the shown half of
    // each blink period and absent in the hidden half.
    int shown = 0, hidden = 0;
    // 100 steps of 10 ms cover one second. Each step counts as shown or hidden, and both counts
    // must exceed 20, so the element has to spend real time in each half of the blink.
    for (int i = 0; i < 100; ++i) {
        report();
        run(0.01);
        const bool there = at(9, 10, 9) == "   ESC 1T";
        shown += there;
        // A step counts as hidden only if all nine cells are blank, so partly drawn text adds to
        // neither count.
        hidden += !there && at(9, 10, 9) == "         ";
    }
    EXPECT_GT(shown, 20) << screen();
    EXPECT_GT(hidden, 20);
}

TEST_F(OsdCanvas, WarningPriorities) {
    // Every cell is below 4.5 V: a low battery.
    boot(false, "set vbat_warning_cell_voltage = 450\n");
    arm();
    char text[kOsdTextSize];
    bool blink = false;
    uint8_t severity = 0;

    // A low pack warns; failsafe is above it.
    for (int i = 0; i < 300 && readBatteryStatus() != kBatteryWarning; ++i) run(0.01);
    ASSERT_EQ(readBatteryStatus(), kBatteryWarning);
    selectOsdWarning(text, &blink, &severity);
    EXPECT_STREQ(text, "LOW BATTERY");
    EXPECT_TRUE(blink);
    EXPECT_EQ(severity, 2);
    // The configurator reads the same warning, blinking.
    const std::string reply =
        "\x80\x0B"
        "LOW BATTERY";
    EXPECT_EQ(askMsp(0x3005), std::vector<uint8_t>(reply.begin(), reply.end()));
    setSimRcSignalLost(true);
    // Waits up to 3 s for failsafe to engage after the simulated signal loss.
    for (int i = 0; i < 300 && !isFirmwareFailsafeActive(); ++i) run(0.01);
    ASSERT_TRUE(isFirmwareFailsafeActive());
    // With the ARM switch on, the arming blockers come first.
    selectOsdWarning(text, &blink, &severity);
    EXPECT_STREQ(text, "RXLOSS");
    EXPECT_EQ(severity, 2);
    // With arming-blocked warnings disabled, failsafe outranks the low battery: it blinks and has
    // severity 3 against the battery's 2.
    setOsdWarningEnabled(kOsdWarnArmingBlocked, false);
    selectOsdWarning(text, &blink, &severity);
    EXPECT_STREQ(text, "FAIL SAFE");
    EXPECT_TRUE(blink);
    EXPECT_EQ(severity, 3);

    // A mask of 0 shows nothing.
    osdConfig().osd_warn_bitmask = 0;
    selectOsdWarning(text, &blink, &severity);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(severity, 0);
    // Restores the receiver signal.
    setSimRcSignalLost(false);
}

TEST_F(OsdCanvas, StatisticsPageAfterTheDisarm) {
    // Nine lines that every flight has; a 14-cell pack never falls below 50 V.
    head.batCellCount = 14;
    // Nine set bits, one for each of the nine labels expected in rows 4 to 12.
    const uint32_t mask = 1u << 2 | 1u << 5 | 1u << 6 | 1u << 7 | 1u << 8 | 1u << 11 | 1u << 16 | 1u << 17 | 1u << 29;
    boot(false, "set osd_stat_bitmask = " + std::to_string(mask) + "\n");
    arm();
    run(1.0);
    disarm();
    run(0.2);
    // The header sits at column 9, row 3, one row above the first statistic.
    EXPECT_EQ(at(9, 3, 13), "--- STATS ---") << screen();
    const char* const labels[] = {"TOTAL ARM", "MAX ALTITUDE", "MIN BATTERY", "END BATTERY",    "BATTERY",
                                  "MIN RSSI",  "MAX ESC RPM",  "MIN LINK",    "100% THRT COUNT"};
    for (int i = 0; i < 9; ++i) {
        // Each label starts at column 2, and every line has its colon at column 20.
        EXPECT_EQ(at(2, 4 + i, std::strlen(labels[i])), labels[i]) << screen();
        EXPECT_EQ(at(20, 4 + i, 1), ":");
    }
    // Row 6 holds the third line, MIN BATTERY, whose value at column 22 is 50.00 followed by a
    // symbol.
    EXPECT_EQ(at(22, 6, 6), "50.00\x06");
    // Row 13 stays blank, so no tenth line is drawn.
    EXPECT_EQ(at(2, 13, 10), "          ");

    // It stays up to 60 s, redrawn every second.
    const uint32_t start = getSimMicros();
    // About 58.5 s after the disarm the page is still up, and 2 s later, past 60 s, it is gone and
    // the crosshairs are back.
    advanceSimMicros(58000000);
    run(0.5);
    EXPECT_TRUE(shows("--- STATS ---")) << (getSimMicros() - start);
    run(2.0);
    EXPECT_FALSE(shows("--- STATS ---")) << screen();
    EXPECT_EQ(at(13, 7, 3), kCrosshairs);
}

TEST_F(OsdCanvas, StatisticsPageEndsOnSticksOrMenus) {
    boot();
    arm();
    run(1.0);
    disarm();
    run(0.2);
    ASSERT_TRUE(shows("--- STATS ---")) << screen();
    // Throttle above mid ends the page within 0.2 s.
    input.rcChannels[kThrottleChannel] = 1.0f;
    run(0.2);
    EXPECT_FALSE(shows("--- STATS ---")) << screen();
    input.rcChannels[kThrottleChannel] = -1.0f;

    // The next flight's page, taken away by the menus.
    input.rcChannels[kAux1Channel] = 1.0f;
    for (int i = 0; i < 100 && !isFirmwareArmed(); ++i) run(0.01);
    ASSERT_TRUE(isFirmwareArmed());
    run(1.0);
    disarm();
    run(0.2);
    ASSERT_TRUE(shows("--- STATS ---")) << screen();
    DisplaySurface* port = readOsdDisplayPort(nullptr);
    // While the display is grabbed, the OSD holds no resume time (0). When it is released, the
    // statistics page does not come back, and the disarmed screen shows instead.
    grabDisplay(port);
    run(0.2);
    EXPECT_EQ(readOsdResumeAt(), 0u);
    releaseDisplay(port);
    run(0.2);
    EXPECT_FALSE(shows("--- STATS ---")) << screen();
    EXPECT_EQ(at(10, 4, 8), "DISARMED");
}

// The canvas is drawn once per frame of osd_framerate_hz.
TEST_F(OsdCanvas, FrameCadence) {
    // Timer 1 in hundredths changes every frame.
    boot(false, setPosition("osd_tim_1_pos", osdPosition(1, 2)) + "set osd_tim1 = " + std::to_string(0x0A10) + "\n");
    run(4.5);
    // 1 ms steps: 2000 of them cover two seconds of cadence.
    input.dt = 0.001f;
    std::string last = screen();
    uint32_t lastChange = getSimMicros();
    uint32_t shortest = UINT32_MAX;
    int changes = 0;
    for (int i = 0; i < 2000; ++i) {
        stepSimTarget(input);
        const std::string now = screen();
        // Only steps that change the screen count as frames, since the hundredths timer changes on
        // every drawn frame.
        if (now == last) continue;
        EXPECT_EQ(at(13, 7, 3), kCrosshairs) << "every frame draws its elements\n" << now;
        // The first change has no earlier frame to measure from, so the shortest interval is taken
        // from the second change on.
        if (changes++ > 0) shortest = std::min(shortest, getSimMicros() - lastChange);
        lastChange = getSimMicros();
        last = now;
    }
    // 22 to 25 frames in 2 s is about 12 per second, and a shortest gap of at least 83000 µs
    // matches a period of 1/12 s = 83333 µs, allowing for the 1 ms step size.
    EXPECT_GE(changes, 22);
    EXPECT_LE(changes, 25);
    EXPECT_GE(shortest, 83000u);

    // A frame more than a second late restarts the cadence from then.
    ASSERT_TRUE(runOsdUntilIdle(getSimMicros()));
    // Two seconds after now is more than a second late.
    const uint32_t late = getSimMicros() + 2000000;
    ASSERT_TRUE(isOsdFrameDue(late));
    ASSERT_TRUE(runOsdUntilIdle(late));
    EXPECT_TRUE(isOsdFrameDue(late + 125));
    ASSERT_TRUE(runOsdUntilIdle(late + 125));
    // After the frames at late and late + 125, the next one is due only a full period of 83333 µs
    // after late: not at +83332, but at +83334.
    EXPECT_FALSE(isOsdFrameDue(late + 83332));
    EXPECT_TRUE(isOsdFrameDue(late + 83334));
}

// More lines than rows: no header, the page from the top row down.
TEST_F(OsdCanvas, StatisticsPageWithoutRoomForItsHeader) {
    // All 32 bits set gives more lines than there are rows.
    boot(false, "set osd_stat_bitmask = 4294967295\n");
    arm();
    run(1.0);
    disarm();
    run(0.2);
    EXPECT_FALSE(shows("--- STATS ---")) << screen();
    // With no header, the first line starts at row 0 and the last colon is at row 15.
    EXPECT_EQ(at(2, 0, 6), "NO RTC") << screen();
    EXPECT_EQ(at(2, 1, 9), "ON TIME  ");
    EXPECT_EQ(at(20, 15, 1), ":");
}

// Warnings in the craft name change what is shown, never the setting.
TEST_F(OsdCanvas, CraftNameMessagesLeaveTheSettingAlone) {
    boot(false, "set osd_craftname_msgs = ON\n");
    run(4.3);
    // rfind with position 0 is a prefix test: the displayed name must begin with "LQ ".
    EXPECT_EQ(std::string(readCraftNameDisplayText()).rfind("LQ ", 0), 0u) << readCraftNameDisplayText();
    char* out = nullptr;
    // The CLI still reports the stored craft name; the buffer it returns is freed with
    // freeFirmwareCliOutput.
    ASSERT_EQ(runFirmwareCli("get craft_name", &out), kFirmwareCliDone);
    EXPECT_NE(std::string(out).find("craft_name = AVIQOR"), std::string::npos) << out;
    freeFirmwareCliOutput(out);
    // Turning the messages off shows the stored name again, with no other step needed.
    osdConfig().osd_craftname_msgs = 0;
    EXPECT_STREQ(readCraftNameDisplayText(), "AVIQOR");
}

// One element's text and attribute as its renderer gives them.
struct Rendered {
    std::string text;
    uint8_t attribute;
    bool pending;
};
// Calls the element's foreground renderer repeatedly, keeping each call's text, attribute and
// pending flag, until the job reports done.
std::vector<Rendered> render(uint8_t element, uint8_t variant = 0) {
    std::vector<Rendered> parts;
    char text[kOsdTextSize];
    OsdDrawJob job;
    do {
        // The job is rebuilt with the same arguments each pass and the text is cleared, so each
        // part holds only what that call wrote.
        job = OsdDrawJob{element, 1, 1, 0, 0, variant, text, readOsdDisplayPort(nullptr), true, true, 0};
        text[0] = '\0';
        osdElementRenderers(element).foreground(&job);
        parts.push_back({text, job.attribute, job.textPending});
    } while (!job.done && parts.size() < 20);
    return parts;
}

TEST_F(OsdCanvas, ElementEdgesFromStoredSettings) {
    boot();
    run(4.3);
    OsdConfig& c = osdConfig();

    // Timer 1 is critical when only timer 2 has reached its one-minute alarm.
    c.osd_tim1 = 0x0A00;
    c.osd_tim2 = 0x0100;
    // 61 s is past the one-minute alarm that the comment above mentions.
    advanceSimMicros(61000000);
    EXPECT_EQ(render(kOsdItemTimer1)[0].attribute, 3);
    // The blink bits are set only by this update, not by rendering; after it, timer 2's bit is set
    // and timer 1's is not.
    updateOsdAlarmBlinks();
    EXPECT_FALSE(isOsdBlinkBitSet(kOsdItemTimer1));
    EXPECT_TRUE(isOsdBlinkBitSet(kOsdItemTimer2));
    // A source without a label: a blank symbol and no time.
    c.osd_tim1 = 0x0007;
    EXPECT_EQ(render(kOsdItemTimer1)[0].text, " 00:00");

    // RC channel entries past the channel table show nothing, like unset ones.
    const int8_t channels[4] = {0, 20, -1, 3};
    // Four int8 entries, one byte each. Entries 20 and -1 render as not pending; entries 0 and 3
    // are pending.
    std::memcpy(c.osd_rcchannels, channels, 4);
    const std::vector<Rendered> lines = render(kOsdRcChannels);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].pending);
    EXPECT_EQ(lines[0].text, "    0");  // roll centred
    EXPECT_FALSE(lines[1].pending);
    EXPECT_FALSE(lines[2].pending);
    EXPECT_TRUE(lines[3].pending);

    // Profile 0 shows profile 1's elements and its name.
    c.osd_profile = 0;
    // With no stored name, profile 1's name defaults to OSD_1; a stored name is shown uppercased.
    EXPECT_EQ(render(kOsdProfileName)[0].text, "OSD_1");
    std::strcpy(c.osd_profile_1_name, "race");
    EXPECT_EQ(render(kOsdProfileName)[0].text, "RACE");

    // 1200 mAh left at 1000 mAh per 50 armed minutes: an hour, past 32 bits.
    c.osd_cap_alarm = 2200;
    feedSimulatedMeters(readBatteryVoltage(), voltageMeterState().sagFiltered, readBatteryCurrent(), 1000);
    // 3000000000 µs is 50 minutes. Using 1000 mAh in 50 minutes is 20 mAh per minute, and the 2200
    // - 1000 = 1200 mAh left lasts 60 minutes.
    osdShared().totalArmedTimeUs = 3000000000u;
    EXPECT_EQ(render(kOsdRemainingTimeEstimate)[0].text, "60:00");
    feedSimulatedMeters(readBatteryVoltage(), voltageMeterState().sagFiltered, readBatteryCurrent(), 220);
    // At 220 mAh used, the same rule gives 1980 / 4.4 = 450 minutes, and the element shows
    // "--:--".
    EXPECT_EQ(render(kOsdRemainingTimeEstimate)[0].text, "--:--");
    feedSimulatedMeters(readBatteryVoltage(), voltageMeterState().sagFiltered, readBatteryCurrent(), 2300);
    const Rendered over = render(kOsdRemainingTimeEstimate)[0];
    // 2300 mAh used is past the 2200 mAh alarm: the element shows 00:00 with attribute 3.
    EXPECT_EQ(over.text, "00:00");
    EXPECT_EQ(over.attribute, 3);
}

// The current element shows the magnitude of any current the meter holds,
// the ends of its 32-bit range included.
TEST(OsdElements, CurrentDrawShowsTheMagnitudeOfAnyCurrent) {
    struct Case {
        int32_t current;  // 0.01 A
        const char* text;
    };
    // INT32_MIN shows as 21474836.48, one step more than INT32_MAX, so its magnitude is taken
    // without wrapping.
    const Case cases[] = {
        {0, "  0.00\x9A"},  {1234, " 12.34\x9A"},           {-1234, " 12.34\x9A"},
        {-5, "  0.05\x9A"}, {INT32_MAX, "21474836.47\x9A"}, {INT32_MIN, "21474836.48\x9A"},
    };
    // Saves the filtered current and puts it back after the loop, so later tests see the meter
    // unchanged.
    const int32_t kept = currentMeterState().filtered;
    for (const Case& c : cases) {
        feedSimulatedMeters(readBatteryVoltage(), voltageMeterState().sagFiltered, c.current, readConsumedMah());
        EXPECT_EQ(render(kOsdCurrentDraw)[0].text, c.text) << c.current;
    }
    feedSimulatedMeters(readBatteryVoltage(), voltageMeterState().sagFiltered, kept, readConsumedMah());
}

TEST_F(OsdCanvas, FrameRateAndAuxChannelFromStoredSettings) {
    boot(false, setPosition("osd_aux_pos", osdPosition(1, 2)) + "set osd_aux_scale = 1000\n");
    run(4.3);
    EXPECT_EQ(at(1, 2, 2), "A0") << screen();
    // Frame rate 0 and aux channel 250: after 2.5 s the aux element shows only its "A" and the
    // crosshairs are still drawn.
    osdConfig().osd_framerate_hz = 0;
    osdConfig().osd_aux_channel = 250;
    run(2.5);
    EXPECT_EQ(at(1, 2, 1), "A") << screen();
    EXPECT_EQ(at(13, 7, 3), kCrosshairs);
}

TEST_F(OsdCanvas, ArmingBlockersTakeTurns) {
    boot();
    // Throttle held high keeps the craft from arming when AUX1 goes high.
    input.rcChannels[kThrottleChannel] = 1.0f;  // never arms
    run(5.5);
    input.rcChannels[kAux1Channel] = 1.0f;
    run(0.1);
    ASSERT_FALSE(isFirmwareArmed());
    char text[kOsdTextSize];
    bool blink = true;
    uint8_t severity = 0;
    const auto shown = [&](uint32_t blockers) {
        // Clears every blocker bit first, so only the bits passed to the lambda are active.
        clearArmingBlocker(0xFFFFFFFFu);
        raiseArmingBlocker(blockers);
        selectOsdWarning(text, &blink, &severity);
        return std::string(text);
    };
    EXPECT_EQ(shown(kArmingBlockerThrottle), "THROTTLE");
    EXPECT_FALSE(blink);
    EXPECT_EQ(severity, 2);
    // With both blockers active, RXLOSS shows at +0.6 s and +0.9 s, THROTTLE at +1.2 s, and RXLOSS
    // again at +1.8 s.
    advanceSimMicros(600000);
    EXPECT_EQ(shown(kArmingBlockerRxLoss | kArmingBlockerThrottle), "RXLOSS");  // none above: from the lowest
    advanceSimMicros(300000);
    EXPECT_EQ(shown(kArmingBlockerRxLoss | kArmingBlockerThrottle), "RXLOSS");
    advanceSimMicros(300000);
    EXPECT_EQ(shown(kArmingBlockerRxLoss | kArmingBlockerThrottle), "THROTTLE");
    advanceSimMicros(600000);
    EXPECT_EQ(shown(kArmingBlockerRxLoss | kArmingBlockerThrottle), "RXLOSS");
    // A reason that went away gives way at once.
    EXPECT_EQ(shown(kArmingBlockerThrottle), "THROTTLE");
    // The ARM switch reason only on its own.
    EXPECT_EQ(shown(kArmingBlockerArmSwitch), "ARM_SWITCH");
    EXPECT_EQ(shown(kArmingBlockerArmSwitch | kArmingBlockerAngle), "ANGLE");
}

TEST(OsdFormat, Numbers) {
    struct Case {
        double value;
        int decimals;
        bool round;
        const char* text;
    };
    const Case cases[] = {
        {-0.04, 1, true, "0.0"},   {-1.25, 1, false, "-1.2"}, {4.2, 2, false, "4.20"},
        {16.849, 1, true, "16.8"}, {7.0, 0, true, "7"},
    };
    for (const Case& c : cases) {
        char text[kOsdTextSize];
        formatOsdNumber(text, 0, c.value, "", c.decimals, c.round, 0);
        EXPECT_STREQ(text, c.text) << c.value;
    }
    char text[kOsdTextSize];
    // The first character and the suffix surround the number; the "%3u" format pads the integer
    // part 12 to three characters, giving " 12.5".
    formatOsdNumber(text, 0x7F, 12.5, "%3u", 1, true, 0x0C);
    EXPECT_STREQ(text,
                 "\x7F"
                 " 12.5\x0C");
}

}  // namespace
}  // namespace avq::fw
