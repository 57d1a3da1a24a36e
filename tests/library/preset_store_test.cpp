// The preset store: installing the shipped presets into the user's root, the
// version marker, the list and the selection, one preset's restore, the
// firmware's camera mix, the resting-pose probe and a reset of everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

#include "core/preset_json.h"
#include "core/version.h"
#include "library/factory_reset.h"
#include "library/preset_store.h"
#include "library/presentation_hooks.h"
#include "library/settings.h"
#include "tests/library/library_fixture.h"
#include "tests/library/test_support.h"

namespace avq::test {
namespace {

namespace fs = std::filesystem;
using librarytest::LogCapture;
using librarytest::readFile;
using librarytest::ScopedEnv;
using librarytest::writeFile;

// Built from the source folder the build passes in, so the tests read the repository's own preset
// files.
const fs::path kRepoPresets = fs::path(AVQ_SOURCE_DIR) / "aviqor-presets";

// A shipped folder of its own: the repository's presets, plus what a test adds.
class PresetStore : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // Each test gets a fresh copy of the repository's presets next to its data folder, so
        // files added with ship() never touch the repository.
        shipped_ = dataDirText_ + "-shipped";
        fs::remove_all(shipped_);
        fs::copy(kRepoPresets, shipped_, fs::copy_options::recursive);
        env_.emplace("AVIQOR_SHIPPED_PRESET_DIR", shipped_);
        // The shipped list is cached for the whole process; forgetting it makes this test read the
        // copy it just pointed the variable at.
        forgetShippedPresetFiles();
    }
    void TearDown() override {
        // The library is shut down before the variable goes, then the cache is dropped again so
        // the next test does not inherit this test's list.
        LibraryTest::TearDown();
        env_.reset();
        forgetShippedPresetFiles();
        fs::remove_all(shipped_);
    }
    std::string root() const { return (dataDir_ / "presets").string(); }
    std::string rootFile(const std::string& relative) const { return root() + "/" + relative; }
    void ship(const std::string& relative, const std::string& text) {
        fs::create_directories(fs::path(shipped_ + "/" + relative).parent_path());
        writeFile(shipped_ + "/" + relative, text);
        // Dropping the cache here is what lets a file shipped after an earlier read appear in the
        // next list.
        forgetShippedPresetFiles();
    }
    // Initialises with a log callback; the lines from information up.
    std::vector<std::string> initLogged() {
        std::vector<std::string> lines;
        avq_global_config c = config();
        c.log_user = &lines;
        // Each line is stored as its numeric level, a space and the text, which is the form the
        // tests count.
        c.log_callback = [](void* user, int level, const char* text) {
            static_cast<std::vector<std::string>*>(user)->push_back(std::to_string(level) + " " + text);
        };
        EXPECT_EQ(avq_global_init(&c), AVQ_OK) << avq_last_error();
        // Queued lines are flushed into the vector first; the callback is then swapped out because
        // it points at this local vector, which is gone once the function returns.
        flushLogQueue();
        setLogCallback(nullptr, nullptr, kLogInfo);
        return lines;
    }
    std::vector<std::string> shippedPaths() {
        std::vector<std::string> paths;
        const ShippedFiles files = shippedPresetFiles();
        for (const ShippedFile& f : *files) paths.push_back(f.path);
        return paths;
    }

    std::string shipped_;
    std::optional<ScopedEnv> env_;
};

TEST_F(PresetStore, FirstStartCopiesEveryShippedFileAndSelectsTheFreestyler) {
    // Every shipped file must arrive in the root byte for byte, with the version marker written
    // after them.
    init();
    const ShippedFiles shippedFiles = shippedPresetFiles();
    ASSERT_FALSE(shippedFiles->empty());
    for (const ShippedFile& file : *shippedFiles) {
        SCOPED_TRACE(file.path);
        EXPECT_EQ(readFile(rootFile(file.path)), readFile(shipped_ + "/" + file.path));
    }
    EXPECT_EQ(readFile(rootFile(".aviqor-version")), "1.5.1");
    EXPECT_EQ(currentPreset(context()).id, "freestyler-5");
    // Only one preset is installed, so the upper-case id still resolves, case-insensitively, to
    // the selected index.
    EXPECT_EQ(findPresetIndex(context(), "FREESTYLER-5"), context().selectedPreset);
    EXPECT_STREQ(avq_preset_directory(), root().c_str());
    EXPECT_EQ(server().started.preset.id, "freestyler-5");
}

