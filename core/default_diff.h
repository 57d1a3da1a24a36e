#pragma once
// The simulator's standard firmware configuration as command-line text, the
// pieces of it that configuration upgrades reuse, and the preparation of typed
// command-line text before it reaches the simulated firmware.
#include <cstdint>
#include <string>
#include <vector>

namespace avq {

// A switch to place: a firmware mode on an aux channel (0 = AUX1).
struct AuxAssignment {
    int32_t mode = 0;
    int32_t channel = 0;
};

struct PreparedCliCommands {
    std::string commands;              // each line ends with a line feed
    std::vector<std::string> refused;  // one entry per refused line
};

// "aux <index> <mode> <channel> 1700 2100 0 0", without a line feed.
std::string formatAuxLine(int32_t index, const AuxAssignment& assignment);
std::string osdDefaultPositionLines(bool ntsc);
std::string customMessagePositionLines();
std::string buildDefaultDiff(bool ntsc);
// `aux` lines that place the wanted switches into free ranges of `auxText`.
std::string buildMissingAuxLines(const std::string& auxText, const std::vector<AuxAssignment>& wanted);
PreparedCliCommands prepareCliCommands(const std::string& text, bool ntsc);

}  // namespace avq
