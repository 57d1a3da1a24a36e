// Each preset's configuration file through the real aviqor-server, with this
// test speaking the wire as the library does: creation on the first spawn,
// the upgrade marker, the video system with its OSD layout, deletion, and
// preset ids that try to leave the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/default_diff.h"
#include "core/diff_import.h"
#include "core/drone_preset.h"
#include "tests/server/game_side.h"
#include "tests/server/local_channels.h"
#include "tests/server/temp_folder.h"

namespace avq::firmware_config_process_test {
namespace {

namespace fs = std::filesystem;
using test::ChannelReader;
using test::GameSide;
using test::TempFolder;

constexpr char kTurtleRule[] = " 35 3 1700 2100";  // FLIP OVER AFTER CRASH on AUX4

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

DronePreset presetNamed(const std::string& id, bool ntsc = false) {
    DronePreset preset = builtinDefaultPreset();
    preset.id = id;
    preset.name = "preset " + id;
    preset.camera.pal = ntsc ? 0 : 1;
    preset.camera.osdRows = ntsc ? 13 : 16;
    return preset;
}

// The first OSD position of a system's default layout, as "name = value".
std::string firstOsdPosition(bool ntsc) {
    const std::string line = splitLines(osdDefaultPositionLines(ntsc)).front();
    return line.substr(4);
}

// The configuration files live in "eeprom" below a folder of the test's own,
// so that anything written beside them shows.
struct ConfigFilesServer : ::testing::Test {
    GameSide game;
    TempFolder outer;
    fs::path folder = outer.path / "eeprom";
    std::unique_ptr<ChannelReader> reader;

    void SetUp() override {
        fs::create_directory(folder);
        game.launch({"--port", game.portText(), "--token", game.token});
        game.connectBoth(game.token);
        reader = std::make_unique<ChannelReader>(game.channel);
        StartConfig config = test::localStartConfig(folder.string());
        config.preset = presetNamed("base");
        auto reply = game.request(kMsgStart, encodeMessage(StartRequest{config}));
        ASSERT_TRUE(reply);
        ASSERT_EQ(*reply, encodeMessage(OkTextReply{1, ""}));
    }
    void TearDown() override {
        if (!game.command.valid()) return;
        ASSERT_TRUE(sendMessage(game.command, kMsgStopForExit, ""));
        EXPECT_TRUE(game.receive(game.command, 10.0));
        EXPECT_EQ(game.waitExit(10.0), 0);
    }

    void spawn(const DronePreset& preset) {
        ASSERT_TRUE(sendMessage(game.command, kMsgSpawn, encodeMessage(SpawnRequest{preset, {}, {}, {}})));
    }
    void resetEeproms(bool all, const DronePreset& preset) {
        const ResetEepromsRequest request{static_cast<uint8_t>(all ? 1 : 0), preset};
        ASSERT_TRUE(sendMessage(game.command, kMsgResetEeproms, encodeMessage(request)));
    }
    std::string cli(const std::string& text) {
        CliReply reply;
        auto payload = game.request(kMsgCli, encodeMessage(TextMessage{text}));
        EXPECT_TRUE(payload && decodeMessage(*payload, reply));
        EXPECT_EQ(reply.result, 0) << text;
        return reply.output;
    }
    std::set<std::string> names(const fs::path& where) {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(where)) found.insert(entry.path().filename().string());
        return found;
    }
    fs::path image(const std::string& id) { return folder / (id + ".eeprom"); }
    fs::path marker(const std::string& id) { return folder / (id + ".eeprom.upgrade"); }
};

TEST_F(ConfigFilesServer, FirstSpawnCreatesTheImageAndMarksItCurrent) {
    EXPECT_EQ(readText(marker("base")), "dshot-bidir-6");
    spawn(presetNamed("p"));
    EXPECT_TRUE(has(cli("get small_angle"), "small_angle = 180"));
    EXPECT_EQ(fs::file_size(image("p")), 32768u);
    EXPECT_EQ(readText(marker("p")), "dshot-bidir-6");
    EXPECT_TRUE(has(cli("aux"), kTurtleRule));
}

// The marker says which steps still run: "bomb-osd-4" only the crash-flip
// tune and DShot, a marker with a line end all of them, the current one none.
TEST_F(ConfigFilesServer, MarkerDecidesTheUpgradeSteps) {
    const struct {
        const char* marker;
        bool turtleBack;
        bool presetRate;
    } cases[] = {{"bomb-osd-4", false, true}, {"dshot-bidir-6\n", true, true}, {"dshot-bidir-6", false, false}};
    DronePreset p = presetNamed("p");
    p.diffText = "# from the quad\nset crashflip_rate = 7\n";
    const DronePreset other = presetNamed("q");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        spawn(p);
        // No turtle switch, the standard rate: what an older image could hold.
        cli("aux 3 0 0 900 900 0 0\nset crashflip_rate = 30\nsave noreboot");
        ASSERT_FALSE(has(cli("aux"), kTurtleRule));
        spawn(other);
        std::ofstream(marker("p"), std::ios::binary) << c.marker;
        spawn(p);
        EXPECT_EQ(has(cli("aux"), kTurtleRule), c.turtleBack);
        EXPECT_TRUE(has(cli("get crashflip_rate"), c.presetRate ? "crashflip_rate = 7" : "crashflip_rate = 30"));
        EXPECT_EQ(readText(marker("p")), "dshot-bidir-6");
    }
}

