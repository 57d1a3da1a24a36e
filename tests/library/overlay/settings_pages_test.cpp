// The Drone, Rates, Tuning, OSD and Import & CLI pages against a fake host
// whose command line is a small scripted firmware.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "library/overlay/osd_elements.h"
#include "tests/library/overlay/overlay_test_support.h"
#include "tests/library/overlay/ui_driver.h"

namespace avq::overlaytest {
namespace {

// Answers "get" and "set" lines from a map, as the firmware prints them.
struct ScriptedFirmware {
    // A std::map, so get answers come in name order. A get matches by substring, so "get _expo"
    // with roll_expo and pitch_expo at 0 answers "pitch_expo = 0\r\nroll_expo = 0\r\n".
    std::map<std::string, std::string> settings;
    // The default of 2^30 refuses nothing the tests send; the refused-write test lowers it to 100.
    int refusedAbove = 1 << 30;  // a set to a larger number is refused

    // Each line of a text is handled alone, and lines that are neither get nor set, such as save
    // noreboot or simplified_tuning apply, are ignored. It returns 0 even when a set is refused,
    // so a refusal shows only in the output.
    int32_t operator()(const std::string& text, std::string& output) {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("get ", 0) == 0) {
                const std::string pattern = line.substr(4);
                for (const auto& [name, value] : settings)
                    if (name.find(pattern) != std::string::npos) output += name + " = " + value + "\r\n";
            } else if (line.rfind("set ", 0) == 0) {
                // For "set thr_mid = 45" the " = " is at 11, so name is the 7 characters from
                // position 4, "thr_mid", and value is "45".
                const size_t equals = line.find(" = ");
                const std::string name = line.substr(4, equals - 4), value = line.substr(equals + 3);
                // Only values that start with a digit are compared, so a name such as KISS or a
                // negative number is never refused.
                if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0])) &&
                    std::stoi(value) > refusedAbove) {
                    // The refused value is not stored; the error line has the firmware's shape,
                    // which the page shows as is.
                    output += "###ERROR IN set: INVALID VALUE###\r\n";
                    continue;
                }
                settings[name] = value;
                output += name + " set to " + value + "\r\n";
            }
        }
        return 0;
    }
};

// firmware is declared before h, so it exists when the harness is built; the lambda reaches it
// through this at call time, so tests can change its settings after construction.
class SettingsPage : public ::testing::Test {
protected:
    SettingsPage() {
        h.host.cliAnswer = [this](const std::string& text, std::string& output) { return firmware(text, output); };
    }
    void open(Overlay::Page page) {
        // Set on every open, because the rates-type test reopens the page once per case.
        h.overlay.setDisplay(1920, 1080, 1);
        h.overlay.setOpen(true);
        h.overlay.requestedPage = page;
        h.frame();
        h.frame();
        show();
    }
    // The harness and the driver read the same frames.
    std::string show() {
        ui.show();
        h.last = ui.last;
        return ui.flat;
    }
    bool shows(const std::string& text) const { return ui.shows(text); }
    bool press(const std::string& word) { return ui.press(word); }
    ImVec2 slider(const std::string& label) { return ui.slider(label); }
    void drag(ImVec2 from, float dx, int steps) { ui.drag(from, dx, steps); }
    // Command texts other than the refreshes.
    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        for (const std::string& text : h.host.cliTexts)
            if (text.rfind("get ", 0) != 0) out.push_back(text);
        return out;
    }

    ScriptedFirmware firmware;
    OverlayHarness h;
    UiDriver ui{h.overlay};
};

// The same text as in the live test: the fake host must get the refresh as one text in this order.
constexpr char kWatchedGets[] =
    "get _expo\nget _rate_limit\nget _rc_rate\nget _srate\nget angle_limit\nget craft_name\nget osd_\n"
    "get quickrates_rc_expo\nget rates_type\nget simplified_\nget thr_expo\nget thr_mid\nget yaw_motors_reversed\n";

// ---- refreshes

