/*
 * Keeps a cache of firmware settings fed through runner_. refresh sends one "get" per watched
 * pattern at most once a second, and parseGetOutput stores each "name = value" line. set sends
 * "set" (and a save line), then writes the value into the cache at once. run and refresh record
 * whether the configurator holds the command line. run also keeps the first error the firmware
 * printed in lastError_, and set judges success by it.
 */
#include "library/overlay/cli_settings_cache.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "core/diff_import.h"

namespace avq {

namespace {

// Result codes of runner_; any other value means the text did not run.
constexpr int32_t kCliRan = 0;
constexpr int32_t kCliConfiguratorBusy = 1;
// The firmware prints this in front of an error, and the error text runs to the next "###".
constexpr char kErrorMark[] = "###ERROR";
constexpr char kBusyText[] = "The Skyvane Configurator is in CLI mode; leave its CLI tab and try again.";

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

std::string CliSettingsCache::text(const std::string& name, const std::string& fallback) const {
    const auto found = values.find(name);
    return found == values.end() ? fallback : found->second;
}

// Parses base 10 with strtoll. It returns the fallback when no digit was read, on long long
// overflow, or outside int32_t, e.g. "3000000000". Trailing text is ignored, so "42abc" gives 42.
int32_t CliSettingsCache::integer(const std::string& name, int32_t fallback) const {
    const auto found = values.find(name);
    if (found == values.end()) return fallback;
    const char* start = found->second.c_str();
    char* end = nullptr;
    // Cleared first so that an ERANGE left by an earlier call is not taken for this one.
    errno = 0;
    const long long value = std::strtoll(start, &end, 10);
    if (end == start || errno == ERANGE) return fallback;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return fallback;
    return static_cast<int32_t>(value);
}

bool CliSettingsCache::run(const std::string& commands, std::string* output) {
    std::string printed;
    const int32_t result = runner_(commands, printed);
    // Recomputed on every run, so any other result clears it.
    configuratorInCli_ = result == kCliConfiguratorBusy;
    // The output is handed back even when the run failed.
    if (output) *output = printed;
    if (result != kCliRan) {
        lastError_ = result == kCliConfiguratorBusy ? kBusyText : "Skyvane CLI error";
        return false;
    }
    const size_t mark = printed.find(kErrorMark);
    if (mark == std::string::npos) {
        lastError_.clear();
        return true;
    }
    // The search starts past the marker's own characters (sizeof counts the terminator). With
    // output "###ERROR bad###", lastError_ becomes "###ERROR bad"; with no closing mark it runs to
    // the end.
    const size_t close = printed.find("###", mark + sizeof kErrorMark - 1);
    lastError_ = printed.substr(mark, close == std::string::npos ? std::string::npos : close - mark);
    // Still true with a firmware error; callers read lastError() to tell.
    return true;
}

bool CliSettingsCache::set(const std::string& name, const std::string& value, bool save) {
    // A line break would start a second command of the caller's choosing.
    if (hasLineBreak(name) || hasLineBreak(value)) {
        lastError_ = "A setting's name or value cannot contain a line break.";
        return false;
    }
    // e.g. set("x", "5", true) sends "set x = 5\nsave noreboot\n".
    std::string commands = "set " + name + " = " + value + "\n";
    if (save) commands += "save noreboot\n";
    if (!run(commands)) return false;
    // The firmware's own value comes back with the next refresh.
    values[name] = value;
    return lastError_.empty();
}

bool CliSettingsCache::setInteger(const std::string& name, int32_t value, bool save) {
    return set(name, std::to_string(value), save);
}

// Splits on '\n'; after a trailing newline the loop runs once more on an empty line, which is
// skipped. Entries are only added or overwritten, never removed.
void CliSettingsCache::parseGetOutput(const std::string& output) {
    size_t start = 0;
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        const size_t equals = line.find(" = ");
        if (equals == std::string::npos) continue;
        const std::string name = trimText(line.substr(0, equals));
        // A name with an inner space is not a setting line, e.g. "gyro_lpf = 100" stores 100 while
        // "a b = 1" is skipped.
        if (name.empty() || name.find(' ') != std::string::npos) continue;
        values[name] = trimText(line.substr(equals + 3));
    }
}

void CliSettingsCache::refresh(double now, bool force) {
    // lastRefresh moves even when nothing is watched or the run fails, so a failure waits a full
    // second before the next try unless forced.
    if (!force && now - lastRefresh < 1.0) return;
    lastRefresh = now;
    if (watched.empty()) return;
    std::string commands;
    for (const std::string& pattern : watched) commands += "get " + pattern + "\n";
    std::string output;
    const int32_t result = runner_(commands, output);
    configuratorInCli_ = result == kCliConfiguratorBusy;
    // Output is parsed only when the text ran; otherwise the cache keeps its old values.
    if (result == kCliRan) parseGetOutput(output);
}

}  // namespace avq
