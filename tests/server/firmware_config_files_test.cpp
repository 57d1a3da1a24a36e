// The per-preset configuration files against a scripted firmware: file
// names, creation, the upgrade marker table, the motor protocol and GPS
// repairs, the video system with its OSD layout, warm-up and deletion.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/default_diff.h"
#include "core/diff_import.h"
#include "core/log.h"
#include "server/firmware_config_files.h"

namespace avq {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string, because
// the stream buffer reports end at once, so a marker check on a missing file compares against "".
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binary mode keeps the text byte for byte, and an existing file is truncated. The temporary
// stream closes at the end of the statement, so the content is on disk before the next line runs.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A command line that keeps settings as texts, with the image files it attaches.
class ScriptedFirmware : public FirmwareSide {
public:
    // Handed out through startSettings. The fixture fills in the folder and the step rate before
    // each test.
    StartConfig start;
    bool bootLogo = false;
    // The settings as the command line reports them to get and as set changes them. The seed
    // matches an image that is already current, so repairs only run where a test changes a value.
    // The constructor adds the PAL default OSD positions.
    std::map<std::string, std::string> values = {
        {"motor_pwm_protocol", "DSHOT600"}, {"use_unsynced_pwm", "ON"}, {"pid_process_denom", "1"},
        {"vcd_video_system", "PAL"},        {"crashflip_rate", "30"},   {"osd_custom_msg0_pos", "2154"},
    };
    // Only names listed here answer get with an extra "Default value:" line, and only while the
    // value differs. The value 4 with default 2 produces "pid_process_denom = 4" followed by
    // "Default value: 2".
    std::map<std::string, std::string> defaults = {{"pid_process_denom", "1"}};
    std::string auxListing;
    // A non-zero value makes every run report failure, even though its set lines still take
    // effect.
    int32_t result = 0;  // of every run
    // When false, "save noreboot" is accepted but does not advance saves, so savesDone shows no
    // new save.
    bool saveWorks = true;
    bool dirty = false;
    bool gpsFeature = true;
    bool gpsTask = true;
    bool rebootWanted = false;
    int blockedSteps = 0;     // steps that still have warm-up blockers
    int goneAfterSteps = -1;  // the game closes its link after this many steps; -1 never
    int goneChecks = 0;

    // Each text passed to runCli, in order and whole, so tests can compare a complete batch of
    // commands.
    std::vector<std::string> runs;
    std::vector<std::string> attached;
    // Counts only "save noreboot" lines that arrive while saveWorks holds, and is read through
    // savesDone.
    uint32_t saves = 0;
    int reboots = 0;
    int explicitSaves = 0;
    int steps = 0;
    float stepSeconds = 0;
    int osdRestarts = 0;
    int presetsApplied = 0;

    // Seeds the PAL default OSD layout (osdDefaultPositionLines(false)), matching the PAL value of
    // vcd_video_system, so the layout starts at defaults.
    ScriptedFirmware() {
        for (const std::string& line : splitLines(osdDefaultPositionLines(false))) setLine(line);
    }
    // Parses "set NAME = VALUE" by skipping the four characters of "set ". For example, "set
    // crashflip_rate = 45" stores "45" under "crashflip_rate". The default position lines are fed
    // through the same parser, so they must use this form.
    void setLine(const std::string& line) {
        const size_t equals = line.find(" = ");
        values[line.substr(4, equals - 4)] = line.substr(equals + 3);
    }
    // Runs that contain the text.
    int ran(const std::string& part) const {
        // Counts runs that contain the text at least once, not the occurrences inside one run.
        int n = 0;
        for (const std::string& text : runs) n += has(text, part);
        return n;
    }