TEST_F(SettingsPage, ASettingsPageRefreshesOnceASecondWhileShown) {
    open(&Overlay::ratesPage);
    // Opening sends the first refresh at once, as one text.
    ASSERT_EQ(h.host.cliTexts, std::vector<std::string>{kWatchedGets});
    for (int i = 0; i < 5; ++i) h.frame();
    // At 0.9 s on the fake clock no refresh is due; at 1.0 s the next two frames send exactly one.
    h.host.clock += 0.9;
    h.frame();
    EXPECT_EQ(h.host.cliTexts.size(), 1u);
    h.host.clock += 0.1;
    h.frame();
    h.frame();
    EXPECT_EQ(h.host.cliTexts.size(), 2u);

    // Closed, nothing; opened again, at once.
    h.overlay.setOpen(false);
    h.host.clock += 5;
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_EQ(h.host.cliTexts.size(), 2u);
    h.overlay.setOpen(true);
    h.frame();
    EXPECT_EQ(h.host.cliTexts.size(), 3u);

    // A page without firmware values sends nothing.
    h.overlay.requestedPage = &Overlay::aboutPage;
    h.frame();
    h.frame();
    h.host.clock += 5;
    h.frame();
    h.frame();
    EXPECT_EQ(h.host.cliTexts.size(), 3u);
}

TEST_F(SettingsPage, TheConfiguratorsHoldShowsTheBanner) {
    firmware.settings["thr_mid"] = "40";
    open(&Overlay::ratesPage);
    EXPECT_FALSE(shows("The Configurator is in CLI mode"));
    // An answer that returns 1 is taken as the configurator holding the CLI. Its output, thr_mid =
    // 99, is ignored, so the cached 40 stays.
    h.host.cliAnswer = [](const std::string&, std::string& output) {
        output = "thr_mid = 99\r\n";
        return 1;
    };
    // One second on the fake clock makes the next frame refresh and meet the held CLI.
    h.host.clock += 1;
    show();
    EXPECT_TRUE(shows("The Configurator is in CLI mode: values here are paused until you leave its CLI tab."));
    EXPECT_EQ(h.overlay.firmwareValues.text("thr_mid", ""), "40");
}

// ---- Rates

TEST_F(SettingsPage, RatesLabelsAndMaxRateFollowTheRatesType) {
    const struct {
        const char* type;
        const char* rcRate;
        const char* superRate;
        const char* maxRate;
    } cases[] = {
        {"SKYVANE", "RC rate", "Super rate", "Max rate: 42 deg/s"},
        {"RACEFLIGHT", "Rate (x10 deg/s)", "Acro+", "Max rate: 117 deg/s"},
        {"KISS", "RC rate", "Super rate", "Max rate: 42 deg/s"},
        {"ACTUAL", "Center sensitivity (x10 deg/s)", "Max rate (x10 deg/s)", "Max rate: 670 deg/s"},
        {"QUICK", "RC rate (x2 deg/s)", "Max rate (x10 deg/s)", "Max rate: 670 deg/s"},
        {"SOMETHING", "Center sensitivity (x10 deg/s)", "Max rate (x10 deg/s)", "Max rate: 670 deg/s"},
    };
    // Each case marks the cache stale, so reopening refreshes with the new rates_type while every
    // other setting is missing from the map; the unknown SOMETHING gets the same labels as ACTUAL.
    for (const auto& c : cases) {
        firmware.settings["rates_type"] = c.type;
        h.overlay.firmwareValues.markStale();
        open(&Overlay::ratesPage);
        for (const char* text : {c.rcRate, c.superRate, c.maxRate, "Expo", "Throttle mid", "Throttle expo"})
            EXPECT_TRUE(shows(text)) << c.type << ": " << text << "\n" << screenText(h.last);
        EXPECT_TRUE(shows("Grid: 200 deg/s. The dot follows your roll stick.")) << c.type;
    }
}

TEST_F(SettingsPage, ARatesSliderWritesEveryChangeAndSavesOnRelease) {
    firmware.settings = {{"roll_expo", "0"}, {"pitch_expo", "0"}};
    open(&Overlay::ratesPage);
    // Selecting the pitch axis makes the slider write pitch_expo and leaves roll_expo at "0".
    ASSERT_TRUE(h.click("Pitch"));
    show();
    EXPECT_TRUE(shows("The dot follows your pitch stick."));
    drag(slider("Expo"), 40, 4);
    const std::vector<std::string> sent = writes();
    ASSERT_GE(sent.size(), 2u);
    const std::string saved = firmware.settings.at("pitch_expo");
    for (size_t i = 0; i + 1 < sent.size(); ++i) EXPECT_EQ(sent[i].rfind("set pitch_expo = ", 0), 0u) << sent[i];
    EXPECT_EQ(sent.back(), "set pitch_expo = " + saved + "\nsave noreboot\n");
    EXPECT_GT(std::stoi(saved), 50);
    EXPECT_EQ(firmware.settings.at("roll_expo"), "0");
    // A second later the refresh reads the saved value back into the cache.
    h.host.clock += 1;
    show();
    EXPECT_EQ(h.overlay.firmwareValues.text("pitch_expo", ""), saved);
}

