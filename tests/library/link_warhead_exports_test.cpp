// The radio-link, pilot and warhead exports against the fake server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "tests/library/library_fixture.h"

namespace avq::test {
namespace {

// Both fixtures add nothing to LibraryTest; the two names only group the tests.
class LinkExports : public LibraryTest {};
class WarheadExports : public LibraryTest {};

// Starting from the library's defaults fills struct_size and every other field, so a test only
// changes the enable flag, mode, power and dynamic power.
avq_rc_link_config linkConfig(uint32_t mode, uint32_t powerMw) {
    avq_rc_link_config c;
    avq_rc_link_config_defaults(&c);
    c.enabled = 1;
    c.mode = mode;
    c.max_power_mw = powerMw;
    c.dynamic_power = 0;
    return c;
}

TEST_F(LinkExports, ConfigIsClampedStoredAndPushed) {
    init();
    struct Case {
        uint32_t given;
        int32_t stored;
        uint32_t readBack;
    } cases[] = {{5, 10, 10}, {5000, 1000, 1000}, {300, 300, 250}, {99, 99, 50}};
    for (const Case& c : cases) {
        avq_rc_link_config config = linkConfig(8, c.given);
        ASSERT_EQ(avq_rc_link_set_config(&config), AVQ_OK);
        EXPECT_EQ(context().settings.rcLinkMaxPowerMw, c.stored);
        EXPECT_EQ(server().rcLink.maxPowerMw, c.stored);
        EXPECT_EQ(server().rcLink.mode, 8);
        EXPECT_EQ(server().rcLink.enabled, 1);
        EXPECT_EQ(server().rcLink.dynamicPower, 0);
        avq_rc_link_config out;
        avq_rc_link_config_defaults(&out);
        ASSERT_EQ(avq_rc_link_get_config(&out), AVQ_OK);
        EXPECT_EQ(out.max_power_mw, c.readBack) << c.given;
        EXPECT_EQ(out.mode, 8u);
        EXPECT_EQ(out.enabled, 1u);
        EXPECT_EQ(out.dynamic_power, 0u);
    }
    // Once initialised, an accepted set also writes settings.json into the test's data folder.
    EXPECT_TRUE(std::filesystem::exists(dataDir_ / "settings.json"));

    avq_rc_link_config bad = linkConfig(9, 100);
    // A refused mode leaves the stored mode at 8, the last accepted value.
    EXPECT_EQ(avq_rc_link_set_config(&bad), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "unknown RC link mode 9");
    EXPECT_EQ(context().settings.rcLinkMode, 8);
    // A wrong struct_size is reported as an ABI mismatch whose text tells the caller what to set.
    // A null output for the getter is reported the same way, not as an invalid argument.
    bad.struct_size = 19;
    EXPECT_EQ(avq_rc_link_set_config(&bad), AVQ_ERROR_ABI_MISMATCH);
    EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_ABI_MISMATCH: set config->struct_size = sizeof(avq_rc_link_config)");
    EXPECT_EQ(avq_rc_link_get_config(nullptr), AVQ_ERROR_ABI_MISMATCH);
}

// Before initialisation the settings change and go to the server, unsaved.
TEST_F(LinkExports, ConfigBeforeInitIsNotSaved) {
    // Without init() the fresh context from SetUp and the fake server still take the change.
    avq_rc_link_config config = linkConfig(3, 100);
    ASSERT_EQ(avq_rc_link_set_config(&config), AVQ_OK);
    EXPECT_EQ(context().settings.rcLinkMode, 3);
    EXPECT_EQ(server().rcLink.mode, 3);
    EXPECT_FALSE(std::filesystem::exists(dataDir_ / "settings.json"));
}

TEST_F(LinkExports, StateFromTheSnapshotAndTheModeRow) {
    init();
    avq_rc_link_config config = linkConfig(7, 100);
    ASSERT_EQ(avq_rc_link_set_config(&config), AVQ_OK);
    // The state's link fields come from the server's latest flight snapshot, which the test writes
    // directly.
    FlightSnapshot& s = server().latest;
    s.rcLinkEnabled = 1;
    s.rcLinkConnected = 0;
    s.rcLinkQuality = 42;
    s.rcRssiDbm = -99;
    s.rcSnrDb = -3;
    s.rcTxPowerMw = 100;

    avq_rc_link_state state;
    // Filling with 0x5a and keeping a copy lets the memcmp below catch any byte the refused call
    // writes.
    std::memset(&state, 0x5a, sizeof state);
    state.struct_size = 35;
    const avq_rc_link_state before = state;
    EXPECT_EQ(avq_rc_link_get_state(&state), AVQ_ERROR_ABI_MISMATCH);
    EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_ABI_MISMATCH: set state->struct_size = sizeof(avq_rc_link_state)");
    EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0) << "untouched";

