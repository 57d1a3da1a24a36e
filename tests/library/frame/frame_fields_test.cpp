// What the record carries besides the pose and views: flags, arming text,
// motors, battery, contacts, the OSD grid, the tail fields and the video link.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/drone_preset.h"
#include "library/frame/osd_layout.h"
#include "tests/library/frame/tick_fixture.h"

namespace avq::test {
namespace {

// The video_link bytes are copied into a VideoFrameEffects so the test can read them as that
// struct without aliasing or alignment trouble.
VideoFrameEffects effectsOf(const avq_frame& frame) {
    VideoFrameEffects effects;
    std::memcpy(&effects, frame.video_link, sizeof effects);
    return effects;
}

using FrameFields = TickTest;

// Each case sets a single snapshot byte on a fresh, present snapshot with pose revision 1, then
// expects exactly its flag and nothing else. The flags that come from the library follow: paused
// and stalled both give PAUSED, and a finished warhead is flagged only while a drone is present.
TEST_F(FrameFields, FlagsFromTheSnapshotAndTheLibrary) {
    start();
    const struct {
        uint8_t FlightSnapshot::*byte;
        uint32_t flag;
    } bytes[] = {{&FlightSnapshot::armed, AVQ_FRAME_ARMED},
                 {&FlightSnapshot::failsafe, AVQ_FRAME_FAILSAFE},
                 {&FlightSnapshot::broken, AVQ_FRAME_CRASHED},
                 {&FlightSnapshot::beeper, AVQ_FRAME_BEEPER},
                 {&FlightSnapshot::groundContact, AVQ_FRAME_GROUND_CONTACT},
                 {&FlightSnapshot::flightModeBit0, AVQ_FRAME_MODE_BIT0},
                 {&FlightSnapshot::flightModeBit1, AVQ_FRAME_MODE_BIT1},
                 {&FlightSnapshot::crashFlip, AVQ_FRAME_CRASH_FLIP},
                 {&FlightSnapshot::osdDisabled, AVQ_FRAME_OSD_OFF}};
    for (const auto& b : bytes) {
        // place() hands back the snapshot, and assigning a default snapshot clears the byte set in
        // the previous case.
        FlightSnapshot& s = place({0, 0, 0});
        s = FlightSnapshot{};
        s.present = 1;
        s.poseRevision = 1;
        s.*b.byte = 1;
        // Armed also counts as an active radio.
        const uint32_t expected = b.flag | (b.flag == AVQ_FRAME_ARMED ? AVQ_FRAME_ACTIVE : 0u);
        EXPECT_EQ(tick().flags, expected) << b.flag;
    }

    place({0, 0, 0}) = FlightSnapshot{};
    server().latest.present = 1;
    server().paused = true;
    EXPECT_TRUE(tick().flags & AVQ_FRAME_PAUSED);
    server().paused = false;
    server().stalled = true;
    EXPECT_TRUE(tick().flags & AVQ_FRAME_PAUSED);
    server().stalled = false;

    server().latest.warheadState = kWarheadFinished;
    EXPECT_TRUE(tick().flags & AVQ_FRAME_WARHEAD_FINISHED);
    server().latest.present = 0;
    EXPECT_FALSE(tick().flags & AVQ_FRAME_WARHEAD_FINISHED) << "only with a drone";

    // Heard from the pilot: always, never, or in the pilot's views.
    const struct {
        int32_t hearFrom;
        uint32_t view;
        bool pilot;
    } hearing[] = {{2, 0, true}, {1, 3, false}, {0, 1, false}, {0, 2, true}, {0, 3, true}};
    // These cases match hearFromPilot in the scene tests: setting 2 overrides the view, setting 1
    // is never the pilot, and setting 0 follows the view.
    for (const auto& h : hearing) {
        context().settings.hearFrom = h.hearFrom;
        avq_set_view(h.view);
        EXPECT_EQ((tick().flags & AVQ_FRAME_HEARD_FROM_PILOT) != 0, h.pilot) << h.hearFrom << " " << h.view;
    }
}

// A move starts a three-second window of activity. The default ChannelFrame differs from the
// zeroed channels, so the first tick counts as a move. Setting movedAt 3.1 s back closes the
// window.
TEST_F(FrameFields, RadioCountsAsActiveForThreeSecondsAfterAMove) {
    start();
    FlightSnapshot& s = place({0, 0, 0});
    const ChannelFrame idle;
    std::copy(std::begin(idle.channels), std::end(idle.channels), s.channels);
    ChannelActivity& activity = frameTickState().activity;
    EXPECT_TRUE(tick().flags & AVQ_FRAME_ACTIVE) << "the first channels differ from zero";
    activity.movedAt = nowSeconds() - 3.1;
    EXPECT_FALSE(tick().flags & AVQ_FRAME_ACTIVE);
    s.channels[3] += 0.04f;
    EXPECT_FALSE(tick().flags & AVQ_FRAME_ACTIVE) << "0.04 is no move";
    // Adding 0.02 alone is smaller than the 0.04 that failed, so the reference point must still be
    // the last counted move; 0.06 in total is enough.
    s.channels[3] += 0.02f;
    EXPECT_TRUE(tick().flags & AVQ_FRAME_ACTIVE);
    activity.movedAt = nowSeconds() - 3.1;
    s.armed = 1;
    EXPECT_TRUE(tick().flags & AVQ_FRAME_ACTIVE) << "armed";
    s.armed = 0;
    s.present = 0;
    s.channels[0] = 1;
    EXPECT_FALSE(tick().flags & AVQ_FRAME_ACTIVE) << "without a drone channels do not count";
}

// Each set bit picks the name at its bit index, and a bit with no name gives UNKNOWN. Bit 0 gives
// NOGYRO, bit 3 gives UNKNOWN with two names, and bit 31 gives UNKNOWN with 29 names. A bomb adds
// BOMB in front, but only while a drone is present. The raw mask is passed through in every case.
TEST_F(FrameFields, ArmingText) {
    start();
    const std::string fifteen(15, 'N');
    const struct {
        uint32_t blockers;
        bool bomb, present;
        std::vector<std::string> names;
        std::string text;
    } cases[] = {
        {0, false, true, {"NOGYRO", "FAILSAFE"}, ""},
        {0x9, true, true, {"NOGYRO", "FAILSAFE"}, "BOMB NOGYRO UNKNOWN"},
        {0x2, false, true, {"NOGYRO", "FAILSAFE"}, "FAILSAFE"},
        {0x80000000u, false, true, std::vector<std::string>(29, "X"), "UNKNOWN"},
        {0, true, false, {}, ""},                                       // no drone, no warhead
        {0x7f, false, true, std::vector<std::string>(7, fifteen), ""},  // checked below
    };
    for (const auto& c : cases) {
        context().armingBlockerNames = c.names;
        FlightSnapshot& s = place({0, 0, 0});
        s.present = c.present;
        s.armingBlockers = c.blockers;
        s.bombBlocksArming = c.bomb;
        const avq_frame frame = tick();
        EXPECT_EQ(frame.arming_blockers, c.blockers);
        if (c.blockers == 0x7f) {
            // Seven names of 15 and six blanks: 111 characters cut to 95.
            EXPECT_EQ(std::strlen(frame.arming_text), 95u);
            EXPECT_EQ(std::string(frame.arming_text, 16), fifteen + " ");
        } else {
            EXPECT_STREQ(frame.arming_text, c.text.c_str()) << c.blockers;
        }
    }
}

// With kZUpCentimetres, each motor position goes through the axis conversion. The spin signs
// follow the motor index as 1, -1, -1, 1.
TEST_F(FrameFields, MotorsAndBattery) {
    start(kZUpCentimetres);
    DronePreset& p = preset();
    for (int i = 0; i < 4; ++i) p.flightModel.motorPos[i] = {0.1f * (i + 1), 0.01f, -0.05f};
    p.flightModel.batCellCount = 0;
    p.flightModel.batCapacity = 1300;
    p.videoTransmitter.digital = 1;
    FlightSnapshot& s = place({0, 0, 0});
    // Every motor gets the same values except its rpm, so a wrong index shows only in the rpm, the
    // spin and the position.
    for (int i = 0; i < 4; ++i) s.motors[i] = MotorSnapshot{1000.0f * i, 2, 3, 40, 0.5f, 0.25f, kPropDamaged};
    s.batteryVoltage = 15.2f;
    s.batteryCurrent = 12;
    s.chargeDrawnMah = 250;
    s.videoNoise = 0.1f;
    s.videoBreakup = 0.2f;
    s.videoQuality = 0.7f;
    avq_frame frame = tick();
    const float spins[4] = {1, -1, -1, 1};
    for (int i = 0; i < 4; ++i) {
        const avq_motor& m = frame.motors[i];
        EXPECT_EQ(m.rpm, 1000.0f * i);
        EXPECT_EQ(m.thrust_n, 2.0f);
        EXPECT_EQ(m.current_a, 3.0f);
        EXPECT_EQ(m.temperature_c, 40.0f);
        EXPECT_EQ(m.command, 0.5f);
        EXPECT_EQ(m.prop_damage, 0.25f);
        EXPECT_EQ(m.flags, kPropDamaged);
        EXPECT_EQ(m.spin, spins[i]);
        expectNear(vec(m.position), kZUpCentimetres.position({0.1f * (i + 1), 0.01f, -0.05f}), 1e-4f);
    }
    EXPECT_EQ(frame.battery_voltage, 15.2f);
    EXPECT_EQ(frame.cell_voltage, 15.2f) << "no cells count as one";
    EXPECT_EQ(frame.battery_cells, 0u);
    EXPECT_EQ(frame.battery_current_a, 12.0f);
    EXPECT_EQ(frame.battery_used_mah, 250.0f);
    EXPECT_EQ(frame.battery_capacity_mah, 1300.0f);
    EXPECT_EQ(frame.digital_video, 1u);
    EXPECT_EQ(frame.video_noise, 0.1f);
    EXPECT_EQ(frame.video_breakup, 0.2f);
    EXPECT_EQ(frame.video_quality, 0.7f);

    // With four cells, the cell voltage is 15.2 / 4 = 3.8.
    p.flightModel.batCellCount = 4;
    frame = tick();
    EXPECT_NEAR(frame.cell_voltage, 3.8f, 1e-6f);
    EXPECT_EQ(frame.battery_cells, 4u);
}

// Of 17 events, only the first 16 are copied, in order. The points and normals are converted to
// the game's axes and the speed goes to centimetres (2.5 m/s becomes 250), while the magnitude is
// left as it is. The events are consumed by the tick, so the next frame has none.
TEST_F(FrameFields, SixteenContactsAreWrittenAndAllShakeThePicture) {
    start(kZUpCentimetres);
    place({0, 0, 0});
    std::vector<ContactEvent>& events = server().contactEvents;
    for (int i = 0; i < 17; ++i) {
        ContactEvent e;
        e.point = {1, 2, static_cast<float>(i)};
        e.normal = {0, 1, 0};
        e.impactSpeed = 2.5f;
        e.magnitude = 7;
        e.material = 9;
        e.objectId = 40 + i;
        e.part = i % 5 - 2;
        events.push_back(e);
    }
    events.back().impactSpeed = 8;  // only the one that is not written shakes hard
    const avq_frame frame = tick();
    EXPECT_EQ(frame.contact_count, 16u);
    const avq_contact& c = frame.contacts[15];
    expectNear(vec(c.point), kZUpCentimetres.position({1, 2, 15}), 1e-3f);
    expectNear(vec(c.normal), kZUpCentimetres.direction({0, 1, 0}));
    EXPECT_EQ(c.impact_speed, 250.0f);
    EXPECT_EQ(c.magnitude, 7.0f) << "not converted";
    EXPECT_EQ(c.material_id, 9);
    EXPECT_EQ(c.object_id, 55);
    EXPECT_EQ(c.part, 15 % 5 - 2);
    // The picture shake takes all 17 events: the unwritten one at 8 m/s gives (8 - 2) x 0.125.
    EXPECT_EQ(frameTickState().videoLink.impactPeak, 0.75f) << "(8 - 2) x 0.125";
    EXPECT_EQ(tick().contact_count, 0u) << "taken once";
}

// The revision goes up only when the grid changes. In order the ticks read 1, 1, 2 (the live
// mark), 3 (BOOM), 4 (blank), then 5 when the setting is turned off and the grid goes back to 'A'.
// The tick without a drone and the last tick keep 5.
TEST_F(FrameFields, OsdGridRevisionAndWarheadMarks) {
    start();
    const int rows = osdRowCount(preset());
    FlightSnapshot& s = place({0, 0, 0});
    std::memset(s.osdCanvas, 'A', sizeof s.osdCanvas);
    avq_frame frame = tick();
    EXPECT_EQ(frame.osd_revision, 1u);
    EXPECT_EQ(std::memcmp(frame.osd, s.osdCanvas, sizeof frame.osd), 0);
    EXPECT_EQ(tick().osd_revision, 1u) << "the same grid keeps its revision";

    s.warheadState = kWarheadLive;
    frame = tick();
    EXPECT_EQ(frame.osd_revision, 2u);
    // The grid is 30 columns wide; the live mark goes in column 14 of row (rows - 1) / 2, and the
    // cell beside it keeps the canvas.
    EXPECT_EQ(frame.osd[(rows - 1) / 2 * 30 + 14], 9);
    EXPECT_EQ(frame.osd[(rows - 1) / 2 * 30 + 13], 'A');

    s.warheadState = kWarheadIgnited;
    frame = tick();
    // The BOOM line is centred in row rows / 2, with nine blanks on each side; the other cells of
    // the grid are blanked.
    const char* line = reinterpret_cast<const char*>(&frame.osd[rows / 2 * 30]);
    EXPECT_EQ(std::string(line, 30), std::string(9, ' ') + "!...BOOM...!" + std::string(9, ' '));
    EXPECT_EQ(frame.osd[0], ' ');

    s.warheadState = kWarheadFinished;
    frame = tick();
    for (uint8_t cell : frame.osd) ASSERT_EQ(cell, ' ');

    context().settings.kamikazeOsd = false;
    EXPECT_EQ(tick().osd[0], 'A') << "the setting off leaves the grid alone";
    context().settings.kamikazeOsd = true;
    s.present = 0;
    EXPECT_EQ(tick().osd[0], 'A') << "no drone, no marks";
    EXPECT_EQ(tick().osd_revision, 5u);
}

// The tick reads between the previous and the latest snapshot. Here it lands halfway, so the cargo
// at -1 and -3 reads -2, and the velocities 0 and -2 read -1. The flags are 7 while the cargo is
// attached, hanging and taut, and 3 without taut.
TEST_F(FrameFields, ChannelsWindPortalsAndCargo) {
    start(kZUpCentimetres);
    FakeServer& srv = server();
    srv.havePrevious = true;
    srv.previous.present = 1;
    srv.previous.poseRevision = 1;
    srv.previous.cargoAttached = 1;
    srv.previous.cargoHangs = 1;
    srv.previous.cargoPosition = {0, -1, 0};
    srv.previous.cargoVelocity = {0, 0, 0};
    FlightSnapshot& s = place({0, 0, 0});
    for (int i = 0; i < 12; ++i) s.channels[i] = 0.1f * i - 0.5f;
    s.wind = {1, 0, -2};
    s.teleportCount = 3;
    s.lastPortalCrossing = 5;
    s.cargoAttached = 1;
    s.cargoHangs = 1;
    s.cargoLineTaut = 1;
    s.cargoPosition = {0, -3, 0};
    s.cargoVelocity = {0, -2, 0};
    // The render time is one step interval before now, which lands 500 into the 1000-long span
    // from previous to latest.
    srv.previousTime = nowSeconds() - srv.stepIntervalValue - 500;
    srv.latestTime = srv.previousTime + 1000;  // halfway

    avq_frame frame = tick();
    EXPECT_EQ(std::memcmp(frame.channels, s.channels, sizeof frame.channels), 0);
    expectNear(vec(frame.wind), kZUpCentimetres.position({1, 0, -2}), 1e-3f);
    EXPECT_EQ(frame.teleport_count, 3);
    EXPECT_EQ(frame.last_portal_crossing, 5);
    EXPECT_EQ(frame.cargo_flags, 7u);
    expectNear(vec(frame.cargo_position), kZUpCentimetres.position({0, -2, 0}), 1e-2f);
    expectNear(vec(frame.cargo_velocity), kZUpCentimetres.position({0, -1, 0}), 1e-2f);

    srv.previous.cargoHangs = 0;  // a different hanging state is not blended
    s.cargoLineTaut = 0;
    frame = tick();
    EXPECT_EQ(frame.cargo_flags, 3u);
    expectNear(vec(frame.cargo_position), kZUpCentimetres.position({0, -3, 0}), 1e-3f);

    // With the cargo not attached, every cargo flag is clear and the position reads zero.
    s.cargoAttached = 0;
    frame = tick();
    EXPECT_EQ(frame.cargo_flags, 0u);
    expectNear(vec(frame.cargo_position), {0, 0, 0});
}

// Without AVQ_CONFIG_VIDEO_EFFECTS, no effect flags are set even though the signal and the OSD
// style still come through.
TEST_F(FrameFields, VideoLinkInputs) {
    // Without the game drawing effects the settings do not reach the link.
    start();
    place({0, 0, 0}).videoReceivedPowerDbm = -80;
    context().settings.osdStyle = 1;
    avq_frame frame = tick();
    EXPECT_EQ(effectsOf(frame).flags, 0u);
    EXPECT_EQ(effectsOf(frame).signalDbm, -80.0f);
    EXPECT_EQ(effectsOf(frame).passThrough, 1u) << "the OSD style";

    avq_global_terminate();
    // A restart with the effects config turns the settings into flags. The link state is reset so
    // that nothing from the first run carries over.
    start(kDefaultAxes, 0, AVQ_CONFIG_VIDEO_EFFECTS);
    frameTickState().videoLink = VideoLinkState{};
    context().settings.videoNoise = true;
    context().settings.videoResolution = false;
    place({0, 0, 0}).videoReceivedPowerDbm = -151;
    frame = tick();
    EXPECT_EQ(effectsOf(frame).flags & (kVideoFlagNoise | kVideoFlagResolution), kVideoFlagNoise);
    EXPECT_EQ(effectsOf(frame).signalDbm, -120.0f) << "below -150 dBm there is no signal";
}

// A game that follows the header reads the player's OSD look, the video
// system and the OSD rows out of the frame's video-link block.
TEST_F(FrameFields, TheHeadersReadersFindTheOsdLookVideoSystemAndRows) {
    // An analog NTSC camera reads system 0 with its own row count. PAL reads system 1 with 16 rows
    // even when the camera asks for 13. Digital video reads system 2 with 16 rows.
    start();
    const struct {
        uint8_t digital;
        uint32_t pal;
        int32_t cameraRows;
        int32_t look;
        int32_t system, rows;  // as read
    } cases[] = {
        {0, 0, 13, 0, 0, 13},
        {0, 0, 16, 1, 0, 16},
        {0, 1, 13, 1, 1, 16},
        {1, 0, 13, 0, 2, 16},
    };
    for (const auto& c : cases) {
        preset().videoTransmitter.digital = c.digital;
        preset().camera.pal = c.pal;
        preset().camera.osdRows = c.cameraRows;
        context().settings.osdStyle = c.look;
        frameTickState().videoLink = VideoLinkState{};
        place({0, 0, 0});
        const avq_frame frame = tick();
        EXPECT_EQ(avq_video_link_osd_style(&frame), c.look) << c.system << " " << c.rows;
        EXPECT_EQ(avq_video_link_video_system(&frame), c.system) << c.system << " " << c.rows;
        EXPECT_EQ(avq_video_link_osd_rows(&frame), c.rows) << c.system << " " << c.rows;
    }
    // A record that ends before the block reads 0.
    avq_frame shortRecord = tick();
    // A struct_size of AVQ_FRAME_MIN_SIZE marks a record too short to hold the video-link block.
    shortRecord.struct_size = AVQ_FRAME_MIN_SIZE;
    EXPECT_EQ(avq_video_link_osd_rows(&shortRecord), 0);
    EXPECT_EQ(avq_video_link_osd_rows(nullptr), 0);
}

// While wind is enabled, the game's wind reaches the server, with a positive x for a velocity of
// +4. Turning the setting off calms it: the server wind is disabled with no mean wind, the
// turbulence scale reads 20 and the probe is marked invalid.
TEST_F(FrameFields, WindIsTheGamesWhileEnabledAndCalmOtherwise) {
    start();
    avq_wind w;
    avq_wind_defaults(&w);
    w.velocity[0] = 4;
    w.flags = AVQ_WIND_UNSHELTERED;
    ASSERT_EQ(avq_wind_set(&w), AVQ_OK);
    place({0, 10, 0});
    tick();
    EXPECT_TRUE(server().wind.enabled);
    EXPECT_GT(server().wind.meanWind.x, 0.0f);
    context().settings.windEnabled = false;
    tick();
    EXPECT_FALSE(server().wind.enabled);
    expectNear(server().wind.meanWind, {0, 0, 0});
    EXPECT_EQ(server().wind.turbulenceScale, 20.0f);
    EXPECT_EQ(frameTickState().windProbe.valid, 0);
}

}  // namespace
}  // namespace avq::test
