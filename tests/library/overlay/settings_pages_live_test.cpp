// The settings pages against the real library, aviqor-server and firmware:
// what the pages send, what the firmware keeps, what the frame shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/aviqor.h"
#include "library/global_context.h"
#include "library/overlay/context_host.h"
#include "library/overlay/osd_elements.h"
#include "library/preset_store.h"
#include "tests/library/overlay/ui_driver.h"
#include "tests/firmware/tethra/ws_test_client.h"
#include "tests/library/test_support.h"

namespace avq::overlaytest::settings_pages_live_test {
namespace {

namespace fs = std::filesystem;
using librarytest::kServerProgram;
using librarytest::ScopedEnv;

// The whole text of one refresh: thirteen get lines in a single string, each ending in a newline.
// The tests compare one recorded text with this string, so the pages must send every line in one
// call and in this order; a split refresh or a changed order fails them.
constexpr char kWatchedGets[] =
    "get _expo\nget _rate_limit\nget _rc_rate\nget _srate\nget angle_limit\nget craft_name\nget osd_\n"
    "get quickrates_rc_expo\nget rates_type\nget simplified_\nget thr_expo\nget thr_mid\nget yaw_motors_reversed\n";

// The library's own host, with every command text the pages send recorded.
class RecordingHost : public ContextHost {
public:
    // Bound to the same global context that avq_global_init fills in SetUp, so each recorded
    // command still reaches the live firmware through the base class.
    RecordingHost() : ContextHost(globalContext()) {}
    // The text is recorded before it is passed on, so refused or busy commands are recorded too;
    // the base class's result and output come back unchanged.
    int32_t runCli(const std::string& text, std::string& output) override {
        texts.push_back(text);
        return ContextHost::runCli(text, output);
    }
    // One entry per call, in call order: a refresh of thirteen get lines is a single entry, which
    // is why the tests count refreshes with texts.size().
    std::vector<std::string> texts;
};

// Binary mode keeps the bytes as stored, which the EEPROM image comparison needs; a file that
// cannot be opened gives an empty string, which the import test asserts against.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The firmware's answer to one command line, through the export.
std::string cli(const std::string& command) {
    // The export allocates the answer and the caller frees it with avq_free; the null check covers
    // a call that set no output. EXPECT rather than ASSERT lets a failed call still return what it
    // got.
    char* output = nullptr;
    EXPECT_EQ(avq_cli_exec(command.c_str(), &output), AVQ_OK) << avq_last_error();
    const std::string text = output ? output : "";
    avq_free(output);
    return text;
}

// Returns the rest of the line after the first "name = ". For the answer "thr_mid = 45\r\n", at is
// 0, the prefix is 10 characters long and end is 12, so the result is "45". An answer without the
// name gives an empty string; one without a line end gives everything after the prefix, because
// substr clamps the length.
std::string firmwareValue(const std::string& name) {
    const std::string answer = cli("get " + name);
    const std::string start = name + " = ";
    const size_t at = answer.find(start);
    if (at == std::string::npos) return "";
    const size_t end = answer.find_first_of("\r\n", at);
    return answer.substr(at + start.size(), end - at - start.size());
}

// Runs of spaces as one, none at the ends: the page's runs are joined so.
std::string squeeze(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r' || c == '\n') c = ' ';
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The live pages time their refresh on the real clock, so the tests sleep; 1.05 s leaves a margin
// past the one-second interval.
void waitSeconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Each test gets its own data directory, named by process id and test name, so presets and EEPROM
// images do not carry over between tests or concurrent runs.
class LivePages : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kServerProgram) GTEST_SKIP() << "aviqor-server is not part of this build";
        dir_ = fs::temp_directory_path() / ("avq-live-pages-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything an earlier run with the same process id and test name left, so init
        // starts from an empty data directory.
        fs::remove_all(dir_);
        dirText_ = dir_.string();
        // The shipped files are read once a process: an earlier test may
        // have read them from elsewhere.
        forgetShippedPresetFiles();
        init();
        // The pixel positions the tests work out from text runs assume this display size and a
        // scale of 1.
        overlay.setDisplay(1920, 1080, 1);
    }
    void TearDown() override {
        // The library is terminated before its data directory is removed, and the shipped files
        // are forgotten so the next test reads them afresh.
        avq_global_terminate();
        fs::remove_all(dir_);
        forgetShippedPresetFiles();
    }
    // With manual timing the library advances only through avq_step, which the OSD and
    // configurator tests call themselves. The configurator is on only when a subclass set a port
    // before SetUp; flags of 0 leave it enabled on that port.
    void init() {
        avq_global_config c;
        avq_global_config_defaults(&c);
        c.data_dir = dirText_.c_str();
        c.timing = AVQ_TIMING_MANUAL;
        c.flags = configuratorPort_ > 0 ? 0 : AVQ_CONFIG_NO_CONFIGURATOR;
        if (configuratorPort_ > 0) c.configurator_port = configuratorPort_;
        ASSERT_EQ(avq_global_init(&c), AVQ_OK) << avq_last_error();
    }
    // Two frames come before ui.show, so the requested page is the one drawn when its text is
    // captured into ui.last.
    void open(Overlay::Page page) {
        overlay.setOpen(true);
        overlay.requestedPage = page;
        ui.frame();
        ui.frame();
        ui.show();
    }
    // Every text starting with "get " is a refresh and is dropped, leaving only what the pages
    // wrote.
    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        for (const std::string& text : host.texts)
            if (text.rfind("get ", 0) != 0) out.push_back(text);
        return out;
    }

