/*
 * Tests the Configurator and About pages through the overlay harness and its fake host. Each test
 * sets the host's fields, opens a page on a 1920 by 1080 display, and then checks the drawn text,
 * where text sits and its colour, and what the host recorded after clicks. flat holds the last
 * frame's runs joined by spaces, so shows() can match sentences that wrap across runs. flat has to
 * be refreshed with show() after any change to the host or any click.
 */
#include <gtest/gtest.h>

#include "tests/library/overlay/overlay_test_support.h"

namespace avq::overlaytest {
namespace {

// The overlay open on one page, wide enough that sentences rarely wrap.
class Page : public ::testing::Test {
protected:
    // scale enlarges the font: AboutValuesStartAtOneColumn expects 16 pixels at scale 1 and 32 at
    // scale 2.
    void open(Overlay::Page page, float scale = 1) {
        h.overlay.setDisplay(1920, 1080, scale);
        h.overlay.setOpen(true);
        h.overlay.requestedPage = page;
        h.frame();
        h.frame();
        show();
    }
    // One frame's text, runs joined by spaces so that wrapped sentences read
    // whole.
    std::string show() {
        h.text();
        flat.clear();
        // Joining with spaces lets a sentence that wraps over several runs match, but a match can
        // also cross two neighbouring runs.
        for (const TextRun& run : h.last) flat += run.text + " ";
        return flat;
    }
    bool shows(const std::string& text) const { return flat.find(text) != std::string::npos; }

