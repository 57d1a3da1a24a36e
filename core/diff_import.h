#pragma once
// Turns a real quad's `diff` / `diff all` / `dump` text into command-line text
// that the simulated flight controller can run as it stands.
#include <cstdint>
#include <string>
#include <vector>

namespace avq {

struct CliDiffImport {
    std::string commands;              // text to run, one line per line feed
    std::vector<std::string> applied;  // user lines in `commands`, accepted then aux
    std::vector<std::string> skipped;  // left-out lines, each followed by its reason
    std::vector<std::string> moved;    // switches that now sit on another AUX channel
    std::string board;                 // from the last `board_name` line
    std::string source;                // the firmware banner comment, if any
};

// One `aux` line of the input.
struct AuxRange {
    std::string line;
    int32_t index = 0;
    int32_t mode = 0;
    int32_t channel = 0;  // 0 = AUX1
    int32_t start = 0;
    int32_t end = 0;
    int32_t logic = 0;
    int32_t linkedMode = 0;
};

CliDiffImport filterCliDiff(const std::string& text, bool ntsc);
std::string formatImportReport(const CliDiffImport& import, const std::string& firmwareOutput);
const char* modeName(int32_t mode);
std::string forcedSettingsText();

// Commands that never reach the simulated firmware, whether typed or imported
// (`command` lower-cased).
bool isRefusedCliCommand(const std::string& command);

// Text utilities shared with the default diff.
std::string trimText(const std::string& text);
std::string toLowerText(std::string text);
std::vector<std::string> splitLines(const std::string& text);
std::vector<std::string> splitWords(const std::string& text);
// The word's leading decimal integer (optional sign), 0 when it has none;
// values beyond 32 bits saturate.
int32_t leadingInt(const std::string& word);

}  // namespace avq
