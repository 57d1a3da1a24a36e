#pragma once
#include <string>

// Where things are on this system: the file a piece of code was loaded from,
// and the user's XDG base folders.
namespace avq::platform {

// Absolute path of the shared object (or the program) that holds address;
// "" when it cannot be found.
std::string modulePathOf(const void* address);

// Keeps the shared object that holds address loaded until the process ends.
// False with the loader's text when that fails.
bool pinModuleOf(const void* address, std::string& error);

// The program's own file, absolute; "" when unknown.
std::string programPath();

// $HOME when absolute, else the password database's entry; "" when neither.
std::string homeFolder();

// $XDG_CONFIG_HOME, else ~/.config; "" without an absolute base. Relative
// values are ignored, as the XDG base folder rules ask.
std::string configHomeFolder();
// $XDG_DATA_HOME, else ~/.local/share; "" without an absolute base.
std::string dataHomeFolder();
// $XDG_STATE_HOME, else ~/.local/state; "" without an absolute base.
std::string stateHomeFolder();

}  // namespace avq::platform
