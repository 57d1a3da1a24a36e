// Text a user pastes or types for the firmware's command line: a real quad's
// `diff all` through the import filter and its report, and typed lines
// through the command preparation. Whatever the text, a command the simulator
// refuses never reaches the firmware, and the prepared text is whole lines.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/default_diff.h"
#include "core/diff_import.h"

namespace {

using namespace avq;

// Text that is to run: whole lines, none of them a refused command.
void checkCommands(const std::string& commands) {
    if (!commands.empty() && commands.back() != '\n') std::abort();
    for (const std::string& line : splitLines(commands)) {
        const std::vector<std::string> words = splitWords(line);
        if (!words.empty() && isRefusedCliCommand(toLowerText(words[0]))) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool ntsc = size % 2 == 0;

    const CliDiffImport import = filterCliDiff(text, ntsc);
    checkCommands(import.commands);
    if (import.commands.rfind("defaults nosave\n", 0) != 0) std::abort();
    const std::string saveLine = "save noreboot\n";
    if (import.commands.size() < saveLine.size() ||
        import.commands.compare(import.commands.size() - saveLine.size(), saveLine.size(), saveLine) != 0) {
        std::abort();
    }
    // The same text stands in for what the firmware answered.
    formatImportReport(import, text);

    checkCommands(prepareCliCommands(text, ntsc).commands);
    checkCommands(buildMissingAuxLines(text, {{0, 0}, {1, 1}, {13, 2}, {35, 3}}));
    return 0;
}
