// A real 5-inch quad's `diff all` imported through libaviqor.so into the
// firmware of the real aviqor-server: every line the firmware knows reads
// back, and the report names every other one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "include/aviqor.h"
#include "tests/library/shared/child_process.h"

namespace firmware_shared_test {
namespace {

namespace fs = std::filesystem;

using avq::sharedtest::fileText;

// Strips spaces, tabs and CR from both ends, so CRLF fixture lines compare cleanly; for example "
// set x = 1\r" becomes "set x = 1". A line that is all blanks becomes "".
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string lower(std::string text) {
    // The char goes through unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The command line's answer, or a failure.
std::string cli(const std::string& text) {
    // The answer is freed with avq_free whether or not the call succeeded. A failed command still
    // returns its text, so the failing expectation shows both the command and avq_last_error.
    char* out = nullptr;
    const int rc = avq_cli_exec(text.c_str(), &out);
    std::string answer = out ? out : "";
    avq_free(out);
    EXPECT_EQ(rc, AVQ_OK) << text << ": " << avq_last_error();
    return answer;
}

struct FixtureLine {
    std::string text;
    // Pairs a fixture line with the section it belongs to.
    std::string section;  // "" master, else "profile N" or "rateprofile N"
};

// Skips blank lines and "#" comments. A "profile N" or "rateprofile N" line becomes the section
// for itself and every later line until the next such line. Lines before the first one have the
// empty section, which stands for the master settings.
std::vector<FixtureLine> commandLines(const std::string& fixture) {
    std::vector<FixtureLine> lines;
    std::string section;
    std::istringstream in(fixture);
    for (std::string raw; std::getline(in, raw);) {
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("profile ", 0) == 0 || line.rfind("rateprofile ", 0) == 0) section = line;
        lines.push_back({line, section});
    }
    return lines;
}

// Manual timing, no configurator port, the data in dirText.
int initIn(const std::string& dirText) {
    avq_global_config c;
    avq_global_config_defaults(&c);
    c.data_dir = dirText.c_str();
    c.timing = AVQ_TIMING_MANUAL;
    c.flags = AVQ_CONFIG_NO_CONFIGURATOR;
    return avq_global_init(&c);
}

// Each test gets a folder named after this process id. The folder is removed before init and again
// after terminate, so runs never reuse old data, and an init failure fails SetUp.
class ImportDiffAll : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("avq-import-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        dirText_ = dir_.string();
        ASSERT_EQ(initIn(dirText_), AVQ_OK) << avq_last_error();
    }
    void TearDown() override {
        avq_global_terminate();
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::string dirText_;
};

TEST_F(ImportDiffAll, FiveInchQuadAppliesWhatTheFirmwareKnows) {
    const std::string fixture = fileText(fs::path(AVQ_FIXTURE_DIR) / "five_inch_diff_all.txt");
    ASSERT_FALSE(fixture.empty());
    char* out = nullptr;
    ASSERT_EQ(avq_import_skyvane_diff(fixture.c_str(), &out), AVQ_OK) << avq_last_error();
    const std::string report = out ? out : "";
    avq_free(out);
    ASSERT_TRUE(has(report, "Source: Skyvane / STM32F7X2 (S7X2) 4.4.2")) << report;
    ASSERT_TRUE(has(report, "Board: SPEEDYBEEF7V3")) << report;
    // Only the part of the report from "Rejected by Skyvane" onward counts as the rejected list. A
    // name that appears earlier in the report is not taken as rejected.
    const size_t rejectedAt = report.find("Rejected by Skyvane");
    const std::string rejected = rejectedAt == std::string::npos ? "" : report.substr(rejectedAt);

    // Settings: skipped with a reason, rejected by name, or read back as set.
    std::set<std::string> unknown;
    int readBack = 0;
    // Each "set" line is handled in one of three ways. It may be listed in the report as "  <line>
    // -> reason" and skipped; its name may appear in the rejected list; or otherwise it is read
    // back with the section's select line first and matched case-insensitively. For example, "set
    // small_angle = 180" in the master section expects "small_angle = 180" from "get small_angle".
    for (const FixtureLine& line : commandLines(fixture)) {
        if (line.text.rfind("set ", 0) != 0) continue;
        SCOPED_TRACE(line.text);
        const size_t equals = line.text.find('=');
        const std::string name = trimmed(line.text.substr(4, equals - 4));
        const std::string value = trimmed(line.text.substr(equals + 1));
        if (has(report, "  " + line.text + "  -> ")) continue;
        if (has(rejected, name)) {
            unknown.insert(name);
            continue;
        }
        const std::string select = line.section.empty() ? "" : line.section + "\n";
        EXPECT_TRUE(has(lower(cli(select + "get " + name)), lower(name + " = " + value)));
        ++readBack;
    }
    // A newer firmware's settings, which this one does not have.
    EXPECT_EQ(unknown,
              (std::set<std::string>{"dyn_notch_count", "dyn_notch_q", "dyn_notch_min_hz", "dyn_notch_max_hz"}))
        << report;
    // The lower bound makes sure that a report which skipped or rejected almost everything still
    // fails.
    EXPECT_GE(readBack, 30) << report;

    // Other lines: kept ones took effect, the rest are listed with a reason.
    const std::set<std::string> silent = {"diff", "batch", "defaults", "save", "profile", "rateprofile", "beeper"};
    for (const FixtureLine& line : commandLines(fixture)) {
        const std::string command = line.text.substr(0, line.text.find(' '));
        if (command == "set" || silent.count(command)) continue;
        const bool listed = has(report, "  " + line.text + "  -> ");
        // feature, beacon and aux lines may be applied without being listed; the CLI checks below
        // confirm that they took effect.
        const bool kept = command == "feature" || command == "beacon" || command == "aux";
        EXPECT_TRUE(listed || kept) << line.text << "\n" << report;
    }
    const std::string features = cli("feature");
    for (const char* name : {"GPS", "OSD", "AIRMODE", "ANTI_GRAVITY"}) EXPECT_TRUE(has(features, name)) << features;
    EXPECT_TRUE(has(report, "  feature TELEMETRY  -> hardware feature, not simulated"));
    EXPECT_TRUE(has(report, "  serial 0 64 115200 57600 0 115200  -> "));
    EXPECT_TRUE(has(report, "  map TAER1234  -> "));
    const std::string beacons = cli("beacon");
    EXPECT_TRUE(has(beacons, "RX_SET") && !has(beacons, "RX_LOST")) << beacons;  // the disabled ones
    const std::string aux = cli("aux");
    for (const char* rule :
         {" 0 0 1700 2100", " 1 1 1300 1700", " 2 1 1700 2100", " 35 2 1700 2100", " 13 3 1700 2100"}) {
        EXPECT_TRUE(has(aux, rule)) << rule << "\n" << aux;
    }
    // Profile 5 is beyond the four this firmware has, so it is skipped. Its set lines are then
    // listed as belonging to a skipped profile, which is how the first loop passes over them.
    EXPECT_TRUE(has(report, "  profile 5  -> this Skyvane has 4 PID profiles"));
    EXPECT_TRUE(has(report, "  set anti_gravity_gain = 40  -> belongs to a skipped PID profile"));
}

// A user's preset "p" flown for the first time through the exports gets its
// own image and a current marker in the data folder's "eeprom".
TEST(PresetConfigurationFile, FirstSpawnCreatesTheImageAndMarker) {
    // The shipped freestyler-5 preset is copied in under the user name "p". Its eeprom image must
    // be absent after init and exist only once a drone has been created with that preset.
    const fs::path dir = fs::temp_directory_path() / ("avq-preset-p-" + std::to_string(getpid()));
    fs::remove_all(dir);
    const fs::path shipped = fs::path(AVQ_LIBRARY_FILE).parent_path() / "aviqor-presets";
    fs::create_directories(dir / "presets" / "quad");
    fs::copy_file(shipped / "quad" / "freestyler-5.json", dir / "presets" / "quad" / "p.json");
    ASSERT_EQ(initIn(dir.string()), AVQ_OK) << avq_last_error();
    const fs::path image = dir / "eeprom" / "p.eeprom";
    EXPECT_FALSE(fs::exists(image));

    avq_drone_desc desc;
    avq_drone_desc_defaults(&desc);
    desc.preset = "p";
    avq_drone* drone = nullptr;
    ASSERT_EQ(avq_drone_create(&desc, &drone), AVQ_OK) << avq_last_error();
    // The firmware's own answer, unchanged, with the default diff's value.
    EXPECT_EQ(cli("get small_angle"), "small_angle = 180\r\nAllowed range: 0 - 180\r\nDefault value: 25\r\n");
    ASSERT_TRUE(fs::exists(image));
    // The image is 32768 bytes, and the marker beside it holds the text "dshot-bidir-6".
    EXPECT_EQ(fs::file_size(image), 32768u);
    EXPECT_EQ(fileText(dir / "eeprom" / "p.eeprom.upgrade"), "dshot-bidir-6");
    EXPECT_EQ(avq_drone_delete(drone), AVQ_OK);
    avq_global_terminate();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace firmware_shared_test
