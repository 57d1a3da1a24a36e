// settings.json: the first file written, loading with its clamps and its stop
// at a bad member, a round trip, texts that are not UTF-8, and a reset.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "library/preset_store.h"
#include "library/settings.h"
#include "tests/library/library_fixture.h"
#include "tests/library/test_support.h"

namespace avq::test {
namespace {

using librarytest::LogCapture;
using librarytest::readFile;
using librarytest::writeFile;

// The defaults as the file holds them: floats widened to the nearest double.
constexpr char kFirstSave[] = R"({
  "audioVolume": 0.10000000149011612,
  "batteryDrain": true,
  "beepVolume": 0.10000000149011612,
  "bootLogoOnSpawn": false,
  "cameraFisheye": 0.5,
  "cameraFov": -1.0,
  "cameraUptilt": -1.0,
  "chaseDistance": 1.2999999523162842,
  "chaseFollow": 6.0,
  "chaseHeight": 0.44999998807907104,
  "chaseSmoothing": true,
  "damage": true,
  "hearFrom": "auto",
  "kamikazeArmingDelay": 0.0,
  "kamikazeEndingDuration": 2.0,
  "kamikazeIgnitionDelay": 0.07500000298023224,
  "kamikazeInstalled": [],
  "kamikazeMinImpactSpeed": 0.25,
  "kamikazeOsd": true,
  "kamikazePayloadDrop": -1.0,
  "kamikazePayloadKg": -1.0,
  "keyboardHover": "auto",
  "keyboardThrottleExpo": 3.0,
  "keyboardYawExpo": 4.0,
  "osdStyle": 0,
  "overlayToggleKey": 280,
  "pilotPose": true,
  "pilotStandIn": true,
  "preset": "",
  "rcLink": false,
  "rcLinkDynamic": true,
  "rcLinkMaxPowerMw": 250,
  "rcLinkMode": 1,
  "standInDistance": -1.0,
  "standInReturnDistance": -1.0,
  "version": 1,
  "videoNoise": true,
  "videoResolution": true,
  "windEnabled": true,
  "windNoiseVolume": 0.10000000149011612,
  "windStrength": 1.0
})";

// Fixture for settings.json: each test gets its data folder created and the context's dataDir
// pointed at it, so every loadSettings and saveSettings call here reads and writes the same file()
// path.
class SettingsFile : public LibraryTest {
protected:
    // The base SetUp runs first, and then the folder is created so that a save in any test has
    // somewhere to write.
    void SetUp() override {
        LibraryTest::SetUp();
        std::filesystem::create_directories(dataDir_);
        context().dataDir = dataDirText_;
    }
    std::string file() const { return (dataDir_ / "settings.json").string(); }
    // Loads text over the given settings and returns the result.
    Settings load(const std::string& text, const Settings& before = Settings{}) {
        // The text is written as given, so empty, truncated and non-UTF-8 texts reach loadSettings
        // unchanged.
        writeFile(file(), text);
        // Starting from `before` rather than defaults lets a test tell which fields the load
        // overwrote and which it left alone.
        context().settings = before;
        loadSettings(context());
        return context().settings;
    }
};

// init alone writes nothing, and the file appears only at avq_global_terminate. With no preset
// chosen it must match kFirstSave byte for byte: keys sorted, two-space indent, preset "", and no
// newline after the closing brace.
TEST_F(SettingsFile, FirstSaveBeforeAnyPresetWasChosen) {
    init();
    EXPECT_FALSE(std::filesystem::exists(file()));
    avq_global_terminate();
    EXPECT_EQ(readFile(file()), kFirstSave);
}

