/*
 * Runs the stick-driven configuration menus on up to four attached displays. runMenuTask opens the
 * menus when the sticks are held in the opening pattern while disarmed. After that, each call
 * turns stick positions into keys, applies them through handleMenuKey and applyEntryKey, and
 * redraws only the rows whose label or value marks are set. One file-level MenuEngine holds the
 * current page context, a stack of parent contexts, the screen-sized slice of entries on show and
 * the per-row redraw flags. openMenuPage pushes a context, leaveMenuPage pops one, and closeMenus
 * runs every page's onExit, then saves or reboots. linkMenus must be called before the menus open,
 * since openMenus asks links for the main page.
 */
#include "firmware/io/menus.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/assert.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/display_port.h"
#include "firmware/base/motor.h"
#include "firmware/flight/active_profile.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/flight/setpoints.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/osd_state.h"

namespace avq::fw {

namespace {

constexpr int kMaxMenuDisplays = 4;
constexpr int kStackDepth = 9;
constexpr int kMaxPageRows = 32;  // rows per page on the tallest display
// Stick thresholds in receiver channel units: a channel below kStickLow counts as low and one
// above kStickHigh as high; anything between is centred.
constexpr float kStickLow = 1250.0f;
constexpr float kStickHigh = 1750.0f;
// Key handlers return one of these delays before the next key is taken: the short one for plain
// edits, the long one after a page change or an action.
constexpr int32_t kKeyDelayMs = 250;
constexpr int32_t kActionDelayMs = 500;
// Rows flagged dynamic get their values redrawn at this period of 100 ms, compared against the
// microsecond clock passed to drawMenu.
constexpr uint32_t kDynamicRefreshUs = 100000;
constexpr uint32_t kHeartbeatMs = 500;
// Drawing stops once the display's transmit room falls below this, and the rows left undrawn keep
// their marks for the next call.
constexpr int32_t kMinimumRoom = 30;
constexpr uint8_t kBatchFlags = 2;
constexpr uint8_t kArrowUp = 0x75;
constexpr uint8_t kArrowDown = 0x76;

// A position in the menu tree: the page, which screen of it is shown, and the cursor row within
// that screen; parent positions are kept on the stack so that leaving a page restores both.
struct MenuContext {
    const MenuPage* page;
    uint8_t pageIndex;
    uint8_t cursor;
};

struct MenuEngine {
    // Filled in order by attachMenuDisplay; the next-display key walks this order.
    DisplaySurface* displays[kMaxMenuDisplays];
    int displayCount;
    int displayIndex;  // -1 after a reset
    DisplaySurface* display;
    // Non-zero while the menus own a display; currentMenuPage and currentMenuDisplay return null
    // otherwise.
    uint8_t open;

    MenuContext current;
    MenuContext stack[kStackDepth];
    int stackDepth;
    uint8_t pageCount;
    // Points into current.page->entries at the first entry of the screen on show, so row i is
    // entry pageTop + i.
    const MenuEntry* pageTop;
    int lastRow;  // -1 for an empty page
    // Starts as the low byte of each entry's flags; the label and value mark bits are cleared as
    // each part is drawn.
    uint8_t rowFlags[kMaxPageRows];

    bool smallScreen;
    uint8_t linesPerEntry;
    uint8_t leftColumn;
    uint8_t rightColumn;
    uint8_t maxItems;

    // keyDelayMs counts down the time left before the next key is taken; holdCount, repeatCount
    // and accelerationStart drive auto-repeat on a held left or right key.
    int32_t keyDelayMs;
    int32_t holdCount;
    int32_t repeatCount;
    int32_t accelerationStart;
    uint32_t lastCalledMs;
    uint32_t lastHeartbeatMs;
    uint32_t lastDynamicRefreshUs;