    const StartConfig& startSettings() override { return start; }
    bool bootLogoOnSpawn() override { return bootLogo; }
    // Handles the lines of one run in turn and appends each reply, so several gets in one run
    // answer in order. An unknown name gets the firmware's error line instead of a value. Lines it
    // does not recognise, such as "feature GPS" or "save", are recorded in runs but change
    // nothing.
    int32_t runCli(const std::string& text, std::string& output) override {
        runs.push_back(text);
        for (const std::string& line : splitLines(text)) {
            if (line == "aux") {
                output += auxListing;
            } else if (line.rfind("get ", 0) == 0) {
                const std::string name = line.substr(4);
                const auto it = values.find(name);
                if (it == values.end()) {
                    output += "###ERROR IN get: INVALID NAME: " + name + "###\r\n";
                    continue;
                }
                output += name + " = " + it->second + "\r\n";
                const auto d = defaults.find(name);
                if (d != defaults.end() && d->second != it->second) output += "Default value: " + d->second + "\r\n";
            } else if (line.rfind("set ", 0) == 0) {
                setLine(line);
            } else if (line == "save noreboot" && saveWorks) {
                ++saves;
            }
        }
        return result;
    }
    // Returns 1 when the image already exists. Otherwise it creates a zero-filled image of 32768
    // bytes and returns 0, which is the size the creation test checks.
    int32_t attachEeprom(const std::string& path) override {
        attached.push_back(path);
        if (fs::exists(path)) return 1;
        writeText(path, std::string(32768, '\0'));
        return 0;
    }
    bool configDirty() override { return dirty; }
    void saveConfig() override {
        ++explicitSaves;
        dirty = false;
    }
    uint32_t savesDone() override { return saves; }
    void reboot() override { ++reboots; }
    bool gpsFeatureConfigured() override { return gpsFeature; }
    bool gpsTaskActive() override { return gpsTask; }
    bool needsReboot() override { return rebootWanted; }
    // Stays true for the first blockedSteps steps. A value of 800 therefore holds the warm-up for
    // 800 steps, and a value of 0 never holds it.
    bool warmUpBlocked() override { return steps < blockedSteps; }
    // Counts every look, so a test can bound how often the warm-up polls the link.
    bool gameGone() override {
        ++goneChecks;
        return goneAfterSteps >= 0 && steps >= goneAfterSteps;
    }
    void restartOsdSequence() override { ++osdRestarts; }
    // Every warm-up step must send these fixed channel values. A frame with any other value in
    // these slots fails the test from inside the warm-up.
    void step(float seconds, const ChannelFrame& channels) override {
        ++steps;
        stepSeconds = seconds;
        EXPECT_EQ(channels.channels[2], -1.0f);
        EXPECT_EQ(channels.channels[0], 0.0f);
        EXPECT_EQ(channels.channels[11], -1.0f);
    }
    void applyPreset(const DronePreset&) override { ++presetsApplied; }
};

// The warnings from the code under test; detail and information lines too.
class Lines {
public:
    // Registers at kLogDetail so that detail and information lines are captured along with
    // warnings. The destructor unregisters, so the callback never outlives this object.
    Lines() { setLogCallback(&Lines::take, this, kLogDetail); }
    ~Lines() { setLogCallback(nullptr, nullptr, kLogInfo); }
    // Flushes the log queue before counting so that lines logged before the call are present.
    // Counting needs the lock because take can append at the same time.
    int count(int level, const std::string& text) {
        flushLogQueue();
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& [l, t] : lines_) n += l == level && t == text;
        return n;
    }
    int countAtLevel(int level) {
        flushLogQueue();
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& line : lines_) n += line.first == level;
        return n;
    }

private:
    // Static trampoline for the C-style callback: user is the Lines pointer given at registration.
    static void take(void* user, int level, const char* text) {
        auto* self = static_cast<Lines*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.emplace_back(level, text);
    }
    std::mutex mutex_;
    std::vector<std::pair<int, std::string>> lines_;
};

