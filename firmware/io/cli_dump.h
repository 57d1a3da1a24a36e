#pragma once

// dump and diff: the whole configuration as the commands that set it, or
// only what differs from the defaults.

namespace avq::fw {

void cliDump(const char* command, char* args);
void cliDiff(const char* command, char* args);

}  // namespace avq::fw