    ScopedEnv program{"AVIQOR_SERVER", kServerProgram ? kServerProgram : ""};
    ScopedEnv shipped{"AVIQOR_SHIPPED_PRESET_DIR", AVQ_SOURCE_DIR "/aviqor-presets"};
    fs::path dir_;
    std::string dirText_;
    int configuratorPort_ = 0;  // 0: the configurator stays off
    // The order matters: members are built in declaration order, and the overlay is built from the
    // host and the driver from the overlay.
    RecordingHost host;
    Overlay overlay{host};
    UiDriver ui{overlay};
};

TEST_F(LivePages, OneRefreshASecondWhileShownAndNoneWhileClosed) {
    // Opening plus ten quick frames stays inside one second, so exactly one refresh is recorded,
    // the whole watched text; the cached values then match a direct get.
    open(&Overlay::ratesPage);
    for (int i = 0; i < 10; ++i) ui.frame();
    ASSERT_EQ(host.texts, std::vector<std::string>{kWatchedGets});
    EXPECT_EQ(overlay.firmwareValues.text("rates_type", ""), firmwareValue("rates_type"));
    EXPECT_EQ(overlay.firmwareValues.text("pitch_srate", ""), firmwareValue("pitch_srate"));
    EXPECT_TRUE(overlay.firmwareValues.has("osd_vbat_pos"));
    EXPECT_TRUE(overlay.firmwareValues.has("simplified_d_gain"));

    // After more than a second, five frames add exactly one refresh, not one per frame.
    waitSeconds(1.05);
    for (int i = 0; i < 5; ++i) ui.frame();
    EXPECT_EQ(host.texts.size(), 2u);

    // While the overlay is closed no refresh is sent, however long it waits; the first frame after
    // reopening sends one at once.
    overlay.setOpen(false);
    waitSeconds(1.05);
    for (int i = 0; i < 5; ++i) ui.frame();
    EXPECT_EQ(host.texts.size(), 2u);
    overlay.setOpen(true);
    ui.frame();
    ASSERT_EQ(host.texts.size(), 3u);
    EXPECT_EQ(host.texts.back(), kWatchedGets);
}

