// The stick menus on the simulator canvas: opened and driven with scripted
// stick sequences on the firmware's simulated clock.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "firmware/base/display_port.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/io/menus.h"
#include "firmware/io/msp.h"
#include "firmware/io/msp_commands.h"
#include "firmware/io/osd.h"
#include "firmware/tethra/facade.h"
#include "tests/firmware/io/msp_request.h"
#include "tests/firmware/io/osd_canvas_fixture.h"

namespace avq::fw {
namespace {

using test::kPitchChannel;
using test::kThrottleChannel;
// Channel indices for the two sticks the shared test helpers do not name.
constexpr int kRollChannel = 0;
constexpr int kYawChannel = 3;

// A canvas row: the texts at their columns, spaces elsewhere.
std::string line(std::vector<std::pair<int, std::string>> parts) {
    // Parts are written in order over a 30-space row, the canvas width, so a later part overwrites
    // an earlier one where they overlap.
    std::string text(30, ' ');
    for (const auto& [column, s] : parts) text.replace(size_t(column), s.size(), s);
    return text;
}

// A value as the menus write it: right-aligned, its last character at
// column 27.
std::pair<int, std::string> value(const std::string& text) { return {28 - int(text.size()), text}; }

// Reads the arming-blocker mask from an MSP status reply. Byte 15 counts the extra mode bytes that
// start at 16, and one more byte, the blocker count, is skipped. With 4 extra bytes, for example,
// the mask is copied from bytes 21 to 24 in host byte order. status.at(15) throws if the reply is
// too short to hold that byte.
uint32_t mspArmingBlockers() {
    const std::vector<uint8_t> status = test::askMsp(kMspStatus);
    const size_t at = 16 + status.at(15) + 1;  // after the extra mode bytes and the blocker count
    uint32_t blockers = 0;
    std::memcpy(&blockers, status.data() + at, 4);
    return blockers;
}

// A 16-column text display of 10 rows (two spare rows below), for the small
// screen layout.
struct SmallDisplay {
    static constexpr int kColumns = 16;
    static constexpr int kRows = 10;
    // Static storage, shared by every SmallDisplay and kept across tests. It has two rows more
    // than the display reports, so writes to rows 10 and 11 land here, while put drops anything at
    // column 16 or row 12 and beyond.
    static inline char cells[kRows + 2][kColumns];

    static int32_t none(DisplaySurface*) { return 0; }
    static int32_t clear(DisplaySurface*, uint8_t) {
        std::memset(cells, ' ', sizeof cells);
        return 0;
    }
    // Reports 160 cells, the area of the advertised 16 × 10 grid only.
    static int32_t size(const DisplaySurface*) { return kRows * kColumns; }
    // Writes each character through put, so text running past column 15 is clipped rather than
    // wrapped.
    static int32_t text(DisplaySurface* d, uint8_t column, uint8_t row, uint8_t, const char* s) {
        for (; *s; ++s) put(d, column++, row, uint8_t(*s));
        return 0;
    }
    static int32_t put(DisplaySurface*, uint8_t column, uint8_t row, uint8_t, uint8_t c) {
        if (column < kColumns && row < kRows + 2) cells[row][column] = char(c);
        return 0;
    }
    static int32_t put(DisplaySurface* d, uint8_t column, uint8_t row, uint8_t c) { return put(d, column, row, 0, c); }
    // Never busy, always in sync, with a fixed room of 1000, so the menus never wait on this port.
    static bool busy(const DisplaySurface*) { return false; }
    static void redraw(DisplaySurface*) {}
    static bool synced(const DisplaySurface*) { return true; }
    static uint32_t room(const DisplaySurface*) { return 1000; }
    static std::string row(int r) { return std::string(cells[r], kColumns); }

    // The table is positional, in DisplaySurfaceOps member order; slots left nullptr are calls
    // this display does not provide, and several slots share the no-op none.
    static constexpr DisplaySurfaceOps kOps = {none,    none,    clear,   none,    size,    nullptr, text,    put,
                                               busy,    none,    redraw,  synced,  room,    nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    DisplaySurface port{};
    SmallDisplay() {
        port.rows = kRows;
        port.columns = kColumns;
        setupDisplayPort(&port, &kOps, 99);
    }
};

// Fixture on the OSD canvas test base, which supplies boot, run, the RC input and the screen
// reads. The helpers here turn menu keys into stick positions held over simulated time.
class Menus : public test::OsdCanvasTest {
protected:
    // Roll, pitch and yaw centred with the throttle fully low, the rest position between key
    // presses.
    void centre() {
        input.rcChannels[kRollChannel] = 0.0f;
        input.rcChannels[kPitchChannel] = 0.0f;
        input.rcChannels[kYawChannel] = 0.0f;
        input.rcChannels[kThrottleChannel] = -1.0f;
    }