TEST_F(SettingsPage, ARefusedWriteShowsTheFirmwaresError) {
    firmware.settings = {{"roll_rc_rate", "7"}};
    // roll_rc_rate starts at 7; a 300 px drag to the right takes it past 100, so the fake firmware
    // refuses the set.
    firmware.refusedAbove = 100;
    open(&Overlay::ratesPage);
    drag(slider("Center sensitivity (x10 deg/s)"), 300, 3);
    show();
    const TextRun* error = findRun(h.last, "###ERROR IN set: INVALID VALUE");
    ASSERT_NE(error, nullptr) << screenText(h.last);
    // Packed with red in the low byte: red FF, green 80, blue 4D, alpha FF, which are the
    // comment's floats scaled to 255 and rounded.
    EXPECT_EQ(error->colour, 0xFF4D80FFu);  // (1.0, 0.5, 0.3, 1.0)
}

TEST_F(SettingsPage, RatesTypeComboSavesTheName) {
    firmware.settings = {{"rates_type", "ACTUAL"}};
    open(&Overlay::ratesPage);
    // The first click opens the combo on its current value; picking KISS sends one text that holds
    // both the set and the save.
    ASSERT_TRUE(h.click("ACTUAL"));
    show();
    ASSERT_TRUE(h.click("KISS"));
    EXPECT_EQ(writes(), std::vector<std::string>{"set rates_type = KISS\nsave noreboot\n"});
    EXPECT_EQ(firmware.settings.at("rates_type"), "KISS");
}

// ---- Tuning

TEST_F(SettingsPage, TuningShowsDefaultsBeforeAnyAnswer) {
    // An answer that fails with 2 and no output leaves nothing cached, so the page shows defaults:
    // 100 for the tuning sliders and 60 for Max angle.
    h.host.cliAnswer = [](const std::string&, std::string&) { return 2; };
    open(&Overlay::tuningPage);
    EXPECT_TRUE(shows("Skyvane's simplified tuning. Sliders apply instantly; 100 is the default."));
    for (const char* label :
         {"Master multiplier", "Damping (D gain)", "Tracking (P & I gain)", "Stick response (feedforward)",
          "Dynamic damping (D max)", "Drift / wobble (I gain)", "Pitch damping", "Pitch tracking",
          "Gyro filter multiplier", "D-term filter multiplier"}) {
        const ImVec2 at = slider(label);
        // Any run reading 100 passes this check; it is not tied to the slider's label.
        const TextRun* value = findRun(h.last, "100");
        EXPECT_NE(value, nullptr);
        EXPECT_GT(at.x, 0) << label;
    }
    slider("Max angle");
    EXPECT_TRUE(shows("60 Max angle"));
    EXPECT_TRUE(shows("Full PID and filter control: Skyvane Configurator (see its tab)."));
}

TEST_F(SettingsPage, ATuningDragAppliesEveryChangeAndSavesOnce) {
    firmware.settings = {{"simplified_d_gain", "100"}};
    open(&Overlay::tuningPage);
    const ImVec2 centre = slider("Damping (D gain)");
    // A click on the centre of a 0..200 slider at 100 changes nothing.
    drag(centre, 0, 0);
    // Nothing is sent, not even the save, when the value did not change.
    EXPECT_TRUE(writes().empty());

    // Each drag step sends a set and an apply as separate texts, so their counts match; the
    // release applies once more together with the save.
    drag(centre, 30, 3);
    const std::vector<std::string> sent = writes();
    ASSERT_GE(sent.size(), 3u);
    int sets = 0, applies = 0;
    for (size_t i = 0; i + 1 < sent.size(); ++i) {
        // A set text that carries a save is not counted; only the last text may hold the save.
        if (sent[i].rfind("set simplified_d_gain = ", 0) == 0 && sent[i].find("save") == std::string::npos) ++sets;
        if (sent[i] == "simplified_tuning apply\n") ++applies;
    }
    EXPECT_EQ(sets + applies, static_cast<int>(sent.size()) - 1);
    EXPECT_EQ(sets, applies);
    EXPECT_EQ(sent.back(), "simplified_tuning apply\nsave noreboot\n");
    EXPECT_GT(std::stoi(firmware.settings.at("simplified_d_gain")), 100);
}