    bool visibilityEdit;
    uint8_t visibilityProfile;  // 1..3
    bool saveKeyDisabled;
};

MenuEngine engine;
MenuLinks links;

MenuEntryKind kindOf(const MenuEntry* entry) { return MenuEntryKind(entry->flags & kMenuKindMask); }

// Counts entries up to the terminating kMenuEnd entry, so every page's entry array must end with
// one.
int entryCount(const MenuPage* page) {
    int n = 0;
    while (kindOf(&page->entries[n]) != kMenuEnd) ++n;
    return n;
}

// Only the four narrow integer kinds can be disabled. The roll/pitch flag disables an entry in any
// non-zero simplified mode, the roll/pitch/yaw flag only in mode 2, and the gyro and D-term flags
// whenever their simplified filter is on.
bool isDisabled(const MenuEntry* entry) {
    switch (kindOf(entry)) {
    case kMenuInt8:
    case kMenuUint8:
    case kMenuUint16:
    case kMenuInt16:
        break;
    default:
        return false;
    }
    const uint16_t f = entry->flags;
    constexpr uint16_t kAnyOff =
        kMenuOffInSimplifiedRp | kMenuOffInSimplifiedRpy | kMenuOffInSimplifiedGyro | kMenuOffInSimplifiedDterm;
    if (!(f & kAnyOff)) return false;
    const uint8_t mode = currentPidProfile()->simplified_pids_mode;
    return ((f & kMenuOffInSimplifiedRp) && mode != 0) || ((f & kMenuOffInSimplifiedRpy) && mode == 2) ||
           ((f & kMenuOffInSimplifiedGyro) && gyroConfig().simplified_gyro_filter) ||
           ((f & kMenuOffInSimplifiedDterm) && currentPidProfile()->simplified_dterm_filter);
}

// Rows the cursor passes over.
bool isSkipped(const MenuEntry* entry) {
    const MenuEntryKind kind = kindOf(entry);
    return kind == kMenuLabel || kind == kMenuString || isDisabled(entry);
}

// Rounds up: 10 entries with maxItems 4 give 9/4+1 = 3 screens. An empty page gives (-1)/4+1 = 1
// under C++ truncation, so pageCount is never zero, which the modulo in showMenuPage needs.
void countPages() {
    const int entries = entryCount(engine.current.page);
    engine.pageCount = uint8_t((entries - 1) / engine.maxItems + 1);
}

// ---- values ----

// The numeric kinds as one signed range; false for other kinds.
struct NumberView {
    int64_t value, min, max, step;
};

// The macro makes one case per numeric kind, each reading the value through the data struct's
// pointer together with its min, max and step.
bool readNumber(const MenuEntry* entry, NumberView* v) {
    switch (kindOf(entry)) {
#define AVQ_MENU_NUMBER(kind, Type)                                                              \
    case kind: {                                                                                 \
        const Type* d = static_cast<const Type*>(entry->data);                                   \
        *v = NumberView{int64_t(*d->value), int64_t(d->min), int64_t(d->max), int64_t(d->step)}; \
        return true;                                                                             \
    }
        AVQ_MENU_NUMBER(kMenuInt8, MenuInt8)
        AVQ_MENU_NUMBER(kMenuUint8, MenuUint8)
        AVQ_MENU_NUMBER(kMenuUint16, MenuUint16)
        AVQ_MENU_NUMBER(kMenuInt16, MenuInt16)
        AVQ_MENU_NUMBER(kMenuUint32, MenuUint32)
        AVQ_MENU_NUMBER(kMenuInt32, MenuInt32)
        AVQ_MENU_NUMBER(kMenuFloat, MenuFloat)
#undef AVQ_MENU_NUMBER
    default:
        return false;
    }
}

// Narrows the value to the entry's own storage type; stepNumber clamps it before calling this.
void writeNumber(const MenuEntry* entry, int64_t value) {
    switch (kindOf(entry)) {
    case kMenuInt8:
        *static_cast<const MenuInt8*>(entry->data)->value = int8_t(value);
        break;
    case kMenuUint8:
        *static_cast<const MenuUint8*>(entry->data)->value = uint8_t(value);
        break;
    case kMenuUint16:
        *static_cast<const MenuUint16*>(entry->data)->value = uint16_t(value);
        break;
    case kMenuInt16:
        *static_cast<const MenuInt16*>(entry->data)->value = int16_t(value);
        break;
    case kMenuUint32:
        *static_cast<const MenuUint32*>(entry->data)->value = uint32_t(value);
        break;
    case kMenuInt32:
        *static_cast<const MenuInt32*>(entry->data)->value = int32_t(value);
        break;
    case kMenuFloat:
        *static_cast<const MenuFloat*>(entry->data)->value = uint8_t(value);
        break;
    default:
        AVQ_ASSERT(false);
    }
}

// One step; the result is kept inside the entry's range, so a step never
// leaves a value that the setting behind the entry would refuse.
bool stepNumber(const MenuEntry* entry, bool up) {
    NumberView v{};
    if (!readNumber(entry, &v)) return false;
    int64_t next = v.value;
    if (up && v.value < v.max) next = v.value + v.step;
    if (!up && v.value > v.min) next = v.value - v.step;
    next = next > v.max ? v.max : (next < v.min ? v.min : next);
    if (next == v.value) return false;
    writeNumber(entry, next);
    return true;
}

// Prints a fixed-point value with three decimals. Adding 100000 keeps the leading zeros: 1500
// becomes "101500", which gives "01.500". The loop then trims at most the last two digits, giving
// "01.5", and the leading zero becomes a space: " 1.5". out needs at least 7 bytes.
void formatFloat(int32_t value, char* out) {
    char digits[16];
    snprintf(digits, sizeof digits, "%d", 100000 + value);
    out[0] = digits[1];
    out[1] = digits[2];
    out[2] = '.';
    memcpy(out + 3, digits + 3, 3);
    out[6] = '\0';
    for (int k = 5; k > 3; --k) {
        if (out[k] != '0' && out[k] != '.') break;
        out[k] = '\0';
    }
    if (out[0] == '0') out[0] = ' ';
}

// ---- drawing ----

int32_t writeAt(uint8_t column, uint8_t row, const char* text) {
    // Returns the character count so the caller can take it off the transmit room.
    writeDisplayText(engine.display, column, row, 0, text);
    return int32_t(strlen(text));
}

// Profiles 1 to 3 live in bits 11 to 13 of the word and show as X or -. While editing, the
// selected profile's mark is blanked for the first half of each second, so it blinks.
int32_t drawVisibility(const MenuEntry* entry, uint8_t row, bool editing) {
    const uint16_t word = *static_cast<const uint16_t*>(entry->data);
    char text[4];
    for (int p = 1; p <= 3; ++p) text[p - 1] = (word >> (10 + p)) & 1 ? 'X' : '-';
    text[3] = '\0';
    if (editing && getSimMillis() % 1000 < 500) text[engine.visibilityProfile - 1] = ' ';
    return drawMenuValue(engine.display, text, row, 3);
}

// Returns the width written, for the room accounting. A label's optional data text goes one space
// after the label; function-text values are cut to 12 characters plus ">". A table field is at
// least 12 wide, and an index above max shows the last name. Kinds not handled here print as
// decimals through readNumber.
int32_t drawValue(const MenuEntry* entry, int index, uint8_t row) {
    char text[32];
    NumberView v{};
    switch (kindOf(entry)) {
    case kMenuLabel:
        if (!entry->data) return 0;
        return writeAt(uint8_t(engine.leftColumn + 1 + strlen(entry->label ? entry->label : "")), row,
                       static_cast<const char*>(entry->data));
    case kMenuSubmenu:
        return drawMenuValue(engine.display, ">", row, 1);
    case kMenuFunctionText: {
        const char* optional = static_cast<const char*>(entry->data);
        snprintf(text, sizeof text, "%.12s>", optional ? optional : "");
        return drawMenuValue(engine.display, text, row, uint8_t(strlen(text)));
    }
    case kMenuBool:
        return drawMenuValue(engine.display, *static_cast<const uint8_t*>(entry->data) ? "YES" : "NO ", row, 3);
    case kMenuFloat: {
        const MenuFloat* d = static_cast<const MenuFloat*>(entry->data);
        formatFloat(int32_t(*d->value) * d->multiplier, text);
        return drawMenuValue(engine.display, text, row, 5);
    }
    case kMenuString:
        snprintf(text, sizeof text, "%.12s", entry->data ? static_cast<const char*>(entry->data) : "");
        return drawMenuValue(engine.display, text, row, 12);
    case kMenuTable: {
        const MenuTable* d = static_cast<const MenuTable*>(entry->data);
        const int labelLength = int(strlen(entry->label ? entry->label : ""));
        int width = engine.rightColumn - engine.leftColumn - labelLength - 2;
        width = width < 12 ? 12 : width;
        const uint8_t index = *d->value <= d->max ? *d->value : d->max;
        return drawMenuValue(engine.display, d->names[index], row, uint8_t(width));
    }
    case kMenuVisibility:
        return drawVisibility(entry, row, engine.visibilityEdit && index == engine.current.cursor);
    default:
        if (!readNumber(entry, &v)) return 0;
        snprintf(text, sizeof text, "%lld", static_cast<long long>(v.value));
        return drawMenuValue(engine.display, text, row, 5);
    }
}

// Small screens start at row 1; others centre the rows, so 16 rows with lastRow 7 start at
// (16-7)/2 = 4.
uint8_t topRow() {
    if (engine.smallScreen) return 1;
    return uint8_t((engine.display->rows - engine.lastRow) / 2);
}

// The cursor mark: a space where it was, ">" where it is.
int32_t drawCursor(uint8_t top) {
    DisplaySurface* d = engine.display;
    if (d->menuCursorRow == engine.current.cursor) return 0;
    int32_t written = 0;
    if (d->menuCursorRow != 0xFF) {
        written += writeAt(engine.leftColumn, uint8_t(top + d->menuCursorRow * engine.linesPerEntry), " ");
    }
    written += writeAt(engine.leftColumn, uint8_t(top + engine.current.cursor * engine.linesPerEntry), ">");
    d->menuCursorRow = engine.current.cursor;
    return written;
}

// Labels are upper-cased; plain label rows start at leftColumn, other rows one column right, clear
// of the cursor. Disabled entries get an "S" just left of the cursor column when there is a
// margin, and on small screens the value goes on the line under its label.
int32_t drawRow(int i, uint8_t top) {
    const MenuEntry* entry = engine.pageTop + i;
    const uint8_t row = uint8_t(top + i * engine.linesPerEntry);
    int32_t written = 0;
    if (engine.rowFlags[i] & kMenuLabelMark) {
        char label[32];
        snprintf(label, sizeof label, "%s", entry->label ? entry->label : "");
        for (char* c = label; *c; ++c) *c = char(toupper(static_cast<unsigned char>(*c)));
        const uint8_t column = kindOf(entry) == kMenuLabel ? engine.leftColumn : uint8_t(engine.leftColumn + 1);
        written += writeAt(column, row, label);
        engine.rowFlags[i] &= uint8_t(~kMenuLabelMark);
    }
    if (engine.leftColumn > 0 && isDisabled(entry)) written += writeAt(uint8_t(engine.leftColumn - 1), row, "S");
    if (engine.rowFlags[i] & kMenuValueMark) {
        written += drawValue(entry, i, uint8_t(engine.smallScreen ? row + 1 : row));
        engine.rowFlags[i] &= uint8_t(~kMenuValueMark);
    }
    return written;
}

// Arrows are drawn only when there is a margin column to the left of the cursor.
void drawPageArrows(uint8_t top) {
    if (engine.leftColumn == 0) return;
    const uint8_t column = uint8_t(engine.leftColumn - 1);
    if (engine.current.pageIndex > 0) {
        writeDisplayChar(engine.display, column, top, 0, displayHasOsdGlyphs(engine.display) ? kArrowUp : '^');
    }
    if (engine.current.pageIndex + 1 < engine.pageCount) {
        writeDisplayChar(engine.display, column, uint8_t(top + engine.lastRow * engine.linesPerEntry), 0, kArrowDown);
    }
}

// Takes the cleared state first, so the next call sees the display as already drawn. Dynamic
// values are marked only on frames that have not been cleared, since a clear marks every label and
// value anyway. The cursor is moved forward off skipped rows before the room check, so it is
// settled even on frames that draw nothing.
void drawMenu(uint32_t nowUs) {
    if (!engine.current.page) return;
    DisplaySurface* d = engine.display;
    const uint8_t top = topRow();
    const bool cleared = d->cleared != 0;
    d->cleared = 0;

    int64_t room = displayTxRoom(d);
    if (nowUs - engine.lastDynamicRefreshUs >= kDynamicRefreshUs) {
        engine.lastDynamicRefreshUs = nowUs;
        if (!cleared) {
            for (int i = 0; i <= engine.lastRow; ++i) {
                if (engine.pageTop[i].flags & kMenuDynamic) engine.rowFlags[i] |= kMenuValueMark;
            }
        }
    }
    if (cleared) {
        for (int i = 0; i <= engine.lastRow; ++i) engine.rowFlags[i] |= kMenuLabelMark | kMenuValueMark;
    }
    while (engine.current.cursor < engine.lastRow && isSkipped(engine.pageTop + engine.current.cursor)) {
        ++engine.current.cursor;
    }
    if (room < kMinimumRoom) return;

    room -= drawCursor(top);
    // A page's display hook may ask to go back, in which case the page is left and nothing else is
    // drawn this frame.
    if (engine.current.page->onDisplayUpdate &&
        engine.current.page->onDisplayUpdate(d, engine.pageTop + engine.current.cursor) == kMenuChainBack) {
        leaveMenuPage(d);
        return;
    }
    for (int i = 0; i <= engine.lastRow && room >= kMinimumRoom; ++i) room -= drawRow(i, top);
    if (cleared) drawPageArrows(top);
}

// ---- keys ----

int32_t applyEntryKey(DisplaySurface* display, const MenuEntry* entry, MenuKey key) {
    const int row = engine.current.cursor;
    const MenuEntryKind kind = kindOf(entry);
    const bool right = key == kMenuKeyRight;
    bool changed = false;
    switch (kind) {
    case kMenuBack:
        if (key == kMenuKeyLeft || right) {
            leaveMenuPage(display);
            return kActionDelayMs;
        }
        return kKeyDelayMs;
    case kMenuFunction:
        if (right && entry->function) {
            entry->function(display, entry->data);
            return kActionDelayMs;
        }
        return kKeyDelayMs;
    case kMenuSubmenu:
        if (right) {
            openMenuPage(display, static_cast<const MenuPage*>(entry->data));
            return kActionDelayMs;
        }
        return kKeyDelayMs;
    case kMenuFunctionText:
        if (right && entry->function) {
            if (entry->flags & kMenuRebootRequired) markRebootRequired();
            if (entry->function(display, entry->data) == kMenuChainBack) leaveMenuPage(display);
            return kActionDelayMs;
        }
        return kKeyDelayMs;
    case kMenuBool: {
        if (key != kMenuKeyLeft && !right) return kKeyDelayMs;
        uint8_t* value = static_cast<uint8_t*>(const_cast<void*>(entry->data));
        changed = *value != uint8_t(right);
        *value = uint8_t(right);
        if (entry->function) entry->function(display, entry->data);
        break;
    }
    case kMenuTable: {
        if (key != kMenuKeyLeft && !right) return kKeyDelayMs;
        const MenuTable* d = static_cast<const MenuTable*>(entry->data);
        if (right && *d->value < d->max) ++*d->value, changed = true;
        if (!right && *d->value > 0) --*d->value, changed = true;
        if (entry->function) entry->function(display, entry->data);
        break;
    }
    // Right enters edit mode on profile 1, or moves to the next profile up to 3; left moves back
    // to a lower profile. Up sets the selected profile's bit and down clears it. changed is always
    // set, so the row redraws and the blink keeps going.
    case kMenuVisibility: {
        uint16_t* word = static_cast<uint16_t*>(const_cast<void*>(entry->data));
        if (right) {
            if (!engine.visibilityEdit) {
                engine.visibilityEdit = true;
                engine.visibilityProfile = 1;
            } else if (engine.visibilityProfile < 3) {
                ++engine.visibilityProfile;
            }
        } else if (key == kMenuKeyLeft && engine.visibilityEdit && engine.visibilityProfile > 1) {
            --engine.visibilityProfile;
        } else if (key == kMenuKeyUp && engine.visibilityEdit) {
            *word = uint16_t(*word | (1u << (10 + engine.visibilityProfile)));
        } else if (key == kMenuKeyDown && engine.visibilityEdit) {
            *word = uint16_t(*word & ~(1u << (10 + engine.visibilityProfile)));
        }
        changed = true;
        break;
    }
    default:
        if (key != kMenuKeyLeft && !right) return kKeyDelayMs;
        if (isDisabled(entry)) return kKeyDelayMs;
        changed = stepNumber(entry, right);
        if (entry->function) entry->function(display, entry);
        break;
    }
    // Only a real change marks the value for redraw and, for flagged entries, notes that a reboot
    // is needed.
    if (changed) {
        engine.rowFlags[row] |= kMenuValueMark;
        if (entry->flags & kMenuRebootRequired) markRebootRequired();
    }
    return kKeyDelayMs;
}

// Walks back over skipped rows but never past row 0. Going below 0, or landing on a label at row
// 0, moves to the previous screen (from the first screen this wraps to the last) and puts the
// cursor on its last row.
void moveCursorUp() {
    int cursor = engine.current.cursor - 1;
    while (cursor > 0 && isSkipped(engine.pageTop + cursor)) --cursor;
    if (cursor < 0 || kindOf(engine.pageTop + cursor) == kMenuLabel) {
        showMenuPage(engine.display, int8_t(engine.current.pageIndex - 1));
        cursor = engine.lastRow < 0 ? 0 : engine.lastRow;
    }
    engine.current.cursor = uint8_t(cursor);
}

// Past the last row this moves to the next screen, wrapping to the first; if row 0 there is
// skipped, drawMenu moves the cursor forward.
void moveCursorDown() {
    if (engine.current.cursor < engine.lastRow) {
        ++engine.current.cursor;
        return;
    }
    showMenuPage(engine.display, int8_t(engine.current.pageIndex + 1));
    engine.current.cursor = 0;
}

// The opening pattern is checked first: throttle centred, yaw low, pitch high. When armed it reads
// as up; when disarmed it switches displays. After that the first match wins, so pitch beats roll
// and roll beats yaw when several sticks are moved.
MenuKey decodeSticks() {
    const float throttle = rcChannelValue(kRcThrottle);
    const float yaw = rcChannelValue(kRcYaw);
    const float pitch = rcChannelValue(kRcPitch);
    const float roll = rcChannelValue(kRcRoll);
    if (throttle > kStickLow && throttle < kStickHigh && yaw < kStickLow && pitch > kStickHigh) {
        return isArmed() ? kMenuKeyUp : kMenuKeyNextDisplay;
    }
    if (pitch > kStickHigh) return kMenuKeyUp;
    if (pitch < kStickLow) return kMenuKeyDown;
    if (roll < kStickLow) return kMenuKeyLeft;
    if (roll > kStickHigh) return kMenuKeyRight;
    if (yaw < kStickLow) return kMenuKeyBack;
    if (yaw > kStickHigh) return kMenuKeySaveMenu;
    return kMenuKeyNone;
}

// Letting go resets the repeat state but keeps the delay counting down. While a key is held it is
// taken only once the delay has run out, and then it runs repeatCount times.
void runKeys(MenuKey key, uint32_t elapsedMs) {
    if (key == kMenuKeyNone) {
        engine.holdCount = 1;
        engine.repeatCount = 1;
        engine.accelerationStart = 0;
        if (engine.keyDelayMs > 0) engine.keyDelayMs -= int32_t(elapsedMs);
        return;
    }
    ++engine.holdCount;
    if (engine.keyDelayMs > 0) {
        engine.keyDelayMs -= int32_t(elapsedMs);
        return;
    }
    int32_t delay = kKeyDelayMs;
    for (int i = 0; i < engine.repeatCount; ++i) delay = handleMenuKey(engine.display, key);
    // After 20 calls held, a left or right key gets a shorter delay: at holdCount 25, 250/5 = 50.
    // At or below 50 ms the repeat count grows by one per five further calls held, capped at 5.
    if ((key == kMenuKeyLeft || key == kMenuKeyRight) && engine.holdCount > 20) {
        delay /= engine.holdCount - 20;
        if (delay <= 50) {
            if (engine.accelerationStart == 0) engine.accelerationStart = engine.holdCount;
            const int32_t more = engine.repeatCount + (engine.holdCount - engine.accelerationStart) / 5;
            engine.repeatCount = more < 5 ? more : 5;
        }
    }
    engine.keyDelayMs = delay;
}

// The opening pattern from decodeSticks, allowed only while disarmed and while the stick-command
// disable box is off.
bool opensOnSticks() {
    const float throttle = rcChannelValue(kRcThrottle);
    return throttle > kStickLow && throttle < kStickHigh && rcChannelValue(kRcYaw) < kStickLow &&
           rcChannelValue(kRcPitch) > kStickHigh && !isArmed() && !isBoxEngaged(kBoxStickCommandsDisable);
}

// Wide displays show one line per entry. Up to 30 columns the margins are 2 on each side; wider
// displays centre a 26-column band, so 50 columns give 12..38. Small displays put the value under
// its label, two lines per entry. maxItems is kept in 1..kMaxPageRows so rowFlags fits and
// countPages never divides by zero.
void layOut(DisplaySurface* d) {
    if (d->columns > 17) {
        engine.smallScreen = false;
        engine.linesPerEntry = 1;
        engine.rightColumn = d->columns <= 30 ? uint8_t(d->columns - 2) : uint8_t(d->columns / 2 + 13);
        engine.leftColumn = d->columns <= 30 ? 2 : uint8_t(d->columns / 2 - 13);
        engine.maxItems = uint8_t(d->rows - 2);
    } else {
        engine.smallScreen = true;
        engine.linesPerEntry = 2;
        engine.leftColumn = 0;
        engine.rightColumn = d->columns;
        engine.maxItems = uint8_t(d->rows / 2);
    }
    if (engine.maxItems > kMaxPageRows) engine.maxItems = kMaxPageRows;
    if (engine.maxItems == 0) engine.maxItems = 1;
}

}  // namespace

// Null ports are refused, and so is a fifth display.
bool attachMenuDisplay(DisplaySurface* port) {
    if (!port || engine.displayCount >= kMaxMenuDisplays) return false;
    engine.displays[engine.displayCount++] = port;
    return true;
}

// Start-up empties the list; menus left open by a restart in place would
// keep drawing over the OSD without their arming blocker, so they go too.
void resetMenuDisplays() {
    engine = MenuEngine{};
    engine.displayIndex = -1;
}

bool isMenuOpen() { return engine.open != 0; }

const MenuPage* currentMenuPage() { return engine.open ? engine.current.page : nullptr; }
DisplaySurface* currentMenuDisplay() { return engine.open ? engine.display : nullptr; }

// When the menus are open, this moves them to the next display. The screen-relative cursor is
// turned back into a page-wide index so that the same-page branch of openMenuPage can re-split it
// for the new layout: screen 1, cursor 3, 14 items gives 17, and with 6 items that becomes screen
// 2, cursor 5. With a single display this returns at once.
void openMenus() {
    const MenuPage* page = nullptr;
    if (engine.open) {
        const int next = (engine.displayIndex + 1) % engine.displayCount;
        if (engine.displays[next] == engine.display) return;
        engine.displayIndex = next;
        engine.current.cursor = uint8_t(engine.current.cursor + engine.current.pageIndex * engine.maxItems);
        setDisplayBackground(engine.display, 0);
        releaseDisplay(engine.display);
        engine.display = engine.displays[next];
        setDisplayBackground(engine.display, osdConfig().osd_menu_background);
        page = engine.current.page;
    } else {
        if (engine.displayCount == 0) {
            engine.display = nullptr;
            return;
        }
        // When the menus are closed, this clears the context so the main page is not pushed onto
        // the stack, and raises the arming blocker that closeMenus lowers.
        if (engine.displayIndex < 0) engine.displayIndex = 0;
        engine.display = engine.displays[engine.displayIndex];
        engine.open = 1;
        engine.current = MenuContext{};
        engine.stackDepth = 0;
        raiseArmingBlocker(kArmingBlockerCms);
        selectDisplayLayer(engine.display, DISPLAY_LAYER_FOREGROUND);
        if (osdConfig().osd_menu_background) setDisplayBackground(engine.display, osdConfig().osd_menu_background);
        page = links.mainPage();
    }
    grabDisplay(engine.display);
    cancelOsdPage();
    layOut(engine.display);
    openMenuPage(engine.display, page);
}

// Reopening the current page only re-splits it. Any other page pushes the current context, except
// the main page, which is never pushed. With the stack full (9 contexts) the open is ignored, and
// an onEnter that asks to go back leaves straight away.
void openMenuPage(DisplaySurface* display, const MenuPage* page) {
    if (!page) return;
    if (page == engine.current.page) {
        engine.current.pageIndex = uint8_t(engine.current.cursor / engine.maxItems);
        engine.current.cursor = uint8_t(engine.current.cursor % engine.maxItems);
        countPages();
        showMenuPage(display, int8_t(engine.current.pageIndex));
        return;
    }
    engine.saveKeyDisabled = false;
    if (engine.current.page && page != links.mainPage()) {
        if (engine.stackDepth >= kStackDepth) return;
        engine.stack[engine.stackDepth++] = engine.current;
    }
    engine.current = MenuContext{page, 0, 0};
    if (page->onEnter && page->onEnter(display) == kMenuChainBack) {
        leaveMenuPage(display);
        return;
    }
    countPages();
    showMenuPage(display, 0);
}

// An onExit that asks to go back keeps the page open. At the root, with an empty stack, the page
// stays; otherwise the parent's screen and cursor come back.
void leaveMenuPage(DisplaySurface* display) {
    const MenuPage* page = engine.current.page;
    if (!page) return;
    if (page->onExit && page->onExit(display, engine.pageTop + engine.current.cursor) == kMenuChainBack) return;
    engine.saveKeyDisabled = false;
    if (engine.stackDepth == 0) return;
    engine.current = engine.stack[--engine.stackDepth];
    countPages();
    showMenuPage(display, int8_t(engine.current.pageIndex));
}

// The index wraps through the modulo: -1 with 3 screens gives (3-1)%3 = 2, and 3 gives (3+3)%3 =
// 0. lastRow is -1 when the screen has no entries.
void showMenuPage(DisplaySurface* display, int8_t pageIndex) {
    const MenuPage* page = engine.current.page;
    if (!page) return;
    engine.current.pageIndex = uint8_t((engine.pageCount + pageIndex) % engine.pageCount);
    const int first = engine.current.pageIndex * engine.maxItems;
    const int left = entryCount(page) - first;
    engine.pageTop = page->entries + first;
    engine.lastRow = (left < engine.maxItems ? left : engine.maxItems) - 1;
    for (int i = 0; i <= engine.lastRow; ++i) engine.rowFlags[i] = uint8_t(engine.pageTop[i].flags & 0xFF);
    clearDisplay(display, 1);
}

// Back first leaves visibility editing before it leaves a page. When the save key is disabled it
// acts as a left key on the current entry. While editing visibility, up and down go to the entry,
// where they set or clear the profile bit.
int32_t handleMenuKey(DisplaySurface* display, MenuKey key) {
    if (!engine.current.page) return kKeyDelayMs;
    switch (key) {
    case kMenuKeyNextDisplay:
        openMenus();
        return kActionDelayMs;
    case kMenuKeyBack:
        if (engine.visibilityEdit) {
            engine.visibilityEdit = false;
        } else {
            leaveMenuPage(display);
        }
        return kActionDelayMs;
    case kMenuKeySaveMenu:
        if (engine.saveKeyDisabled) return applyEntryKey(display, engine.pageTop + engine.current.cursor, kMenuKeyLeft);
        engine.visibilityEdit = false;
        openMenuPage(display, links.saveExitPage());
        return kActionDelayMs;
    case kMenuKeyDown:
        if (engine.visibilityEdit) break;
        moveCursorDown();
        return kKeyDelayMs;
    case kMenuKeyUp:
        if (engine.visibilityEdit) break;
        moveCursorUp();
        return kKeyDelayMs;
    default:
        break;
    }
    if (engine.lastRow < 0) return kKeyDelayMs;
    return applyEntryKey(display, engine.pageTop + engine.current.cursor, key);
}

// The save kinds run onExit for the current page and then every stacked page, innermost first,
// with a null entry, and only then store the settings. The reboot kinds show a message, stop the
// motors, request a 200 ms delay and then a reboot. The arming blocker is lowered last.
void closeMenus(DisplaySurface* display, MenuExitKind kind) {
    if (kind == kMenuSaveExit || kind == kMenuSaveReboot) {
        if (engine.current.page && engine.current.page->onExit) engine.current.page->onExit(display, nullptr);
        for (int i = engine.stackDepth - 1; i >= 0; --i) {
            if (engine.stack[i].page->onExit) engine.stack[i].page->onExit(display, nullptr);
        }
        storeReloadAndConfirm();
    }
    engine.open = 0;
    setDisplayBackground(display, 0);
    releaseDisplay(display);
    engine.current.page = nullptr;
    engine.stackDepth = 0;
    if (kind == kMenuSaveReboot || kind == kMenuExitReboot) {
        clearDisplay(display, 1);
        writeDisplayText(display, 5, 3, 0, "REBOOTING...");
        refreshDisplay(display);
        cutAllMotors();
        shutDownMotors();
        requestDelayMs(200);
        requestReboot();
    }
    clearArmingBlocker(kArmingBlockerCms);
}

// Right-aligns the text so it ends at rightColumn, padding on the left, with the width capped at
// 63. Longer text keeps its first characters. Letters are upper-cased, and any other character
// outside 32..95 becomes a space. For example, "7" at width 5 draws as "    7".
int32_t drawMenuValue(DisplaySurface* display, const char* text, uint8_t row, uint8_t width) {
    char field[64];
    if (width >= sizeof field) width = sizeof field - 1;
    const size_t length = strlen(text);
    const size_t shown = length < width ? length : width;
    memset(field, ' ', width);
    memcpy(field + (width - shown), text, shown);
    field[width] = '\0';
    for (uint8_t i = 0; i < width; ++i) {
        const int c = toupper(static_cast<unsigned char>(field[i]));
        field[i] = char(c < 32 || c > 95 ? ' ' : c);
    }
    const int column = engine.rightColumn - width;
    writeDisplayText(display, uint8_t(column < 0 ? 0 : column), row, 0, field);
    return width;
}

void setMenuEntry(MenuEntry* entry, const char* label, uint16_t flags, MenuFunction function, const void* data) {
    entry->label = label;
    entry->flags = flags;
    entry->function = function;
    entry->data = data;
}

// The flag is cleared again by the next page open or leave.
void disableMenuSaveKey() { engine.saveKeyDisabled = true; }

void linkMenus(const MenuLinks& to) { links = to; }

// now is in microseconds. The task does nothing with no displays, while the paralyze box is on, or
// while the camera menu is open. Opening sets the long delay so that the held opening sticks,
// which read as the next-display key when disarmed, do not switch displays at once. lastCalledMs
// is updated on every path so that runKeys sees the time per call.
void runMenuTask(uint32_t now) {
    if (engine.displayCount == 0 || isBoxEngaged(kBoxParalyze) || links.isCameraMenuOpen()) return;
    const uint32_t nowMs = now / 1000;
    if (!engine.open) {
        if (opensOnSticks()) {
            openMenus();
            engine.keyDelayMs = kActionDelayMs;
        }
        engine.lastCalledMs = nowMs;
        return;
    }
    DisplaySurface* display = engine.display;
    beginDisplayBatch(display, kBatchFlags);
    runKeys(decodeSticks(), nowMs - engine.lastCalledMs);
    drawMenu(now);
    // The heartbeat pulse goes out every 500 ms, inside the same batch as the drawing.
    if (nowMs - engine.lastHeartbeatMs >= kHeartbeatMs) {
        pulseDisplay(display);
        engine.lastHeartbeatMs = nowMs;
    }
    commitDisplayBatch(display);
    engine.lastCalledMs = nowMs;
}

void resetMenus() { resetMenuDisplays(); }

}  // namespace avq::fw