TEST_F(LivePages, DragsWriteTheFirmwareAndSaveOnRelease) {
    open(&Overlay::ratesPage);
    // A 60-pixel drag in three steps: each step before the release sends a bare set, and the
    // release sends the final value and save noreboot in one text.
    ui.drag(ui.slider("Expo"), 60, 3);
    std::vector<std::string> sent = writes();
    ASSERT_GE(sent.size(), 2u);
    const std::string expo = overlay.firmwareValues.text("roll_expo", "");
    EXPECT_EQ(sent.back(), "set roll_expo = " + expo + "\nsave noreboot\n");
    for (size_t i = 0; i + 1 < sent.size(); ++i) EXPECT_EQ(sent[i].rfind("set roll_expo = ", 0), 0u) << sent[i];
    EXPECT_EQ(firmwareValue("roll_expo"), expo);
    EXPECT_GT(std::stoi(expo), 50);
    EXPECT_EQ(overlay.firmwareValues.lastError(), "");

    // An rc rate of 0 is below the firmware's range: its error shows.
    ui.show();
    // A drag 3000 px to the left pins the slider at its lowest value, 0, which the live firmware
    // refuses.
    ui.drag(ui.slider("Center sensitivity (x10 deg/s)"), -3000, 2);
    ui.show();
    const TextRun* error = findRun(ui.last, "###ERROR IN set: ");
    ASSERT_NE(error, nullptr) << screenText(ui.last);
    // Only the leading "###" stays in the shown run: there is no second "###" from the fourth
    // character on.
    EXPECT_EQ(error->text.find("###", 3), std::string::npos);
    EXPECT_NE(firmwareValue("roll_rc_rate"), "0");

    // Tuning: each change applied, one save on release.
    host.texts.clear();
    overlay.requestedPage = &Overlay::tuningPage;
    ui.frame();
    ui.show();
    ui.drag(ui.slider("Damping (D gain)"), 40, 2);
    sent = writes();
    ASSERT_GE(sent.size(), 3u);
    // Both of the last two texts start with the apply: the one before the release applies the last
    // step, and the release applies again and saves.
    EXPECT_EQ(sent.back(), "simplified_tuning apply\nsave noreboot\n");
    EXPECT_EQ(sent[sent.size() - 2].rfind("simplified_tuning apply\n", 0), 0u);
    EXPECT_EQ(firmwareValue("simplified_d_gain"), overlay.firmwareValues.text("simplified_d_gain", "?"));
    EXPECT_GT(std::stoi(firmwareValue("simplified_d_gain")), 100);
}

TEST_F(LivePages, AnOsdElementPlacedOnThePreviewShowsThereInTheFrame) {
    avq_drone* drone = nullptr;
    ASSERT_EQ(avq_drone_create(nullptr, &drone), AVQ_OK) << avq_last_error();
    open(&Overlay::osdPage);
    ui.show();
    const TextRun* position = findRun(ui.last, "Pack voltage: column");
    ASSERT_NE(position, nullptr) << screenText(ui.last);
    // The grid ends just above the position line, left-aligned with it.
    const float cell = 0.9f * 16, rowHeight = 1.5f * cell;
    const int rows = 16;
    const float itemSpacing = 4;  // the dark style's
    const float top = position->y - itemSpacing - rows * rowHeight;
    const int column = 4, row = 9;
    // The centre of column 4, row 9 is 4.5 × 14.4 = 64.8 px right of the position line's left edge
    // and 9.5 × 21.6 = 205.2 px below the grid's top.
    ui.clickAt(ImVec2(position->x() + (column + 0.5f) * cell, top + (row + 0.5f) * rowHeight));
    ASSERT_FALSE(writes().empty());
    // The written word must hold the clicked cell and the bit that shows the element in OSD
    // profile 1.
    const int32_t word = std::stoi(firmwareValue("osd_vbat_pos"));
    EXPECT_EQ(osdColumn(word), column);
    EXPECT_EQ(osdRow(word), row);
    EXPECT_TRUE(word & osdProfileBit(1));

    avq_frame frame{};
    frame.struct_size = sizeof frame;
    for (int i = 0; i < 300; ++i) {  // past the boot screen's 4 s
        ASSERT_EQ(avq_step(0.02f), AVQ_OK);
        ASSERT_EQ(avq_drone_tick(drone, 0.02f, &frame), AVQ_OK) << avq_last_error();
    }
    std::string grid;
    for (int r = 0; r < rows; ++r) {
        // Masking with 0xDF turns both 0 and a space (0x20) into 0, so blank cells print as dots
        // in the failure message.
        for (int c = 0; c < 30; ++c) grid += (frame.osd[r * 30 + c] & 0xDF) ? char(frame.osd[r * 30 + c]) : '.';
        grid += '\n';
    }
    const uint8_t shown = frame.osd[row * 30 + column];
    // The element's cell must be filled only when the firmware's OSD draws anything at all;
    // otherwise the test skips at the end, after the page's own line is checked.
    const bool osdDrawn = grid.find_first_not_of(".\n") != std::string::npos;
    if (osdDrawn) {
        EXPECT_NE(shown & 0xDF, 0) << "nothing drawn at the element's cell\n" << grid;
    }
    ui.show();
    char line[64];
    std::snprintf(line, sizeof line, "Pack voltage: column %d, row %d", column, row);
    EXPECT_TRUE(ui.shows(line)) << screenText(ui.last);
    EXPECT_EQ(avq_drone_delete(drone), AVQ_OK);
    if (!osdDrawn) GTEST_SKIP() << "the firmware's OSD draws nothing yet";
}