TEST_F(SettingsFile, NumbersAreClampedAndTextsMapped) {
    struct Case {
        const char* member;
        std::function<void(const Settings&)> check;
    };
    const Case cases[] = {
        {R"("audioVolume": 5)", [](const Settings& s) { EXPECT_EQ(s.audioVolume, 2.0f); }},
        {R"("rcLinkMaxPowerMw": 3)", [](const Settings& s) { EXPECT_EQ(s.rcLinkMaxPowerMw, 10); }},
        {R"("rcLinkMode": -4)", [](const Settings& s) { EXPECT_EQ(s.rcLinkMode, 0); }},
        {R"("chaseDistance": 0.1)", [](const Settings& s) { EXPECT_EQ(s.chaseDistance, 0.5f); }},
        {R"("kamikazeMinImpactSpeed": 0)", [](const Settings& s) { EXPECT_FLOAT_EQ(s.kamikazeMinImpactSpeed, 0.1f); }},
        // The field of view the camera export would accept; 0 or less keeps the preset's.
        {R"("cameraFov": 200)", [](const Settings& s) { EXPECT_EQ(s.cameraFov, 150.0f); }},
        {R"("cameraFov": 10)", [](const Settings& s) { EXPECT_EQ(s.cameraFov, 60.0f); }},
        {R"("cameraFov": -3)", [](const Settings& s) { EXPECT_EQ(s.cameraFov, -3.0f); }},
        // Integers are read as numbers, held to their range, then truncated.
        {R"("overlayToggleKey": 1e12)", [](const Settings& s) { EXPECT_EQ(s.overlayToggleKey, INT_MAX); }},
        {R"("osdStyle": -1e300)", [](const Settings& s) { EXPECT_EQ(s.osdStyle, INT_MIN); }},
        {R"("rcLinkMaxPowerMw": 999.9)", [](const Settings& s) { EXPECT_EQ(s.rcLinkMaxPowerMw, 999); }},
        {R"("cameraUptilt": 1e300)", [](const Settings& s) { EXPECT_EQ(s.cameraUptilt, FLT_MAX); }},
        {R"("windStrength": true)", [](const Settings& s) { EXPECT_EQ(s.windStrength, 1.0f); }},
        {R"("hearFrom": "pilot")", [](const Settings& s) { EXPECT_EQ(s.hearFrom, 2); }},
        {R"("hearFrom": "Drone")", [](const Settings& s) { EXPECT_EQ(s.hearFrom, 0); }},
        {R"("keyboardHover": "off")", [](const Settings& s) { EXPECT_EQ(s.keyboardHover, 2); }},
        {R"("keyboardHover": true)", [](const Settings& s) { EXPECT_EQ(s.keyboardHover, 1); }},
        {R"("kamikazeEndingThen": "recall")", [](const Settings& s) { EXPECT_EQ(s.kamikazeEndingThen, 1); }},
        {R"("kamikazeEndingThen": "later")", [](const Settings& s) { EXPECT_EQ(s.kamikazeEndingThen, -1); }},
        {R"("controlKeys": {"horn": 66, "lights": 1.5, "wipers": "w", "big": 4294967295})",
         [](const Settings& s) {
             // Only number values that are integers are kept: "lights" 1.5 and the text "w" are
             // dropped, and 4294967295 is held to INT_MAX instead of wrapping.
             EXPECT_EQ(s.controlKeys, (std::map<std::string, int32_t>{{"big", INT_MAX}, {"horn", 66}}));
         }},
        {R"("kamikazeInstalled": ["a", 3, "b", null])",
         [](const Settings& s) {
             // Entries that are not strings are dropped, and the strings keep their order.
             EXPECT_EQ(s.kamikazeInstalled, (std::vector<std::string>{"a", "b"}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        // The member is wrapped in braces to make a whole object, and SCOPED_TRACE names it in any
        // failure.
        c.check(load(std::string("{") + c.member + "}"));
    }
}

// Absent numbers keep their earlier values (audioVolume stays 1.5). The two kamikaze ending
// enumerations go back to -1 and both lists go back to empty, even though `before` set them.
TEST_F(SettingsFile, AbsentKeysKeepTheirValuesExceptEnumerationsAndLists) {
    Settings before;
    before.keyboardHover = 2;
    before.audioVolume = 1.5f;
    before.kamikazeEndingView = 1;
    before.kamikazeEndingThen = 2;
    before.controlKeys = {{"horn", 66}};
    before.kamikazeInstalled = {"a"};
    const Settings s = load(R"({"keyboardHover": false, "keyboardThrottleExpo": 2})", before);
    EXPECT_EQ(s.keyboardHover, 2);
    EXPECT_EQ(s.audioVolume, 1.5f);
    EXPECT_EQ(s.keyboardThrottleExpo, 2.0f);
    EXPECT_EQ(s.kamikazeEndingView, -1);
    EXPECT_EQ(s.kamikazeEndingThen, -1);
    EXPECT_TRUE(s.controlKeys.empty());
    EXPECT_TRUE(s.kamikazeInstalled.empty());
}

// Members are applied in file order until the first one of the wrong type. Here cameraFov "wide"
// stops the load, so preset, audioVolume and cameraUptilt are applied, while cameraFov,
// cameraFisheye and damage keep their defaults.
TEST_F(SettingsFile, ABadMemberStopsLoadingThere) {
    LogCapture log;
    const Settings s = load(R"({"preset": "quad", "audioVolume": 1.5, "cameraUptilt": 30,
                                "cameraFov": "wide", "cameraFisheye": 0.2, "damage": false})");
    EXPECT_EQ(s.preset, "quad");
    EXPECT_EQ(s.audioVolume, 1.5f);
    EXPECT_EQ(s.cameraUptilt, 30.0f);
    EXPECT_EQ(s.cameraFov, Settings{}.cameraFov);
    EXPECT_EQ(s.cameraFisheye, Settings{}.cameraFisheye);
    EXPECT_TRUE(s.damage);
    // Only warnings that start with this prefix are counted, so other log lines cannot change the
    // count; rfind at position 0 tests for a prefix.
    int warnings = 0;
    for (const auto& line : log.lines()) {
        if (line.level == kLogWarning && line.text.rfind("settings.json ignored: ", 0) == 0) ++warnings;
    }
    EXPECT_EQ(warnings, 1);
}

// Each text fails before anything is applied: a wrong type in the first member, a root that is an
// array, an empty text, an unclosed object, and a byte that is not UTF-8. audioVolume 0.7 and the
// empty preset must survive, and exactly one warning must hold the expected message.
TEST_F(SettingsFile, FilesThatApplyNothing) {
    struct Case {
        const char* text;
        const char* message;  // found in the warning; null: no warning
    };
    const Case cases[] = {
        {R"({"preset": 7, "audioVolume": 1.5})", "type must be string"},
        {R"([1, 2])", "cannot use value() with array"},
        {"", "parse error"},
        {R"({"audioVolume": 1.5)", "parse error"},
        {"{\"preset\": \"\xff\"}", "parse error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        Settings before;
        before.audioVolume = 0.7f;
        const Settings s = load(c.text, before);
        EXPECT_EQ(s.audioVolume, 0.7f);
        EXPECT_EQ(s.preset, "");
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, kLogWarning);
        EXPECT_NE(lines[0].text.find(c.message), std::string::npos) << lines[0].text;
    }
    // A missing file is the quiet case: the settings stay as they were and nothing at all is
    // logged.
    std::filesystem::remove(file());
    LogCapture log;
    context().settings.audioVolume = 0.7f;
    loadSettings(context());
    EXPECT_EQ(context().settings.audioVolume, 0.7f);
    EXPECT_TRUE(log.lines().empty());
}

// Enumerations are saved as names: hearFrom 2 as "pilot", keyboardHover 1 as "on",
// kamikazeEndingView 1 as "cutscene" and kamikazeEndingThen 2 as "nothing".
TEST_F(SettingsFile, WhatIsSavedLoadsBackTheSame) {
    Settings s;
    s.preset = "freestyler-5";
    s.overlayToggleKey = 290;
    s.audioVolume = 0.3f;
    s.hearFrom = 2;
    s.cameraUptilt = 32.5f;
    s.cameraFov = 95.5f;
    s.chaseDistance = 2.2f;
    s.keyboardHover = 1;
    s.rcLink = true;
    s.rcLinkMode = 7;
    s.rcLinkMaxPowerMw = 500;
    s.standInDistance = 12.25f;
    s.controlKeys = {{"horn", 66}, {"lights", 0}};
    s.kamikazePayloadKg = 0.35f;
    s.kamikazeEndingView = 1;
    s.kamikazeEndingThen = 2;
    s.kamikazeInstalled = {"freestyler-5", "whoop"};
    context().settings = s;
    saveSettings(context());
    const std::string text = readFile(file());
    // The saved text ends at the closing brace, with no newline after it.
    EXPECT_EQ(text.back(), '}');
    const nlohmann::json root = nlohmann::json::parse(text);
    EXPECT_EQ(root.at("hearFrom"), "pilot");
    EXPECT_EQ(root.at("keyboardHover"), "on");
    EXPECT_EQ(root.at("kamikazeEndingView"), "cutscene");
    EXPECT_EQ(root.at("kamikazeEndingThen"), "nothing");

    // Resetting to defaults first means every field that matches afterwards came from the file.
    context().settings = Settings{};
    loadSettings(context());
    // Comparing the regenerated text with the saved one checks every field in a single
    // expectation.
    EXPECT_EQ(settingsJsonText(context().settings), text);
    EXPECT_EQ(context().settings.cameraFov, 95.5f);
    EXPECT_EQ(context().settings.controlKeys, s.controlKeys);
}

TEST_F(SettingsFile, NamesThatAreNotUtf8AreReplacedNotThrown) {
    init();
    context().settings.controlKeys = {{"horn\xff\xfe", 66}};
    context().settings.kamikazeInstalled = {"\xc3"};
    // Bytes that are not UTF-8 in map keys and list entries must not make the save fail. The dump
    // succeeds and the bad bytes come back replaced.
    EXPECT_EQ(avq_global_terminate(), AVQ_OK);
    const nlohmann::json root = nlohmann::json::parse(readFile(file()));
    EXPECT_EQ(root.at("controlKeys").at("horn\xef\xbf\xbd\xef\xbf\xbd"), 66);
    EXPECT_EQ(root.at("kamikazeInstalled").at(0), "\xef\xbf\xbd");
}

// A save writes settings.json and leaves no ".tmp" file behind. A save into a folder that does not
// exist logs nothing at all.
TEST_F(SettingsFile, ASaveLeavesNoTemporaryFileAndAFailedOneIsSilent) {
    saveSettings(context());
    EXPECT_TRUE(std::filesystem::exists(file()));
    EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
    context().dataDir = dataDirText_ + "/no/such/folder";
    LogCapture log;
    saveSettings(context());
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace avq::test