TEST_F(PresetStore, TheShippedListHoldsPresetFilesInSubFoldersSorted) {
    // A top-level file and a non-preset text file are left out, while a diff file, a file two
    // folders deep and a symbolic link are listed, all in sorted path order.
    ship("top.json", "{}");
    ship("quad/notes.txt", "x");
    ship("quad/freestyler-5.diff.txt", "set small_angle = 25\n");
    ship("camera/deep/lens.json", "{}");
    fs::create_symlink(shipped_ + "/motor/2207-1950kv.json", shipped_ + "/motor/linked.json");
    const std::vector<std::string> expected = {
        "battery/6s-1100.json",       "camera/deep/lens.json",  "camera/ratel-2.json",
        "motor/2207-1950kv.json",     "motor/linked.json",      "propeller/5.1x3x3.json",
        "quad/freestyler-5.diff.txt", "quad/freestyler-5.json", "vtx/unify-pro32-hv.json",
    };
    EXPECT_EQ(shippedPaths(), expected);
    // Read once: later changes to the folder are not seen.
    writeFile(shipped_ + "/quad/later.json", "{}");
    EXPECT_EQ(shippedPaths(), expected);
    // A list in use stays whole when the cache is dropped and read again.
    const ShippedFiles held = shippedPresetFiles();
    forgetShippedPresetFiles();
    EXPECT_EQ(shippedPresetFiles()->size(), expected.size() + 1);
    ASSERT_EQ(held->size(), expected.size());
    // A list still held by a caller keeps its own entries after the cache is dropped and rebuilt.
    EXPECT_EQ(held->back().path, expected.back());
}

TEST_F(PresetStore, AnEmptyShippedFolderIsAnErrorAndInstallsOnlyTheMarker) {
    const std::string empty = dataDirText_ + "-empty";
    fs::create_directories(empty);
    ScopedEnv env("AVIQOR_SHIPPED_PRESET_DIR", empty);
    forgetShippedPresetFiles();
    LogCapture log;
    std::string error;
    // An empty shipped folder still returns success: the problem is reported once at error level,
    // the marker is written and no preset folders appear.
    EXPECT_TRUE(installShippedPresets(root(), false, error));
    EXPECT_EQ(
        log.count(kLogError, "no shipped presets in " + empty +
                                 " (ship the aviqor-presets folder next to aviqor, or install the aviqor runtime)"),
        1);
    EXPECT_EQ(readFile(rootFile(".aviqor-version")), "1.5.1");
    EXPECT_FALSE(fs::exists(rootFile("quad")));
    fs::remove_all(empty);
}

TEST_F(PresetStore, TheVersionMarkerDecidesWhatIsWrittenAgain) {
    const std::string shippedText = readFile(shipped_ + "/quad/freestyler-5.json");
    struct Case {
        const char* marker;  // null: no marker file
        bool force;
        bool editReplaced;
    };
    // Only a marker equal to the current version, byte for byte, spares edited files; an older
    // version, a trailing newline, a missing marker or force all rewrite them.
    const Case cases[] = {
        {"1.5.1", false, false}, {"1.5.0", false, true}, {"1.5.1\n", false, true},
        {nullptr, false, true},  {"1.5.1", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.marker ? c.marker : "(none)") + (c.force ? " forced" : ""));
        std::string error;
        ASSERT_TRUE(installShippedPresets(root(), false, error));
        writeFile(rootFile("quad/freestyler-5.json"), "edited");
        writeFile(rootFile("quad/mine.json"), "mine");
        fs::remove(rootFile("battery/6s-1100.json"));
        if (c.marker) {
            writeFile(rootFile(".aviqor-version"), c.marker);
        } else {
            fs::remove(rootFile(".aviqor-version"));
        }
        ASSERT_TRUE(installShippedPresets(root(), c.force, error));
        EXPECT_EQ(readFile(rootFile("quad/freestyler-5.json")), c.editReplaced ? shippedText : "edited");
        // In every case a user's own file survives and a shipped file that was deleted comes back,
        // and the marker ends at the current version.
        EXPECT_EQ(readFile(rootFile("quad/mine.json")), "mine");
        EXPECT_TRUE(fs::exists(rootFile("battery/6s-1100.json")));
        EXPECT_EQ(readFile(rootFile(".aviqor-version")), "1.5.1");
    }
}

