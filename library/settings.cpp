/*
 * Loads and saves the player's settings as JSON in the data folder, and hands parts of them to the
 * server and the input manager. visitSettings names every member once and runs either with a
 * Loader or with a Saver. The Loader reads each key over the record and clamps it to its range;
 * the Saver builds the JSON object. A field added to that list is therefore both loaded and saved.
 * loadSettings parses the file and applies it in place, saveSettings writes settingsJsonText's
 * output atomically, and the push functions copy the current record outward.
 */
#include "library/settings.h"

#include <algorithm>
#include <cfloat>
#include <exception>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/log.h"
#include "library/global_context.h"

namespace avq {

namespace {

using nlohmann::json;

constexpr char kSettingsFile[] = "settings.json";
// Infinite bounds; toFloat and toInt still narrow them to the target type's range.
constexpr double kUnbounded = std::numeric_limits<double>::infinity();
// A field of view the camera export accepts; 0 or less means the preset's.
constexpr double kMinFov = 60;
constexpr double kMaxFov = 150;

// The closed interval a value is clamped into on load; saving ignores it.
struct Range {
    double low = -kUnbounded;
    double high = kUnbounded;
};

constexpr Range kAny{};

// Names of an enumeration, by value.
struct Names {
    const char* const* texts;
    int32_t count;
    // A name's index is its value, so a valid value comes back unchanged and anything outside
    // 0..count-1 becomes -1.
    int32_t textFor(int32_t value) const { return value >= 0 && value < count ? value : -1; }
};

constexpr const char* kHearFromTexts[] = {"auto", "drone", "pilot"};
constexpr const char* kHoverTexts[] = {"auto", "on", "off"};
constexpr const char* kEndingViewTexts[] = {"signal_lost", "cutscene"};
constexpr const char* kEndingThenTexts[] = {"respawn", "recall", "nothing"};
constexpr Names kHearFrom{kHearFromTexts, 3};
constexpr Names kHover{kHoverTexts, 3};
constexpr Names kEndingView{kEndingViewTexts, 2};
constexpr Names kEndingThen{kEndingThenTexts, 3};

// The one list of settings.json's members, in the order loading applies them.
// S is Settings or const Settings.
template <class S, class Visitor>
void visitSettings(S& s, Visitor& v) {
    // Loading applies members in this order, so when one member throws, every member above it
    // keeps its loaded value.
    v.text("preset", s.preset);
    v.integer("overlayToggleKey", s.overlayToggleKey, kAny);
    v.number("audioVolume", s.audioVolume, {0, 2});
    v.number("beepVolume", s.beepVolume, {0, 2});
    v.number("windNoiseVolume", s.windNoiseVolume, {0, 2});
    v.choice("hearFrom", s.hearFrom, kHearFrom);
    v.integer("osdStyle", s.osdStyle, kAny);
    v.number("cameraUptilt", s.cameraUptilt, kAny);
    v.fieldOfView("cameraFov", s.cameraFov);
    v.number("cameraFisheye", s.cameraFisheye, {0, 1});
    v.flag("chaseSmoothing", s.chaseSmoothing);
    v.flag("videoNoise", s.videoNoise);
    v.flag("videoResolution", s.videoResolution);
    v.number("chaseDistance", s.chaseDistance, {0.5, 6});
    v.number("chaseHeight", s.chaseHeight, {0, 3});
    v.number("chaseFollow", s.chaseFollow, {1, 30});
    v.hover("keyboardHover", s.keyboardHover);
    v.number("keyboardThrottleExpo", s.keyboardThrottleExpo, {0.5, 10});
    v.number("keyboardYawExpo", s.keyboardYawExpo, {0.5, 20});
    v.flag("windEnabled", s.windEnabled);
    v.number("windStrength", s.windStrength, {0, 2});
    v.flag("batteryDrain", s.batteryDrain);
    v.flag("damage", s.damage);
    v.flag("bootLogoOnSpawn", s.bootLogoOnSpawn);
    v.flag("rcLink", s.rcLink);
    v.integer("rcLinkMode", s.rcLinkMode, {0, 8});
    v.integer("rcLinkMaxPowerMw", s.rcLinkMaxPowerMw, {10, 1000});
    v.flag("rcLinkDynamic", s.rcLinkDynamic);
    v.flag("pilotStandIn", s.pilotStandIn);
    v.flag("pilotPose", s.pilotPose);
    v.number("standInDistance", s.standInDistance, kAny);
    v.number("standInReturnDistance", s.standInReturnDistance, kAny);
    v.controlKeys("controlKeys", s.controlKeys);
    v.number("kamikazeArmingDelay", s.kamikazeArmingDelay, {0, 600});
    v.number("kamikazeMinImpactSpeed", s.kamikazeMinImpactSpeed, {0.1, 30});
    v.number("kamikazePayloadKg", s.kamikazePayloadKg, kAny);
    v.number("kamikazePayloadDrop", s.kamikazePayloadDrop, kAny);
    v.number("kamikazeEndingDuration", s.kamikazeEndingDuration, {0, 30});
    v.number("kamikazeIgnitionDelay", s.kamikazeIgnitionDelay, {0, 1});
    v.optionalChoice("kamikazeEndingView", s.kamikazeEndingView, kEndingView);
    v.optionalChoice("kamikazeEndingThen", s.kamikazeEndingThen, kEndingThen);
    v.flag("kamikazeOsd", s.kamikazeOsd);
    v.list("kamikazeInstalled", s.kamikazeInstalled);
}

// Out-of-range conversions to float or int are undefined: numbers are held
// to the target's range first.
float toFloat(double value, const Range& range) {
    const double low = std::max(range.low, -static_cast<double>(FLT_MAX));
    const double high = std::min(range.high, static_cast<double>(FLT_MAX));
    // For example, audioVolume 5 with range {0, 2} loads as 2, and 1e40 with kAny becomes FLT_MAX.
    return static_cast<float>(std::clamp(value, low, high));
}

int32_t toInt(double value, const Range& range) {
    const double low = std::max(range.low, static_cast<double>(std::numeric_limits<int32_t>::min()));
    const double high = std::min(range.high, static_cast<double>(std::numeric_limits<int32_t>::max()));
    // The cast truncates toward zero: rcLinkMode 3.7 loads as 3, 12 as 8, and 1e12 with kAny as
    // the int32 maximum.
    return static_cast<int32_t>(std::clamp(value, low, high));
}

// Exact, case-sensitive match; any other text gives otherwise.
int32_t valueOf(const std::string& text, const Names& names, int32_t otherwise) {
    for (int32_t i = 0; i < names.count; ++i) {
        if (text == names.texts[i]) return i;
    }
    return otherwise;
}

// Each read stores its field at once: a later bad member throws and keeps
// what came before. value() on a root that is not an object throws too.
struct Loader {
    const json& root;