// Starts from the built-in default preset. An NTSC preset gets pal 0 and 13 OSD rows; otherwise
// pal 1 and 16 rows.
DronePreset presetNamed(const std::string& id, bool ntsc = false) {
    DronePreset p = builtinDefaultPreset();
    p.id = id;
    p.name = "Quad " + id;
    p.camera.pal = ntsc ? 0 : 1;
    p.camera.osdRows = ntsc ? 13 : 16;
    return p;
}

class ConfigFiles : public ::testing::Test {
protected:
    // The folder name carries the process id and the test name, so concurrent runs and leftovers
    // from earlier runs do not collide, and remove_all clears anything left over. A rate of 1000
    // Hz gives the plain warm-up of 500 steps of 0.001 s.
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("avq-eeprom-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        firmware_.start.eepromFolder = folder_.string();
        firmware_.start.stepRateHz = 1000;
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path image(const std::string& id) const { return folder_ / (id + ".eeprom"); }
    fs::path marker(const std::string& id) const { return folder_ / (id + ".eeprom.upgrade"); }

    fs::path folder_;
    ScriptedFirmware firmware_;
    // Declared after firmware_, and members are initialised in declaration order, so the firmware
    // exists before FirmwareConfigFiles takes it.
    FirmwareConfigFiles files_{firmware_};
};

// The accepted ids are the ones listed as usable here. Every refused one must clear the output
// path and log exactly one warning.
TEST_F(ConfigFiles, OnlyPlainIdsNameAFileInTheFolder) {
    struct Case {
        std::string id;
        bool usable;
    };
    const Case cases[] = {
        {"p", true},
        {"freestyler-5", true},
        {"A.b_c-9", true},
        {std::string(64, 'x'), true},
        {"", false},
        {std::string(65, 'x'), false},
        {".hidden", false},
        {"..", false},
        {"../x", false},
        {"/tmp/x", false},
        {"a/b", false},
        {"a b", false},
        {"caf\xc3\xa9", false},
        {"a\\b", false},
        {std::string("a\0b", 3), false},
    };
    Lines log;
    int refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Starts non-empty so a refusal is seen to clear the path rather than leave it untouched.
        std::string path = "untouched";
        EXPECT_EQ(files_.eepromPath(presetNamed(c.id), path), c.usable);
        EXPECT_EQ(path, c.usable ? image(c.id).string() : "");
        refused += c.usable ? 0 : 1;
    }
    EXPECT_EQ(log.countAtLevel(kLogWarning), refused);

    std::string path;
    // A trailing slash on the folder must not produce a doubled separator.
    firmware_.start.eepromFolder = folder_.string() + "/";
    EXPECT_TRUE(files_.eepromPath(presetNamed("p"), path));
    EXPECT_EQ(path, folder_.string() + "/p.eeprom");
    firmware_.start.eepromFolder.clear();
    EXPECT_FALSE(files_.eepromPath(presetNamed("p"), path));
    // Folder and id are each acceptable alone, but the joined path is 1+430+1+64+7 = 503
    // characters and is refused.
    firmware_.start.eepromFolder = "/" + std::string(430, 'f');
    EXPECT_FALSE(files_.eepromPath(presetNamed(std::string(64, 'x')), path));
}

TEST_F(ConfigFiles, RefusedIdsCreateNothing) {
    // Ids that would escape the folder must neither attach an image nor run commands, whether
    // provisioned or deleted, and nothing may appear inside or outside the folder.
    for (const char* id : {"../x", "/tmp/avq-config-escape"}) {
        files_.provisionFirmwareConfig(presetNamed(id));
        files_.deleteFirmwareConfig(false, presetNamed(id));
    }
    EXPECT_TRUE(firmware_.attached.empty());
    EXPECT_TRUE(firmware_.runs.empty());
    EXPECT_FALSE(fs::exists(folder_.parent_path() / "x.eeprom"));
    EXPECT_FALSE(fs::exists("/tmp/avq-config-escape.eeprom"));
    EXPECT_TRUE(fs::is_empty(folder_));
}

