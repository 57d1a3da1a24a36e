// First form: the menus keep their display list but never open.
#include "firmware/io/menus.h"

#include <cstring>

namespace avq::fw {

namespace {

constexpr int kMaxMenuDisplays = 4;

struct MenuState {
    DisplaySurface* displays[kMaxMenuDisplays];
    int count;
    uint8_t open;
};
MenuState menus;

}  // namespace

bool attachMenuDisplay(DisplaySurface* port)
{
    if (!port || menus.count >= kMaxMenuDisplays) return false;
    menus.displays[menus.count++] = port;
    return true;
}

void resetMenuDisplays() { menus.count = 0; }

bool isMenuOpen() { return menus.open != 0; }

void runCmsTask(uint32_t) {}

void resetMenus() { memset(&menus, 0, sizeof(menus)); }

}  // namespace avq::fw