    OverlayHarness h;
    std::string flat;
};

TEST_F(Page, ConfiguratorTellsHowToConnectLocally) {
    open(&Overlay::configuratorPage);
    for (const char* line : {
             "Address: ws://localhost:5761",
             "Connected: no",
             "Connect Skyvane Configurator",
             "1. Open Skyvane Configurator (https://app.skyvane.dev).",
             "2. In Options, enable \"manual connection mode\".",
             "3. Choose \"Manual Selection\", enter ws://localhost:5761 as the port and press Connect.",
             "Everything you change there is the same configuration as this overlay. Keep the motor protocol on "
             "DShot (or PWM) and ARM on AUX1.",
             "Reboot Skyvane",
             "Power-up",
             "Boot logo on every spawn",
             "Skyvane's logo for its first 4 seconds, as a real quad shows at power-up.",
         })
        EXPECT_TRUE(shows(line)) << line << "\n---\n" << screenText(h.last);
    // FakeHost's link starts out enabled, so the disabled notice must not appear.
    EXPECT_FALSE(shows("disabled"));

    // Any client count above zero reads as connected; show() renders again so that the change
    // appears.
    h.host.link.clients = 2;
    show();
    EXPECT_TRUE(shows("Connected: yes"));
}

TEST_F(Page, ConfiguratorButtons) {
    h.host.link.address = "ws://localhost:5799";
    open(&Overlay::configuratorPage);
    ASSERT_TRUE(h.clickWord("Copy")) << screenText(h.last);
    EXPECT_EQ(h.host.clipboard, "ws://localhost:5799");
    // After a click, last still holds the frame from before it; rendering again lets the next
    // click find its text in the current frame.
    show();
    ASSERT_TRUE(h.click("Reboot Skyvane"));
    EXPECT_EQ(h.host.reboots, 1);
    show();
    ASSERT_TRUE(h.click("Boot logo on every spawn"));
    EXPECT_TRUE(h.host.bootLogo);
    EXPECT_EQ(h.host.simOptionPushes, 1);
    EXPECT_EQ(h.host.saves, 1);
    show();
    ASSERT_TRUE(h.click("Boot logo on every spawn"));
    EXPECT_FALSE(h.host.bootLogo);
    // The first toggle turned the boot logo on with one options push and one save; the second
    // turns it off and saves again, giving 2.
    EXPECT_EQ(h.host.saves, 2);
}

TEST_F(Page, ConfiguratorDisabledByTheGameKeepsOnlyThePowerUpSection) {
    // With the link disabled, the power-up section stays even though the host reports network
    // support, and the address, connection and port controls disappear.
    h.host.link.enabled = false;
    h.host.serverInfo.supported = true;
    open(&Overlay::configuratorPage);
    EXPECT_TRUE(shows("The Configurator connection is disabled by the game."));
    EXPECT_TRUE(shows("Boot logo on every spawn"));
    for (const char* absent : {"Address", "Connected", "Reboot Skyvane", "Open the port"})
        EXPECT_FALSE(shows(absent)) << absent;
}

TEST_F(Page, ConfiguratorOnTheLocalNetworkClosed) {
    h.host.serverInfo.supported = true;
    h.host.serverInfo.status = "port 5761 is busy";
    // The page is supported but not open: it shows how to connect and the host's status in the
    // warning colour, no address, and a button that asks the host to open.
    open(&Overlay::configuratorPage);
    EXPECT_TRUE(
        shows("Connect Skyvane Configurator from a computer on the same Wi-Fi network: open Skyvane's port "
              "on the local network, then connect to the address shown here."));
    EXPECT_TRUE(
        shows("While it is open, anyone on that network can change this quad's setup. It closes when the "
              "game quits."));
    const TextRun* status = findRun(h.last, "port 5761 is busy");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->colour, 0xFF6673FFu);  // (1.0, 0.45, 0.4, 1.0)
    EXPECT_FALSE(shows("Address"));
    ASSERT_TRUE(h.click("Open the port on the local network"));
    EXPECT_EQ(h.host.portRequests, std::vector<bool>{true});
}

TEST_F(Page, ConfiguratorOnTheLocalNetworkOpen) {
    h.host.serverInfo.supported = true;
    h.host.serverInfo.open = true;
    h.host.link.address = "ws://192.168.1.20:5761";
    h.host.link.clients = 1;
    open(&Overlay::configuratorPage);
    for (const char* line : {
             "Address: ws://192.168.1.20:5761",
             "Connected: yes",
             "On a computer on the same network:",
             "1. Run a relay from that computer's localhost to this address (https://app.skyvane.dev is a secure "
             "page, which may only connect to its own computer), such as websocat:",
             "websocat -E -b ws-l:127.0.0.1:5761 ws://192.168.1.20:5761",
             "2. Open https://app.skyvane.dev. In Options, enable \"manual connection mode\", choose \"Manual "
             "Selection\" and enter ws://localhost:5761 as the port.",
             "3. Press Connect.",
             "Keep the motor protocol on PWM and ARM on AUX1.",
             "Reboot Skyvane",
         })
        EXPECT_TRUE(shows(line)) << line << "\n---\n" << screenText(h.last);
    // With the port open the page has no Copy button, only the address and the relay steps.
    EXPECT_FALSE(shows("Copy"));
    // The relay line is indented past the lines around it.
    const TextRun* relay = findRun(h.last, "websocat -E");
    const TextRun* step = findRun(h.last, "3. Press Connect.");
    ASSERT_TRUE(relay && step);
    // The relay command starts more than 10 pixels to the right of the numbered step below it.
    EXPECT_GT(relay->x(), step->x() + 10);
    ASSERT_TRUE(h.click("Close the port"));
    EXPECT_EQ(h.host.portRequests, std::vector<bool>{false});
}

// The first core component is dirty, with 3 patches and a date; the second is clean, with no date
// and no patches, so the copied text gives it only its hash.
AboutFacts facts() {
    AboutFacts f;
    f.version = "1.5.1";
    f.commit = "0123456789abcdef0123456789abcdef01234567";
    f.commitDate = "2025-03-04";
    f.buildDate = "2025-03-05";
    f.firmware = {"89abcdef0123456789abcdef0123456789abcdef", true, "2025-01-02", 3};
    f.target = {"fedcba9876543210fedcba9876543210fedcba98", false, "", 0};
    return f;
}

TEST_F(Page, AboutWithoutGameFields) {
    h.host.facts = facts();
    open(&Overlay::aboutPage);
    EXPECT_FALSE(shows("Game integration"));
    ASSERT_TRUE(h.click("Copy build info"));
    // The expected text uses the compiler's __VERSION__ string so that it matches the build that
    // runs the test.
    EXPECT_EQ(h.host.clipboard,
              "aviqor\n"
              "Version: 1.5.1\n"
              "Commit: 0123456789abcdef0123456789abcdef01234567\n"
              "Commit date: 2025-03-04\n"
              "Build date: 2025-03-05\n"
              "Built for: Linux x86_64, GCC " __VERSION__
              " posix, Release, SDL2 input\n"
              "Project: https://aviqor.dev\n"
              "\n"
              "Simulation core\n"
              "Skyvane: 89abcdef0123456789abcdef0123456789abcdef (dirty) + 3 aviqor patches, 2025-01-02\n"
              "Tethra: fedcba9876543210fedcba9876543210fedcba98\n"
              "Dear ImGui: 1.86\n");
    for (const char* line :
         {"(paste it into bug reports)", "Credits and licenses", "Dear ImGui (MIT): this overlay",
          "SDL2 (zlib): radios and gamepads", "libwebsockets (MIT): the Skyvane Configurator connection",
          "{fmt} (MIT): text formatting", "nlohmann/json (MIT): presets and settings",
          "Skyvane (GPL-3.0-or-later): the flight controller firmware flying the drone",
          "Tethra (GPL-3.0-or-later): runs Skyvane in the loop with the simulated quad"})
        EXPECT_TRUE(shows(line)) << line;
}

TEST_F(Page, AboutWithTheGamesFieldsAndDirtyBuild) {
    h.host.facts = facts();
    h.host.facts.dirty = true;
    // An empty commit date drops its line, and the top-level dirty flag marks the commit; setting
    // the app name adds a Game integration section between Project and Simulation core.
    h.host.facts.commitDate.clear();
    h.host.facts.appName = "Skyways";
    h.host.facts.appUrl = "https://skyways.example";
    open(&Overlay::aboutPage);
    ASSERT_TRUE(h.click("Copy build info"));
    const std::string& copied = h.host.clipboard;
    EXPECT_NE(copied.find("Commit: 0123456789abcdef0123456789abcdef01234567 (dirty)\nBuild date"), std::string::npos);
    EXPECT_EQ(copied.find("Commit date"), std::string::npos);
    EXPECT_NE(copied.find("Project: https://aviqor.dev\n\nGame integration\nName: Skyways\n"
                          "Project: https://skyways.example\n\nSimulation core\n"),
              std::string::npos)
        << copied;
    show();
    EXPECT_TRUE(shows("Game integration"));
    ASSERT_TRUE(h.click("https://skyways.example"));
    EXPECT_EQ(h.host.opened, std::vector<std::string>{"https://skyways.example"});
}

TEST_F(Page, AboutValuesStartAtOneColumn) {
    h.host.facts = facts();
    for (float scale : {1.0f, 2.0f}) {
        open(&Overlay::aboutPage, scale);
        const std::vector<Word> all = words(h.last);
        const Word* label = findWord(all, "Version");
        const Word* value = findWord(all, "1.5.1");
        const Word* build = findWord(all, "2025-03-05");
        ASSERT_TRUE(label && value && build);
        // 150/13 fonts comes to about 184.6 pixels at scale 1 and about 369.2 at scale 2.
        const float font = 16 * scale;
        // The label starts at the page's left edge, the value 150/13 fonts
        // from it.
        const float pageLeft = label->x;
        EXPECT_NEAR(value->x - pageLeft, font * 150 / 13, 1.0f) << scale;
        // Values in different rows share one column, so the version and the build date start at
        // the same x.
        EXPECT_EQ(value->x, build->x);
    }
}

}  // namespace
}  // namespace avq::overlaytest