// Creation runs one batch: the preset's filtered diff, then the built-in default diff, then the
// start-up default diff without its leading "defaults nosave" line, then "save noreboot". Success
// writes the marker of the last upgrade step.
TEST_F(ConfigFiles, FirstFlightCreatesTheImageAndMarksItCurrent) {
    DronePreset preset = presetNamed("p");
    preset.diffText = "# Skyvane / TETHRA\nset small_angle = 25\nsave\n";
    firmware_.start.defaultDiff = "set roll_rc_rate = 120\n";
    Lines log;
    files_.provisionFirmwareConfig(preset);
    EXPECT_EQ(firmware_.attached, (std::vector<std::string>{image("p").string()}));
    ASSERT_FALSE(firmware_.runs.empty());
    const std::string created = firmware_.runs[0];
    const std::string own = filterCliDiff(preset.diffText, false).commands;
    std::string game = filterCliDiff(firmware_.start.defaultDiff, false).commands;
    // rfind at position 0 tests for a prefix; 16 is the length of "defaults nosave\n".
    ASSERT_EQ(game.rfind("defaults nosave\n", 0), 0u);
    game.erase(0, 16);
    EXPECT_EQ(created, own + buildDefaultDiff(false) + game + "save noreboot\n");
    EXPECT_EQ(readText(marker("p")), "dshot-bidir-6");
    EXPECT_EQ(fs::file_size(image("p")), 32768u);
    EXPECT_EQ(log.count(kLogInfo, "created Skyvane configuration for \"Quad p\" (" + image("p").string() + ")"), 1);
    // The upgrade that follows finds the marker current.
    EXPECT_EQ(std::count(firmware_.runs.begin(), firmware_.runs.end(), "aux"), 0);
    // One reboot, then the plain warm-up: 1000 Hz gives 500 steps of 0.001 s.
    EXPECT_EQ(firmware_.reboots, 1);
    EXPECT_EQ(firmware_.steps, 500);
    EXPECT_FLOAT_EQ(firmware_.stepSeconds, 0.001f);

    const size_t runs = firmware_.runs.size();
    // A second provisioning of the same preset, with image and marker in place, neither runs
    // commands nor attaches again.
    files_.provisionFirmwareConfig(preset);
    EXPECT_EQ(firmware_.runs.size(), runs);
    EXPECT_EQ(firmware_.attached.size(), 1u);
}

