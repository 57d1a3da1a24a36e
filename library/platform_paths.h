#pragma once
// Where the library finds its own files and the user's folders, and how it
// stays loaded. Paths are UTF-8 texts; "" means unknown.
#include <cstdint>
#include <string>

namespace avq {

// The server program's file name beside the library, and in the runtime folder.
constexpr char kServerProgramName[] = "aviqor-server";
constexpr char kServerProgramRuntimeName[] = "aviqor-server-k";

// The page that offers the runtime, named when the server program is nowhere
// to be found. A build setting.
#ifndef AVQ_RUNTIME_DOWNLOAD_PAGE
#define AVQ_RUNTIME_DOWNLOAD_PAGE "https://aviqor.example/runtime"
#endif
constexpr char kRuntimeDownloadPage[] = AVQ_RUNTIME_DOWNLOAD_PAGE;

// Keeps the library loaded until the process ends, whatever the game
// unloads. Once it succeeded, later calls do nothing.
bool pinLibrary();

// The folder of the library's own file (of the program when the library's
// code is linked into it).
std::string libraryFolder();

// The variable's value; "" when unset or empty.
std::string environmentVariable(const char* name);

// The user's configuration base folder ($XDG_CONFIG_HOME or ~/.config).
std::string roamingAppDataFolder();

// The per-user runtime folder: the user's data folder joined with "aviqor"
// and the version.
std::string runtimeFolder();

// True when the path names any kind of entry; a path that cannot be asked
// about counts as absent.
bool pathExists(const std::string& path);

// A file that ships with the library: beside it, else in the runtime folder
// (under runtimeName when one is given). When neither exists, the path beside
// the library (the bare name when the library's folder is unknown).
std::string findShippedFile(const std::string& name, const std::string& runtimeName = "");

// Exit registration: keeps nothing and never calls back. At exit the server
// leaves by itself once its links break.
void onProcessExit(void (*callback)());

}  // namespace avq