TEST_F(SettingsPage, ResetTuningSetsTenValuesAndSavesOnce) {
    open(&Overlay::tuningPage);
    ASSERT_TRUE(h.click("Reset tuning to defaults"));
    const std::vector<std::string> sent = writes();
    // Ten sets, each in its own text, then one apply together with the save: eleven texts in all.
    ASSERT_EQ(sent.size(), 11u);
    EXPECT_EQ(sent[0], "set simplified_master_multiplier = 100\n");
    EXPECT_EQ(sent[7], "set simplified_pitch_pi_gain = 100\n");
    EXPECT_EQ(sent[8], "set simplified_gyro_filter_multiplier = 100\n");
    EXPECT_EQ(sent[9], "set simplified_dterm_filter_multiplier = 100\n");
    EXPECT_EQ(sent[10], "simplified_tuning apply\nsave noreboot\n");
    // Max angle is not part of the reset: angle_limit is never written.
    EXPECT_EQ(firmware.settings.count("angle_limit"), 0u);
}

// ---- OSD

class OsdPage : public SettingsPage {
protected:
    void SetUp() override {
        // osd_vbat_pos is 0x800 | (1 << 5) | 2 = 2082, shown in profile 1 at row 1, column 2;
        // osd_flymode_pos is 0x1000 | (12 << 5) | 13 = 4493, shown in profile 2 only. Both zero
        // words are in no profile, and profile 2's name "-" is not listed.
        firmware.settings = {{"osd_vbat_pos", std::to_string(0x800 | (1 << 5) | 2)},
                             {"osd_avg_cell_voltage_pos", "0"},
                             {"osd_flymode_pos", std::to_string(0x1000 | (12 << 5) | 13)},
                             {"osd_x_pos", "0"},
                             {"osd_profile", "1"},
                             {"osd_profile_1_name", "RACE"},
                             {"osd_profile_2_name", "-"}};
    }
    // The preview's glyph quads: texture 2.
    std::vector<DrawVertex> sheetQuads() {
        // Runs a frame and collects, for each index of a command drawn with texture 2, the vertex
        // that index points to, so each glyph adds the corners of its triangles.
        const DrawData* data = h.frame();
        std::vector<DrawVertex> corners;
        for (int l = 0; data && l < data->listCount; ++l) {
            const DrawList& list = data->lists[l];
            for (int c = 0; c < list.commandCount; ++c) {
                const DrawCmd& command = list.commands[c];
                if (command.textureId != 2) continue;
                for (uint32_t i = 0; i < command.elementCount; ++i)
                    corners.push_back(list.vertices[command.vertexOffset + list.indices[command.indexOffset + i]]);
            }
        }
        return corners;
    }
};

TEST_F(OsdPage, ElementsByGroupWithProfilesAndFilter) {
    open(&Overlay::osdPage);
    for (const char* text : {"Analog look", "HD look", "OSD profile:", "1: RACE", "(?)", "Battery (1/2 shown)",
                             "Pack voltage", "Voltage per cell", "Flight (0/1 shown)", "Flight mode",
                             "Other (0/1 shown)", "Pack voltage: column 2, row 1"})
        EXPECT_TRUE(shows(text)) << text << "\n" << screenText(h.last);
    EXPECT_FALSE(shows("2: -"));
    EXPECT_FALSE(shows("X ")) << "group 8 starts closed";

    // The second profile shows the flight mode only.
    ASSERT_TRUE(h.clickWord("2")) << screenText(h.last);
    EXPECT_EQ(writes(), std::vector<std::string>{"set osd_profile = 2\nsave noreboot\n"});
    show();
    EXPECT_TRUE(shows("Battery (0/2 shown)"));
    EXPECT_TRUE(shows("Flight (1/1 shown)"));
    EXPECT_TRUE(shows("Pack voltage: column 2, row 1 (hidden)"));

    h.overlay.requestedPage = &Overlay::osdPage;
    ASSERT_TRUE(h.click("Filter elements"));
    h.overlay.addText("VOLT");
    show();
    show();
    EXPECT_TRUE(shows("Battery (0/2 shown)"));
    EXPECT_FALSE(shows("Flight ("));
}