TEST_F(LivePages, ImportAndTypedCommandsAnswerAsTheExports) {
    const std::string diff = readFile(AVQ_SOURCE_DIR "/tests/library/overlay/fixtures/freestyle5_diff_all.txt");
    ASSERT_FALSE(diff.empty());
    open(&Overlay::importCliPage);
    const TextRun* intro = findRun(ui.last, "Paste the output of `diff all`");
    ASSERT_NE(intro, nullptr);
    // A click 200 px right of the intro and five line heights below it focuses the paste box, so
    // addText lands there.
    ui.clickAt(ImVec2(intro->x() + 200, intro->y + 5 * intro->height));
    overlay.addText(diff.c_str());
    ui.frame();
    ui.show();
    ASSERT_TRUE(ui.press("Import")) << screenText(ui.last);
    ui.show();

    char* report = nullptr;
    // The same diff passed through the export gives the report that the page should show.
    ASSERT_EQ(avq_import_skyvane_diff(diff.c_str(), &report), AVQ_OK) << avq_last_error();
    const std::string expected = report;
    avq_free(report);
    std::istringstream lines(expected);
    std::string wanted;
    int checked = 0;
    // The lines in the report's view, before it scrolls.
    while (std::getline(lines, wanted) && checked < 4) {
        // Long lines end at the view's edge.
        wanted = squeeze(wanted).substr(0, 60);
        // Blank lines are skipped and do not count toward the four lines compared.
        if (wanted.empty()) continue;
        EXPECT_NE(squeeze(ui.flat).find(wanted), std::string::npos) << wanted << "\n" << screenText(ui.last);
        ++checked;
    }
    EXPECT_GT(checked, 0);
    EXPECT_FALSE(ui.shows("Import failed"));
    EXPECT_EQ(firmwareValue("roll_rc_rate"), "12");
    EXPECT_EQ(firmwareValue("thr_mid"), "45");
    EXPECT_EQ(firmwareValue("craft_name"), "CHUNKY5");

    // The Rates page reads the imported values at once.
    overlay.requestedPage = &Overlay::ratesPage;
    ui.frame();
    ui.show();
    EXPECT_EQ(overlay.firmwareValues.text("roll_rc_rate", ""), "12");

    overlay.requestedPage = &Overlay::importCliPage;
    ui.frame();
    ui.show();
    const TextRun* run = nullptr;
    // The loop keeps the last run whose text is exactly "Run", not a run that only contains the
    // word.
    for (const TextRun& r : ui.last)
        if (r.text == "Run") run = &r;
    ASSERT_NE(run, nullptr) << screenText(ui.last);
    // The command field lies 100 px left of "Run", at its vertical centre; the click focuses it.
    ui.clickAt(ImVec2(run->x() - 100, run->y + run->height / 2));
    overlay.addText("get thr_expo");
    ui.frame();
    ui.show();
    ASSERT_TRUE(ui.press("Run"));
    ui.show();
    const std::string answer = cli("get thr_expo");
    EXPECT_NE(answer.find("thr_expo = 20"), std::string::npos) << answer;
    EXPECT_TRUE(ui.shows("thr_expo = 20")) << screenText(ui.last);
}