// Every step contributes to the collected text here, so the text shows which ran.
TEST_F(ConfigFiles, TheMarkerDecidesWhichStepsRun) {
    // The marker holds the name of the last step done. The steps run in the order turtle-2,
    // air-osd-3, bomb-osd-4, crashflip-tune-5, dshot-bidir-6, and only those after the marked one
    // run. A missing, empty, newline-ended or upper-case marker matches no step, so every step
    // runs.
    const std::string turtle = formatAuxLine(0, {35, 3}) + "\nset crashflip_rate = 30\n";
    // Placed after the turtle switch, or from the first free range without it.
    const std::string airOsdAfterTurtle = formatAuxLine(1, {28, 4}) + "\n" + formatAuxLine(2, {19, 5}) + "\n";
    const std::string airOsd = formatAuxLine(0, {28, 4}) + "\n" + formatAuxLine(1, {19, 5}) + "\n";
    const std::string bombOsd = customMessagePositionLines();
    const std::string crashflip = "set crashflip_rate = 45\n";
    const std::string dshot = "set motor_pwm_protocol = DSHOT600\nset dshot_bidir = ON\n";
    const std::string everything = turtle + airOsdAfterTurtle + bombOsd + crashflip + dshot;
    struct Case {
        const char* marker;  // null: no marker file
        std::string collected;
    };
    const Case cases[] = {
        {nullptr, everything},
        {"", everything},
        {"dshot-bidir-6\n", everything},
        {"DSHOT-BIDIR-6", everything},
        {"turtle-2", airOsd + bombOsd + crashflip + dshot},
        {"air-osd-3", bombOsd + crashflip + dshot},
        {"bomb-osd-4", crashflip + dshot},
        {"crashflip-tune-5", dshot},
        {"dshot-bidir-6", ""},
    };
    DronePreset preset = presetNamed("p");
    preset.diffText = "set crashflip_rate = 45\r\nset small_angle = 30\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker ? c.marker : "(no marker)");
        // Reset each round so that every step finds work: a non-DShot protocol, crashflip 0, a
        // moved message position, and three empty aux slots.
        firmware_.values["motor_pwm_protocol"] = "PWM";
        firmware_.values["crashflip_rate"] = "0";
        firmware_.values["osd_custom_msg0_pos"] = "106";
        firmware_.auxListing = "aux 0 0 0 900 900 0 0\r\naux 1 0 0 900 900 0 0\r\naux 2 0 0 900 900 0 0\r\n";
        firmware_.runs.clear();
        if (c.marker) {
            writeText(marker("p"), c.marker);
        } else {
            fs::remove(marker("p"));
        }
        // Points the upgrade at this image, whose marker sits beside it.
        files_.setCurrentPath(image("p").string());
        files_.upgradeFirmwareConfig(preset, false);
        // The aux listing is asked for once when any step runs and never when none does.
        EXPECT_EQ(std::count(firmware_.runs.begin(), firmware_.runs.end(), "aux"), c.collected.empty() ? 0 : 1);
        if (c.collected.empty()) {
            EXPECT_EQ(firmware_.ran("save noreboot"), 0);
        } else {
            EXPECT_EQ(firmware_.runs.back(), c.collected + "save noreboot");
        }
        EXPECT_EQ(readText(marker("p")), "dshot-bidir-6");
    }
}

TEST_F(ConfigFiles, AFailedUpgradeIsNotMarkedAndRunsAgain) {
    const DronePreset preset = presetNamed("p");
    firmware_.values["crashflip_rate"] = "0";
    files_.setCurrentPath(image("p").string());
    struct Case {
        int32_t result;
        bool saveWorks;
    };
    // A run that reports failure (result 1 or 2) and a save that does not register both count as
    // not saved.
    for (const Case c : {Case{1, true}, Case{2, true}, Case{0, false}}) {
        firmware_.values["motor_pwm_protocol"] = "PWM";  // so that the dshot-bidir step has work
        firmware_.result = c.result;
        firmware_.saveWorks = c.saveWorks;
        writeText(marker("p"), "bomb-osd-4");
        Lines log;
        files_.upgradeFirmwareConfig(preset, false);
        // Unchanged marker: the same steps run again on the next upgrade.
        EXPECT_EQ(readText(marker("p")), "bomb-osd-4");
        EXPECT_EQ(log.count(kLogWarning,
                            "Skyvane did not save the upgraded configuration of \"Quad p\"; it is "
                            "upgraded again next time"),
                  1);
    }
    firmware_.result = 0;
    firmware_.saveWorks = true;
    // With the marker gone and everything working, all steps run and the final marker is written.
    fs::remove(marker("p"));
    files_.upgradeFirmwareConfig(preset, false);
    EXPECT_EQ(readText(marker("p")), "dshot-bidir-6");
}

TEST_F(ConfigFiles, AFailedCreationLeavesNoImageAndIsMadeAgain) {
    const DronePreset preset = presetNamed("p");
    // A save that does not register during creation must remove the new image and leave no marker
    // and no current path.
    firmware_.saveWorks = false;
    Lines log;
    files_.provisionFirmwareConfig(preset);
    EXPECT_FALSE(fs::exists(image("p")));
    EXPECT_FALSE(fs::exists(marker("p")));
    EXPECT_EQ(files_.currentPath(), "");
    EXPECT_EQ(log.count(kLogWarning,
                        "Skyvane did not save the new configuration for \"Quad p\"; it is made again "
                        "next time"),
              1);

    firmware_.saveWorks = true;
    files_.provisionFirmwareConfig(preset);
    // The second try attaches again and completes the creation.
    EXPECT_EQ(firmware_.attached.size(), 2u);
    EXPECT_EQ(readText(marker("p")), "dshot-bidir-6");
    EXPECT_EQ(files_.currentPath(), image("p").string());
}