TEST_F(PresetStore, AFileThatCannotBeWrittenStopsTheInstallBeforeTheMarker) {
    // A folder in the place of the file makes its copy fail; files sorted before it are already
    // copied, files after it never are.
    fs::create_directories(rootFile("motor/2207-1950kv.json"));  // a folder where the file goes
    writeFile(rootFile("motor/2207-1950kv.json/keep"), "x");
    std::string error;
    EXPECT_FALSE(installShippedPresets(root(), false, error));
    EXPECT_EQ(error, "cannot write " + rootFile("motor/2207-1950kv.json"));
    // Without the marker the next start sees an unfinished install and copies again.
    EXPECT_FALSE(fs::exists(rootFile(".aviqor-version")));
    EXPECT_TRUE(fs::exists(rootFile("camera/ratel-2.json")));  // sorted before it
    EXPECT_FALSE(fs::exists(rootFile("quad/freestyler-5.json")));

    const auto lines = initLogged();
    // The same error reaches the log once at level 2 when the library starts.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "2 presets: " + error), 1);
}

TEST_F(PresetStore, TheShippedFreestylerIsTheBuiltInQuad) {
    const DronePreset shipped = readDronePreset(kRepoPresets.string() + "/quad/freestyler-5.json");
    const DronePreset builtin = builtinDefaultPreset();
    EXPECT_EQ(shipped.id, "freestyler-5");
    EXPECT_EQ(shipped.name, builtin.name);
    EXPECT_TRUE(shipped.diffText.empty());
    // Every number of the flight model, as words; the two counts are bytes.
    static_assert(sizeof(FlightModelSpec) % 4 == 0);
    // The flight model is viewed as 4-byte words. Float words must agree to one part in a million
    // of the built-in value, so a built-in zero demands an exact zero, while the two count fields
    // are compared bytewise.
    float a[sizeof(FlightModelSpec) / 4], b[sizeof(FlightModelSpec) / 4];
    std::memcpy(a, &shipped.flightModel, sizeof a);
    std::memcpy(b, &builtin.flightModel, sizeof b);
    for (size_t i = 0; i < std::size(a); ++i) {
        const size_t offset = i * 4;
        if (offset == offsetof(FlightModelSpec, bladeCount) || offset == offsetof(FlightModelSpec, batCellCount)) {
            EXPECT_EQ(std::memcmp(&a[i], &b[i], 4), 0) << "offset " << offset;
        } else {
            EXPECT_NEAR(a[i], b[i], std::fabs(b[i]) * 1e-6f) << "offset " << offset;
        }
    }
    const auto numbers = [](const DronePreset& p) {
        const CameraSpec& c = p.camera;
        const VideoTransmitterSpec& v = p.videoTransmitter;
        return std::vector<float>{p.gyroBaseNoiseAmp,
                                  p.gyroBaseNoiseFreq,
                                  p.frameHarmonic1Amp,
                                  p.frameHarmonic1Freq,
                                  p.frameHarmonic2Amp,
                                  p.frameHarmonic2Freq,
                                  p.motorImbalance.x,
                                  p.motorImbalance.y,
                                  p.motorImbalance.z,
                                  p.maxGroundEffectDist,
                                  p.soundMaxRpm,
                                  p.bladeCountF,
                                  p.windNoiseLevel,
                                  p.windNoiseCutoffHz,
                                  p.windNoiseBuffetDb,
                                  p.vtxAntennaShadowDb,
                                  p.payloadMass,
                                  p.payloadDrop,
                                  c.uptiltDeg,
                                  c.fovYDeg,
                                  c.aspect,
                                  c.displayAspect,
                                  c.k1,
                                  c.k2,
                                  c.zoom,
                                  c.offset.x,
                                  c.offset.y,
                                  c.offset.z,
                                  c.tvl,
                                  c.sharpening,
                                  float(c.pal),
                                  float(c.osdRows),
                                  v.noiseFloor,
                                  v.noiseFactor,
                                  v.range,
                                  v.powerMw,
                                  v.powerNoise,
                                  v.minCellVoltage,
                                  v.fps,
                                  v.sensitivityDbm,
                                  float(v.digital),
                                  float(v.height),
                                  float(v.freezes)};
    };
    const std::vector<float> mine = numbers(shipped), theirs = numbers(builtin);
    for (size_t i = 0; i < mine.size(); ++i) EXPECT_FLOAT_EQ(mine[i], theirs[i]) << "number " << i;
    EXPECT_EQ(shipped.camera.model, builtin.camera.model);
    EXPECT_EQ(shipped.videoTransmitter.name, builtin.videoTransmitter.name);
    // The collision block is compared as raw bytes, so even padding and signed zeros must match.
    EXPECT_EQ(std::memcmp(&shipped.collision, &builtin.collision, sizeof(CollisionSpec)), 0);
    EXPECT_EQ(shipped.isNtscVideo(), builtin.isNtscVideo());
}

