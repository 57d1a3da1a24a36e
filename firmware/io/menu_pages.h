#pragma once

// The pages of the configuration menus: a tree of constant pages whose
// entries edit copies of firmware settings, written back on leaving a page.

namespace avq::fw {

struct MenuPage;

const MenuPage* mainMenuPage();
// The save/exit page; the reboot variant while a reboot is required.
const MenuPage* saveExitMenuPage();

}  // namespace avq::fw