TEST_F(ConfigFiles, MotorProtocolAndGpsRepairs) {
    const DronePreset preset = presetNamed("p");
    writeText(marker("p"), "dshot-bidir-6");
    files_.setCurrentPath(image("p").string());
    Lines log;

    // PWM stays PWM outside the upgrade steps, but unsynced PWM comes back on.
    firmware_.values["motor_pwm_protocol"] = "PWM";
    firmware_.values["use_unsynced_pwm"] = "OFF";
    firmware_.values["pid_process_denom"] = "4";
    firmware_.defaults["pid_process_denom"] = "2";
    files_.upgradeFirmwareConfig(preset, false);
    // PWM is kept, but unsynced PWM is switched on and pid_process_denom goes back to its reported
    // default, 2 rather than 4, in one run ending with the save.
    EXPECT_EQ(firmware_.ran("set use_unsynced_pwm = ON\nset pid_process_denom = 2\nsave noreboot"), 1);
    EXPECT_EQ(firmware_.ran("DSHOT600"), 0);
    // The first upgrade in this test reboots once.
    EXPECT_EQ(firmware_.reboots, 1);
    EXPECT_EQ(log.count(kLogWarning, "unsynced PWM was off; turning it back on"), 1);

    firmware_.runs.clear();
    firmware_.values["motor_pwm_protocol"] = "ONESHOT125";
    firmware_.gpsFeature = false;
    files_.upgradeFirmwareConfig(preset, false);
    // A protocol that is neither DShot nor PWM is replaced with DSHOT600. The missing GPS feature
    // is enabled in its own run.
    EXPECT_EQ(firmware_.ran("set motor_pwm_protocol = DSHOT600\nsave noreboot"), 1);
    EXPECT_EQ(firmware_.ran("feature GPS\nsave noreboot"), 1);
    // The reboot count is not reset, so the second upgrade adds no reboot.
    EXPECT_EQ(firmware_.reboots, 1);
    EXPECT_EQ(log.count(kLogWarning, "motor protocol is not DShot or PWM; restoring DSHOT600"), 1);
    EXPECT_EQ(log.count(kLogInfo, "enabling Skyvane's GPS feature"), 1);
}

TEST_F(ConfigFiles, RebootRule) {
    const DronePreset preset = presetNamed("p");
    writeText(marker("p"), "dshot-bidir-6");
    files_.setCurrentPath(image("p").string());
    struct Case {
        bool asked, gpsTask, wanted, videoChanges;
        int reboots;
    };
    // Each field is asked, gpsTask, wanted, videoChanges, then reboots. With nothing pending there
    // is no reboot; any one of a requested reboot, an inactive GPS task, a firmware reboot request
    // or a video system change gives exactly one.
    const Case cases[] = {
        {false, true, false, false, 0}, {true, true, false, false, 1}, {false, false, false, false, 1},
        {false, true, true, false, 1},  {false, true, false, true, 1},
    };
    for (const Case& c : cases) {
        firmware_.reboots = 0;
        firmware_.gpsTask = c.gpsTask;
        firmware_.rebootWanted = c.wanted;
        // The preset is PAL, so NTSC in the firmware means the upgrade must change the video
        // system.
        firmware_.values["vcd_video_system"] = c.videoChanges ? "NTSC" : "PAL";
        files_.upgradeFirmwareConfig(preset, c.asked);
        EXPECT_EQ(firmware_.reboots, c.reboots);
    }
}

