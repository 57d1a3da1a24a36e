#pragma once
#include <string>

// Where bngavq_host keeps its own files: the log, the profile CSV and the
// marker files that switch the profile and the retime.
namespace avq::host {

// The running program's folder with a trailing '/'; empty when unknown.
std::string programFolder();
// `preferred` when it is a writable folder, else $XDG_STATE_HOME/bngavq_host/
// (by default ~/.local/state/bngavq_host/), created for the user only.
// Empty when neither is usable.
std::string hostFileFolder(const std::string& preferred);

}  // namespace avq::host
