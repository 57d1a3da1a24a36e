// The menu pages. Each page is written as a list of rows; the rows that edit
// a setting get a page variable, filled from the setting on entering the page
// and written back on leaving it only when the pilot changed it. An entry's
// range is narrowed to what the setting accepts, so a value set here always
// survives a `diff all` and its re-import.
#include "firmware/io/menu_pages.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/assert.h"
#include "firmware/base/config.h"
#include "firmware/base/display_port.h"
#include "firmware/base/firmware_identity.h"
#include "firmware/flight/accelerometer.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/arming.h"
#include "firmware/flight/barometer.h"
#include "firmware/flight/board_identity.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/gyro.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/flight/pid_loop.h"
#include "firmware/flight/pid_profiles.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/flight/setpoints.h"
#include "firmware/flight/simplified_tuning.h"
#include "firmware/io/flight_recorder.h"
#include "firmware/io/menus.h"
#include "firmware/io/cli_settings.h"
#include "firmware/io/osd.h"
#include "firmware/io/settings_table.h"

namespace avq::fw {

namespace {

// Largest row count a page may have; build() rejects a longer row list at compile time, and
// BuiltPage sizes its arrays from this value.
constexpr int kMaxRows = 40;

// One row of a page as written below.
struct Row {
    // Text shown for the row and passed to setMenuEntry as the entry's label.
    const char* label;
    // The low bits, masked with kMenuKindMask, pick the entry kind; the remaining bits are flags
    // that pass to the entry unchanged.
    uint16_t flags;  // kind and flags
    // Name looked up in the settings table; when it is null, the row is static and its data field
    // is used as is.
    const char* setting;
    // Bounds and step in shown units; narrowRange clips them further to the setting's own range
    // before they are cast to the entry's width.
    int64_t min, max, step;
    uint16_t multiplier;  // float rows
    // copyIn divides the setting by this value and writeBackRow multiplies by it, so it must never
    // be 0.
    uint8_t scale;        // the setting holds the shown value x scale
    const char* const* names;
    uint8_t nameCount;
    MenuFunction function;
    // For rows without a setting, this is the submenu page, table, string or read-only descriptor
    // handed straight to the entry.
    const void* data;  // rows without a setting
};

// Per-row range descriptor that a setting row's entry.data points to; which member is live follows
// the row's kind.
union EntryData {
    MenuInt8 i8;
    MenuUint8 u8;
    MenuUint16 u16;
    MenuInt16 i16;
    MenuUint32 u32;
    MenuFloat f;
    MenuTable t;
};

// Page variable that the menu editor changes; copyIn fills it and writeBackRow reads it. Bool,
// float and table rows use u8.
union Slot {
    uint8_t u8;
    int8_t i8;
    uint16_t u16;
    int16_t i16;
    uint32_t u32;
};

// One page: its row list, the entries built from those rows, each row's descriptor and variable,
// and the MenuPage handed to the menu system.
struct BuiltPage {
    const Row* rows;
    int count;
    // One extra entry holds the kMenuEnd terminator.
    MenuEntry entries[kMaxRows + 1];
    EntryData data[kMaxRows];
    Slot slots[kMaxRows];
    MenuPage page;
};

// Strips the flag bits, keeping only the kind.
MenuEntryKind kindOf(uint16_t flags) { return MenuEntryKind(flags & kMenuKindMask); }

// ---- rows ----

constexpr Row title(const char* text, const void* extra = nullptr) {
    // Title rows may carry a data pointer, for example pidTitle, so the page can show the active
    // profile name next to the heading.
    return Row{text, kMenuLabel, nullptr, 0, 0, 0, 0, 1, nullptr, 0, nullptr, extra};
}
constexpr Row label(const char* text) { return title(text); }
constexpr Row back(const char* text = "BACK") {
    return Row{text, kMenuBack, nullptr, 0, 0, 0, 0, 1, nullptr, 0, nullptr, nullptr};
}
constexpr Row submenu(const char* text, const MenuPage* page) {
    return Row{text, kMenuSubmenu, nullptr, 0, 0, 0, 0, 1, nullptr, 0, nullptr, page};
}
constexpr Row call(const char* text, uint16_t flags, MenuFunction function, const void* data = nullptr) {
    return Row{text, flags, nullptr, 0, 0, 0, 0, 1, nullptr, 0, function, data};
}
constexpr Row text(const char* label, const char* value) {
    return Row{label, kMenuString, nullptr, 0, 0, 0, 0, 1, nullptr, 0, nullptr, value};
}
// The default scale of 1 stores the shown value unchanged; a scale of 10 shows the setting divided
// by 10.
constexpr Row number(const char* text, MenuEntryKind kind, const char* setting, int64_t min, int64_t max, int64_t step,
                     uint16_t flags = 0, uint8_t scale = 1) {
    return Row{text, uint16_t(kind | flags), setting, min, max, step, 0, scale, nullptr, 0, nullptr, nullptr};
}
// A float entry holds its value in a one-byte slot, so min, max and step are cast to uint8_t and
// only survive intact within 0..255.
constexpr Row decimal(const char* text, const char* setting, int32_t min, int32_t max, int32_t step,
                      uint16_t multiplier) {
    return Row{text, kMenuFloat, setting, min, max, step, multiplier, 1, nullptr, 0, nullptr, nullptr};
}
// The range is 0 to N-1, derived from the names array, so a row can never choose an index that has
// no name.
template <int N>
constexpr Row table(const char* text, const char* setting, const char* const (&names)[N], uint16_t flags = 0,
                    MenuFunction function = nullptr) {
    return Row{text, uint16_t(kMenuTable | flags), setting, 0, N - 1, 1, 0, 1, names, uint8_t(N), function, nullptr};
}
constexpr Row boolean(const char* text, const char* setting, MenuFunction function = nullptr) {
    return Row{text, kMenuBool, setting, 0, 1, 1, 0, 1, nullptr, 0, function, nullptr};
}
// Read-only rows carry no setting: data points at a MenuInt16 whose target is refreshed by the
// page's update callback.
constexpr Row readOnly(const char* text, const void* data) {
    return Row{text, uint16_t(kMenuInt16 | kMenuDynamic), nullptr, 0, 0, 0, 0, 1, nullptr, 0, nullptr, data};
}

// ---- building ----

// The entry's range inside the setting's, both in shown units.
void narrowRange(const Row& row, int64_t* min, int64_t* max) {
    // Both asserts and both early returns leave min and max as written in the row when the setting
    // is missing or is not a single number.
    const SettingRow* s = findSetting(row.setting);
    AVQ_ASSERT(s != nullptr);
    if (!s) return;
    int64_t low = 0, high = 0;
    // Menu rows only name settings that hold one number.
    const bool single = settingRange(*s, &low, &high);
    AVQ_ASSERT(single);
    if (!single) return;
    // Rounds the setting's low bound up and its high bound down, so any shown value times the
    // scale stays inside the setting's range. Example: with a setting range of 15..2005 and scale
    // 10, this gives low (15+9)/10 = 2 and high 200.
    low = (low + row.scale - 1) / row.scale;
    high = high / row.scale;
    // Only narrows: a row range that is already tighter than the setting's is kept.
    if (*min < low) *min = low;
    if (*max > high) *max = high;
}

// Fills entry i of the page from its row. Setting rows get their slot and descriptor wired in
// here; other rows keep row.data as the entry's data.
void buildEntry(BuiltPage& p, int i) {
    const Row& row = p.rows[i];
    MenuEntry& entry = p.entries[i];
    setMenuEntry(&entry, row.label, row.flags, row.function, row.data);
    if (!row.setting) return;
    int64_t min = row.min, max = row.max;
    // Narrowed before the casts below, so the cast values fit the setting.
    narrowRange(row, &min, &max);
    EntryData& d = p.data[i];
    Slot& s = p.slots[i];
    const int64_t step = row.step;
    switch (kindOf(row.flags)) {
    case kMenuBool:
        // A bool entry points straight at its byte slot and needs no range descriptor.
        entry.data = &s.u8;
        return;
    case kMenuInt8:
        d.i8 = MenuInt8{&s.i8, int8_t(min), int8_t(max), int8_t(step)};
        break;
    case kMenuUint8:
        d.u8 = MenuUint8{&s.u8, uint8_t(min), uint8_t(max), uint8_t(step)};
        break;
    case kMenuUint16:
        d.u16 = MenuUint16{&s.u16, uint16_t(min), uint16_t(max), uint16_t(step)};
        break;
    case kMenuInt16:
        d.i16 = MenuInt16{&s.i16, int16_t(min), int16_t(max), int16_t(step)};
        break;
    case kMenuUint32:
        d.u32 = MenuUint32{&s.u32, uint32_t(min), uint32_t(max), uint32_t(step)};
        break;
    case kMenuFloat:
        // The slot's u8 member holds the float row's value, so the setting's shown value must fit
        // in one byte.
        d.f = MenuFloat{&s.u8, uint8_t(min), uint8_t(max), uint8_t(step), row.multiplier};
        break;
    case kMenuTable:
        // Without names of its own, a row shows those of the setting.
        d.t = MenuTable{&s.u8, uint8_t(max),
                        row.names ? row.names : valueNameList(settingLookupList(*findSetting(row.setting))).names};
        // Only the row's max is kept as the last selectable index; after narrowing, it can be
        // lower than N-1.
        break;
    default:
        AVQ_ASSERT(false);
        return;
    }
    // Points the entry at this row's descriptor, which in turn points at this row's slot.
    entry.data = &d;
}

template <int N>
void build(BuiltPage& p, const Row (&rows)[N], MenuResult (*onEnter)(DisplaySurface*),
           MenuResult (*onExit)(DisplaySurface*, const MenuEntry*),
           MenuResult (*onUpdate)(DisplaySurface*, const MenuEntry*) = nullptr) {
    // Makes sure the row count plus the end marker fits the fixed arrays.
    static_assert(N <= kMaxRows);
    p.rows = rows;
    p.count = N;
    for (int i = 0; i < N; ++i) buildEntry(p, i);
    // The end marker sits right after the last row; the menu system reads entries until it reaches
    // kMenuEnd.
    setMenuEntry(&p.entries[N], nullptr, kMenuEnd, nullptr, nullptr);
    // Every page is referenced through this member, so its address is fixed even before build
    // runs; other pages' submenu rows can point at it in any build order.
    p.page = MenuPage{onEnter, onExit, onUpdate, p.entries};
}

// ---- page variables and their settings ----

int64_t readSlot(const BuiltPage& p, int i) {
    // Widens the slot by the row's kind; bool, table and float rows fall through to the byte
    // member.
    const Slot& s = p.slots[i];
    switch (kindOf(p.rows[i].flags)) {
    case kMenuInt8:
        return s.i8;
    case kMenuUint16:
        return s.u16;
    case kMenuInt16:
        return s.i16;
    case kMenuUint32:
        return s.u32;
    // Every kind not listed above, including bool, table and float, is stored as one byte.
    default:
        return s.u8;
    }
}

// Narrows v to the row's width with a plain cast; any range check happens earlier, through the
// entry's descriptor or later through settingAccepts.
void writeSlot(BuiltPage& p, int i, int64_t v) {
    Slot& s = p.slots[i];
    switch (kindOf(p.rows[i].flags)) {
    case kMenuInt8:
        s.i8 = int8_t(v);
        break;
    case kMenuUint16:
        s.u16 = uint16_t(v);
        break;
    case kMenuInt16:
        s.i16 = int16_t(v);
        break;
    case kMenuUint32:
        s.u32 = uint32_t(v);
        break;
    default:
        s.u8 = uint8_t(v);
        break;
    }
}

// Finds a row by its setting name with a linear scan; when no row matches, it asserts and returns
// -1, and writeBackRow then refuses to write.
int rowOf(const BuiltPage& p, const char* setting) {
    for (int i = 0; i < p.count; ++i) {
        if (p.rows[i].setting && strcmp(p.rows[i].setting, setting) == 0) return i;
    }
    AVQ_ASSERT(false);
    return -1;
}

void copyIn(BuiltPage& p) {
    for (int i = 0; i < p.count; ++i) {
        // The division truncates, so a setting of 55 with scale 10 shows as 5.
        if (p.rows[i].setting) writeSlot(p, i, settingValueByName(p.rows[i].setting) / p.rows[i].scale);
    }
}

// A row's value back into its setting when the pilot changed it: a visit
// alone never rounds a value that the page shows scaled.
bool writeBackRow(BuiltPage& p, int i) {
    if (i < 0 || !p.rows[i].setting) return false;
    const Row& row = p.rows[i];
    const SettingRow* setting = findSetting(row.setting);
    AVQ_ASSERT(setting != nullptr);
    if (!setting) return false;
    // Sets the shown value against the setting as it reads now, in the same units. Example: with a
    // setting of 55 and scale 10, a page showing 5 counts as unchanged, so 55 is kept rather than
    // rewritten as 50.
    const int64_t shown = readSlot(p, i);
    if (shown == readSettingValue(*setting) / row.scale) return false;
    // A value the setting rejects is dropped without a message and the setting keeps its old
    // value.
    if (!settingAccepts(*setting, shown * row.scale)) return false;
    storeSettingValue(*setting, shown * row.scale);
    return true;
}

bool writeBackNamed(BuiltPage& p, const char* setting) { return writeBackRow(p, rowOf(p, setting)); }

bool writeBack(BuiltPage& p) {
    bool changed = false;
    // Each row is tried even after one has changed; the result is true when at least one setting
    // was written.
    for (int i = 0; i < p.count; ++i) changed |= writeBackRow(p, i);
    return changed;
}

// Taking the page's address as a template argument turns each page into a plain function pointer
// that fits MenuPage's callback type.
template <BuiltPage* P>
MenuResult copyOnEnter(DisplaySurface*) {
    copyIn(*P);
    return kMenuStay;
}

template <BuiltPage* P>
MenuResult writeOnExit(DisplaySurface*, const MenuEntry*) {
    writeBack(*P);
    return kMenuStay;
}

// ---- the pages ----

BuiltPage mainPage, profilePage, pidPage, simplifiedPage, otherPage, launchPage, filterPage, ratePage, filterGlobalPage,
    featuresPage, blackboxPage, powerPage, statsPage, osdPage, infoPage, calibratePage, calibrateAccPage, miscPage,
    rcPreviewPage, saveExitPage, saveExitRebootPage;

// The active profile's title text; its title row points at this buffer, and the enter callback
// refills it.
char pidTitle[16];
char rateTitle[16];
char pidProfileNames[kPidProfileCount][16];
char rateProfileNames[kRateProfileCount][16];
const char* pidProfileNameList[kPidProfileCount];
const char* rateProfileNameList[kRateProfileCount];
uint8_t pidProfileChoice;
uint8_t rateProfileChoice;
char pidFrequencyText[16];
char usedText[16];
char freeText[16];
char boardText[24];
char manufacturerText[8];
char gyroStatus[8];
char accStatus[8];
char baroStatus[8];
char setupStatus[12];
int16_t rcPreview[8];
// Room for the title, the optional calibration entry, EXIT and the end marker.
MenuEntry setupEntries[4];
MenuPage setupPage;

// Builds a display title from a zero-based index and a name: index 0 with name "race" gives "1
// (RACE)", and an empty name gives just "1". At most eight name characters are shown, and the
// result is upper-cased.
void profileTitle(char* out, size_t size, int index, const char* name) {
    if (name[0]) {
        snprintf(out, size, "%d (%.8s)", index + 1, name);
    } else {
        snprintf(out, size, "%d", index + 1);
    }
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    for (char* c = out; *c; ++c) *c = char(toupper(static_cast<unsigned char>(*c)));
}

// Main.

MenuResult openSaveExit(DisplaySurface* display, const void*) {
    // Which page opens depends on isRebootRequired at the moment of the press, because
    // saveExitMenuPage chooses then.
    openMenuPage(display, saveExitMenuPage());
    return kMenuStay;
}

MenuResult setupUpdate(DisplaySurface*, const MenuEntry*) {
    // Shows ACTIVE while a calibration is running, then COMPLETE or REQUIRED depending on whether
    // a result is stored.
    const char* status = !isAccCalibrationDone() ? "  ACTIVE" : isAccCalibrationStored() ? "COMPLETE" : "REQUIRED";
    snprintf(setupStatus, sizeof setupStatus, "%s", status);
    return kMenuStay;
}

MenuResult openCalibrateAcc(DisplaySurface* display, const void*) {
    // Does nothing on a craft without an accelerometer.
    if (hasSensor(kSensorAccelerometer)) openMenuPage(display, &calibrateAccPage.page);
    return kMenuStay;
}

// Used as the main page's enter callback. It rebuilds the setup page each time and opens it over
// the main menu only while the accelerometer still needs calibrating.
MenuResult openSetupMenu(DisplaySurface* display) {
    // Refreshes the arming blockers first, so the check below reads the current calibration state.
    recheckArmingWhileDisarmed();
    const bool accNeedsCalibration =
        hasSensor(kSensorAccelerometer) && (readArmingBlockers() & kArmingBlockerNoAccCalibration);
    // Counts the entries written so far; at most three are written, which leaves setupEntries[3]
    // for the end marker.
    int n = 0;
    setMenuEntry(&setupEntries[n++], "-- SETUP MENU --", kMenuLabel, nullptr, nullptr);
    if (accNeedsCalibration) {
        setMenuEntry(&setupEntries[n++], "CALIBRATE ACC", kMenuFunctionText | kMenuDynamic, openCalibrateAcc,
                     setupStatus);
    }
    setMenuEntry(&setupEntries[n++], "EXIT", kMenuBack | kMenuDynamic, nullptr, nullptr);
    setMenuEntry(&setupEntries[n], nullptr, kMenuEnd, nullptr, nullptr);
    setupPage = MenuPage{nullptr, nullptr, setupUpdate, setupEntries};
    // When no calibration is needed, the page is built but never opened, and the main menu shows
    // as usual.
    if (accNeedsCalibration) openMenuPage(display, &setupPage);
    return kMenuStay;
}

// Row list for the top-level page; its data pointers only take the other pages' addresses, so it
// can be defined before buildPages runs.
const Row kMainRows[] = {
    title("-- MAIN --"),
    submenu("PROFILE", &profilePage.page),
    submenu("FEATURES", &featuresPage.page),
    submenu("OSD", &osdPage.page),
    submenu("FC&FIRMWARE", &infoPage.page),
    submenu("MISC", &miscPage.page),
    call("SAVE/EXIT", kMenuFunctionText, openSaveExit),
};

// Profile.

MenuResult choosePidProfile(DisplaySurface*, const void*) {
    // pidProfileChoice has already been changed by the table entry by the time this function runs.
    switchPidProfile(pidProfileChoice);
    return kMenuStay;
}

MenuResult chooseRateProfile(DisplaySurface*, const void*) {
    switchRateProfile(rateProfileChoice);
    return kMenuStay;
}

// These tables point at name lists that profileEnter fills; before the profile page is first
// entered, the lists are still null.
const MenuTable kPidProfileTable{&pidProfileChoice, kPidProfileCount - 1, pidProfileNameList};
const MenuTable kRateProfileTable{&rateProfileChoice, kRateProfileCount - 1, rateProfileNameList};

// Reloads the names each visit, so renamed profiles show, and moves the choices to the active
// profiles.
MenuResult profileEnter(DisplaySurface*) {
    for (int i = 0; i < kPidProfileCount; ++i) {
        profileTitle(pidProfileNames[i], sizeof pidProfileNames[i], i, pidProfileSet().profiles[i].profile_name);
        pidProfileNameList[i] = pidProfileNames[i];
    }
    for (int i = 0; i < kRateProfileCount; ++i) {
        profileTitle(rateProfileNames[i], sizeof rateProfileNames[i], i, rateProfileSet().profiles[i].rateprofile_name);
        rateProfileNameList[i] = rateProfileNames[i];
    }
    // Sets the table cursor to the active profiles so that leaving without a change switches
    // nothing new.
    pidProfileChoice = getActivePidProfileIndex();
    rateProfileChoice = getActiveRateProfileIndex();
    return kMenuStay;
}

// Applies both choices again on leaving, even when neither changed.
MenuResult profileExit(DisplaySurface*, const MenuEntry*) {
    switchPidProfile(pidProfileChoice);
    switchRateProfile(rateProfileChoice);
    return kMenuStay;
}

// The two profile selectors are table rows without a setting: their data is the static table, and
// choosing an entry calls the switch functions.
const Row kProfileRows[] = {
    title("-- PROFILE --"),
    call("PID PROF", kMenuTable, choosePidProfile, &kPidProfileTable),
    submenu("PID", &pidPage.page),
    submenu("SIMPLIFIED TUNING", &simplifiedPage.page),
    submenu("MISC PP", &otherPage.page),
    submenu("FILT PP", &filterPage.page),
    call("RATE PROF", kMenuTable, chooseRateProfile, &kRateProfileTable),
    submenu("RATE", &ratePage.page),
    submenu("FILT GLB", &filterGlobalPage.page),
    back(),
};

// PID profile pages.

void fillPidTitle() {
    // Title for the PID-profile pages, taken from whichever profile is active at the moment the
    // page is entered.
    const int index = getActivePidProfileIndex();
    profileTitle(pidTitle, sizeof pidTitle, index, pidProfileSet().profiles[index].profile_name);
}

// The pages of one PID profile show its name in their title.
template <BuiltPage* P>
MenuResult pidTitledEnter(DisplaySurface*) {
    // The title is filled before the variables are copied, so the heading always matches the
    // profile being edited.
    fillPidTitle();
    copyIn(*P);
    return kMenuStay;
}

constexpr uint16_t kOffRp = kMenuOffInSimplifiedRp;
constexpr uint16_t kOffRpy = kMenuOffInSimplifiedRpy;

// Row labels are padded so that the P, I, D and F columns line up across axes.
const Row kPidRows[] = {
    title("-- PID --", pidTitle),
    number("ROLL  P", kMenuUint8, "p_roll", 0, 200, 1, kOffRp),
    number("ROLL  I", kMenuUint8, "i_roll", 0, 200, 1, kOffRp),
    number("ROLL  D", kMenuUint8, "d_roll", 0, 200, 1, kOffRp),
    number("ROLL  F", kMenuUint16, "f_roll", 0, 2000, 1, kOffRp),
    number("PITCH P", kMenuUint8, "p_pitch", 0, 200, 1, kOffRp),
    number("PITCH I", kMenuUint8, "i_pitch", 0, 200, 1, kOffRp),
    number("PITCH D", kMenuUint8, "d_pitch", 0, 200, 1, kOffRp),
    number("PITCH F", kMenuUint16, "f_pitch", 0, 2000, 1, kOffRp),
    number("YAW   P", kMenuUint8, "p_yaw", 0, 200, 1, kOffRpy),
    number("YAW   I", kMenuUint8, "i_yaw", 0, 200, 1, kOffRpy),
    number("YAW   D", kMenuUint8, "d_yaw", 0, 200, 1, kOffRpy),
    number("YAW   F", kMenuUint16, "f_yaw", 0, 2000, 1, kOffRpy),
    back(),
};

MenuResult pidExit(DisplaySurface*, const MenuEntry*) {
    // Tuning is reloaded even when nothing changed.
    writeBack(pidPage);
    loadPidTuning(currentPidProfile());
    return kMenuStay;
}

const char* const kSimplifiedModes[] = {"OFF", "RP", "RPY"};
const char* const kOffOn[] = {"OFF", "ON"};

const Row kSimplifiedRows[] = {
    title("-- SIMPLIFIED PID --"),
    table("PID TUNING", "simplified_pids_mode", kSimplifiedModes),
    label("-- BASIC --"),
    decimal("D GAINS", "simplified_d_gain", 0, 200, 5, 10),
    decimal("P&I GAINS", "simplified_pi_gain", 0, 200, 5, 10),
    decimal("FF GAINS", "simplified_feedforward_gain", 0, 200, 5, 10),
    label("-- EXPERT --"),
    decimal("D MAX", "simplified_d_max_gain", 0, 200, 5, 10),
    decimal("I GAINS", "simplified_i_gain", 0, 200, 5, 10),
    decimal("PITCH:ROLL D", "simplified_pitch_d_gain", 0, 200, 5, 10),
    decimal("PITCH:ROLL P,I&FF", "simplified_pitch_pi_gain", 0, 200, 5, 10),
    decimal("MASTER MULT", "simplified_master_multiplier", 0, 200, 5, 10),
    label("-- SIMPLIFIED FILTER --"),
    table("GYRO TUNING", "simplified_gyro_filter", kOffOn),
    decimal("GYRO MULT", "simplified_gyro_filter_multiplier", 10, 200, 5, 10),
    table("DTERM TUNING", "simplified_dterm_filter", kOffOn),
    decimal("DTERM MULT", "simplified_dterm_filter_multiplier", 10, 200, 5, 10),
    back(),
};

MenuResult simplifiedExit(DisplaySurface*, const MenuEntry*) {
    // Simplified tuning is applied only when a setting was actually written, so entering and
    // leaving the page does not recompute the PID gains.
    if (writeBack(simplifiedPage)) applySimplifiedTuning(currentPidProfile(), &gyroConfig());
    return kMenuStay;
}

const char* const kFeedforwardAveraging[] = {"OFF", "2_POINT", "3_POINT", "4_POINT"};
const char* const kItermRelax[] = {"OFF", "RP", "RPY", "RP_INC", "RPY_INC"};
const char* const kItermRelaxType[] = {"GYRO", "SETPOINT"};

// Thirty-four rows, within kMaxRows; adding rows past 40 fails to compile in build.
const Row kOtherRows[] = {
    title("-- OTHER PP --", pidTitle),
    decimal("FF TRANSITION", "feedforward_transition", 0, 100, 1, 10),
    table("FF AVERAGING", "feedforward_averaging", kFeedforwardAveraging),
    number("FF SMOOTHNESS", kMenuUint8, "feedforward_smooth_factor", 0, 95, 1),
    number("FF JITTER", kMenuUint8, "feedforward_jitter_factor", 0, 20, 1),
    number("FF BOOST", kMenuUint8, "feedforward_boost", 0, 50, 1),
    number("ANGLE P", kMenuUint8, "angle_p_gain", 0, 200, 1),
    number("ANGLE FF", kMenuUint8, "angle_feedforward", 0, 200, 1),
    number("ANGLE LIMIT", kMenuUint8, "angle_limit", 10, 90, 1),
    number("ANGLE E_REF", kMenuUint8, "angle_earth_ref", 0, 100, 1),
    number("HORZN STR", kMenuUint8, "horizon_level_strength", 0, 100, 1),
    number("HORZN LIM_STK", kMenuUint8, "horizon_limit_sticks", 10, 200, 1),
    number("HORZN LIM_DEG", kMenuUint8, "horizon_limit_degrees", 10, 250, 1),
    decimal("AG GAIN", "anti_gravity_gain", 0, 250, 1, 100),
    number("THR BOOST", kMenuUint8, "throttle_boost", 0, 100, 1),
    number("THR LINEAR", kMenuUint8, "thrust_linear", 0, 150, 1),
    table("I_RELAX", "iterm_relax", kItermRelax),
    table("I_RELAX TYPE", "iterm_relax_type", kItermRelaxType),
    number("I_RELAX CUTOFF", kMenuUint8, "iterm_relax_cutoff", 1, 50, 1),
    submenu("LAUNCH CONTROL", &launchPage.page),
    number("MTR OUT LIM %", kMenuUint8, "motor_output_limit", 1, 100, 1),
    number("AUTO CELL CNT", kMenuInt8, "auto_profile_cell_count", -1, 8, 1),
    number("D_MAX ROLL", kMenuUint8, "d_max_roll", 0, 100, 1, kOffRp),
    number("D_MAX PITCH", kMenuUint8, "d_max_pitch", 0, 100, 1, kOffRp),
    number("D_MAX YAW", kMenuUint8, "d_max_yaw", 0, 100, 1, kOffRpy),
    number("D_MAX GAIN", kMenuUint8, "d_max_gain", 0, 100, 1),
    number("D_MAX ADV", kMenuUint8, "d_max_advance", 0, 200, 1),
    number("VBAT_SAG_COMP", kMenuUint8, "vbat_sag_compensation", 0, 150, 1),
    decimal("TPA RATE", "tpa_rate", 0, 100, 1, 10),
    number("TPA BRKPT", kMenuUint16, "tpa_breakpoint", 1000, 2000, 10),
    number("TPA LOW RATE", kMenuInt8, "tpa_low_rate", 0, 100, 1),
    number("TPA LOW BRKPT", kMenuUint16, "tpa_low_breakpoint", 1000, 2000, 10),
    boolean("TPA LOW ALWYS", "tpa_low_always"),
    number("EZDISARM THR", kMenuUint8, "landing_disarm_threshold", 0, 150, 1),
    back(),
};

// Besides reloading the tuning, recomputes the motor range, since this page holds
// motor_output_limit.
MenuResult otherExit(DisplaySurface*, const MenuEntry*) {
    writeBack(otherPage);
    loadPidTuning(currentPidProfile());
    computeMotorRange();
    return kMenuStay;
}

const char* const kLaunchModes[] = {"NORMAL", "PITCHONLY", "FULL"};

const Row kLaunchRows[] = {
    title("-- LAUNCH CONTROL --", pidTitle),
    table("MODE", "launch_control_mode", kLaunchModes),
    boolean("ALLOW RESET", "launch_trigger_allow_reset"),
    number("TRIGGER THROTTLE", kMenuUint8, "launch_trigger_throttle_percent", 0, 90, 1),
    number("ANGLE LIMIT", kMenuUint8, "launch_angle_limit", 0, 80, 1),
    number("ITERM GAIN", kMenuUint8, "launch_control_gain", 0, 200, 1),
    back(),
};

// Short names for the flags that mark filter rows; they are ORed into the row's kind.
constexpr uint16_t kOffDterm = kMenuOffInSimplifiedDterm;
constexpr uint16_t kOffGyro = kMenuOffInSimplifiedGyro;

const Row kFilterRows[] = {
    title("-- FILTER PP  --"),
    number("DTERM LPF1", kMenuUint16, "dterm_lpf1_static_hz", 0, 1000, 1, kOffDterm),
    number("DTERM LPF2", kMenuUint16, "dterm_lpf2_static_hz", 0, 1000, 1, kOffDterm),
    number("DTERM NF", kMenuUint16, "dterm_notch_hz", 0, 1000, 1),
    number("DTERM NFCO", kMenuUint16, "dterm_notch_cutoff", 0, 1000, 1),
    number("YAW LPF", kMenuUint16, "yaw_lowpass_hz", 0, 500, 1),
    back(),
};

const char* const kThrottleLimitTypes[] = {"OFF", "SCALE", "CLIP"};

// Decimal rows here use the float entry's byte slot, so every bound stays within 0..255.
const Row kRateRows[] = {
    title("-- RATE --", rateTitle),
    decimal("RC R RATE", "roll_rc_rate", 1, 255, 1, 10),
    decimal("RC P RATE", "pitch_rc_rate", 1, 255, 1, 10),
    decimal("RC Y RATE", "yaw_rc_rate", 1, 255, 1, 10),
    decimal("ROLL SUPER", "roll_srate", 0, 255, 1, 10),
    decimal("PITCH SUPER", "pitch_srate", 0, 255, 1, 10),
    decimal("YAW SUPER", "yaw_srate", 0, 255, 1, 10),
    decimal("RC R EXPO", "roll_expo", 0, 100, 1, 10),
    decimal("RC P EXPO", "pitch_expo", 0, 100, 1, 10),
    decimal("RC Y EXPO", "yaw_expo", 0, 100, 1, 10),
    number("THR MID", kMenuUint8, "thr_mid", 0, 100, 1),
    number("THR EXPO", kMenuUint8, "thr_expo", 0, 100, 1),
    number("THR HOVER", kMenuUint8, "thr_hover", 0, 100, 1),
    table("THR LIM TYPE", "throttle_limit_type", kThrottleLimitTypes),
    number("THR LIM %", kMenuUint8, "throttle_limit_percent", 25, 100, 1),
    back(),
};

// Like fillPidTitle, but for the active rate profile, then copies the rows in.
MenuResult rateEnter(DisplaySurface*) {
    const int index = getActiveRateProfileIndex();
    profileTitle(rateTitle, sizeof rateTitle, index, rateProfileSet().profiles[index].rateprofile_name);
    copyIn(ratePage);
    return kMenuStay;
}

const Row kFilterGlobalRows[] = {
    title("-- FILTER GLB  --"),
    number("GYRO LPF1", kMenuUint16, "gyro_lpf1_static_hz", 0, 1000, 1, kOffGyro),
    number("GYRO LPF2", kMenuUint16, "gyro_lpf2_static_hz", 0, 1000, 1, kOffGyro),
    number("GYRO NF1", kMenuUint16, "gyro_notch1_hz", 0, 500, 1),
    number("GYRO NF1C", kMenuUint16, "gyro_notch1_cutoff", 0, 500, 1),
    number("GYRO NF2", kMenuUint16, "gyro_notch2_hz", 0, 500, 1),
    number("GYRO NF2C", kMenuUint16, "gyro_notch2_cutoff", 0, 500, 1),
    back(),
};

// Features.

const Row kFeaturesRows[] = {
    title("--- FEATURES ---"),
    submenu("BLACKBOX", &blackboxPage.page),
    submenu("POWER", &powerPage.page),
    submenu("PERSISTENT STATS", &statsPage.page),
    back(),
};

// Five names give the sample-rate table an index range of 0..4.
const char* const kSampleRates[] = {"1/1", "1/2", "1/4", "1/8", "1/16"};
const char* const kRecorderDevices[] = {"NONE", "FLASH", "SDCARD", "SERIAL"};
constexpr uint16_t kReboot = kMenuRebootRequired;

// Device and sample rate are written back separately in blackboxExit, not through writeBack.
const Row kBlackboxRows[] = {
    title("-- BLACKBOX --"),
    text("(PID FREQ)", pidFrequencyText),
    table("SAMPLERATE", "blackbox_sample_rate", kSampleRates, kReboot),
    table("DEVICE", "blackbox_device", kRecorderDevices, kReboot),
    text("(STATUS)", "---"),
    text("(USED)", usedText),
    text("(FREE)", freeText),
    // The names of the setting's own list.
    Row{"DEBUG MODE", kMenuTable | kReboot, "debug_mode", 0, 255, 1, 0, 1, nullptr, 0, nullptr, nullptr},
    back(),
};

MenuResult blackboxEnter(DisplaySurface*) {
    // Rounds the loop rate to the nearest hertz.
    const int hz = int(readPidLoopHz() + 0.5f);
    if (hz <= 1000) {
        snprintf(pidFrequencyText, sizeof pidFrequencyText, "%3dHZ", hz);
    } else {
        // Shows kilohertz with two decimals, truncated: 3200 Hz shows as "3.20KHZ" and 8000 Hz as
        // "8.00KHZ".
        snprintf(pidFrequencyText, sizeof pidFrequencyText, "%1d.%02dKHZ", hz / 1000, hz / 10 % 100);
    }
    snprintf(usedText, sizeof usedText, "%ld%s", 0L, "B");
    snprintf(freeText, sizeof freeText, "%ld%s", 0L, "B");
    // Copies all setting rows into the page, including the debug mode and both tables.
    copyIn(blackboxPage);
    return kMenuStay;
}

// Writes back only the three named rows instead of calling writeBack for the whole page.
MenuResult blackboxExit(DisplaySurface*, const MenuEntry*) {
    // A device change is kept only while the recorder is idle; otherwise the page's change is
    // dropped. The device is then checked right away.
    if (isRecorderIdle()) {
        writeBackNamed(blackboxPage, "blackbox_device");
        validateRecorderDevice();
    }
    // Sample rate and debug mode are written whatever the recorder state.
    writeBackNamed(blackboxPage, "blackbox_sample_rate");
    writeBackNamed(blackboxPage, "debug_mode");
    return kMenuStay;
}

const char* const kVoltageMeters[] = {"NONE", "ADC", "ESC"};
const char* const kCurrentMeters[] = {"NONE", "ADC", "VIRTUAL", "ESC", "MSP"};

// The current rows are signed 16-bit with a step of 5; the virtual offset row is unsigned.
const Row kPowerRows[] = {
    title("-- POWER --"),
    table("V METER", "battery_meter", kVoltageMeters, kReboot),
    table("I METER", "current_meter", kCurrentMeters, kReboot),
    number("VBAT CLMIN", kMenuUint16, "vbat_min_cell_voltage", 100, 500, 1),
    number("VBAT CLMAX", kMenuUint16, "vbat_max_cell_voltage", 100, 500, 1),
    number("VBAT CLWARN", kMenuUint16, "vbat_warning_cell_voltage", 100, 500, 1),
    number("VBAT SCALE", kMenuUint8, "vbat_scale", 0, 255, 1),
    number("IBAT SCALE", kMenuInt16, "ibata_scale", -16000, 16000, 5),
    number("IBAT OFFSET", kMenuInt16, "ibata_offset", -32000, 32000, 5),
    number("IBAT VIRT SCALE", kMenuInt16, "ibatv_scale", -16000, 16000, 5),
    number("IBAT VIRT OFFSET", kMenuUint16, "ibatv_offset", 0, 16000, 5),
    back(),
};

// Zeroes the three totals in the page variables only; they reach the settings when writeOnExit
// runs as the page is left.
MenuResult resetStats(DisplaySurface* display, const void*) {
    // rowOf must find each name, since a -1 index would be passed to writeSlot.
    for (const char* name : {"stats_total_flights", "stats_total_time_s", "stats_total_dist_m"}) {
        writeSlot(statsPage, rowOf(statsPage, name), 0);
    }
    // Clears the display.
    clearDisplay(display, 1);
    return kMenuStay;
}

// The uint32 rows start at the full 32-bit range, and narrowRange then clips it to what each
// setting accepts.
const Row kStatsRows[] = {
    title("-- PERSISTENT STATS --"),
    Row{"FLIGHTS", kMenuUint32, "stats_total_flights", 0, 4294967295, 1, 0, 1, nullptr, 0, nullptr, nullptr},
    Row{"TIME(sec)", kMenuUint32, "stats_total_time_s", 0, 4294967295, 1, 0, 1, nullptr, 0, nullptr, nullptr},
    Row{"DIST(m)", kMenuUint32, "stats_total_dist_m", 0, 4294967295, 1, 0, 1, nullptr, 0, nullptr, nullptr},
    call("RESET STATS", kMenuFunctionText, resetStats),
    label("--- SETTINGS ---"),
    number("MIN ARMED TIME(sec)", kMenuInt8, "stats_min_armed_time_s", -1, 127, 1),
    back(),
};

// OSD.

MenuResult storeDisplayLevels(DisplaySurface* display, const void*) {
    // Runs when any one of the three levels is edited and writes all three at once, so they are
    // stored before the page is left.
    writeBackNamed(osdPage, "displayport_max7456_inv");
    writeBackNamed(osdPage, "displayport_max7456_blk");
    writeBackNamed(osdPage, "displayport_max7456_wht");
    clearDisplay(display, 1);
    return kMenuStay;
}

// Stores the background before the page is left and then applies it.
MenuResult storeBackground(DisplaySurface* display, const void*) {
    writeBackNamed(osdPage, "osd_menu_background");
    // Reads the setting back rather than the slot, so a value the setting rejected does not change
    // the display.
    setDisplayBackground(display, uint8_t(settingValueByName("osd_menu_background")));
    return kMenuStay;
}

const char* const kBackgrounds[] = {"TRANSPARENT", "BLACK", "GRAY", "LIGHT_GRAY"};

// Setting rows with a function call it when edited, in addition to the page's write-back on exit.
const Row kOsdRows[] = {
    title("---OSD---"),
    number("OSD PROFILE", kMenuUint8, "osd_profile", 1, 3, 1),
    boolean("INVERT", "displayport_max7456_inv", storeDisplayLevels),
    Row{"BRT BLACK", kMenuUint8, "displayport_max7456_blk", 0, 3, 1, 0, 1, nullptr, 0, storeDisplayLevels, nullptr},
    Row{"BRT WHITE", kMenuUint8, "displayport_max7456_wht", 0, 3, 1, 0, 1, nullptr, 0, storeDisplayLevels, nullptr},
    table("BACKGROUND", "osd_menu_background", kBackgrounds, 0, storeBackground),
    back(),
};

// Writes back every row, then switches the OSD profile.
MenuResult osdExit(DisplaySurface*, const MenuEntry*) {
    writeBack(osdPage);
    // Switches to the value in the page variable, read directly from the slot of the osd_profile
    // row.
    switchOsdProfile(osdPage.slots[rowOf(osdPage, "osd_profile")].u8);
    return kMenuStay;
}

// Firmware information and calibration.

const Row kInfoRows[] = {
    title("--- INFO ---"),
    text("FWID", kFirmwareIdentifier),
    text("FWVER", kFirmwareVersion),
    text("GITREV", kBuildRevision),
    text("TARGET", kTargetName),
    text("MFR", manufacturerText),
    text("BOARD", boardText),
    label("--- SETUP ---"),
    submenu("CALIBRATE", &calibratePage.page),
    back(),
};

MenuResult infoEnter(DisplaySurface*) {
    // Refreshed on each entry; the manufacturer text is cut to four characters and the board name
    // to twenty.
    snprintf(manufacturerText, sizeof manufacturerText, "%.4s", readManufacturerId());
    snprintf(boardText, sizeof boardText, "%.20s", readBoardName());
    return kMenuStay;
}

// Sensors that are absent are skipped without a message.
MenuResult calibrateGyro(DisplaySurface*, const void*) {
    if (hasSensor(kSensorGyro)) beginGyroCalibration(false);
    return kMenuStay;
}

MenuResult calibrateBaro(DisplaySurface*, const void*) {
    if (hasSensor(kSensorBarometer)) beginBaroCalibration();
    return kMenuStay;
}

MenuResult calibrateUpdate(DisplaySurface*, const MenuEntry*) {
    // Each status is five characters wide: "---" when the sensor is absent, and OK or WAIT
    // otherwise.
    const char* gyro = !hasSensor(kSensorGyro) ? " --- " : isGyroCalibrationDone() ? "  OK " : "WAIT ";
    const char* acc = !hasSensor(kSensorAccelerometer) ? " --- "
                      : !isAccCalibrationDone()        ? "WAIT "
                      : isAccCalibrationStored()       ? "  OK "
                                                       : " NOK ";
    const char* baro = !hasSensor(kSensorBarometer) ? " --- " : isBaroCalibrationDone() ? "  OK " : "WAIT ";
    snprintf(gyroStatus, sizeof gyroStatus, "%s", gyro);
    snprintf(accStatus, sizeof accStatus, "%s", acc);
    snprintf(baroStatus, sizeof baroStatus, "%s", baro);
    return kMenuStay;
}

const Row kCalibrateRows[] = {
    title("--- CALIBRATE ---"),
    call("GYRO", kMenuFunctionText | kMenuDynamic, calibrateGyro, gyroStatus),
    call("ACC", kMenuFunctionText | kMenuDynamic, openCalibrateAcc, accStatus),
    call("BARO", kMenuFunctionText | kMenuDynamic, calibrateBaro, baroStatus),
    back(),
};

// Starts the calibration and returns kMenuChainBack instead of kMenuStay.
MenuResult startAccCalibration(DisplaySurface*, const void*) {
    if (hasSensor(kSensorAccelerometer)) beginAccCalibration();
    return kMenuChainBack;
}

// The blank label row keeps a spacer line above the start row.
const Row kCalibrateAccRows[] = {
    title("--- CALIBRATE ACC ---"),
    label("PLACE ON A LEVEL SURFACE"),
    label("MAKE SURE CRAFT IS STILL"),
    label(" "),
    call("START CALIBRATION", kMenuFunctionText, startAccCalibration),
    back(),
};

// Misc.

const MenuInt16 kRcPreviewData[8] = {
    {&rcPreview[0], 1, 2500, 0}, {&rcPreview[1], 1, 2500, 0}, {&rcPreview[2], 1, 2500, 0}, {&rcPreview[3], 1, 2500, 0},
    {&rcPreview[4], 1, 2500, 0}, {&rcPreview[5], 1, 2500, 0}, {&rcPreview[6], 1, 2500, 0}, {&rcPreview[7], 1, 2500, 0},
};

// Idle offset uses scale 10: a setting of 55 shows as 5, and choosing 6 stores 60.
const Row kMiscRows[] = {
    title("-- MISC --"),
    number("IDLE OFFSET", kMenuUint8, "motor_idle", 0, 200, 1, kReboot, 10),
    number("FPV CAM ANGLE", kMenuUint8, "fpv_mix_degrees", 0, 90, 1),
    number("CRASHFLIP RATE", kMenuUint8, "crashflip_rate", 0, 100, 1, kReboot),
    submenu("RC PREV", &rcPreviewPage.page),
    back(),
};

// Each row shows one kRcPreviewData entry; those entries have step 0 and range 1..2500, and
// rcPreviewUpdate refreshes their targets.
const Row kRcPreviewRows[] = {
    title("-- RC PREV --"),
    readOnly("ROLL", &kRcPreviewData[0]),
    readOnly("PITCH", &kRcPreviewData[1]),
    readOnly("THR", &kRcPreviewData[2]),
    readOnly("YAW", &kRcPreviewData[3]),
    readOnly("AUX1", &kRcPreviewData[4]),
    readOnly("AUX2", &kRcPreviewData[5]),
    readOnly("AUX3", &kRcPreviewData[6]),
    readOnly("AUX4", &kRcPreviewData[7]),
    back(),
};

// Disables the menu's save key on entering this page.
MenuResult rcPreviewEnter(DisplaySurface*) {
    disableMenuSaveKey();
    return kMenuStay;
}

MenuResult rcPreviewUpdate(DisplaySurface*, const MenuEntry*) {
    // Maps preview rows to receiver channels. The THR row reads channel 3 and the YAW row reads
    // channel 2, which crosses the order of the two middle rows.
    static constexpr int kChannels[8] = {0, 1, 3, 2, 4, 5, 6, 7};
    for (int i = 0; i < 8; ++i) {
        const float v = rcChannelValue(kChannels[i]);
        // Rounds half away from zero: 1499.5 becomes 1500 and -0.6 becomes -1.
        rcPreview[i] = int16_t(v + (v < 0 ? -0.5f : 0.5f));
    }
    return kMenuStay;
}

// Stick movements on this page must not leave it: only BACK does.
MenuResult rcPreviewExit(DisplaySurface*, const MenuEntry* entry) {
    // A null entry or a BACK entry returns kMenuStay; every other entry returns kMenuChainBack.
    return entry && (entry->flags & kMenuKindMask) != kMenuBack ? kMenuChainBack : kMenuStay;
}

// Save and exit.

const MenuExitKind kExitKinds[] = {kMenuExit, kMenuSaveExit, kMenuSaveReboot, kMenuExitReboot};

MenuResult closeWith(DisplaySurface* display, const void* kind) {
    // kind must point at a MenuExitKind; every closeWith row passes an element of kExitKinds.
    closeMenus(display, *static_cast<const MenuExitKind*>(kind));
    return kMenuStay;
}

// Shown when no reboot is pending; the other list replaces plain EXIT with EXIT&REBOOT.
const Row kSaveExitRows[] = {
    title("-- SAVE/EXIT --"),
    call("EXIT", kMenuFunction, closeWith, &kExitKinds[0]),
    call("SAVE&EXIT", kMenuFunction, closeWith, &kExitKinds[1]),
    call("SAVE&REBOOT", kMenuFunction, closeWith, &kExitKinds[2]),
    back(),
};

const Row kSaveExitRebootRows[] = {
    title("-- SAVE/EXIT (REBOOT REQD)"),
    call("EXIT&REBOOT", kMenuFunction, closeWith, &kExitKinds[3]),
    call("SAVE&REBOOT", kMenuFunction, closeWith, &kExitKinds[2]),
    back(),
};

// Builds every page once. Both public accessors call this function, so whichever runs first builds
// the pages, and later calls return at once.
void buildPages() {
    static bool built = false;
    if (built) return;
    built = true;
    // The main page gets no exit callback; its enter callback may open the setup page over it.
    build(mainPage, kMainRows, openSetupMenu, nullptr);
    build(profilePage, kProfileRows, profileEnter, profileExit);
    build(pidPage, kPidRows, pidTitledEnter<&pidPage>, pidExit);
    build(simplifiedPage, kSimplifiedRows, copyOnEnter<&simplifiedPage>, simplifiedExit);
    build(otherPage, kOtherRows, pidTitledEnter<&otherPage>, otherExit);
    build(launchPage, kLaunchRows, pidTitledEnter<&launchPage>, writeOnExit<&launchPage>);
    build(filterPage, kFilterRows, copyOnEnter<&filterPage>, writeOnExit<&filterPage>);
    build(ratePage, kRateRows, rateEnter, writeOnExit<&ratePage>);
    build(filterGlobalPage, kFilterGlobalRows, copyOnEnter<&filterGlobalPage>, writeOnExit<&filterGlobalPage>);
    build(featuresPage, kFeaturesRows, nullptr, nullptr);
    build(blackboxPage, kBlackboxRows, blackboxEnter, blackboxExit);
    build(powerPage, kPowerRows, copyOnEnter<&powerPage>, writeOnExit<&powerPage>);
    build(statsPage, kStatsRows, copyOnEnter<&statsPage>, writeOnExit<&statsPage>);
    build(osdPage, kOsdRows, copyOnEnter<&osdPage>, osdExit);
    build(infoPage, kInfoRows, infoEnter, nullptr);
    // Calibrate is the only page here with an update callback but no enter or exit callback, so
    // its status texts refresh while it is shown.
    build(calibratePage, kCalibrateRows, nullptr, nullptr, calibrateUpdate);
    build(calibrateAccPage, kCalibrateAccRows, nullptr, nullptr);
    build(miscPage, kMiscRows, copyOnEnter<&miscPage>, writeOnExit<&miscPage>);
    build(rcPreviewPage, kRcPreviewRows, rcPreviewEnter, rcPreviewExit, rcPreviewUpdate);
    build(saveExitPage, kSaveExitRows, nullptr, nullptr);
    build(saveExitRebootPage, kSaveExitRebootRows, nullptr, nullptr);
}

}  // namespace

// Builds the pages on first use, then returns the top-level page.
const MenuPage* mainMenuPage() {
    buildPages();
    return &mainPage.page;
}

const MenuPage* saveExitMenuPage() {
    buildPages();
    // Chosen at each call, so the pending-reboot state at that moment picks the variant that
    // offers EXIT&REBOOT.
    return isRebootRequired() ? &saveExitRebootPage.page : &saveExitPage.page;
}

}  // namespace avq::fw