TEST_F(ConfigFiles, VideoSystemMovesOnlyADefaultOsdLayout) {
    const DronePreset ntsc = presetNamed("n", true);
    Lines log;
    // The layout still sits at the PAL defaults, so switching to NTSC moves every element to the
    // NTSC defaults in the same run. The method returns true when it changed the video system.
    EXPECT_TRUE(files_.checkVideoSystem(ntsc));
    EXPECT_EQ(firmware_.runs.back(), "set vcd_video_system = NTSC\n" + osdDefaultPositionLines(true) + "save noreboot");
    EXPECT_EQ(firmware_.values["vcd_video_system"], "NTSC");
    EXPECT_EQ(log.count(kLogInfo, "Skyvane video system: NTSC (default OSD layout moved)"), 1);

    firmware_.runs.clear();
    // The set lines updated the scripted values, so the second check only reads the video system
    // and changes nothing.
    EXPECT_FALSE(files_.checkVideoSystem(ntsc));
    EXPECT_EQ(firmware_.runs, (std::vector<std::string>{"get vcd_video_system"}));

    // Back to PAL with one element moved by the pilot: the layout stays.
    firmware_.values["osd_vbat_pos"] = "2100";
    EXPECT_TRUE(files_.checkVideoSystem(presetNamed("p")));
    EXPECT_EQ(firmware_.runs.back(), "set vcd_video_system = PAL\nsave noreboot");
    EXPECT_EQ(log.count(kLogInfo, "Skyvane video system: PAL (OSD layout kept)"), 1);
}

TEST_F(ConfigFiles, WarmUpWaitsForTheBlockersWithinALimit) {
    struct Case {
        float rate;
        int blocked;
        bool bootLogo;
        int steps;
        float step;
    };
    // The runner's rate, not the one asked for: kept in 200..8000 Hz, 1000
    // for one that is no usable number.
    const Case cases[] = {
        {1000, 0, false, 500, 0.001f},         {1000, 800, true, 800, 0.001f},
        {1000, 1000000, false, 10000, 0.001f}, {100, 0, false, 100, 0.005f},
        {200, 0, false, 100, 0.005f},          {4000, 0, false, 2000, 0.00025f},
        {1e7f, 0, false, 4000, 1 / 8000.0f},   {1e7f, 1000000, false, 80000, 1 / 8000.0f},
        {NAN, 0, false, 500, 0.001f},          {-5, 0, false, 500, 0.001f},
    };
    for (const Case& c : cases) {
        firmware_.start.stepRateHz = c.rate;
        firmware_.blockedSteps = c.blocked;
        firmware_.bootLogo = c.bootLogo;
        firmware_.steps = 0;
        firmware_.osdRestarts = 0;
        files_.warmUpFirmware();
        EXPECT_NEAR(firmware_.steps, c.steps, 1) << c.rate << " " << c.blocked;
        EXPECT_FLOAT_EQ(firmware_.stepSeconds, c.step);
        // A boot logo at spawn restarts the OSD sequence once.
        EXPECT_EQ(firmware_.osdRestarts, c.bootLogo ? 1 : 0);
    }
}