    // Throttle mid, yaw left, pitch up while disarmed.
    void openWithSticks() {
        // One second at rest, then the gesture held for 0.2 s, then 0.6 s centred so the next
        // gesture or press starts from rest. Called again while the menus are open, the same
        // gesture moves them to the next display.
        run(1.0);
        input.rcChannels[kThrottleChannel] = 0.0f;
        input.rcChannels[kYawChannel] = -1.0f;
        input.rcChannels[kPitchChannel] = 1.0f;
        run(0.2);
        centre();
        run(0.6);
    }

    void openBlackboxPage() {
        // Down to FEATURES, Right opens it, and the second Right enters BLACKBOX from the entry
        // the cursor opens on.
        boot();
        openWithSticks();
        press(kMenuKeyDown);
        press(kMenuKeyRight);  // FEATURES
        press(kMenuKeyRight);  // BLACKBOX
    }

    // One short stick movement, then the sticks centred until the key delay
    // has run out.
    void press(MenuKey key, int times = 1) {
        // Each repetition goes back to centre, so the menus see separate presses rather than one
        // held key, which would repeat on its own.
        for (int i = 0; i < times; ++i) {
            hold(key);
            run(0.1);
            centre();
            run(0.6);
        }
    }

    void hold(MenuKey key) {
        // Up and Down use pitch, Left and Right use roll, Back is yaw left and the save menu is
        // yaw right; any other key leaves the sticks as they are. Only one axis moves, so centre
        // is needed to release a key.
        switch (key) {
        case kMenuKeyUp:
            input.rcChannels[kPitchChannel] = 1.0f;
            break;
        case kMenuKeyDown:
            input.rcChannels[kPitchChannel] = -1.0f;
            break;
        case kMenuKeyLeft:
            input.rcChannels[kRollChannel] = -1.0f;
            break;
        case kMenuKeyRight:
            input.rcChannels[kRollChannel] = 1.0f;
            break;
        case kMenuKeyBack:
            input.rcChannels[kYawChannel] = -1.0f;
            break;
        case kMenuKeySaveMenu:
            input.rcChannels[kYawChannel] = 1.0f;
            break;
        default:
            break;
        }
    }

    // Runs a CLI script through the firmware facade, expects it to finish, and copies the output
    // before freeing it; a null output becomes an empty string.
    std::string cli(const std::string& text) {
        char* out = nullptr;
        EXPECT_EQ(runFirmwareCli(text.c_str(), &out), kFirmwareCliDone);
        std::string answer = out ? out : "";
        freeFirmwareCliOutput(out);
        return answer;
    }

    std::string get(const char* name) { return cli(std::string("get ") + name); }

    // The first row that shows `text`, or -1.
    int rowShowing(const std::string& text) const {
        // Scans all kSimOsdRows canvas rows from the top, matching anywhere in a row.
        for (int r = 0; r < kSimOsdRows; ++r) {
            if (row(r).find(text) != std::string::npos) return r;
        }
        return -1;
    }