    // Null when the key is absent.
    const json* member(const char* key) const {
        const auto it = root.find(key);
        return it == root.end() ? nullptr : &*it;
    }
    // value() keeps the current field when the key is absent, and throws when the member cannot
    // convert to the field's type.
    void text(const char* key, std::string& field) { field = root.value(key, field); }
    void integer(const char* key, int32_t& field, Range range) {
        // Integers are read as double, so fractions and huge numbers go through the same clamp.
        field = toInt(root.value(key, static_cast<double>(field)), range);
    }
    void number(const char* key, float& field, Range range) {
        field = toFloat(root.value(key, static_cast<double>(field)), range);
    }
    void fieldOfView(const char* key, float& field) {
        const double value = root.value(key, static_cast<double>(field));
        // A positive value is held to 60..150, so 30 loads as 60 and 200 as 150. Zero or negative
        // passes through unchanged and means the preset's own field of view.
        field = value > 0 ? toFloat(value, {kMinFov, kMaxFov}) : toFloat(value, kAny);
    }
    void flag(const char* key, bool& field) { field = root.value(key, field); }
    void choice(const char* key, int32_t& field, const Names& names) {
        // An unknown name falls back to 0, the first name; a member that is not a string throws.
        if (const json* m = member(key)) field = valueOf(m->get<std::string>(), names, 0);
    }
    void hover(const char* key, int32_t& field) {
        const json* m = member(key);
        if (!m) return;
        // Strings map through kHover, with 0 for unknown names. true means 1, "on". false and
        // other types leave the field as it was.
        if (m->is_string()) field = valueOf(m->get<std::string>(), kHover, 0);
        if (m->is_boolean() && m->get<bool>()) field = 1;
    }
    void controlKeys(const char* key, std::map<std::string, int32_t>& field) {
        // Cleared first, so a missing member or a non-object leaves no bindings; only integer
        // values are kept.
        field.clear();
        const json* m = member(key);
        if (!m || !m->is_object()) return;
        for (const auto& [name, value] : m->items()) {
            if (value.is_number_integer()) field[name] = toInt(value.get<double>(), kAny);
        }
    }
    void optionalChoice(const char* key, int32_t& field, const Names& names) {
        // A missing member reads as "", which, like any unknown name, gives -1, not set.
        field = valueOf(root.value(key, std::string()), names, -1);
    }
    void list(const char* key, std::vector<std::string>& field) {
        // Cleared first; non-string items are skipped rather than failing the load.
        field.clear();
        const json* m = member(key);
        if (!m || !m->is_array()) return;
        for (const json& item : *m) {
            if (item.is_string()) field.push_back(item.get<std::string>());
        }
    }
};

struct Saver {
    json root = json::object();

