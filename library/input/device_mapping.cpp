/*
 * Converts the device mapping file between JSON text and MappingFile records, and measures how
 * much axis travel a switch binding owns. Saving writes every channel binding, and writes controls
 * only when there are some. Loading reads numbers leniently: a bad index means none and an
 * unusable float takes its default. A member of the wrong JSON type throws, and mappingsFromJson
 * returns that message as its error text.
 */
#include "library/input/device_mapping.h"

#include <cfloat>
#include <cmath>
#include <nlohmann/json.hpp>

namespace avq {

using Json = nlohmann::json;

namespace {

// A bad member ends the load; the message is what the log line shows.
struct MappingError {
    std::string text;
};

Json bindingToJson(const ChannelBinding& b) {
    // The key order written here does not matter, because the default nlohmann json object keeps
    // its keys sorted.
    return Json{
        {"axis", b.axis},
        {"button", b.button},
        {"center", static_cast<double>(b.center)},
        {"inverted", b.inverted},
        {"max", static_cast<double>(b.max)},
        {"min", static_cast<double>(b.min)},
        {"switch", b.isSwitch},
        {"toggle", b.toggle},
    };
}

// Numbers are taken as double first, so that no value outside the target's
// range is ever converted. true and false count as 1 and 0.
double numberOf(const Json& v, const char* key) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (!v.is_number()) throw MappingError{std::string("\"") + key + "\" must be a number, but is " + v.type_name()};
    return v.get<double>();
}

// An index that no device can have (negative after cutting the fraction, or
// past the i32 range) means none.
int32_t indexFrom(const Json& binding, const char* key) {
    auto it = binding.find(key);
    if (it == binding.end()) return -1;
    double d = std::trunc(numberOf(*it, key));
    // The negated test also rejects NaN. For example, 2.7 becomes 2, -0.5 truncates to -0 and is
    // kept as 0, and -1.2 or infinity give -1.
    if (!(d >= 0.0 && d <= 2147483647.0)) return -1;
    return static_cast<int32_t>(d);
}

// A value that is no finite f32 takes the default.
float floatFrom(const Json& binding, const char* key, float fallback) {
    auto it = binding.find(key);
    if (it == binding.end()) return fallback;
    double d = numberOf(*it, key);
    // The FLT_MAX bound keeps the cast from overflowing: 1e39 is a finite double but takes the
    // fallback.
    if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) return fallback;
    return static_cast<float>(d);
}

ChannelBinding bindingFromJson(const Json& j) {
    if (!j.is_object()) throw MappingError{std::string("a binding must be an object, but is ") + j.type_name()};
    ChannelBinding b;
    b.axis = indexFrom(j, "axis");
    b.button = indexFrom(j, "button");
    b.min = floatFrom(j, "min", b.min);
    b.center = floatFrom(j, "center", b.center);
    b.max = floatFrom(j, "max", b.max);
    // Unlike the numbers, these flags must be JSON booleans; a number here makes value throw a
    // JSON type error, which ends the load.
    b.inverted = j.value("inverted", false);
    b.toggle = j.value("toggle", false);
    b.isSwitch = j.value("switch", false);
    return b;
}

void readChannels(const Json& channels, DeviceMapping& m) {
    // Only null or an empty object leaves every channel at its default binding; anything else that
    // is not an array ends the load.
    if (channels.is_null() || (channels.is_object() && channels.empty())) return;
    if (!channels.is_array())
        throw MappingError{std::string("\"channels\" must be an array, but is ") + channels.type_name()};
    // Entries past kChannelCount are ignored, and a short array leaves the remaining channels at
    // their defaults.
    size_t n = std::min<size_t>(channels.size(), kChannelCount);
    for (size_t i = 0; i < n; ++i) m.channels[i] = bindingFromJson(channels[i]);
}

DeviceMapping mappingFromJson(const Json& j) {
    DeviceMapping m;
    m.guid = j.value("guid", std::string());
    m.name = j.value("name", std::string());
    m.complete = j.value("complete", false);
    // at throws when channels is absent, so a device entry without it fails the whole load, unlike
    // the optional controls.
    readChannels(j.at("channels"), m);
    auto controls = j.find("controls");
    // A controls member of any other type is ignored.
    if (controls != j.end() && controls->is_object()) {
        for (const auto& [name, binding] : controls->items()) m.controls[name] = bindingFromJson(binding);
    }
    return m;
}

}  // namespace

std::string mappingsToJson(const MappingFile& file) {
    Json devices = Json::array();
    for (const DeviceMapping& m : file.mappings) {
        Json channels = Json::array();
        for (const ChannelBinding& b : m.channels) channels.push_back(bindingToJson(b));
        Json d = {{"guid", m.guid}, {"name", m.name}, {"complete", m.complete}, {"channels", std::move(channels)}};
        if (!m.controls.empty()) {
            Json controls = Json::object();
            for (const auto& [name, b] : m.controls) controls[name] = bindingToJson(b);
            d["controls"] = std::move(controls);
        }
        devices.push_back(std::move(d));
    }
    Json doc = {{"version", 1}, {"devices", std::move(devices)}};
    if (!file.preferred.empty()) {
        doc["preferred"] = file.preferred;
        doc["preferredName"] = file.preferredName;
    }
    // Device names come raw from the kernel and need not be UTF-8.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

bool mappingsFromJson(const std::string& text, MappingFile& out, std::string& error) {
    try {
        Json doc = Json::parse(text);
        out.preferred = doc.value("preferred", std::string());
        out.preferredName = doc.value("preferredName", std::string());
        const Json& devices = doc.at("devices");
        // devices must be present, because at throws otherwise, but it may be null.
        if (devices.is_null()) return true;
        for (const Json& entry : devices) {
            DeviceMapping m = mappingFromJson(entry);
            // An entry with an empty GUID is still fully parsed, so its errors still fail the
            // load, but it is not kept.
            if (!m.guid.empty()) out.mappings.push_back(std::move(m));
        }
        return true;
    } catch (const Json::exception& e) {
        error = e.what();
    } catch (const MappingError& e) {
        error = e.text;
    }
    return false;
}

float sharedAxisGap(const DeviceMapping& mapping, const ChannelBinding& self) {
    // Example: self on axis 2 with min -1 and max 1 starts with a gap of 2. Another switch on axis
    // 2 whose on value is 0 gives d = 1, so the gap becomes 1. One whose on value equals self's
    // gives d = 0 and is ignored.
    const float on = self.onValue();
    float gap = std::fabs(self.max - self.min);
    auto consider = [&](const ChannelBinding& other) {
        if (&other == &self || other.axis != self.axis) return;
        float d = std::fabs(other.onValue() - on);
        if (d > 0.001f && d < gap) gap = d;
    };
    // The stick channels before kFirstSwitchChannel are not compared.
    for (int n = kFirstSwitchChannel; n < kChannelCount; ++n) consider(mapping.channels[n]);
    for (const auto& [name, binding] : mapping.controls) consider(binding);
    return gap;
}

}  // namespace avq