TEST_F(OsdPage, TheCheckBoxShowsAnElementInTheProfile) {
    open(&Overlay::osdPage);
    const TextRun* row = findRun(h.last, "Voltage per cell");
    ASSERT_NE(row, nullptr);
    // The check box sits left of the label.
    h.clickAt(ImVec2(row->x() - row->height, row->y + row->height / 2));
    EXPECT_EQ(writes(), std::vector<std::string>{"set osd_avg_cell_voltage_pos = 2048\nsave noreboot\n"});
}

TEST_F(OsdPage, AClickOnThePreviewPlacesTheSelectedElement) {
    h.host.hasFrame = true;
    h.host.frame.osd[0] = 'A';
    h.host.frame.osd[15 * 30 + 29] = 'B';
    open(&Overlay::osdPage);
    std::vector<DrawVertex> quads = sheetQuads();
    // 'A' in the top-left cell and 'B' in the bottom-right cell are the only glyphs drawn, six
    // vertices each.
    ASSERT_EQ(quads.size(), 12u);
    // Their bounding box spans the whole 30 × 16 grid, so dividing its size by the cell counts
    // gives the cell size, 14.4 by 21.6 px.
    float left = 1e9f, top = 1e9f, right = 0, bottom = 0;
    for (const DrawVertex& v : quads) {
        left = std::fmin(left, v.x), top = std::fmin(top, v.y);
        right = std::fmax(right, v.x), bottom = std::fmax(bottom, v.y);
    }
    const float cellWidth = (right - left) / 30, cellHeight = (bottom - top) / 16;
    EXPECT_NEAR(cellWidth, 0.9f * 16, 0.01f);
    EXPECT_NEAR(cellHeight, 1.35f * 16, 0.01f);
    // 'A' is glyph 0x41 of the regular font: u = 12 / 384, v = 4 * 18 / 288.
    EXPECT_NEAR(quads[0].u, 12.0f / 384, 1e-5f);
    EXPECT_NEAR(quads[0].v, 72.0f / 288, 1e-5f);

    const struct {
        float x, y;
        int column, row;
    } cases[] = {{7.5f, 3.5f, 7, 3}, {29.9f, 15.9f, 29, 15}, {0.2f, 0.2f, 0, 0}};
    for (const auto& c : cases) {
        h.clickAt(ImVec2(left + c.x * cellWidth, top + c.y * cellHeight));
        const int32_t word = 0x800 | (c.row << 5) | c.column;
        EXPECT_EQ(writes().back(), "set osd_vbat_pos = " + std::to_string(word) + "\nsave noreboot\n");
        show();
        char line[64];
        std::snprintf(line, sizeof line, "Pack voltage: column %d, row %d", c.column, c.row);
        EXPECT_TRUE(shows(line)) << line;
    }

    // Bit 10 and the other profiles' bits: the column bit goes, the others stay.
    firmware.settings["osd_flymode_pos"] = std::to_string(0x2000 | 0x400 | 3);
    // A second's refresh brings the changed word into the cache before the click.
    h.host.clock += 1;
    show();
    // With Flight mode selected, the next click on the preview places it instead of the pack
    // voltage.
    ASSERT_TRUE(h.click("Flight mode"));
    h.clickAt(ImVec2(left + 1.5f * cellWidth, top + 2.5f * cellHeight));
    EXPECT_EQ(writes().back(),
              "set osd_flymode_pos = " + std::to_string(0x2000 | 0x800 | (2 << 5) | 1) + "\nsave noreboot\n");

    // The HD look draws the bold glyphs.
    ASSERT_TRUE(h.click("HD look"));
    // HD look is stored as osdStyle 1, and its glyphs sit 192 of the sheet's 384 units further
    // right.
    EXPECT_EQ(h.host.stored.osdStyle, 1);
    quads = sheetQuads();
    ASSERT_FALSE(quads.empty());
    EXPECT_NEAR(quads[0].u, (192.0f + 12) / 384, 1e-5f);
}

TEST_F(OsdPage, NothingCachedShowsTheReadingLine) {
    // A failing answer of 2 leaves nothing cached and the page shows it is still reading; an
    // answer of 1 a second later shows the configurator line instead.
    h.host.cliAnswer = [](const std::string&, std::string&) { return 2; };
    open(&Overlay::osdPage);
    EXPECT_TRUE(shows("Reading Skyvane's OSD elements..."));
    EXPECT_FALSE(shows("OSD profile:"));
    EXPECT_FALSE(shows("column"));
    h.host.cliAnswer = [](const std::string&, std::string&) { return 1; };
    h.host.clock += 1;
    show();
    EXPECT_TRUE(shows("The Skyvane Configurator is in CLI mode; leave its CLI tab to edit the OSD here."));
}