// A game that closes its link ends a warm-up within one look at the link,
// even one the blockers would hold for its whole limit; the looks are rare.
TEST_F(ConfigFiles, WarmUpStopsOnceTheGameHasGone) {
    struct Case {
        float rate;
        int goneAfter;
        int steps;  // at most
    };
    // Each row is rate, the step count at which the game goes, and the most steps allowed.
    // Blockers would otherwise hold each warm-up for its full limit.
    const Case cases[] = {{1000, 0, 51}, {1000, 120, 151}, {8000, 3000, 3401}, {200, 7, 12}};
    for (const Case& c : cases) {
        firmware_.start.stepRateHz = c.rate;
        firmware_.blockedSteps = 1000000;
        firmware_.goneAfterSteps = c.goneAfter;
        firmware_.steps = firmware_.goneChecks = 0;
        files_.warmUpFirmware();
        EXPECT_GE(firmware_.steps, c.goneAfter) << c.rate << " " << c.goneAfter;
        EXPECT_LE(firmware_.steps, c.steps) << c.rate << " " << c.goneAfter;
        const double simulated = firmware_.steps * static_cast<double>(firmware_.stepSeconds);
        // Simulated time is steps times step length. For example, 51 steps at 1000 Hz is 0.051 s,
        // which allows two looks at the link.
        EXPECT_LE(firmware_.goneChecks, simulated / 0.05 + 1) << "one look per 50 ms simulated";
    }
    // A game that stays looks the same as none.
    firmware_.goneAfterSteps = -1;
    firmware_.blockedSteps = 0;
    firmware_.steps = 0;
    firmware_.start.stepRateHz = 1000;
    files_.warmUpFirmware();
    // With the game staying, the warm-up is the plain 500 steps.
    EXPECT_EQ(firmware_.steps, 500);
}

TEST_F(ConfigFiles, DeletingAllRemovesOnlyConfigurationFiles) {
    // Only the image, marker and .tmp files of a and b may go. notes.txt, the file named eeprom,
    // the directory c.eeprom and the symbolic link must stay.
    for (const char* name : {"a.eeprom", "a.eeprom.upgrade", "b.eeprom", "b.eeprom.upgrade", "b.eeprom.tmp",
                             "b.eeprom.upgrade.tmp", "notes.txt", "eeprom"}) {
        writeText(folder_ / name, "x");
    }
    fs::create_directories(folder_ / "c.eeprom");
    const fs::path outside = folder_.string() + "-outside.eeprom";
    writeText(outside, "keep");
    fs::create_symlink(outside, folder_ / "link.eeprom");
    // Pending changes are saved once before the files are removed.
    firmware_.dirty = true;
    files_.setCurrentPath(image("a").string());

    // After removing everything, the current preset p gets a fresh image and final marker, and the
    // preset is applied once.
    files_.deleteFirmwareConfig(true, presetNamed("p"));
    EXPECT_EQ(firmware_.explicitSaves, 1);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder_)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"c.eeprom", "eeprom", "link.eeprom", "notes.txt", "p.eeprom",
                                              "p.eeprom.upgrade"}));
    // The link is not followed: its target outside the folder keeps its content.
    EXPECT_EQ(readText(outside), "keep");
    EXPECT_EQ(readText(marker("p")), "dshot-bidir-6");
    EXPECT_EQ(firmware_.presetsApplied, 1);
    fs::remove(outside);
}

TEST_F(ConfigFiles, DeletingOneOrFromAFolderThatIsNotAbsolute) {
    files_.provisionFirmwareConfig(presetNamed("p"));
    files_.provisionFirmwareConfig(presetNamed("q"));
    // An old marker for q, to show that deleting one preset remakes it from scratch.
    writeText(marker("q"), "turtle-2");
    // Removes only q's files and creates them again; p's image stays.
    files_.deleteFirmwareConfig(false, presetNamed("q"));
    EXPECT_TRUE(fs::exists(image("p")));
    EXPECT_EQ(readText(marker("q")), "dshot-bidir-6");  // made afresh
    EXPECT_EQ(firmware_.attached.back(), image("q").string());

    const fs::path cwd = fs::current_path();
    // The relative folder name would resolve to the real folder here, so only the absolute-path
    // rule prevents removal. The working directory is restored before the checks.
    fs::current_path(folder_.parent_path());
    firmware_.start.eepromFolder = folder_.filename().string();
    Lines log;
    files_.deleteFirmwareConfig(true, presetNamed("q"));
    fs::current_path(cwd);
    EXPECT_TRUE(fs::exists(image("p")));
    EXPECT_EQ(log.count(kLogWarning, "configuration folder \"" + folder_.filename().string() +
                                         "\" is not an absolute path; nothing is removed"),
              1);
}

}  // namespace
}  // namespace avq