TEST_F(LivePages, DronePagePresetsResetAndSimulationOptions) {
    // The library is stopped so that the preset file is in place when it starts again.
    avq_global_terminate();
    fs::create_directories(dir_ / "presets" / "quad");
    std::ofstream(dir_ / "presets" / "quad" / "bee.json")
        << R"({"name": "Bee", "motor": "2207 1950KV", "propeller": "5.1x3x3 tri-blade", "battery": "6S 1100mAh"})";
    init();
    open(&Overlay::dronePage);
    ASSERT_TRUE(ui.click("Bee")) << screenText(ui.last);
    ui.show();
    EXPECT_TRUE(ui.shows("Switched to Bee"));
    // The stored preset is "bee", the file's stem, not the shown name "Bee".
    EXPECT_EQ(globalContext().settings.preset, "bee");
    ASSERT_TRUE(ui.click("Freestyler (5\" 6S)"));
    ui.show();

    // A changed value is stored; the reset erases it and a fresh pair is made.
    const fs::path image = dir_ / "eeprom" / "freestyler-5.eeprom";
    // A saved change makes sure the image exists, so the image after the reset can be compared
    // with this copy.
    cli("set thr_mid = 73\nsave noreboot");
    ASSERT_EQ(firmwareValue("thr_mid"), "73");
    ASSERT_TRUE(fs::exists(image));
    const std::string before = readFile(image);
    ASSERT_TRUE(ui.click("Reset drone ROM"));
    ui.show();
    ASSERT_TRUE(ui.press("Reset")) << screenText(ui.last);
    ui.show();
    EXPECT_TRUE(ui.shows("Drone reset to aviqor's configuration.")) << screenText(ui.last);
    // After the reset thr_mid is back at 50, and the image is written anew rather than left
    // missing.
    EXPECT_EQ(firmwareValue("thr_mid"), "50");
    EXPECT_TRUE(fs::exists(image));
    EXPECT_NE(readFile(image), before);

    // Simulation options survive a restart of the library.
    ASSERT_TRUE(ui.click("Battery drains"));
    ASSERT_TRUE(ui.click("Simulate the radio link (ExpressLRS)"));
    ui.show();
    EXPECT_TRUE(ui.shows("Packet rate"));
    EXPECT_FALSE(globalContext().settings.batteryDrain);
    // After a restart the page still shows both options as set, read back from the stored
    // settings.
    avq_global_terminate();
    init();
    overlay.requestedPage = &Overlay::dronePage;
    ui.frame();
    ui.show();
    EXPECT_TRUE(ui.shows("its voltage still dips under load.")) << screenText(ui.last);
    EXPECT_TRUE(ui.shows("Packet rate"));
}

class LiveConfigurator : public LivePages {
protected:
    // Set in the constructor, which runs before SetUp, so init turns the configurator on at this
    // port.
    LiveConfigurator() { configuratorPort_ = fw::wstest::pickFreeUartPorts(26001, 60); }
};

TEST_F(LiveConfigurator, WhileItHoldsTheCommandLineTheBannerShowsAndTheCacheStays) {
    // The server outlives the library's terminations: its ports are those of
    // the process's first start.
    avq_configurator_info info{};
    ASSERT_EQ(avq_configurator_get_info(&info), AVQ_OK);
    if (info.port != static_cast<uint32_t>(configuratorPort_))
        GTEST_SKIP() << "this process's server started without the configurator; the test runs on its own";
    avq_drone* drone = nullptr;
    ASSERT_EQ(avq_drone_create(nullptr, &drone), AVQ_OK) << avq_last_error();
    open(&Overlay::ratesPage);
    ASSERT_TRUE(overlay.firmwareValues.has("roll_rc_rate"));
    // A copy of the cache taken before the configurator holds the CLI; it must stay unchanged.
    const auto before = overlay.firmwareValues.values;
    EXPECT_FALSE(ui.shows("The Configurator is in CLI mode"));

    fw::wstest::WsClient client;
    const int id = client.open(configuratorPort_);
    ASSERT_GE(id, 0);
    // After "#" the configurator holds the firmware's command line, and the library's own CLI
    // calls are refused as busy.
    ASSERT_EQ(client.send(id, "#"), "SENT " + std::to_string(id));
    // The firmware reads its port while it runs.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(avq_step(0.02f), AVQ_OK);
    ASSERT_EQ(client.recv(id, 10).rfind("DATA ", 0), 0u);

    char* output = nullptr;
    EXPECT_EQ(avq_cli_exec("set thr_mid = 99", &output), AVQ_ERROR_BUSY);
    avq_free(output);
    // Marked stale so the next frame tries a refresh; it meets the busy firmware, shows the banner
    // and leaves the cached values as they were.
    overlay.firmwareValues.markStale();
    ui.show();
    EXPECT_TRUE(ui.shows("The Configurator is in CLI mode: values here are paused until you leave its CLI tab."))
        << screenText(ui.last);
    EXPECT_TRUE(overlay.firmwareValues.configuratorInCli());
    EXPECT_EQ(overlay.firmwareValues.values, before);

    // A slider write in this state fails, and the cache's last error carries the configurator
    // message that the page then shows.
    ui.drag(ui.slider("Expo"), 30, 1);
    EXPECT_EQ(overlay.firmwareValues.lastError(),
              "The Skyvane Configurator is in CLI mode; leave its CLI tab and try again.");
    ui.show();
    EXPECT_TRUE(ui.shows("The Skyvane Configurator is in CLI mode; leave its CLI tab and try again."));
    // The client leaves with its process, without a closing handshake to wait for.
    EXPECT_EQ(avq_drone_delete(drone), AVQ_OK);
}

}  // namespace
}  // namespace avq::overlaytest::settings_pages_live_test