    state.struct_size = sizeof state;
    ASSERT_EQ(avq_rc_link_get_state(&state), AVQ_OK);
    EXPECT_EQ(state.enabled, 1u);
    EXPECT_EQ(state.connected, 0u);
    EXPECT_EQ(state.link_quality, 42.0f);
    EXPECT_EQ(state.rssi_dbm, -99.0f);
    EXPECT_EQ(state.snr_db, -3.0f);
    EXPECT_EQ(state.power_mw, 100.0f);
    // Neither sensitivity nor rate is set in the snapshot, so these two values follow from mode 7,
    // the mode set above.
    EXPECT_EQ(state.sensitivity_dbm, -120.0f);
    EXPECT_EQ(state.rate_hz, 50.0f);
}

TEST_F(LinkExports, PilotSupportAndDistances) {
    // With 100 host units per metre, every distance read back is its metres times 100.
    const avq_coords centimetres = avq_coords_preset(0, 100);
    init(0, &centimetres);
    struct Case {
        unsigned support;
        float standIn, back;
        uint32_t shown;
        float figureM, returnM;
    } cases[] = {
        {3, 500, 5000, 3, 5, 5},      // the return never beyond the figure
        {1, -1, NAN, 1, 20, 10},      // neither given
        {2, NAN, 300, 2, 20, 3},      // only the return
        {0xff, 3000, -1, 3, 30, 10},  // bits beyond the two are dropped
    };
    // Each case gives support bits and two distances in host units. In the first case 500 and 5000
    // are 5 m and 50 m, and the return is cut to the figure's 5 m. In the second, -1 and NaN fall
    // back to SetUp's 20 m and 10 m. In the last, 3000 is 30 m, -1 falls back to 10 m, and 0xff is
    // reduced to 3.
    for (const Case& c : cases) {
        ASSERT_EQ(avq_pilot_set_support(c.support, c.standIn, c.back), AVQ_OK);
        avq_pilot_config out;
        out.struct_size = sizeof out;
        ASSERT_EQ(avq_pilot_get_config(&out), AVQ_OK);
        EXPECT_EQ(out.support, c.shown);
        EXPECT_NEAR(out.stand_in_distance, c.figureM * 100, 1e-3f) << c.standIn;
        EXPECT_NEAR(out.return_distance, c.returnM * 100, 1e-3f) << c.back;
    }
    // The settings win over the game's distances and can hide the figure.
    context().settings.standInDistance = 50;
    context().settings.pilotPose = false;
    avq_pilot_config out;
    std::memset(&out, 0x5a, sizeof out);
    out.struct_size = 12;
    ASSERT_EQ(avq_pilot_get_config(&out), AVQ_OK);
    EXPECT_EQ(out.struct_size, 12u);
    EXPECT_EQ(out.support, 1u);
    EXPECT_NEAR(out.stand_in_distance, 5000, 1e-3f);
    uint32_t untouched;
    std::memcpy(&untouched, &out.return_distance, 4);
    EXPECT_EQ(untouched, 0x5a5a5a5au);
    // Seven bytes are too few even for those first fields.
    out.struct_size = 7;
    EXPECT_EQ(avq_pilot_get_config(&out), AVQ_ERROR_ABI_MISMATCH);
    EXPECT_EQ(lastMessage(), "set config->struct_size = sizeof(avq_pilot_config)");
}

TEST_F(WarheadExports, ConfigStoredConvertedAndPushed) {
    const avq_coords centimetres = avq_coords_preset(0, 100);
    init(0, &centimetres);
    avq_kamikaze_config c;
    avq_kamikaze_config_defaults(&c);
    EXPECT_FLOAT_EQ(c.min_impact_speed, 25.0f);
    c.arming_delay = 3;
    // At 100 units per metre, 500 is 5 m/s and a drop of 250 is 2.5 m.
    c.min_impact_speed = 500;
    c.flags = AVQ_KAMIKAZE_NO_OSD;
    c.payload_mass = 0.4f;
    c.payload_drop = 250;
    c.ending_view = AVQ_KAMIKAZE_ENDING_CUTSCENE;
    c.ending_then = AVQ_KAMIKAZE_THEN_RECALL;
    c.ignition_delay = 0.5f;
    ASSERT_EQ(avq_kamikaze_set_config(&c), AVQ_OK);
    const Settings& s = context().settings;
    EXPECT_FLOAT_EQ(s.kamikazeMinImpactSpeed, 5);
    // The drop is limited to 1 m both in the settings and in the value pushed to the server.
    EXPECT_FLOAT_EQ(s.kamikazePayloadDrop, 1) << "at most 1 m";
    EXPECT_FALSE(s.kamikazeOsd);
    const WarheadConfig& pushed = server().warheadConfig;
    EXPECT_EQ(pushed.armingDelay, 3.0f);
    EXPECT_EQ(pushed.minImpactSpeed, 5.0f);
    EXPECT_EQ(pushed.ignitionDelay, 0.5f);
    // The NO_OSD flag turns into osdLine 0 on the server and kamikazeOsd false in the settings.
    EXPECT_EQ(pushed.osdLine, 0);
    EXPECT_EQ(server().payloadMass, 0.4f);
    EXPECT_EQ(server().payloadDrop, 1.0f);
    // Setting the config does not install the warhead.
    EXPECT_FALSE(server().warheadInstalled);

    // A record of 28 bytes keeps the ignition delay and the ending choices.
    avq_kamikaze_config partial;
    avq_kamikaze_config_defaults(&partial);
    // Fields inside the 28 bytes take this record's values, including the defaults for flags,
    // impact speed and drop. The ignition delay and ending choices lie beyond it and keep what the
    // first set stored.
    partial.struct_size = 28;
    partial.arming_delay = 7;
    partial.ending_duration = 4;
    ASSERT_EQ(avq_kamikaze_set_config(&partial), AVQ_OK);
    avq_kamikaze_config out;
    out.struct_size = sizeof out;
    ASSERT_EQ(avq_kamikaze_get_config(&out), AVQ_OK);
    EXPECT_EQ(out.arming_delay, 7.0f);
    EXPECT_EQ(out.ending_duration, 4.0f);
    EXPECT_EQ(out.ignition_delay, 0.5f);
    EXPECT_EQ(out.ending_view, AVQ_KAMIKAZE_ENDING_CUTSCENE);
    EXPECT_EQ(out.ending_then, AVQ_KAMIKAZE_THEN_RECALL);
    EXPECT_EQ(out.flags, 0u) << "the OSD line is back from the defaults";
    EXPECT_FLOAT_EQ(out.min_impact_speed, 25.0f);
    EXPECT_FLOAT_EQ(out.payload_drop, -1.0f) << "automatic again";

    // Eleven bytes are too few for the getter.
    out.struct_size = 11;
    EXPECT_EQ(avq_kamikaze_get_config(&out), AVQ_ERROR_ABI_MISMATCH);
    EXPECT_EQ(lastMessage(), "set config->struct_size = sizeof(avq_kamikaze_config)");
    // A null config to the setter is an invalid argument, while a null output to a getter above
    // was an ABI mismatch.
    EXPECT_EQ(avq_kamikaze_set_config(nullptr), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "config is NULL");
}

TEST_F(WarheadExports, ConfigChecksChangeNothing) {
    const avq_coords centimetres = avq_coords_preset(0, 100);
    init(0, &centimetres);
    const char* const speedText = "min_impact_speed must be 0.1..30 m/s (in host units)";
    struct Case {
        // Each case spoils one field of a config whose arming delay is 9. A refused set must leave
        // the stored delay at 0 and make no setWarhead call, so every check runs before anything
        // is stored or pushed.
        void (*spoil)(avq_kamikaze_config&);
        const char* message;
    } cases[] = {
        {[](avq_kamikaze_config& c) { c.arming_delay = 601; }, "arming_delay must be 0..600 s"},
        {[](avq_kamikaze_config& c) { c.min_impact_speed = 0.1f; }, speedText},  // 0.001 m/s
        {[](avq_kamikaze_config& c) { c.min_impact_speed = NAN; }, speedText},
        {[](avq_kamikaze_config& c) { c.payload_mass = 51; },
         "payload_mass must be up to 50 kg (negative = automatic)"},
        {[](avq_kamikaze_config& c) { c.payload_drop = INFINITY; }, "payload_drop is not finite"},
        {[](avq_kamikaze_config& c) { c.ending_duration = -1; }, "ending_duration must be 0..30 s"},
        {[](avq_kamikaze_config& c) { c.ignition_delay = 1.5f; }, "ignition_delay must be 0..1 s"},
        {[](avq_kamikaze_config& c) { c.ending_view = -1; }, "ending_view is not a avq_kamikaze_ending_view"},
        {[](avq_kamikaze_config& c) { c.ending_then = 3; }, "ending_then is not a avq_kamikaze_ending_then"},
    };
    for (const Case& c : cases) {
        avq_kamikaze_config config;
        avq_kamikaze_config_defaults(&config);
        config.arming_delay = 9;
        c.spoil(config);
        // Clearing the calls per case makes called() see only this attempt.
        server().calls.clear();
        EXPECT_EQ(avq_kamikaze_set_config(&config), AVQ_ERROR_INVALID_ARGUMENT) << c.message;
        EXPECT_EQ(lastMessage(), c.message);
        EXPECT_EQ(context().settings.kamikazeArmingDelay, 0.0f);
        EXPECT_FALSE(server().called("setWarhead"));
    }
    // 10 units per second are 0.1 m/s.
    avq_kamikaze_config config;
    avq_kamikaze_config_defaults(&config);
    // The lower bound itself is accepted.
    config.min_impact_speed = 10;
    EXPECT_EQ(avq_kamikaze_set_config(&config), AVQ_OK) << avq_last_error();
    EXPECT_FLOAT_EQ(context().settings.kamikazeMinImpactSpeed, 0.1f);
}

TEST_F(WarheadExports, EndingSupport) {
    init();
    // The last two arguments are the default view and default then. With the first two at 0, view
    // 1 and then 0 are refused, while view 0 with then 2 is accepted.
    EXPECT_EQ(avq_kamikaze_set_ending_support(0, 0, 1, 2), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "default_view must be a supported avq_kamikaze_ending_view");
    EXPECT_EQ(avq_kamikaze_set_ending_support(0, 0, 0, 0), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lastMessage(), "default_then must be a supported avq_kamikaze_ending_then");
    ASSERT_EQ(avq_kamikaze_set_ending_support(0, 0, 0, 2), AVQ_OK);

    // A saved cutscene the game cannot show reads as the game's default.
    context().settings.kamikazeEndingView = AVQ_KAMIKAZE_ENDING_CUTSCENE;
    context().settings.kamikazeEndingThen = AVQ_KAMIKAZE_THEN_RESPAWN;
    avq_kamikaze_config out;
    out.struct_size = sizeof out;
    ASSERT_EQ(avq_kamikaze_get_config(&out), AVQ_OK);
    EXPECT_EQ(out.ending_view, AVQ_KAMIKAZE_ENDING_SIGNAL_LOST);
    EXPECT_EQ(out.ending_then, AVQ_KAMIKAZE_THEN_NOTHING);
    // After other support values the same saved choices read back unchanged, so the getter maps
    // unsupported choices when reading and leaves the settings as they are.
    ASSERT_EQ(avq_kamikaze_set_ending_support(2, 1, 1, 0), AVQ_OK);
    ASSERT_EQ(avq_kamikaze_get_config(&out), AVQ_OK);
    EXPECT_EQ(out.ending_view, AVQ_KAMIKAZE_ENDING_CUTSCENE);
    EXPECT_EQ(out.ending_then, AVQ_KAMIKAZE_THEN_RESPAWN);
    // The defaults still pick the cutscene whatever the game supports.
    avq_kamikaze_config defaults;
    avq_kamikaze_config_defaults(&defaults);
    EXPECT_EQ(defaults.ending_view, AVQ_KAMIKAZE_ENDING_CUTSCENE);
}

TEST_F(WarheadExports, InstalledPerPreset) {
    // Before init the query answers 0 rather than an error code.
    EXPECT_EQ(avq_kamikaze_is_installed(), 0) << "not initialised";
    init();
    EXPECT_EQ(avq_kamikaze_is_installed(), 0);
    ASSERT_EQ(avq_kamikaze_set_installed(1), AVQ_OK);
    EXPECT_EQ(avq_kamikaze_is_installed(), 1);
    EXPECT_TRUE(server().warheadInstalled);
    // The installed list gains one entry. Installing again keeps that single entry but still
    // pushes setWarhead.
    ASSERT_EQ(context().settings.kamikazeInstalled.size(), 1u);
    ASSERT_EQ(avq_kamikaze_set_installed(1), AVQ_OK);
    EXPECT_EQ(context().settings.kamikazeInstalled.size(), 1u) << "listed once";
    EXPECT_EQ(server().count("setWarhead"), 2) << "pushed every time";
    ASSERT_EQ(avq_kamikaze_set_installed(0), AVQ_OK);
    EXPECT_EQ(avq_kamikaze_is_installed(), 0);
    EXPECT_FALSE(server().warheadInstalled);
    EXPECT_TRUE(context().settings.kamikazeInstalled.empty());
}

TEST_F(WarheadExports, DetonateStateAndPoll) {
    const avq_coords centimetres = avq_coords_preset(0, 100);
    init(0, &centimetres);
    avq_drone_desc desc;
    avq_drone_desc_defaults(&desc);
    avq_drone* drone = nullptr;
    ASSERT_EQ(avq_drone_create(&desc, &drone), AVQ_OK) << avq_last_error();

    // With the fake server's detonateAnswer false the call fails with NOT_FOUND and forces
    // nothing. With true it succeeds and the server records a forced detonation.
    EXPECT_EQ(avq_kamikaze_detonate(drone, 0), AVQ_ERROR_NOT_FOUND);
    EXPECT_EQ(lastMessage(), "the warhead is not live (or already exploded, or not installed)");
    EXPECT_FALSE(server().detonateForced);
    server().detonateAnswer = true;
    EXPECT_EQ(avq_kamikaze_detonate(drone, 5), AVQ_OK);
    EXPECT_TRUE(server().detonateForced);
    EXPECT_EQ(avq_kamikaze_detonate(nullptr, 1), AVQ_ERROR_INVALID_ARGUMENT);

    // The state is built from the server's latest snapshot; kWarheadArming reads back as state 1.
    FlightSnapshot& s = server().latest;
    s.warheadInstalled = 1;
    s.warheadState = kWarheadArming;
    s.armingCountdown = 1.5f;
    s.ignitionCountdown = 0.25f;
    s.explodeSwitch = 1;
    s.rearmLatch = 1;  // reported only with the bomb switch on
    s.detonationCount = 3;
    s.payloadMass = 0.3f;
    s.totalMass = 1.1f;
    avq_kamikaze_state state;
    state.struct_size = sizeof state;
    ASSERT_EQ(avq_kamikaze_get_state(drone, &state), AVQ_OK);
    EXPECT_EQ(state.state, 1);
    EXPECT_EQ(state.arming_left, 1.5f);
    EXPECT_EQ(state.flags, 2u | 16u);
    EXPECT_EQ(state.detonations, 3);
    EXPECT_EQ(state.payload_kg, 0.3f);
    EXPECT_EQ(state.total_mass_kg, 1.1f);
    EXPECT_EQ(state.ignition_left, 0.25f);
    // Turning the bomb arm switch and the blocking field on adds bits 1, 4 and 8: the two new
    // fields and the rearm latch, which now shows.
    s.bombArmSwitch = 1;
    s.bombBlocksArming = 1;
    // A 16-byte record is filled up to its size and its struct_size is left at 16.
    state.struct_size = 16;
    ASSERT_EQ(avq_kamikaze_get_state(drone, &state), AVQ_OK);
    EXPECT_EQ(state.struct_size, 16u);
    EXPECT_EQ(state.flags, 1u | 2u | 4u | 8u | 16u);
    state.struct_size = 11;
    EXPECT_EQ(avq_kamikaze_get_state(drone, &state), AVQ_ERROR_ABI_MISMATCH);
    EXPECT_EQ(lastMessage(), "set state->struct_size = sizeof(avq_kamikaze_state)");

    WarheadDetonation d;
    d.time = 12.5;
    d.cause = kDetonationImpact;
    d.position = {1, 2, 3};
    d.velocity = {0, -4, 0};
    d.surfaceNormal = {0, 1, 0};
    d.material = 9;
    d.objectId = 77;
    d.part = 2;
    server().detonations = {d};
    avq_detonation out;
    // A 55-byte record is too small: nothing is taken and the detonation stays queued. A null
    // pointer also returns 0.
    out.struct_size = 55;
    EXPECT_EQ(avq_kamikaze_poll_detonation(&out), 0) << "too small: it stays queued";
    EXPECT_EQ(avq_kamikaze_poll_detonation(nullptr), 0);
    std::memset(&out, 0x5a, sizeof out);
    // A record larger than needed is accepted, and the call writes back 72, the size it fills, and
    // zeroes reserved0.
    out.struct_size = 100;
    ASSERT_EQ(avq_kamikaze_poll_detonation(&out), 1);
    EXPECT_EQ(out.struct_size, 72u);
    EXPECT_EQ(out.reserved0, 0u);
    EXPECT_EQ(out.time, 12.5);
    EXPECT_EQ(out.cause, 0);
    const CoordTransform& t = context().transform;
    // Position, velocity and normal go through the context's transform. Velocity uses
    // positionToGame too, so -4 m/s becomes 400 units. Its size is checked as a sum of absolute
    // components, leaving axis order and signs to the transform.
    const Vec3 p = t.positionToGame(d.position), v = t.positionToGame(d.velocity);
    const Vec3 n = t.directionToGame(d.surfaceNormal);
    EXPECT_EQ(out.position[0], p.x);
    EXPECT_EQ(out.position[1], p.y);
    EXPECT_EQ(out.position[2], p.z);
    EXPECT_NEAR(std::fabs(out.velocity[0]) + std::fabs(out.velocity[1]) + std::fabs(out.velocity[2]), 400, 1e-3f);
    EXPECT_EQ(out.velocity[1], v.y);
    // directionToGame keeps the normal at length 1, unscaled.
    EXPECT_NEAR(std::fabs(out.normal[0]) + std::fabs(out.normal[1]) + std::fabs(out.normal[2]), 1, 1e-6f);
    EXPECT_EQ(out.normal[2], n.z);
    EXPECT_EQ(out.material_id, 9);
    EXPECT_EQ(out.surface_object, 77);
    EXPECT_EQ(out.drone_part, 2);
    // A polled detonation is removed, so a second poll finds nothing.
    EXPECT_EQ(avq_kamikaze_poll_detonation(&out), 0) << "taken once";
}

}  // namespace
}  // namespace avq::test
