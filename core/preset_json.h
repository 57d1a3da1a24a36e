#pragma once
// Drone presets from JSON files: one preset with its components resolved, and
// a whole preset root read into a sorted list.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/drone_preset.h"
#include "core/vec.h"

namespace avq {

// Whole file parsed strictly, comments allowed. Throws std::runtime_error whose
// message names the file.
nlohmann::json readJsonFile(const std::filesystem::path& path);

// Member accessors that never throw: a non-object, a missing key or a member
// of another type gives the default. A number that does not fit a float (or
// is not finite) also gives the default.
float jsonNumberOr(const nlohmann::json& value, const std::string& key, float fallback);
Vec3 jsonVec3Or(const nlohmann::json& value, const std::string& key, const Vec3& fallback);
std::string jsonStringOr(const nlohmann::json& value, const std::string& key, const std::string& fallback);
// A number or "width:height", clamped to 0.5..4.
float jsonAspectOr(const nlohmann::json& value, const std::string& key, float fallback);

// The component file of `folder` whose "name" value or file stem is `name`.
// Throws std::runtime_error when none matches.
nlohmann::json findComponent(const std::filesystem::path& folder, const std::string& name);

// The first "<diameter>x<pitch>" size in a propeller name (inches, each
// digits with an optional fraction).
bool findPropellerSize(const std::string& name, std::string& diameter, std::string& pitch);

// Throws on failure; the message names the file.
DronePreset readDronePreset(const std::string& presetPathUtf8);

// Every preset of root/quad, sorted by path; one line per failed file is
// appended to `errors`.
std::vector<DronePreset> loadPresetFolder(const std::string& rootUtf8, std::vector<std::string>& errors);

}  // namespace avq