// ---- Import & CLI

TEST_F(SettingsPage, ImportShowsTheReportOrTheFailure) {
    open(&Overlay::importCliPage);
    EXPECT_TRUE(shows("Paste the output of `diff all` from your real quad's Skyvane CLI."));
    // The report text the host returns is shown as is, and exactly one import reaches the host.
    h.host.exportText = "applied 2";
    ASSERT_TRUE(press("Import")) << screenText(h.last);
    show();
    EXPECT_TRUE(shows("applied 2"));
    ASSERT_EQ(h.host.imported.size(), 1u);

    // On a negative result with no report, the page shows the host's error text after "Import
    // failed: ".
    h.host.exportResult = -9;
    h.host.exportText.reset();
    h.host.errorText = "AVQ_ERROR_PARSE: no Skyvane CLI lines found";
    ASSERT_TRUE(press("Import"));
    show();
    EXPECT_TRUE(shows("Import failed: AVQ_ERROR_PARSE: no Skyvane CLI lines found"));
}

TEST_F(SettingsPage, TypedCommandsRunAndMarkTheValuesStale) {
    open(&Overlay::importCliPage);
    const size_t refreshes = h.host.cliTexts.size();
    const TextRun* run = findRun(h.last, "Run");
    ASSERT_NE(run, nullptr);
    // The command field is left of "Run".
    h.clickAt(ImVec2(run->x() - 100, run->y + run->height / 2));
    h.overlay.addText("status");
    h.frame();
    // The host's answer to the typed command, which the page shows in its output.
    h.host.exportText = "# status\r\nSkyvane 1.0\r\n";
    ASSERT_TRUE(h.click("Run"));
    EXPECT_EQ(h.host.executed, std::vector<std::string>{"status"});
    show();
    EXPECT_TRUE(shows("Skyvane 1.0"));
    // The typed command is recorded in executed, not among cliTexts, and the cache is marked as
    // never refreshed.
    EXPECT_EQ(h.overlay.firmwareValues.lastRefresh, CliSettingsCache::kNever);
    EXPECT_EQ(h.host.cliTexts.size(), refreshes);

    h.host.exportText.reset();
    // A failing run shows the host's error text in the output.
    h.host.exportResult = -7;
    h.host.errorText = "AVQ_ERROR_BUSY: the Skyvane Configurator is using the CLI";
    ASSERT_TRUE(h.click("Run"));
    show();
    EXPECT_TRUE(shows("AVQ_ERROR_BUSY: the Skyvane Configurator is using the CLI"));
}

// ---- Drone

class DronePage : public SettingsPage {
protected:
    void SetUp() override {
        // A copy of the built-in preset with a new name and id gives the list a second drone to
        // switch to.
        DronePreset second = builtinDefaultPreset();
        second.name = "Cinewhoop 3";
        second.id = "cinewhoop-3";
        h.host.presetList.push_back(second);
    }
};

TEST_F(DronePage, SwitchingPresets) {
    open(&Overlay::dronePage);
    ASSERT_TRUE(h.click("Cinewhoop 3"));
    // Choosing a drone passes its id, not its shown name, to the host.
    EXPECT_EQ(h.host.chosen, std::vector<std::string>{"cinewhoop-3"});
    show();
    EXPECT_TRUE(shows("Switched to Cinewhoop 3"));
    // The active one does nothing.
    ASSERT_TRUE(h.click("Cinewhoop 3"));
    EXPECT_EQ(h.host.chosen.size(), 1u);

    // While armed, the click switches nothing and the page asks to disarm.
    h.host.armed = true;
    ASSERT_TRUE(h.click(h.host.presetList[0].name));
    EXPECT_EQ(h.host.chosen.size(), 1u);
    show();
    EXPECT_TRUE(shows("Disarm before switching drones."));

    h.host.armed = false;
    // A failed switch reports the drone's name together with the host's error.
    h.host.failWith = -6;
    h.host.errorText = "AVQ_ERROR_IO: aviqor-server stopped";
    ASSERT_TRUE(h.click(h.host.presetList[0].name));
    show();
    EXPECT_TRUE(shows("Could not switch to " + h.host.presetList[0].name + ": AVQ_ERROR_IO: aviqor-server stopped"));
}