TEST_F(PresetStore, FindingAndChoosing) {
    // This file has the other preset's upper-case id as its name and sorts first because
    // upper-case letters come before lower-case ones, which puts it at index 0.
    ship("quad/Capital.json", R"({"name": "FREESTYLER-5", "motor": "2207 1950KV", "propeller": "5.1x3x3 tri-blade",
                                  "battery": "6S 1100mAh"})");
    init();
    ASSERT_EQ(context().presets.size(), 2u);
    EXPECT_EQ(findPresetIndex(context(), "freestyler-5"), 1);
    // An exact name beats the same letters in another case.
    EXPECT_EQ(findPresetIndex(context(), "FREESTYLER-5"), 0);
    // Display names are matched without regard to case, as are file stems such as "capital".
    EXPECT_EQ(findPresetIndex(context(), "Freestyler (5\" 6s)"), 1);
    EXPECT_EQ(findPresetIndex(context(), "FREESTYLER (5\" 6S)"), 1);
    EXPECT_EQ(findPresetIndex(context(), "capital"), 0);
    EXPECT_EQ(findPresetIndex(context(), "nothing"), -1);

    // An unknown name leaves the current preset alone, sets the last error message and never
    // reaches the server.
    EXPECT_EQ(choosePreset(context(), "no such quad", true), AVQ_ERROR_NOT_FOUND);
    EXPECT_EQ(lastMessage(), "no preset named \"no such quad\"");
    EXPECT_EQ(currentPreset(context()).id, "freestyler-5");
    EXPECT_FALSE(server().called("selectPreset"));

    // An empty name succeeds with the current preset, which is still sent to the server and saved
    // to settings.
    EXPECT_EQ(choosePreset(context(), "", true), AVQ_OK);
    EXPECT_EQ(server().selectedPresetId, "freestyler-5");
    EXPECT_NE(readFile((dataDir_ / "settings.json").string()).find("\"preset\": \"freestyler-5\""), std::string::npos);
    EXPECT_EQ(avq_preset_count(), 2);
    EXPECT_STREQ(avq_preset_name(0), "FREESTYLER-5");
    // An index past the last preset gives a null name.
    EXPECT_EQ(avq_preset_name(2), nullptr);
}