    void text(const char* key, const std::string& field) { root[key] = field; }
    void integer(const char* key, int32_t field, Range) { root[key] = field; }
    void number(const char* key, float field, Range) { root[key] = static_cast<double>(field); }
    void fieldOfView(const char* key, float field) { root[key] = static_cast<double>(field); }
    void flag(const char* key, bool field) { root[key] = field; }
    void choice(const char* key, int32_t field, const Names& names) {
        const int32_t index = names.textFor(field);
        // A value with no name is saved as the first name, which loads back as 0.
        root[key] = names.texts[index < 0 ? 0 : index];
    }
    void hover(const char* key, int32_t field) { choice(key, field, kHover); }
    void controlKeys(const char* key, const std::map<std::string, int32_t>& field) {
        // Omitted when empty; loading a file without it clears the map again, so the round trip
        // holds.
        if (field.empty()) return;
        json keys = json::object();
        for (const auto& [name, code] : field) keys[name] = code;
        root[key] = std::move(keys);
    }
    void optionalChoice(const char* key, int32_t field, const Names& names) {
        const int32_t index = names.textFor(field);
        // -1, not set, writes no member, and a missing member loads back as -1.
        if (index >= 0) root[key] = names.texts[index];
    }
    void list(const char* key, const std::vector<std::string>& field) { root[key] = field; }
};

std::filesystem::path settingsPath(const GlobalContext& context) {
    return pathFromUtf8(context.dataDir) / kSettingsFile;
}

}  // namespace

std::string settingsJsonText(const Settings& settings) {
    Saver saver;
    // Written alongside the members; the Loader never reads it.
    saver.root["version"] = 1;
    visitSettings(settings, saver);
    // Names the game handed over need not be UTF-8; the file must be.
    return saver.root.dump(2, ' ', false, json::error_handler_t::replace);
}

void loadSettings(GlobalContext& context) {
    std::string text;
    try {
        // With no file the record stays as it was.
        if (!readFileBytes(settingsPath(context), text)) return;
    } catch (const std::exception&) {
        return;  // a data folder that is no path reads as no file
    }
    try {
        const json root = json::parse(text);
        Loader loader{root};
        // The Loader writes into context.settings as it goes, so a member that throws keeps
        // everything applied before it.
        visitSettings(context.settings, loader);
    } catch (const std::exception& e) {
        logMessage(kLogWarning, "settings.json ignored: %s", e.what());
    }
}

void saveSettings(GlobalContext& context) {
    try {
        // Writes the whole record, including members the old file lacked.
        writeFileAtomic(settingsPath(context), settingsJsonText(context.settings));
    } catch (const std::exception&) {
        // Silent, as a failed write is.
    }
}

void pushSimOptions(GlobalContext& context) {
    const Settings& s = context.settings;
    RcLinkConfig link;
    // The link config takes its flags as 1 or 0.
    link.enabled = s.rcLink ? 1 : 0;
    link.mode = s.rcLinkMode;
    link.maxPowerMw = s.rcLinkMaxPowerMw;
    link.dynamicPower = s.rcLinkDynamic ? 1 : 0;
    context.server->setSimOptions(s.batteryDrain, s.damage, link);
    context.server->setBootLogoOnSpawn(s.bootLogoOnSpawn);
}

void pushInputSettings(GlobalContext& context) {
    InputManager& input = context.input;
    const Settings& s = context.settings;
    // Only names present in the saved map are bound.
    for (const auto& [name, key] : s.controlKeys) input.bindControlKey(name, key);
    input.keyboardHover.store(s.keyboardHover);
    input.keyboardThrottleExpo.store(s.keyboardThrottleExpo);
    input.keyboardYawExpo.store(s.keyboardYawExpo);
}

}  // namespace avq
