#pragma once
#include <cstdint>

// The configuration menus as the OSD, start-up and the task table see them:
// the displays they may take over and whether one is open.

namespace avq::fw {

struct DisplaySurface;

// At most four displays; false when the port is absent or the list is full.
bool attachMenuDisplay(DisplaySurface* port);
void resetMenuDisplays();
bool isMenuOpen();
void runCmsTask(uint32_t now);
void resetMenus();

}  // namespace avq::fw