TEST_F(PresetStore, ASavedPresetIsSelectedAtStartAndARootWithoutPresetsGivesTheBuiltIn) {
    fs::create_directories(dataDir_);
    writeFile((dataDir_ / "settings.json").string(), R"({"preset": "gone"})");
    init();
    // A saved preset that no longer exists falls back to the shipped default, but the setting
    // keeps the missing name.
    EXPECT_EQ(currentPreset(context()).id, "freestyler-5");
    EXPECT_EQ(context().settings.preset, "gone");  // left as loaded
    avq_global_terminate();

    // The marker from the first start matches, so the second start keeps this broken file; being
    // the only quad, it leaves just the built-in preset and one "preset ignored" line.
    writeFile(rootFile("quad/freestyler-5.json"), "not json");
    const auto lines = initLogged();
    ASSERT_EQ(context().presets.size(), 1u);
    EXPECT_EQ(currentPreset(context()).id, "builtin-default");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("2 preset ignored: ", 0) == 0; }),
              1);
}

TEST_F(PresetStore, RestoringAPresetWritesItsComponentsByStemOrName) {
    // Components are matched by file stem ("5.1x3x3") or by name ("6S 1100mAh", the camera model);
    // a motor given as a number matches nothing and a camera whose name is a number is not
    // restored.
    ship("quad/cam.json", R"({"motor": 5, "propeller": "5.1x3x3", "battery": "6S 1100mAh",
                              "camera": {"model": "Caddx Ratel 2"}})");
    ship("quad/cam.diff.txt", "set small_angle = 30\n");
    ship("camera/other.json", R"({"name": 12})");
    init();
    for (const char* file : {"quad/cam.json", "quad/cam.diff.txt", "propeller/5.1x3x3.json", "battery/6s-1100.json",
                             "camera/ratel-2.json", "camera/other.json", "motor/2207-1950kv.json"}) {
        writeFile(rootFile(file), "edited");
    }
    // The quad file and its diff file are restored together; a preset that was never shipped
    // returns false.
    EXPECT_TRUE(restoreShippedPreset(context(), "cam"));
    EXPECT_EQ(readFile(rootFile("quad/cam.diff.txt")), "set small_angle = 30\n");
    EXPECT_EQ(readFile(rootFile("propeller/5.1x3x3.json")), readFile(shipped_ + "/propeller/5.1x3x3.json"));
    EXPECT_EQ(readFile(rootFile("battery/6s-1100.json")), readFile(shipped_ + "/battery/6s-1100.json"));
    EXPECT_EQ(readFile(rootFile("camera/ratel-2.json")), readFile(shipped_ + "/camera/ratel-2.json"));
    EXPECT_EQ(readFile(rootFile("camera/other.json")), "edited");
    EXPECT_EQ(readFile(rootFile("motor/2207-1950kv.json")), "edited");  // "motor" is a number
    EXPECT_FALSE(restoreShippedPreset(context(), "not-shipped"));
}

TEST_F(PresetStore, ResettingTheCurrentPresetRestoresItAndErasesItsConfiguration) {
    init();
    writeFile(rootFile("quad/freestyler-5.json"), R"({"name": "edited", "motor": "2207 1950KV",
        "propeller": "5.1x3x3 tri-blade", "battery": "6S 1100mAh"})");
    // Reloading picks up the edited name, which the reset then replaces with the shipped one.
    reloadPresets(context(), "freestyler-5");
    ASSERT_EQ(currentPreset(context()).name, "edited");
    LogCapture log;
    // Resetting one preset restores its files and asks the server to reset only that preset, not
    // everything.
    EXPECT_EQ(resetPresetToShipped(context()), 0);
    EXPECT_EQ(currentPreset(context()).name, "Freestyler (5\" 6S)");
    EXPECT_FALSE(server().resetAll);
    EXPECT_EQ(server().resetPresetId, "freestyler-5");
    EXPECT_EQ(log.count(kLogInfo, "reset \"Freestyler (5\" 6S)\" to aviqor's configuration"), 1);
}