TEST_F(DronePage, ResetsAskFirstAndReportFailures) {
    open(&Overlay::dronePage);
    // Each reset asks first: Cancel resets nothing, while Reset resets once and marks the cache as
    // never refreshed.
    ASSERT_TRUE(h.click("Reset drone ROM"));
    show();
    EXPECT_TRUE(shows("Erase the Skyvane configuration (EEPROM) of \"" + h.host.presetList[0].name + "\""));
    ASSERT_TRUE(h.click("Cancel"));
    EXPECT_EQ(h.host.presetResets, 0);
    show();
    ASSERT_TRUE(h.click("Reset drone ROM"));
    show();
    ASSERT_TRUE(press("Reset"));
    EXPECT_EQ(h.host.presetResets, 1) << screenText(h.last);
    EXPECT_EQ(h.overlay.firmwareValues.lastRefresh, CliSettingsCache::kNever);
    show();
    EXPECT_TRUE(shows("Drone reset to aviqor's configuration."));

    // A failed reset of everything still counts as one call and reports the host's error instead
    // of the success line.
    h.host.failWith = -6;
    h.host.errorText = "AVQ_ERROR_IO: aviqor-server stopped";
    ASSERT_TRUE(h.click("Reset everything"));
    show();
    EXPECT_TRUE(shows("Put every aviqor setting back as on the first launch"));
    ASSERT_TRUE(press("Reset"));
    EXPECT_EQ(h.host.everythingResets, 1);
    show();
    EXPECT_TRUE(shows("Not everything was reset: AVQ_ERROR_IO: aviqor-server stopped"));
    EXPECT_FALSE(shows("Everything reset to aviqor's defaults."));

    // While armed, the reset shows the disarm line and no confirmation.
    h.host.armed = true;
    ASSERT_TRUE(h.click("Reset everything"));
    show();
    EXPECT_TRUE(shows("Disarm before resetting."));
    EXPECT_FALSE(shows("Put every aviqor setting back"));
}

TEST_F(DronePage, SimulationAndRcLinkOptions) {
    h.host.stored.rcLinkMaxPowerMw = 5;
    open(&Overlay::dronePage);
    EXPECT_TRUE(shows("Motors "));
    EXPECT_TRUE(shows("The pack empties as you fly."));
    // Each option click stores the change, pushes the options once and saves once, so four clicks
    // end with four pushes and four saves.
    ASSERT_TRUE(h.click("Battery drains"));
    EXPECT_FALSE(h.host.stored.batteryDrain);
    EXPECT_EQ(h.host.simOptionPushes, 1);
    EXPECT_EQ(h.host.saves, 1);
    show();
    EXPECT_TRUE(shows("its voltage still dips under load."));
    EXPECT_FALSE(shows("Packet rate"));

    ASSERT_TRUE(h.click("Simulate the radio link (ExpressLRS)"));
    EXPECT_TRUE(h.host.stored.rcLink);
    EXPECT_EQ(h.host.simOptionPushes, 2);
    // The snapshot drives the link status line: a link that is enabled but not connected, at 100
    // mW, reads as searching.
    h.host.snapshot.rcLinkEnabled = 1;
    h.host.snapshot.rcLinkConnected = 0;
    h.host.snapshot.rcTxPowerMw = 100;
    show();
    for (const char* text : {"Packet rate", "10 mW", "Max power", "Dynamic power",
                             "No link: the receiver is searching (100 mW)", "Show it in the OSD"})
        EXPECT_TRUE(shows(text)) << text << "\n" << screenText(h.last);
    // Toggling dynamic power changes the power control's label from Max power to Power.
    ASSERT_TRUE(h.click("Dynamic power"));
    show();
    EXPECT_TRUE(shows("Power"));
    EXPECT_FALSE(shows("Max power"));
    EXPECT_EQ(h.host.simOptionPushes, 3);

    // Turning the link off hides its controls again.
    ASSERT_TRUE(h.click("Simulate the radio link (ExpressLRS)"));
    show();
    EXPECT_FALSE(shows("Packet rate"));
    EXPECT_EQ(h.host.simOptionPushes, 4);
    EXPECT_EQ(h.host.saves, 4);
}

}  // namespace
}  // namespace avq::overlaytest
