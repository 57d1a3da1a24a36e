#pragma once
#include <cstdint>

// The configuration menus: a page stack that the pilot drives with the sticks
// while disarmed, drawn on a display port that the menus hold while open.
// The pages themselves are in menu_pages.

namespace avq::fw {

struct DisplaySurface;

enum MenuEntryKind : uint8_t {
    kMenuLabel = 0,
    kMenuBack = 1,
    kMenuFunction = 2,
    kMenuSubmenu = 3,
    kMenuFunctionText = 4,
    kMenuBool = 5,
    kMenuInt8 = 6,
    kMenuUint8 = 7,
    kMenuUint16 = 8,
    kMenuInt16 = 9,
    kMenuUint32 = 10,
    kMenuInt32 = 11,
    kMenuString = 12,
    kMenuFloat = 13,
    kMenuVisibility = 14,
    kMenuTable = 15,
    kMenuEnd = 16,
};

// Entry flags beside the kind.
constexpr uint16_t kMenuKindMask = 0x1F;
constexpr uint16_t kMenuValueMark = 1u << 5;  // runtime: the value must be written
constexpr uint16_t kMenuLabelMark = 1u << 6;  // runtime: the label must be written
constexpr uint16_t kMenuDynamic = 1u << 7;    // the value is redrawn every 100 ms
constexpr uint16_t kMenuRebootRequired = 1u << 9;
constexpr uint16_t kMenuOffInSimplifiedRp = 1u << 11;   // disabled while simplified PIDs are RP or RPY
constexpr uint16_t kMenuOffInSimplifiedRpy = 1u << 12;  // disabled while they are RPY
constexpr uint16_t kMenuOffInSimplifiedGyro = 1u << 13;
constexpr uint16_t kMenuOffInSimplifiedDterm = 1u << 14;

// What an on-enter, on-exit, display update or entry function answers.
enum MenuResult : uint8_t { kMenuStay = 0, kMenuChainBack = 1 };

using MenuFunction = MenuResult (*)(DisplaySurface* display, const void* data);

// Packed as the page tables are laid out: the fields follow each other.
struct __attribute__((packed)) MenuEntry {
    const char* label;
    uint16_t flags;
    MenuFunction function;
    const void* data;
};

// The data of the value kinds.
struct MenuInt8 {
    int8_t* value;
    int8_t min, max, step;
};
struct MenuUint8 {
    uint8_t* value;
    uint8_t min, max, step;
};
struct MenuUint16 {
    uint16_t* value;
    uint16_t min, max, step;
};
struct MenuInt16 {
    int16_t* value;
    int16_t min, max, step;
};
struct MenuUint32 {
    uint32_t* value;
    uint32_t min, max, step;
};
struct MenuInt32 {
    int32_t* value;
    int32_t min, max, step;
};
// Shown as value x multiplier / 1000.
struct MenuFloat {
    uint8_t* value;
    uint8_t min, max, step;
    uint16_t multiplier;
};
struct MenuTable {
    uint8_t* value;
    uint8_t max;  // the last index
    const char* const* names;
};

struct MenuPage {
    MenuResult (*onEnter)(DisplaySurface* display);
    MenuResult (*onExit)(DisplaySurface* display, const MenuEntry* entry);
    MenuResult (*onDisplayUpdate)(DisplaySurface* display, const MenuEntry* entry);
    const MenuEntry* entries;  // ended by a kMenuEnd entry
};

enum MenuKey : uint8_t {
    kMenuKeyNone = 0,
    kMenuKeyUp = 1,
    kMenuKeyDown = 2,
    kMenuKeyLeft = 3,
    kMenuKeyRight = 4,
    kMenuKeyBack = 5,
    kMenuKeyNextDisplay = 6,
    kMenuKeySaveMenu = 7,
};

enum MenuExitKind : uint8_t {
    kMenuExit = 0,
    kMenuSaveExit = 3,
    kMenuSaveReboot = 4,
    kMenuExitReboot = 5,
};

// What the menus reach above themselves: the page tree's main page and its
// save/exit page (menu_pages), and whether the camera's own stick-driven
// menu is open (camera_control), while which the menus keep still. Linked
// once when the firmware's layers are connected; a reset keeps them.
struct MenuLinks {
    const MenuPage* (*mainPage)();
    const MenuPage* (*saveExitPage)();
    bool (*isCameraMenuOpen)();
};
void linkMenus(const MenuLinks& links);

// At most four displays; false when the port is absent or the list is full.
bool attachMenuDisplay(DisplaySurface* port);
void resetMenuDisplays();
bool isMenuOpen();
// The scheduler's CMS task.
void runMenuTask(uint32_t now);

// Opens the menus, or moves open menus to the next registered display.
void openMenus();
void openMenuPage(DisplaySurface* display, const MenuPage* page);
void leaveMenuPage(DisplaySurface* display);
void showMenuPage(DisplaySurface* display, int8_t pageIndex);
// The delay before the next key in ms.
int32_t handleMenuKey(DisplaySurface* display, MenuKey key);
void closeMenus(DisplaySurface* display, MenuExitKind kind);
// Right-aligned in `width` columns that end at the right column; returns
// the characters written.
int32_t drawMenuValue(DisplaySurface* display, const char* text, uint8_t row, uint8_t width);
void setMenuEntry(MenuEntry* entry, const char* label, uint16_t flags, MenuFunction function, const void* data);
void disableMenuSaveKey();

// The page on top, and the menu display; null while closed.
const MenuPage* currentMenuPage();
DisplaySurface* currentMenuDisplay();

void resetMenus();

}  // namespace avq::fw