// A server that is gone is no success: the library's own part still happens.
TEST_F(PresetStore, ResetsAndSwitchesReportAServerThatIsGone) {
    ship("quad/b.json", R"({"motor": "2207 1950KV", "propeller": "5.1x3x3 tri-blade", "battery": "6S 1100mAh"})");
    init();
    server().gone = true;
    LogCapture log;
    // The library-side restore still happens, but the result is an I/O error with a message, and
    // the success line is never logged.
    EXPECT_EQ(resetPresetToShipped(context()), AVQ_ERROR_IO);
    EXPECT_EQ(lastMessage(),
              "aviqor-server stopped: the Skyvane configuration of \"Freestyler (5\" 6S)\" was not reset");
    EXPECT_EQ(log.count(kLogInfo, "reset \"Freestyler (5\" 6S)\" to aviqor's configuration"), 0);

    // Choosing with the server told still saves the choice in settings even though it fails;
    // choosing without telling it succeeds.
    EXPECT_EQ(choosePreset(context(), "b", true), AVQ_ERROR_IO);
    EXPECT_EQ(lastMessage(), "aviqor-server stopped: the simulation did not get \"b\"");
    EXPECT_EQ(context().settings.preset, "b");
    EXPECT_EQ(choosePreset(context(), "b", false), AVQ_OK);

    EXPECT_EQ(resetEverything(context()), AVQ_ERROR_IO);
    EXPECT_EQ(lastMessage(), "aviqor-server stopped: the drones' Skyvane configurations were not reset");
    // resetEverything still selects the default preset before reporting that the server never
    // answered.
    EXPECT_EQ(currentPreset(context()).id, "freestyler-5");
    EXPECT_EQ(log.count(kLogInfo, "reset every aviqor setting and drone to its defaults"), 0);
}

TEST_F(PresetStore, CameraMixFollowsTheUptilt) {
    struct Case {
        float setting;
        float presetUptilt;
        const char* firmware;  // the answer to "get"
        int32_t getResult;
        const char* expectedSet;  // null: nothing set
    };
    // A setting of -1 takes the preset's uptilt, 32.5 rounding to 33; values are held to 0..90, so
    // 120 sends 90 and -7 sends 0; nothing is sent when the firmware already has the value or the
    // get call fails, while an error text as the answer still gets the set.
    const Case cases[] = {
        {-1, 32.5f, "fpv_mix_degrees = 0\r\n", 0, "set fpv_mix_degrees = 33\nsave noreboot\n"},
        {120, 25, "fpv_mix_degrees = 0\r\n", 0, "set fpv_mix_degrees = 90\nsave noreboot\n"},
        {-1, -7, "fpv_mix_degrees = 5\r\n", 0, "set fpv_mix_degrees = 0\nsave noreboot\n"},
        {0, 32.5f, "fpv_mix_degrees = 0\r\nAllowed range: 0 - 90\r\n", 0, nullptr},
        {-1, 32.5f, "fpv_mix_degrees = 33\r\n", 0, nullptr},
        {-1, 32.5f, "", 1, nullptr},
        {-1, 32.5f, "###ERROR IN get: INVALID NAME###", 0, "set fpv_mix_degrees = 33\nsave noreboot\n"},
    };
    init();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware);
        context().settings.cameraUptilt = c.setting;
        context().presets[0].camera.uptiltDeg = c.presetUptilt;
        server().cliTexts.clear();
        server().cliAnswer = [&](const std::string&, std::string& out) {
            out = c.firmware;
            return c.getResult;
        };
        // A "get" always comes first, and a change is sent with a save that does not reboot.
        syncCameraMix(context());
        ASSERT_GE(server().cliTexts.size(), 1u);
        EXPECT_EQ(server().cliTexts[0], "get fpv_mix_degrees\n");
        if (c.expectedSet) {
            ASSERT_EQ(server().cliTexts.size(), 2u);
            EXPECT_EQ(server().cliTexts[1], c.expectedSet);
        } else {
            EXPECT_EQ(server().cliTexts.size(), 1u);
        }
    }
}

