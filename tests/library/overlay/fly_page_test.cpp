// The Fly page on a fake library, read back from its draw data: arming state
// and blockers, the drone's values, Repair, Respawn and Pause, the warhead
// line, wind and pilot sections.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tests/library/overlay/page_fixture.h"

namespace avq::overlaytest {
namespace {

// Packed with red in the lowest byte, as TextRun keeps its colour.
constexpr uint32_t kGood = 0xFF80FF80u;   // (0.5, 1.0, 0.5, 1.0)
constexpr uint32_t kAlert = 0xFF4D66FFu;  // (1.0, 0.4, 0.3, 1.0)

class FlyPage : public PageFixture {
protected:
    // Every test starts with a spawned drone, a frame of the current size and a game that gives
    // wind; tests turn these off where they need to.
    FlyPage() {
        h.host.drone = true;
        h.host.hasFrame = true;
        h.host.frame.struct_size = sizeof(avq_frame);
        h.host.fly.gameGivesWind = true;
    }
    void open() { PageFixture::open(&Overlay::flyPage); }
    // strncpy pads the rest of the buffer with zeros, so a shorter text leaves nothing of the last
    // one.
    void armingText(const char* text) { std::strncpy(h.host.frame.arming_text, text, sizeof h.host.frame.arming_text); }
};

TEST_F(FlyPage, BlockersAreExplainedInTheirOrder) {
    // Three blockers in this order; their explanations must keep it.
    armingText("ANGLE THROTTLE GPS");
    open();
    EXPECT_EQ(colourOf("Disarmed"), kGood);
    ASSERT_TRUE(shows("Why it does not arm")) << flat;
    const size_t angle = flat.find("ANGLE: The drone is tilted too much (more than small_angle). Reset it upright.");
    const size_t throttle = flat.find("THROTTLE: Throttle is not at the bottom.");
    ASSERT_NE(angle, std::string::npos) << flat;
    ASSERT_NE(throttle, std::string::npos) << flat;
    EXPECT_LT(angle, throttle);
    // The newlines on both sides need GPS alone on its line, with no explanation after it.
    EXPECT_TRUE(shows("\nGPS\n")) << flat;
    EXPECT_FALSE(shows("Ready: throttle down"));

    armingText("");
    show();
    EXPECT_TRUE(shows("Ready: throttle down, flip the arm switch."));
    EXPECT_FALSE(shows("Why it does not arm"));

    // Armed with failsafe and a crash: the arming text stays set, yet the blocker section must not
    // show once armed.
    h.host.frame.flags = AVQ_FRAME_ARMED | AVQ_FRAME_FAILSAFE | AVQ_FRAME_CRASHED;
    armingText("THROTTLE");
    show();
    EXPECT_EQ(colourOf("ARMED"), kAlert);
    EXPECT_FALSE(shows("Disarmed"));
    EXPECT_FALSE(shows("Why it does not arm"));
    EXPECT_TRUE(shows("FAILSAFE"));
    EXPECT_TRUE(shows("Crashed (broken props or burned motor): press Repair."));
}

TEST_F(FlyPage, DroneValuesAndTheVideoTransmittersHealth) {
    avq_frame& f = h.host.frame;
    // Values that test rounding: 42.4 km/h shows 42, 123.4 mAh shows 123, and the exact binary
    // 3.25 A shows 3.2 under printf's round-half-to-even.
    f.speed_kmh = 42.4f;
    f.battery_voltage = 15.87f;
    f.cell_voltage = 3.97f;
    f.battery_used_mah = 123.4f;
    for (int i = 0; i < 4; ++i) {
        // One more rpm per motor makes each line distinct: Motor 3 shows 12002.
        f.motors[i].rpm = 12000.0f + i;
        f.motors[i].current_a = 3.25f;
        f.motors[i].temperature_c = 41;
        // Damage 0.25 on the third motor shows as prop 75%, the others as 100%.
        f.motors[i].prop_damage = i == 2 ? 0.25f : 0;
    }
    // Frame damage 0.4 is expected to show as VTX 60%.
    h.host.snapshot.frameDamage = 0.4f;
    open();
    EXPECT_TRUE(shows("Speed 42 km/h Battery 15.87 V (3.97 V/cell), 123 mAh used")) << flat;
    EXPECT_TRUE(shows("Motor 1: 12000 rpm 3.2 A 41 C prop 100%")) << flat;
    EXPECT_TRUE(shows("Motor 3: 12002 rpm 3.2 A 41 C prop 75%")) << flat;
    EXPECT_TRUE(shows("VTX 60%")) << flat;
}

TEST_F(FlyPage, RepairRespawnAndPause) {
    // Game axes: x right, z up, y forward, in centimetres.
    h.host.fly.transform.unitsPerMeter = 100;
    // Swaps y and z; the swap is its own inverse, so it serves both ways.
    const float toSim[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    std::memcpy(h.host.fly.transform.toSim, toSim, sizeof toSim);
    std::memcpy(h.host.fly.transform.toGame, toSim, sizeof toSim);
    h.host.fly.transform.mirrored = true;
    h.host.fly.spawnPose = {Vec3{1, 2, 3}, Quat{0, 0, 0, 2}};  // not normalised
    open();
    // Repair counts one repair and sends no reset.
    ASSERT_TRUE(h.clickWord("Repair")) << flat;
    EXPECT_EQ(h.host.repairs, 1);
    EXPECT_TRUE(h.host.resets.empty());
    show();
    ASSERT_TRUE(h.clickWord("Respawn"));
    EXPECT_EQ(h.host.repairs, 2);
    ASSERT_EQ(h.host.resets.size(), 1u);
    const SurfacePose& pose = h.host.resets[0];
    // Spawn (1, 2, 3) comes back in game units: 100 per metre with y and z swapped gives (100,
    // 300, 200).
    EXPECT_FLOAT_EQ(pose.position.x, 100);
    EXPECT_FLOAT_EQ(pose.position.y, 300);
    EXPECT_FLOAT_EQ(pose.position.z, 200);
    // The reset is expected with a unit quaternion.
    EXPECT_NEAR(std::fabs(pose.orientation.w), 1, 1e-6);
    show();
    ASSERT_TRUE(h.clickWord("Pause"));
    EXPECT_TRUE(h.host.isPaused);

    // Without a drone the controls and values go, while the wind section stays.
    h.host.drone = false;
    show();
    EXPECT_TRUE(shows("No drone is spawned. The game spawns it; settings below still apply.")) << flat;
    for (const char* absent : {"Repair", "Respawn", "Pause", "Disarmed", "Speed"})
        EXPECT_FALSE(shows(absent)) << absent;
    EXPECT_TRUE(shows("Wind"));
}

TEST_F(FlyPage, TheWindComesFromEachOfTheEightDirections) {
    // Where the wind blows to (simulation x, z) and where it comes from.
    const struct {
        float x, z;
        const char* from;
    } cases[] = {
        {0, -5, "N"},  {-3, -3, "NE"}, {-5, 0, "E"},
        {-3, 3, "SE"}, {0, 5, "S"},    {0.01f, 5, "S"},  // just short of -180 degrees: sector -4
        {3, 3, "SW"},  {5, 0, "W"},    {3, -3, "NW"},
    };
    open();
    for (const auto& c : cases) {
        h.host.frame.wind[0] = c.x;
        // -1.25 m/s vertical shows as -1.2, the exact binary tie rounded to even.
        h.host.frame.wind[1] = -1.25f;
        h.host.frame.wind[2] = c.z;
        show();
        char line[96];
        // Speed is the horizontal length to one decimal: (-3, -3) gives 4.2.
        std::snprintf(line, sizeof line, "At the drone: %.1f m/s from %s, -1.2 m/s vertical",
                      std::sqrt(c.x * c.x + c.z * c.z), c.from);
        EXPECT_TRUE(shows(line)) << line << "\n---\n" << flat;
    }
    // In game units the speed is still in metres per second.
    h.host.fly.transform.unitsPerMeter = 100;
    h.host.frame.wind[0] = 0;
    h.host.frame.wind[1] = 50;
    // 500 game units at 100 per metre is 5.0 m/s; 50 up is +0.5, with its sign.
    h.host.frame.wind[2] = 500;
    show();
    EXPECT_TRUE(shows("At the drone: 5.0 m/s from S, +0.5 m/s vertical")) << flat;
}

TEST_F(FlyPage, WindNotesAndTheStrengthSetting) {
    h.host.fly.windProbeValid = true;
    // Cover 0.5 gives the indoor note; cover 0.1 with factor 0.3 gives the lee note with 1 - 0.3 =
    // 70% held off; factor 0.9 gives neither.
    h.host.fly.windCover = 0.5f;
    open();
    EXPECT_TRUE(shows("Indoors or under cover: little of the weather gets in.")) << flat;
    h.host.fly.windCover = 0.1f;
    h.host.fly.windFactor = 0.3f;
    show();
    EXPECT_TRUE(shows("In the lee of obstacles: 70% of the wind held off, gustier.")) << flat;
    h.host.fly.windFactor = 0.9f;
    show();
    EXPECT_FALSE(shows("In the lee"));
    EXPECT_FALSE(shows("Indoors"));

    // A game without wind hides the reading at the drone.
    h.host.fly.gameGivesWind = false;
    show();
    EXPECT_TRUE(shows("This game gives no wind."));
    EXPECT_FALSE(shows("At the drone"));

    // The check box: the last "Wind", after the heading of the same word.
    const std::vector<Word> all = words(h.last);
    const Word* box = nullptr;
    for (const Word& w : all)
        if (w.text == "Wind") box = &w;
    ASSERT_NE(box, nullptr) << flat;
    // One click turns wind off and saves the settings once.
    h.clickAt(box->centre);
    show();
    EXPECT_FALSE(h.host.stored.windEnabled);
    EXPECT_EQ(h.host.saves, 1);
    EXPECT_TRUE(shows("Off: the air is still, whatever the game's weather.")) << flat;
}

TEST_F(FlyPage, PilotSectionFollowsTheGamesSupport) {
    open();
    EXPECT_FALSE(shows("Pilot"));
    h.host.fly.pilotSupport = 2;
    show();
    EXPECT_TRUE(shows("Piloting pose")) << flat;
    EXPECT_FALSE(shows("Stand-in"));

    h.host.fly.pilotSupport = 3;
    h.host.fly.standInDistance = 40;
    h.host.fly.standInReturnDistance = 15;
    // Stored distances override the game's 40 and 15 m; Game's stores -1 for both in one save,
    // after which the game's values show.
    h.host.stored.standInDistance = 80;
    h.host.stored.standInReturnDistance = 30;
    show();
    EXPECT_TRUE(shows("Stand-in at the piloting spot")) << flat;
    EXPECT_TRUE(shows("80 m")) << flat;
    EXPECT_TRUE(shows("30 m")) << flat;
    ASSERT_TRUE(h.clickWord("Game's"));
    EXPECT_EQ(h.host.stored.standInDistance, -1);
    EXPECT_EQ(h.host.stored.standInReturnDistance, -1);
    EXPECT_EQ(h.host.saves, 1);
    show();
    EXPECT_TRUE(shows("40 m")) << flat;
    EXPECT_TRUE(shows("15 m")) << flat;
}

TEST_F(FlyPage, TheWarheadLine) {
    // States 1 and 4 show the time left from arming_left 1.5 s and ignition_left 0.25 s, the
    // latter as 250 ms. State 3 shows even without the warhead installed, state 0 does not, and
    // the unknown state 7 shows nothing.
    const struct {
        bool installed;
        int32_t state;
        const char* line;
        uint32_t colour;
    } cases[] = {
        {true, 0, "Warhead: SAFE", kGood},
        {true, 1, "Warhead: ARMING (1.5 s)", kAlert},
        {true, 2, "Warhead: ARMED (live)", kAlert},
        {true, 4, "Warhead: IGNITING (250 ms)", kAlert},
        {false, 3, "Warhead: DETONATED - press Repair (Fly tab) for a new drone", kAlert},
        {false, 0, nullptr, 0},
        {true, 7, nullptr, 0},
    };
    open();
    for (const auto& c : cases) {
        h.host.warhead.state = c.state;
        h.host.warhead.flags = c.installed ? 0x10 : 0;
        h.host.warhead.arming_left = 1.5f;
        h.host.warhead.ignition_left = 0.25f;
        show();
        if (!c.line) {
            EXPECT_FALSE(shows("Warhead")) << c.state << "\n" << flat;
            continue;
        }
        EXPECT_TRUE(shows(c.line)) << c.line << "\n---\n" << flat;
        EXPECT_EQ(colourOf("Warhead:"), c.colour) << c.line;
    }
    // A failing warhead query hides the line.
    h.host.warheadResult = AVQ_ERROR_INVALID_ARGUMENT;
    show();
    EXPECT_FALSE(shows("Warhead"));
}

TEST_F(FlyPage, TheInputSourceAndTheOverlayKey) {
    open();
    // With no input the source reads none, and the overlay key reads F8.
    EXPECT_TRUE(shows("Source: none -")) << flat;
    EXPECT_TRUE(shows("Overlay: F8")) << flat;
}

}  // namespace
}  // namespace avq::overlaytest