// A preset's camera turned from PAL to NTSC: the video system follows; the
// OSD layout moves to the NTSC defaults only while it was the PAL default.
TEST_F(ConfigFilesServer, VideoSystemFollowsTheCameraAndKeepsAMovedLayout) {
    const std::string palFirst = firstOsdPosition(false), ntscFirst = firstOsdPosition(true);
    ASSERT_NE(palFirst, ntscFirst);
    const std::string name = palFirst.substr(0, palFirst.find(" = "));
    const DronePreset other = presetNamed("q");
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved layout" : "default layout");
        const std::string id = moved ? "moved" : "standard";
        spawn(presetNamed(id, false));
        EXPECT_TRUE(has(cli("get vcd_video_system"), "vcd_video_system = PAL"));
        ASSERT_TRUE(has(cli("get " + name), palFirst));
        if (moved) cli("set " + name + " = 2081\nsave noreboot");
        spawn(other);
        spawn(presetNamed(id, true));
        EXPECT_TRUE(has(cli("get vcd_video_system"), "vcd_video_system = NTSC"));
        EXPECT_TRUE(has(cli("get " + name), moved ? name + " = 2081" : ntscFirst));
    }
}

// "all" removes the configuration files of every preset and nothing else of
// the folder, then makes the given preset's pair again; one preset's reset
// touches only its own pair.
TEST_F(ConfigFilesServer, ResetEepromsRemovesConfigurationFilesOnly) {
    spawn(presetNamed("p"));
    spawn(presetNamed("q"));
    std::ofstream(folder / "notes.txt") << "mine";
    fs::create_directory(folder / "keep.eeprom");
    cli("get small_angle");  // the spawns are done
    ASSERT_TRUE(fs::exists(image("base")) && fs::exists(image("p")));

    resetEeproms(true, presetNamed("q"));
    cli("get small_angle");
    EXPECT_EQ(names(folder), (std::set<std::string>{"keep.eeprom", "notes.txt", "q.eeprom", "q.eeprom.upgrade"}));
    EXPECT_EQ(readText(marker("q")), "dshot-bidir-6");

    spawn(presetNamed("p"));
    std::ofstream(marker("q"), std::ios::binary) << "turtle-2";
    resetEeproms(false, presetNamed("q"));
    cli("get small_angle");
    EXPECT_EQ(readText(marker("q")), "dshot-bidir-6");
    EXPECT_TRUE(fs::exists(image("p")) && fs::exists(marker("p")));
    EXPECT_EQ(fs::file_size(image("q")), 32768u);
}

// Ids come from the wire: the ones that would name a file elsewhere make none.
TEST_F(ConfigFilesServer, PresetIdsThatLeaveTheFolderCreateNothing) {
    const std::string sibling = (outer.path / "x").string();
    const bool tmpFileBefore = fs::exists("/tmp/x.eeprom");
    const std::set<std::string> before = names(folder);
    for (const std::string& id : {std::string("../x"), std::string("/tmp/x"), sibling, std::string("..")}) {
        SCOPED_TRACE(id);
        const DronePreset bad = presetNamed(id);
        spawn(bad);
        ASSERT_TRUE(sendMessage(game.command, kMsgSelectPreset, encodeMessage(PresetMessage{bad})));
        resetEeproms(false, bad);
        cli("get small_angle");
        EXPECT_EQ(names(outer.path), std::set<std::string>{"eeprom"});
        EXPECT_EQ(names(folder), before);
        EXPECT_EQ(fs::exists("/tmp/x.eeprom"), tmpFileBefore);
        EXPECT_FALSE(fs::exists("/tmp/x.eeprom.upgrade") && !tmpFileBefore);
    }
}

}  // namespace
}  // namespace avq::firmware_config_process_test