    // The value of the uint8 entry under the cursor's row `index`.
    uint8_t uint8Entry(int index) const {
        // The index counts from the page's first entry, the title, so 1 is the first entry below
        // it; entry.data is read as a MenuUint8, so the entry must be a uint8 one.
        const MenuEntry& entry = currentMenuPage()->entries[index];
        return *static_cast<const MenuUint8*>(entry.data)->value;
    }
};

TEST_F(Menus, SticksOpenTheMainMenuAndTheOsdStopsUpdating) {
    boot();
    run(5.0);
    // Before the menus open, the canvas shows the arming state and the CMS blocker is down.
    ASSERT_EQ(at(10, 4, 8), "DISARMED") << screen();
    EXPECT_FALSE(readFirmwareArmingBlockers() & kArmingBlockerCms);

    openWithSticks();
    ASSERT_TRUE(isMenuOpen());
    // The seven main rows sit at rows 5 to 11. The cursor shows as '>' at column 2, other labels
    // start at column 3, and '>' at column 27 marks a submenu; the blank rows include row 4, where
    // DISARMED was.
    const std::vector<std::string> main = {
        line({{2, "-- MAIN --"}}),           line({{2, ">PROFILE"}, {27, ">"}}),    line({{3, "FEATURES"}, {27, ">"}}),
        line({{3, "OSD"}, {27, ">"}}),       line({{3, "FC&FIRMWARE"}, {27, ">"}}), line({{3, "MISC"}, {27, ">"}}),
        line({{3, "SAVE/EXIT"}, {27, ">"}}),
    };
    for (int i = 0; i < 7; ++i) EXPECT_EQ(row(5 + i), main[size_t(i)]) << screen();
    for (int r : {0, 1, 2, 3, 4, 12, 13, 14, 15}) EXPECT_EQ(row(r), std::string(30, ' ')) << r << "\n" << screen();
    // Open menus raise the CMS arming blocker, read here through MSP status rather than the
    // firmware call.
    EXPECT_TRUE(mspArmingBlockers() & kArmingBlockerCms);

    // The elements are not drawn again while the menus hold the display.
    const std::string shown = screen();
    run(2.0);
    EXPECT_EQ(screen(), shown);

    // Down moves the marker from row 6 to row 7, and PROFILE's row keeps a space where the marker
    // was.
    press(kMenuKeyDown);
    EXPECT_EQ(at(2, 6, 2), " P") << screen();
    EXPECT_EQ(at(2, 7, 2), ">F") << screen();
    press(kMenuKeyUp, 2);  // over the title to the last row
    EXPECT_EQ(at(2, 11, 2), ">S") << screen();
    EXPECT_EQ(at(2, 6, 2), " P") << screen();
}

TEST_F(Menus, StickCommandsDisableKeepsTheSticksFromOpening) {
    // The aux rule puts the box on aux channel 3 counted from 0, which follows the four stick
    // channels as RC index 7, over the range 1700 to 2100; the check below confirms full
    // deflection engages it.
    boot(false, "aux 6 51 3 1700 2100 0 0\n");
    run(1.0);
    input.rcChannels[7] = 1.0f;  // AUX4: STICK COMMANDS DISABLE
    run(0.2);
    ASSERT_TRUE(isBoxEngaged(kBoxStickCommandsDisable)) << cli("aux");
    openWithSticks();
    EXPECT_FALSE(isMenuOpen());
    // With the switch released, the same gesture opens the menus.
    input.rcChannels[7] = -1.0f;
    openWithSticks();
    EXPECT_TRUE(isMenuOpen());
}

TEST_F(Menus, FourteenRowsAPageAndTwentyEntriesMakeTwoPages) {
    boot();
    openWithSticks();
    ASSERT_TRUE(isMenuOpen());
    // Static storage, because the firmware keeps pointers to the page, its entries and their
    // values while the menu stays open.
    static uint8_t values[18];
    static MenuUint8 data[18];
    static char labels[18][8];
    static MenuEntry entries[21];
    setMenuEntry(&entries[0], "-- LONG --", kMenuLabel, nullptr, nullptr);
    // Eighteen uint8 items with values 0 to 17 sit between the title and BACK, 21 entries with the
    // end mark, so ITEM n shows n − 1.
    for (int i = 0; i < 18; ++i) {
        values[i] = uint8_t(i);
        data[i] = MenuUint8{&values[i], 0, 200, 1};
        snprintf(labels[i], sizeof labels[i], "ITEM %d", i + 1);
        setMenuEntry(&entries[i + 1], labels[i], kMenuUint8, nullptr, &data[i]);
    }
    setMenuEntry(&entries[19], "BACK", kMenuBack, nullptr, nullptr);
    setMenuEntry(&entries[20], nullptr, kMenuEnd, nullptr, nullptr);
    static const MenuPage page{nullptr, nullptr, nullptr, entries};
    // Pushes the page onto the display the menus use; run gives it time to draw.
    openMenuPage(currentMenuDisplay(), &page);
    run(0.3);

    // Rows 1 to 14, values right-aligned to column 27, the down arrow at
    // column 1.
    EXPECT_EQ(row(0), std::string(30, ' ')) << screen();
    // The first page holds 14 entries, the title and ITEM 1 to 13, on rows 1 to 14: fourteen rows
    // centred in sixteen start at row 1.
    EXPECT_EQ(row(1), line({{2, "-- LONG --"}})) << screen();
    EXPECT_EQ(row(2), line({{2, ">ITEM 1"}, value("0")})) << screen();
    EXPECT_EQ(row(14), line({{1, "\x76"}, {3, "ITEM 13"}, value("12")})) << screen();
    EXPECT_EQ(row(15), std::string(30, ' ')) << screen();

    // From ITEM 1, twelve Downs reach ITEM 13 and the thirteenth crosses to page two. That page
    // holds ITEM 14 to 18 and BACK, six rows centred at rows 5 to 10, with a second marker at
    // column 1.
    press(kMenuKeyDown, 13);  // past the last row: the second page
    EXPECT_EQ(row(5), line({{1, "\x75"}, {2, ">ITEM 14"}, value("13")})) << screen();
    EXPECT_EQ(row(9), line({{3, "ITEM 18"}, value("17")})) << screen();
    EXPECT_EQ(row(10), line({{3, "BACK"}})) << screen();
    // The trailing space keeps ITEM 1 from matching ITEM 14 to 18.
    EXPECT_EQ(rowShowing("ITEM 1 "), -1) << screen();
    press(kMenuKeyUp);  // the first entry goes back to the first page's last row
    EXPECT_EQ(row(14).substr(1, 4), "\x76>IT") << screen();
    // Back leaves the pushed page and returns to the main page, whose title sits at row 5.
    press(kMenuKeyBack);
    EXPECT_EQ(row(5), line({{2, "-- MAIN --"}})) << screen();
}

TEST_F(Menus, TheOpenGestureMovesTheMenusToTheNextDisplayWithItsOwnLayout) {
    boot();
    static SmallDisplay small;  // registered until the fixture resets the firmware
    // The small display takes a slot next to the OSD's canvas port, and the menus open on the
    // canvas first.
    ASSERT_TRUE(attachMenuDisplay(&small.port));
    openWithSticks();
    ASSERT_EQ(currentMenuDisplay(), readOsdDisplayPort(nullptr));
    press(kMenuKeyDown);  // FEATURES

    openWithSticks();  // the same gesture, now NEXT DISPLAY
    ASSERT_EQ(currentMenuDisplay(), &small.port);
    // Moving the menus releases the canvas.
    EXPECT_FALSE(isDisplayGrabbed(readOsdDisplayPort(nullptr)));
    // Five entries a page, each value on the row below its label.
    EXPECT_EQ(SmallDisplay::row(1), "-- MAIN --      ");
    // On 16 columns each entry takes two rows, its label and below it its value, here the submenu
    // '>' in the last column. Rows 1, 3, 5, 7 and 9 hold the title and four entries, and the
    // cursor stays on FEATURES from the canvas.
    EXPECT_EQ(SmallDisplay::row(3), " PROFILE        ");
    EXPECT_EQ(SmallDisplay::row(4), "               >");
    EXPECT_EQ(SmallDisplay::row(5), ">FEATURES       ");
    EXPECT_EQ(SmallDisplay::row(6), "               >");
    EXPECT_EQ(SmallDisplay::row(9), " FC&FIRMWARE    ");
    // Three Downs from FEATURES pass OSD and FC&FIRMWARE to reach MISC, the first entry on page
    // two, with SAVE/EXIT after it.
    press(kMenuKeyDown, 3);  // past FC&FIRMWARE: the second page
    EXPECT_EQ(SmallDisplay::row(1), ">MISC           ");
    EXPECT_EQ(SmallDisplay::row(3), " SAVE/EXIT      ");
    EXPECT_EQ(SmallDisplay::row(4), "               >");

    openWithSticks();  // and back to the canvas, on the same entry
    ASSERT_EQ(currentMenuDisplay(), readOsdDisplayPort(nullptr));
    // Back on the canvas the cursor is still on MISC, which is row 10 of the main rows 5 to 11.
    EXPECT_EQ(at(2, 10, 6), ">MISC ") << screen();
}

TEST_F(Menus, NineStackedPagesAreTheDeepestTheTenthIsRefused) {
    boot();
    openWithSticks();
    ASSERT_TRUE(isMenuOpen());
    // Ten pages, each holding a title, BACK and the end mark; static because the firmware keeps
    // pointers to them.
    static MenuEntry entries[10][3];
    static MenuPage pages[10];
    for (int i = 0; i < 10; ++i) {
        setMenuEntry(&entries[i][0], "-- DEEP --", kMenuLabel, nullptr, nullptr);
        setMenuEntry(&entries[i][1], "BACK", kMenuBack, nullptr, nullptr);
        setMenuEntry(&entries[i][2], nullptr, kMenuEnd, nullptr, nullptr);
        pages[i] = MenuPage{nullptr, nullptr, nullptr, entries[i]};
    }
    // Nine pushes on top of the main page succeed, and the tenth leaves the current page
    // unchanged; nine leaves then return to MAIN.
    for (int i = 0; i < 9; ++i) {
        openMenuPage(currentMenuDisplay(), &pages[i]);
        ASSERT_EQ(currentMenuPage(), &pages[i]) << i;
    }
    openMenuPage(currentMenuDisplay(), &pages[9]);
    EXPECT_EQ(currentMenuPage(), &pages[8]);
    for (int i = 0; i < 9; ++i) leaveMenuPage(currentMenuDisplay());
    run(0.3);
    EXPECT_NE(rowShowing("-- MAIN --"), -1) << screen();
}

TEST_F(Menus, HeldRightChangesEvery250MsForASecondThenFaster) {
    // Both settings start at 0 so the IDLE OFFSET entry starts at 0 with room to grow.
    boot(false, "set fpv_mix_degrees = 0\nset motor_idle = 0\n");
    openWithSticks();
    // Four Downs reach MISC, and Right opens it with the cursor on its first entry, index 1 below
    // the title.
    press(kMenuKeyDown, 4);
    press(kMenuKeyRight);  // MISC, cursor on IDLE OFFSET
    ASSERT_EQ(row(rowShowing("IDLE OFFSET")), line({{2, ">IDLE OFFSET"}, value("0")})) << screen();

    // Right is held, not pressed, for 3 s. The entry is sampled every 5 ms of simulated time with
    // dt set to match, so each step is timed to the nearest 5 ms.
    hold(kMenuKeyRight);
    std::vector<std::pair<int, int>> changes;  // (ms, new value)
    int last = uint8Entry(1);
    for (int ms = 0; ms < 3000; ms += 5) {
        input.dt = 0.005f;
        run(0.005);
        const int v = uint8Entry(1);
        // Records the step size v − last, not the new value, and the checks below read it as
        // second.
        if (v != last) changes.emplace_back(ms, v - last);
        last = v;
    }
    input.dt = 0.01f;
    ASSERT_GE(changes.size(), 8u);
    // The first second: one step at a time, 250 ms apart at the least.
    int inFirstSecond = 0;
    // Counts the steps within 1000 ms of the first one. Each must be 1 and come 250 to 320 ms
    // after the one before, which leaves room for three or four in that second.
    for (size_t i = 0; i < changes.size() && changes[i].first < changes[0].first + 1000; ++i) {
        ++inFirstSecond;
        EXPECT_EQ(changes[i].second, 1);
        if (i == 0) continue;
        EXPECT_GE(changes[i].first - changes[i - 1].first, 250) << i;
        EXPECT_LE(changes[i].first - changes[i - 1].first, 320) << i;
    }
    EXPECT_GE(inFirstSecond, 3);
    EXPECT_LE(inFirstSecond, 4);
    // Then faster, and at last several steps in one run (at most five).
    int fastest = 1000;
    int largest = 0;
    // Over the whole run, the shortest gap must fall to 100 ms or less, and some single 5 ms
    // sample must show more than one step but no more than five.
    for (size_t i = 1; i < changes.size(); ++i) {
        fastest = std::min(fastest, changes[i].first - changes[i - 1].first);
        largest = std::max(largest, changes[i].second);
    }
    EXPECT_LE(fastest, 100);
    EXPECT_GT(largest, 1);
    EXPECT_LE(largest, 5);
    // Releases the key before the test ends so no held stick carries over.
    centre();
    run(0.6);
}

TEST_F(Menus, SaveAndExitStoresAndClearsTheBlockerExitWritesNothing) {
    // Both exits start from the same boot setting: the value is raised from 20 to 23, then either
    // saved or dropped.
    for (bool save : {true, false}) {
        SCOPED_TRACE(save);
        boot(false, "set fpv_mix_degrees = 20\n");
        openWithSticks();
        press(kMenuKeyDown, 4);
        press(kMenuKeyRight);  // MISC
        press(kMenuKeyDown);
        press(kMenuKeyRight, 3);  // FPV CAM ANGLE 23
        ASSERT_NE(row(rowShowing("FPV CAM ANGLE")).find("23"), std::string::npos) << screen();

        // The save menu gesture opens SAVE/EXIT with the cursor on EXIT; one Down selects
        // SAVE&EXIT.
        press(kMenuKeySaveMenu);
        EXPECT_EQ(row(rowShowing("-- SAVE/EXIT --")), line({{2, "-- SAVE/EXIT --"}})) << screen();
        EXPECT_EQ(row(rowShowing(">EXIT")), line({{2, ">EXIT"}})) << screen();
        EXPECT_NE(rowShowing("SAVE&EXIT"), -1);
        EXPECT_NE(rowShowing("SAVE&REBOOT"), -1);
        if (save) press(kMenuKeyDown);
        // Right runs the chosen entry. Both exits close the menus, lower the CMS blocker and leave
        // nothing dirty, but only SAVE&EXIT keeps 23; EXIT leaves 20.
        press(kMenuKeyRight);
        EXPECT_FALSE(isMenuOpen());
        EXPECT_FALSE(mspArmingBlockers() & kArmingBlockerCms);
        EXPECT_FALSE(readFirmwareArmingBlockers() & kArmingBlockerCms);
        EXPECT_EQ(rowShowing("SAVE&EXIT"), -1) << screen();
        EXPECT_EQ(get("fpv_mix_degrees").find(save ? "= 23" : "= 20") != std::string::npos, true)
            << get("fpv_mix_degrees");
        EXPECT_FALSE(isFirmwareConfigDirty());
        // What was saved is what the stored image gives back after a restart.
        rebootFirmware();
        run(0.1);
        EXPECT_NE(get("fpv_mix_degrees").find(save ? "= 23" : "= 20"), std::string::npos);
    }
}

TEST_F(Menus, AnUncalibratedAccelerometerOpensTheSetupMenuFirst) {
    boot();
    run(1.0);
    // The simulated accelerometer always counts as calibrated and the blocker
    // update clears NO_ACC_CAL while disarmed: hold both up for the opening.
    setArmingStateFlag(kArmingStateArmed);
    raiseArmingBlocker(kArmingBlockerNoAccCalibration);
    // The menus are opened with a direct call while the flag and blocker are held, then disarmed
    // before running, so the choice of first page is what gets tested.
    openMenus();
    clearArmingStateFlag(kArmingStateArmed);
    run(0.5);
    ASSERT_TRUE(isMenuOpen());
    const int title = rowShowing("-- SETUP MENU --");
    ASSERT_NE(title, -1) << screen();
    EXPECT_EQ(row(title), line({{2, "-- SETUP MENU --"}})) << screen();
    // CALIBRATE ACC reads COMPLETE because the simulated sensor counts as calibrated; EXIT sits on
    // the row below.
    EXPECT_EQ(row(title + 1), line({{2, ">CALIBRATE ACC"}, value("COMPLETE>")})) << screen();
    EXPECT_EQ(row(title + 2), line({{3, "EXIT"}})) << screen();

    // Down to EXIT and Right leave the setup page for the main page.
    press(kMenuKeyDown);
    press(kMenuKeyRight);
    EXPECT_NE(rowShowing("-- MAIN --"), -1) << screen();
    EXPECT_EQ(rowShowing("SETUP"), -1) << screen();
}

TEST_F(Menus, ACalibratedAccelerometerGoesStraightToMain) {
    boot();
    openWithSticks();
    EXPECT_NE(rowShowing("-- MAIN --"), -1) << screen();
    EXPECT_EQ(rowShowing("SETUP MENU"), -1) << screen();
}

TEST_F(Menus, ASampleRateChangeOffersOnlyTheRebootExits) {
    openBlackboxPage();  // the cursor past "(PID FREQ)"
    // The (PID FREQ) row above SAMPLERATE is passed over by the cursor, which rests on SAMPLERATE.
    const int rate = rowShowing("SAMPLERATE");
    ASSERT_NE(rate, -1) << screen();
    EXPECT_EQ(row(rate), line({{2, ">SAMPLERATE"}, value("1/4")})) << screen();
    EXPECT_EQ(row(rate - 1), line({{3, "(PID FREQ)"}, value("8.00KHZ")})) << screen();
    // One Right moves the ratio from 1/4 to 1/8.
    press(kMenuKeyRight);
    EXPECT_EQ(row(rate), line({{2, ">SAMPLERATE"}, value("1/8")})) << screen();

    // After the rate change the save page carries a REBOOT REQD title and offers EXIT&REBOOT,
    // SAVE&REBOOT and BACK.
    press(kMenuKeySaveMenu);
    const int title = rowShowing("-- SAVE/EXIT (REBOOT REQD)");
    ASSERT_NE(title, -1) << screen();
    EXPECT_EQ(row(title + 1), line({{2, ">EXIT&REBOOT"}})) << screen();
    EXPECT_EQ(row(title + 2), line({{3, "SAVE&REBOOT"}})) << screen();
    EXPECT_EQ(row(title + 3), line({{3, "BACK"}})) << screen();
    EXPECT_EQ(rowShowing("SAVE&EXIT"), -1);

    press(kMenuKeyDown);
    hold(kMenuKeyRight);  // SAVE&REBOOT
    // hold and run take the place of press so the menus are checked as closed right after the 0.1
    // s deflection, before any centred wait.
    run(0.1);
    centre();
    EXPECT_FALSE(isMenuOpen());
    run(0.5);
    EXPECT_TRUE(shows("MENU:THR MID")) << screen();  // started again
    // After the restart the stored rate reads back 1/8 and the CMS blocker is down.
    EXPECT_NE(get("blackbox_sample_rate").find("= 1/8"), std::string::npos);
    EXPECT_FALSE(readFirmwareArmingBlockers() & kArmingBlockerCms);
}

TEST_F(Menus, ARestartFromTheCommandLineClosesTheMenus) {
    boot();
    openWithSticks();
    ASSERT_TRUE(isMenuOpen());
    // save restarts the firmware, which closes the menus and lowers the CMS blocker; the sticks
    // can then open them again on MAIN.
    cli("save");
    run(0.5);
    EXPECT_FALSE(isMenuOpen());
    EXPECT_TRUE(shows("MENU:THR MID")) << screen();
    EXPECT_FALSE(readFirmwareArmingBlockers() & kArmingBlockerCms);
    openWithSticks();
    EXPECT_NE(rowShowing("-- MAIN --"), -1) << screen();
}

TEST_F(Menus, ARecorderDeviceOtherThanSerialIsStoredAsNone) {
    openBlackboxPage();
    // From SAMPLERATE, one Down reaches DEVICE and two Rights step it to SDCARD.
    press(kMenuKeyDown);
    press(kMenuKeyRight, 2);
    ASSERT_EQ(row(rowShowing("DEVICE")), line({{2, ">DEVICE"}, value("SDCARD")})) << screen();
    press(kMenuKeyBack);  // leaving the page stores it
    EXPECT_NE(get("blackbox_device").find("= NONE"), std::string::npos) << get("blackbox_device");
    // Right on FEATURES opens BLACKBOX again, with the cursor not on DEVICE, which now shows NONE.
    press(kMenuKeyRight);
    EXPECT_EQ(row(rowShowing("DEVICE")), line({{3, "DEVICE"}, value("NONE")})) << screen();

    // Saved, it reads back NONE from the stored image too.
    press(kMenuKeySaveMenu);
    // The device change also asks for a reboot, so SAVE&REBOOT is one row below the cursor.
    ASSERT_NE(rowShowing("-- SAVE/EXIT (REBOOT REQD)"), -1) << screen();
    press(kMenuKeyDown);
    press(kMenuKeyRight);  // SAVE&REBOOT
    EXPECT_FALSE(isMenuOpen());
    EXPECT_NE(get("blackbox_device").find("= NONE"), std::string::npos) << get("blackbox_device");
}

TEST_F(Menus, IdleOffsetShowsTenthsAndAVisitRoundsNothing) {
    struct Case {
        int stored;
        int rights;
        const char* shown;
        const char* after;
    };
    // motor_idle is shown in tenths, truncated, so 550 and 555 both show 55. A visit without a
    // change stores the value as it was, so 555 stays 555, while one Right steps the shown 55 to
    // 56 and stores 560.
    for (const Case& c : {Case{550, 0, "55", "= 550"}, Case{550, 1, "56", "= 560"}, Case{555, 0, "55", "= 555"},
                          Case{555, 1, "56", "= 560"}}) {
        SCOPED_TRACE(c.stored);
        SCOPED_TRACE(c.rights);
        boot(false, "set motor_idle = " + std::to_string(c.stored) + "\n");
        openWithSticks();
        press(kMenuKeyDown, 4);
        press(kMenuKeyRight);  // MISC
        press(kMenuKeyRight, c.rights);
        EXPECT_EQ(row(rowShowing("IDLE OFFSET")), line({{2, ">IDLE OFFSET"}, value(c.shown)})) << screen();
        press(kMenuKeyBack);
        EXPECT_NE(get("motor_idle").find(c.after), std::string::npos) << get("motor_idle");
    }
}

TEST_F(Menus, SimplifiedTuningDisablesThePidEntries) {
    boot(false, "set simplified_pids_mode = RP\n");
    openWithSticks();
    press(kMenuKeyRight);  // PROFILE
    press(kMenuKeyDown);
    // In RP mode the roll and pitch PID rows show an S at column 1 and cannot take the cursor,
    // which lands on YAW P at row 10.
    press(kMenuKeyRight);  // PID: roll and pitch are marked and skipped, yaw is not
    EXPECT_EQ(row(1), line({{2, "-- PID -- 1"}})) << screen();
    EXPECT_EQ(at(1, 2, 9), "S ROLL  P") << screen();
    EXPECT_EQ(at(1, 9, 9), "S PITCH F") << screen();
    EXPECT_EQ(at(1, 10, 9), " >YAW   P") << screen();
    // Up from the first selectable row skips the disabled rows and the title and wraps round to
    // BACK at row 14.
    press(kMenuKeyUp);  // over the disabled rows to the title: the last row
    EXPECT_EQ(at(1, 14, 6), " >BACK") << screen();
}

TEST_F(Menus, ValuesSetInTheMenuSurviveDiffAllAndItsImport) {
    // Values start just below their limits: five Rights stop f_roll at 1000 and angle_limit at 80,
    // and a D-gain step of 5 from 198 stops at 200, shown as 2.0.
    boot(false,
         "set simplified_pids_mode = OFF\nset f_roll = 998\nset angle_limit = 78\n"
         "set simplified_d_gain = 198\n");
    openWithSticks();
    press(kMenuKeyRight);  // PROFILE
    press(kMenuKeyDown);
    press(kMenuKeyRight);  // PID
    press(kMenuKeyDown, 3);
    press(kMenuKeyRight, 5);
    EXPECT_EQ(row(rowShowing("ROLL  F")), line({{2, ">ROLL  F"}, value("1000")})) << screen();
    press(kMenuKeyBack);
    press(kMenuKeyDown, 2);
    press(kMenuKeyRight);  // MISC PP
    press(kMenuKeyDown, 7);
    press(kMenuKeyRight, 5);
    EXPECT_EQ(row(rowShowing("ANGLE LIMIT")), line({{2, ">ANGLE LIMIT"}, value("80")})) << screen();
    press(kMenuKeyBack);
    press(kMenuKeyUp);
    press(kMenuKeyRight);  // SIMPLIFIED TUNING: a step of 5 from 198 stops at 200
    press(kMenuKeyDown);
    press(kMenuKeyRight);
    EXPECT_EQ(row(rowShowing("D GAINS")), line({{2, ">D GAINS"}, value("2.0")})) << screen();
    press(kMenuKeyBack);

    // The diff must show the menu's values, and feeding it back as a CLI script must produce no
    // ###ERROR line.
    const std::string diff = cli("diff all");
    EXPECT_NE(diff.find("set f_roll = 1000"), std::string::npos) << diff;
    EXPECT_NE(diff.find("set angle_limit = 80"), std::string::npos) << diff;
    EXPECT_NE(diff.find("set simplified_d_gain = 200"), std::string::npos) << diff;
    // The diff goes back in without a refused line.
    std::string importText;
    // Splits the diff on CRLF, drops empty lines, comment lines and lines starting with diff, and
    // joins the rest with LF; rfind at position 0 works as a starts-with test.
    for (size_t start = 0; start < diff.size();) {
        size_t end = diff.find("\r\n", start);
        if (end == std::string::npos) end = diff.size();
        const std::string text = diff.substr(start, end - start);
        if (!text.empty() && text[0] != '#' && text.rfind("diff", 0) != 0) importText += text + "\n";
        start = end + 2;
    }
    const std::string answer = cli(importText);
    EXPECT_EQ(answer.find("###ERROR"), std::string::npos) << answer;
    EXPECT_NE(get("f_roll").find("= 1000"), std::string::npos);
    EXPECT_NE(get("angle_limit").find("= 80"), std::string::npos);
}

TEST_F(Menus, TheInformationPageNamesTheFirmware) {
    boot();
    openWithSticks();
    press(kMenuKeyDown, 3);
    press(kMenuKeyRight);  // FC&FIRMWARE
    // FC&FIRMWARE is three Downs below PROFILE and opens on the INFO page. The identifier rows are
    // labels with values but no cursor, and the cursor waits on CALIBRATE further down.
    const int title = rowShowing("--- INFO ---");
    ASSERT_NE(title, -1) << screen();
    EXPECT_EQ(row(title + 1), line({{3, "FWID"}, value("SKVN")})) << screen();
    EXPECT_EQ(row(title + 2), line({{3, "FWVER"}, value("2025.12.0")})) << screen();
    EXPECT_EQ(row(title + 3), line({{3, "GITREV"}, value("AVIQOR")})) << screen();
    EXPECT_EQ(row(title + 4), line({{3, "TARGET"}, value("TETHRA")})) << screen();
    EXPECT_EQ(row(title + 8), line({{2, ">CALIBRATE"}, value(">")})) << screen();
}

TEST_F(Menus, TheRcPreviewIsLeftOnlyFromBack) {
    boot();
    openWithSticks();
    press(kMenuKeyDown, 4);
    press(kMenuKeyRight);  // MISC
    press(kMenuKeyDown, 3);
    press(kMenuKeyRight);  // RC PREV
    ASSERT_NE(rowShowing("-- RC PREV --"), -1) << screen();
    // With the throttle stick at −1, the preview shows 1000 on the THR row.
    EXPECT_NE(row(rowShowing("THR")).find("1000"), std::string::npos) << screen();
    // Neither Back nor the save menu gesture leaves this page. Eight Downs reach its BACK entry,
    // and Right on it returns to MISC.
    press(kMenuKeyBack);
    press(kMenuKeySaveMenu);
    EXPECT_NE(rowShowing("-- RC PREV --"), -1) << screen();
    press(kMenuKeyDown, 8);
    press(kMenuKeyRight);  // BACK
    EXPECT_NE(rowShowing("-- MISC --"), -1) << screen();
}

}  // namespace
}  // namespace avq::fw