TEST_F(PresetStore, TheProbeRestsTheLowestSphereOnTheGround) {
    // Static because the hook is a captureless lambda, which can only reach state that is not
    // local.
    static FlightSnapshot probed;
    static int probes;
    probes = 0;
    PresentationHooks hooks;
    hooks.sendNearbyGeometry = [](GlobalContext&, const FlightSnapshot& s) {
        probed = s;
        ++probes;
    };
    registerPresentation(hooks);
    DronePreset high = builtinDefaultPreset();
    // The zero-radius body sphere sits at the centre; the low canopy reaches 0.08 below it (0.03
    // offset plus 0.05 radius), and the expected heights add 0.002 to each, giving 2.002 and
    // 2.082.
    high.collision.bodyRadius = 0;
    high.collision.motorRadius = 0.01f;
    for (Vec3& m : high.flightModel.motorPos) m.y = 0.1f;
    high.collision.canopyOffset = {0, 0.5f, 0};
    high.collision.canopyRadius = 0.013f;
    DronePreset low = high;
    low.collision.canopyOffset = {0, -0.03f, 0};
    low.collision.canopyRadius = 0.05f;
    const Quat rolled{0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};  // 90 degrees about z
    struct Case {
        const DronePreset& preset;
        Quat orientation;
        Vec3 expected;
    };
    const Case cases[] = {
        {high, Quat{}, {1, 2.002f, 3}},
        {low, Quat{}, {1, 2.082f, 3}},
        {low, rolled, {1 - 0.082f, 2, 3}},
    };
    for (const Case& c : cases) {
        context().presets = {c.preset};
        context().selectedPreset = 0;
        probeSpawnPose(context(), {1, 2, 3}, c.orientation);
        expectNear(probed.position, c.expected);
        expectSameRotation(probed.orientation, c.orientation);
        FlightSnapshot expected;
        expected.present = 1;
        expected.position = probed.position;
        expected.orientation = probed.orientation;
        // Apart from presence, position and orientation, every byte of the sent snapshot must be
        // zero.
        EXPECT_EQ(std::memcmp(&probed, &expected, sizeof expected), 0);
    }
    EXPECT_EQ(probes, 3);
    // The empty hooks are registered again so later tests do not call into this test's statics.
    registerPresentation(PresentationHooks{});
}

TEST_F(PresetStore, ResetEverythingKeepsTheToggleKeyAndSelectsTheFreestyler) {
    ship("quad/b.json", R"({"motor": "2207 1950KV", "propeller": "5.1x3x3 tri-blade", "battery": "6S 1100mAh"})");
    init();
    ASSERT_EQ(choosePreset(context(), "b", true), AVQ_OK);
    Settings& s = context().settings;
    s.overlayToggleKey = 300;
    s.audioVolume = 1.5f;
    // Every other setting gets a changed value so the reset can be seen returning it to its
    // default.
    s.controlKeys = {{"horn", 66}};
    s.keyboardHover = 2;
    writeFile(rootFile("quad/freestyler-5.json"), "edited");
    server().calls.clear();
    LogCapture log;
    EXPECT_EQ(resetEverything(context()), 0);
    // The overlay toggle key is the one setting the reset keeps, and it is saved to settings while
    // the cleared control keys vanish from the file.
    EXPECT_EQ(s.overlayToggleKey, 300);
    EXPECT_EQ(s.audioVolume, Settings{}.audioVolume);
    EXPECT_TRUE(s.controlKeys.empty());
    EXPECT_EQ(context().input.keyboardHover.load(), 0);
    EXPECT_EQ(s.preset, "freestyler-5");
    EXPECT_EQ(currentPreset(context()).id, "freestyler-5");
    // The edited default preset file is restored, and the server is asked to reset all drones and
    // gets fresh simulation and warhead options.
    EXPECT_EQ(readFile(rootFile("quad/freestyler-5.json")), readFile(shipped_ + "/quad/freestyler-5.json"));
    const std::string saved = readFile((dataDir_ / "settings.json").string());
    EXPECT_EQ(saved.find("controlKeys"), std::string::npos);
    EXPECT_NE(saved.find("\"overlayToggleKey\": 300"), std::string::npos);
    EXPECT_TRUE(server().resetAll);
    EXPECT_EQ(server().resetPresetId, "freestyler-5");
    EXPECT_TRUE(server().called("setSimOptions"));
    EXPECT_TRUE(server().called("setWarhead"));
    EXPECT_EQ(log.count(kLogInfo, "reset every aviqor setting and drone to its defaults"), 1);
}

}  // namespace
}  // namespace avq::test
