#pragma once
// The firmware's settings as the overlay's pages see them: read with "get"
// through the firmware's command line at most once a second, written with
// "set" (and "save noreboot" when the change is final), with the last error
// in words a page can show. Game thread only, under the library's lock.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace avq {

class CliSettingsCache {
public:
    // Runs command-line text: 0 ran, 1 the configurator holds the command
    // line, anything else did not run.
    using Runner = std::function<int32_t(const std::string& text, std::string& output)>;
    static constexpr double kNever = -1e9;

    explicit CliSettingsCache(Runner runner) : runner_(std::move(runner)) {}

    std::set<std::string> watched;  // "get" patterns, sent in this order
    std::map<std::string, std::string> values;
    double lastRefresh = kNever;  // shared-clock seconds; kNever forces the next refresh

    bool configuratorInCli() const { return configuratorInCli_; }
    const std::string& lastError() const { return lastError_; }
    bool has(const std::string& name) const { return values.count(name) != 0; }

    std::string text(const std::string& name, const std::string& fallback) const;
    int32_t integer(const std::string& name, int32_t fallback) const;

    // False only when the text could not run at all.
    bool run(const std::string& commands, std::string* output = nullptr);
    // True only when the text ran and the firmware reported no error.
    bool set(const std::string& name, const std::string& value, bool save);
    bool setInteger(const std::string& name, int32_t value, bool save);
    void parseGetOutput(const std::string& output);
    void refresh(double now, bool force);
    void markStale() { lastRefresh = kNever; }

private:
    Runner runner_;
    bool configuratorInCli_ = false;
    std::string lastError_;
};

}  // namespace avq
