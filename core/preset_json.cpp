#include "core/preset_json.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/log.h"
#include "core/path_loss.h"

namespace avq {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

enum class NumberRead { Missing, Ok, Unfit, Mistyped };

// The member `key` of an object; null for a non-object or a missing key.
const json* findMember(const json& value, const std::string& key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// Only JSON numbers count; one that a float cannot hold, and a member of
// another type, are reported apart so that the reader can say which key it
// replaced.
NumberRead readNumber(const json& value, const std::string& key, float& out) {
    const json* member = findMember(value, key);
    if (!member) return NumberRead::Missing;
    if (!member->is_number()) return NumberRead::Mistyped;
    const double number = member->get<double>();
    if (!std::isfinite(number) || std::fabs(number) > FLT_MAX) return NumberRead::Unfit;
    out = static_cast<float>(number);
    return NumberRead::Ok;
}

// A number or "width:height" with both positive, as a ratio clamped to
// 0.5..4; nothing for any other value.
std::optional<double> aspectRatio(const json& member) {
    double ratio = 0;
    if (member.is_number()) {
        ratio = member.get<double>();
        if (std::isnan(ratio)) return std::nullopt;
    } else if (member.is_string()) {
        const std::string& text = member.get_ref<const std::string&>();
        const size_t colon = text.find(':');
        if (colon == std::string::npos) return std::nullopt;
        double width = 0;
        double height = 0;
        const char* begin = text.data();
        const char* middle = begin + colon;
        const char* end = begin + text.size();
        const auto w = std::from_chars(begin, middle, width, std::chars_format::fixed);
        const auto h = std::from_chars(middle + 1, end, height, std::chars_format::fixed);
        if (w.ec != std::errc() || w.ptr != middle || h.ec != std::errc() || h.ptr != end) return std::nullopt;
        if (!(width > 0) || !(height > 0)) return std::nullopt;
        ratio = width / height;
    } else {
        return std::nullopt;
    }
    return std::clamp(ratio, 0.5, 4.0);
}

// A number as the warnings print it.
std::string shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// For log lines only: a path that is not UTF-8 must not fail the read.
std::string printablePath(const fs::path& path) {
    try {
        return pathToUtf8(path);
    } catch (const std::exception&) {
        std::string text = path.string();
        for (char& c : text) {
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
        }
        return text;
    }
}

// The range a flight-model value can physically take. The model divides by
// some of them and multiplies others up: zero, a wrong sign or an absurd size
// runs it to infinity and NaN within a second of arming.
struct Bounds {
    double low;
    double high;
    bool aboveLow;  // low itself is refused

    // Against the bounds as a float holds them: a preset's 0.01 reads as the
    // float nearest it, which lies below the double 0.01.
    bool holds(double value) const {
        const double lowest = static_cast<float>(low);
        const double highest = static_cast<float>(high);
        return (aboveLow ? value > lowest : value >= lowest) && value <= highest;
    }
};

// The floors are where a value near zero runs the model away: the motor's
// torque constant, current and heating go as 1 / KV, 1 / resistance and
// 1 / thermal capacity, the thrust as 1 / top RPM, the acceleration as
// 1 / mass, a rotor's as 1 / inertia, the charge used as 1 / capacity.
constexpr Bounds kMotorKv{10, 1e5, false};               // rpm per volt
constexpr Bounds kWindingResistance{0.001, 100, false};  // ohm
constexpr Bounds kPackResistance{0, 100, false};         // ohm; 0 sags by maxVoltageSag instead
constexpr Bounds kIdleCurrent{0, 1000, false};           // A
constexpr Bounds kThermalResistance{0.01, 1e4, false};   // K/W
constexpr Bounds kThermalCapacity{0.1, 1e4, false};      // J/K
constexpr Bounds kComponentMass{0, 1000, false};         // kg
constexpr Bounds kTotalMass{0.005, 1e4, false};          // kg
constexpr Bounds kPropRpm{100, 1e6, false};
constexpr Bounds kThrustCoefficient{0, 1e-3, false};
constexpr Bounds kTorqueCoefficient{0, 1, false};
constexpr Bounds kPropInertia{1e-8, 1, false};  // kg m^2
constexpr Bounds kThrustTerm{-1e4, 1e4, false};
constexpr Bounds kFactor{0, 100, false};
constexpr Bounds kPropDiameter{0, 100, true};    // inch
constexpr Bounds kPropPitch{0, 100, false};      // inch
constexpr Bounds kPower{0, 1e4, false};          // W
constexpr Bounds kVoltage{0, 1000, false};       // V
constexpr Bounds kCapacity{1, 1e7, false};       // mAh
constexpr Bounds kInverseInertia{0, 1e7, true};  // 1 / (kg m^2), by magnitude
constexpr Bounds kOnFrame{-10, 10, false};       // m, a point on the frame
constexpr Bounds kSpinSign{-1, 1, false};
constexpr Bounds kWashSpeed{0, 1000, false};    // m/s
constexpr Bounds kTopWashSpeed{0, 1000, true};  // m/s
constexpr Bounds kAmbient{-100, 100, false};    // degrees C
// Vibration that goes into the gyro: 1e30 there is a rate no filter survives,
// and a phase that runs to infinity turns every reading to NaN.
constexpr Bounds kGyroNoise{0, 10, false};      // rad/s
constexpr Bounds kImbalance{-100, 100, false};  // per unit of rotor load
constexpr Bounds kFrequency{0, 1e4, false};     // Hz
// Sizes the server spawns and collides with and the camera looks through:
// a radius of 1e9 put the drone 1e9 m up, a zoom of 0 divides by zero.
constexpr Bounds kRadius{0, 10, true};                 // m
constexpr Bounds kCanopyRadius{-FLT_MAX, 10, false};   // m; 0 or less is unset
constexpr Bounds kPayloadMass{-FLT_MAX, 1000, false};  // kg; negative is unset
constexpr Bounds kPayloadDrop{-FLT_MAX, 10, false};    // m; negative is unset
constexpr Bounds kUptilt{-90, 90, false};              // degrees
constexpr Bounds kFieldOfView{0, 170, true};           // degrees, vertical
constexpr Bounds kLensTerm{-10, 10, false};
constexpr Bounds kZoom{0, 10, true};

// Reads the members of one JSON object of one file, logging every number that
// had to be replaced so that a broken preset can be found and mended.
class FieldReader {
public:
    FieldReader(const json& value, const std::string& file, std::string section = "")
        : value_(value), file_(file), section_(std::move(section)) {}

    float number(const std::string& key, float fallback) const {
        float out = fallback;
        switch (readNumber(value_, key, out)) {
        case NumberRead::Missing:
        case NumberRead::Ok:
            return out;
        case NumberRead::Unfit:
            replaced(key, fallback);
            break;
        case NumberRead::Mistyped:
            mistyped(key, "a number", shown(fallback));
            break;
        }
        return fallback;
    }

    // A number outside what the flight model can take also gives the fallback.
    float number(const std::string& key, float fallback, const Bounds& bounds) const {
        return within(key, number(key, fallback), fallback, bounds);
    }

    Vec3 vec3(const std::string& key, const Vec3& fallback) const {
        const FieldReader inner = vectorMember(key, fallback);
        if (!inner.isObject()) return fallback;
        return {inner.number("x", fallback.x), inner.number("y", fallback.y), inner.number("z", fallback.z)};
    }

    Vec3 vec3(const std::string& key, const Vec3& fallback, const Bounds& bounds) const {
        const FieldReader inner = vectorMember(key, fallback);
        if (!inner.isObject()) return fallback;
        return {inner.number("x", fallback.x, bounds), inner.number("y", fallback.y, bounds),
                inner.number("z", fallback.z, bounds)};
    }

    // `value` (read or derived under the name `what`) when it holds, else the
    // fallback with a warning.
    float within(const std::string& what, float value, float fallback, const Bounds& bounds) const {
        if (bounds.holds(value)) return value;
        replaced(what, fallback);
        return fallback;
    }

    // A number truncated toward zero; one outside low..high gives the fallback.
    int32_t integer(const std::string& key, int32_t fallback, double low = -2147483648.0,
                    double high = 2147483647.0) const {
        float out = 0;
        switch (readNumber(value_, key, out)) {
        case NumberRead::Missing:
            return fallback;
        case NumberRead::Unfit:
            break;
        case NumberRead::Mistyped:
            mistyped(key, "a number", shown(fallback));
            return fallback;
        case NumberRead::Ok:
            // Compared before the conversion, which would be undefined out of range.
            if (out > low - 1 && out < high + 1) return static_cast<int32_t>(out);
            break;
        }
        replaced(key, static_cast<double>(fallback));
        return fallback;
    }

    // A count kept in one byte: a value that does not fit is not wrapped.
    uint8_t byte(const std::string& key, uint8_t fallback) const {
        return static_cast<uint8_t>(integer(key, fallback, 0, 255));
    }

    std::string string(const std::string& key, const std::string& fallback) const {
        const json* member = findMember(value_, key);
        if (!member) return fallback;
        if (!member->is_string()) {
            mistyped(key, "a string", "\"" + fallback + "\"");
            return fallback;
        }
        return member->get<std::string>();
    }

    float aspect(const std::string& key, float fallback) const {
        const json* member = findMember(value_, key);
        if (!member) return fallback;
        const std::optional<double> ratio = aspectRatio(*member);
        if (!ratio) {
            mistyped(key, "an aspect ratio", shown(fallback));
            return fallback;
        }
        return static_cast<float>(*ratio);
    }

    // The member `key` when it is an object; a missing one, or one of another
    // type, reads as an empty object.
    FieldReader object(const std::string& key) const {
        static const json kNone;
        const json* member = findMember(value_, key);
        return FieldReader(member && member->is_object() ? *member : kNone, file_, section_ + key + ".");
    }

    // A nested section: as `object`, and one of another type is warned about.
    FieldReader section(const std::string& key) const {
        const json* member = findMember(value_, key);
        if (member && !member->is_object()) mistyped(key, "an object", "its defaults");
        return object(key);
    }

    bool isObject() const { return value_.is_object(); }

    // A value derived from several keys that a float cannot hold.
    float fitOr(double derived, float fallback, const char* what) const {
        if (std::isfinite(derived) && std::fabs(derived) <= FLT_MAX) return static_cast<float>(derived);
        replaced(what, fallback);
        return fallback;
    }

    float fitOr(double derived, float fallback, const char* what, const Bounds& bounds) const {
        if (std::isfinite(derived) && bounds.holds(derived)) return static_cast<float>(derived);
        replaced(what, fallback);
        return fallback;
    }

private:
    FieldReader vectorMember(const std::string& key, const Vec3& fallback) const {
        const json* member = findMember(value_, key);
        if (member && !member->is_object()) {
            mistyped(key, "a vector",
                     "(" + shown(fallback.x) + ", " + shown(fallback.y) + ", " + shown(fallback.z) + ")");
        }
        return object(key);
    }

    void replaced(const std::string& key, double fallback) const {
        logMessage(kLogWarning, "%s: \"%s%s\" is out of range, using %g", file_.c_str(), section_.c_str(), key.c_str(),
                   fallback);
    }

    // The same warning for a value of the wrong type, which also gives the
    // fallback: a word where a number belongs is as unusable as 1e39.
    void mistyped(const std::string& key, const char* wanted, const std::string& fallback) const {
        logMessage(kLogWarning, "%s: \"%s%s\" is not %s, using %s", file_.c_str(), section_.c_str(), key.c_str(),
                   wanted, fallback.c_str());
    }

    const json& value_;
    const std::string& file_;
    std::string section_;
};

struct Component {
    json value;
    fs::path path;
};

Component findComponentFile(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    const fs::directory_iterator end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        if (path.extension() != ".json") continue;
        try {
            json value = readJsonFile(path);
            if (jsonStringOr(value, "name", "") == name || pathToUtf8(path.stem()) == name) {
                return {std::move(value), path};
            }
        } catch (...) {
            // A broken component file is passed over; it shows up only as
            // "not found" when nothing else matches.
        }
    }
    throw std::runtime_error("component \"" + name + "\" not found in " + pathToUtf8(folder));
}

float clampf(float value, float low, float high) { return std::min(std::max(value, low), high); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// End of the number (digits, then optionally a point and digits) that starts
// at `at`, which must hold a digit.
size_t numberEnd(const std::string& text, size_t at) {
    while (at < text.size() && isDigit(text[at])) ++at;
    if (at + 1 < text.size() && text[at] == '.' && isDigit(text[at + 1])) {
        at += 1;
        while (at < text.size() && isDigit(text[at])) ++at;
    }
    return at;
}

}  // namespace

// The first "<diameter>x<pitch>" in a propeller name, as the pattern
// (\d+(?:\.\d+)?)x(\d+(?:\.\d+)?) finds it. Scanned by hand: the standard regex
// engine recurses per character, so a long name took seconds or overflowed the
// stack.
bool findPropellerSize(const std::string& name, std::string& diameter, std::string& pitch) {
    for (size_t start = 0; start < name.size(); ++start) {
        // Only the start of a run of digits can begin the first match: a later
        // start in the same run meets the same continuation.
        if (!isDigit(name[start]) || (start > 0 && isDigit(name[start - 1]))) continue;
        size_t end = numberEnd(name, start);
        if (end >= name.size() || name[end] != 'x') {
            // Without its fraction the number would end at the point, not at an x.
            continue;
        }
        const size_t second = end + 1;
        if (second >= name.size() || !isDigit(name[second])) continue;
        diameter = name.substr(start, end - start);
        pitch = name.substr(second, numberEnd(name, second) - second);
        return true;
    }
    return false;
}

namespace {

constexpr const char* kFrameDirKeys[4] = {"motor1Dir", "motor2Dir", "motor3Dir", "motor4Dir"};
constexpr const char* kFramePosKeys[4] = {"motor1Pos", "motor2Pos", "motor3Pos", "motor4Pos"};
constexpr const char* kVarianceKeys[4] = {"x", "y", "z", "w"};

void readMotor(const Component& c, const float variance[4], DronePreset& p, float& motorMass) {
    const std::string file = printablePath(c.path);
    const FieldReader m(c.value, file);
    FlightModelSpec& f = p.flightModel;
    const float kv = m.number("motorKV", 3300, kMotorKv);
    for (int i = 0; i < 4; ++i) {
        f.motorKV[i] = m.fitOr(static_cast<double>(kv) * variance[i], kv, "motorKV x motorVariance", kMotorKv);
    }
    const float r = m.number("motorR", 0.135f, kWindingResistance);
    const float i0 = m.number("motorI0", 0.8f, kIdleCurrent);
    for (int i = 0; i < 4; ++i) {
        f.motorR[i] = r;
        f.motorI0[i] = i0;
    }
    f.motorRth = m.number("motorRth", 12, kThermalResistance);
    f.motorCth = m.number("motorCth", 9.5f, kThermalCapacity);
    f.motorMaxT = m.number("motorMaxT", 128);
    p.motorImbalance = m.vec3("motorImbalance", {13, 7, 5}, kImbalance);
    motorMass = m.number("mass", 0.019f, kComponentMass);
}

void readPropeller(const Component& c, DronePreset& p, float& propMass) {
    const std::string file = printablePath(c.path);
    const FieldReader r(c.value, file);
    FlightModelSpec& f = p.flightModel;
    f.bladeCount = r.byte("bladeCount", 3);
    p.bladeCountF = static_cast<float>(f.bladeCount);
    f.propMaxRpm = r.number("propMaxRpm", 36000, kPropRpm);
    f.propAFactor = r.number("propAFactor", 6.25e-9f, kThrustCoefficient);
    f.propTorqueFactor = r.number("propTorqueFactor", 0.009f, kTorqueCoefficient);
    f.propInertia = r.number("propInertia", 2.45e-6f, kPropInertia);
    f.propThrustFactor = r.vec3("propThrustFactor", {-1.11e-5f, -0.14f, 9.55f}, kThrustTerm);
    f.propHarmonic1Amp = r.number("propHarmonic1Amp", 0.1f, kFactor);
    f.propHarmonic2Amp = r.number("propHarmonic2Amp", 0.3f, kFactor);
    propMass = r.number("mass", 0.0028f, kComponentMass);

    float diameterInch = 5;
    float pitchInch = 0;
    std::string diameterText;
    std::string pitchText;
    if (findPropellerSize(r.string("name", ""), diameterText, pitchText)) {
        // A size too large for a float fails the preset with "stof".
        diameterInch = std::stof(diameterText);
        pitchInch = std::stof(pitchText);
    }
    // The size from the name is held to the same bounds as the keys.
    diameterInch = r.within("diameterInch", r.number("diameterInch", diameterInch), 5, kPropDiameter);
    pitchInch = r.within("pitchInch", r.number("pitchInch", pitchInch), 0, kPropPitch);
    f.propPitch = pitchInch * 0.0254f;
    f.propDiameter = diameterInch * 0.0254f;
    p.collision.propRadius = f.propDiameter / 2;
    p.collision.propDurability = r.number("durability", 11);
}

void readBattery(const Component& c, DronePreset& p, float& batteryMass) {
    const std::string file = printablePath(c.path);
    const FieldReader b(c.value, file);
    FlightModelSpec& f = p.flightModel;
    f.maxVoltageSag = b.number("maxVoltageSag", 1.3f, kVoltage);
    f.internalResistance = b.number("internalResistance", 0, kPackResistance);
    f.batCellCount = static_cast<uint8_t>(b.integer("batCellCount", 4, 1, 255));
    f.batCapacityCharged = b.number("batCapacityCharged", 850, kCapacity);
    f.batCapacity = b.number("batCapacity", 850, kCapacity);
    batteryMass = b.number("mass", 0.11f, kComponentMass);
}

// Fields are written as they are read: a failure part-way keeps what was set.
void readVideoTransmitter(const fs::path& folder, const std::string& name, DronePreset& p) {
    const Component c = findComponentFile(folder, name);
    const std::string file = printablePath(c.path);
    const FieldReader v(c.value, file);
    VideoTransmitterSpec& t = p.videoTransmitter;
    const std::string type = v.string("type", "analog");
    const bool hdzero = type == "hdzero";
    t.name = v.string("name", "");
    t.digital = type == "analog" ? 0 : 1;
    t.noiseFloor = v.number("noiseFloor", t.noiseFloor);
    t.noiseFactor = v.number("noiseFactor", t.noiseFactor);
    t.range = v.number("range", t.range);
    float power = 0;
    if (readNumber(c.value, "powerMw", power) != NumberRead::Ok) {
        const double loss = freeSpacePathLossDb(std::max(static_cast<double>(t.range), 10.0), 0.051688354);
        const double fromRange = std::pow(10.0, (loss - 97.1) / 10.0);
        power = v.number("powerMw", v.fitOr(fromRange, VideoTransmitterSpec{}.powerMw, "powerMw (from range)"));
    }
    t.powerMw = power;
    t.powerNoise = v.number("powerNoise", 0.15f);
    t.minCellVoltage = v.number("minCellVoltage", 0);
    t.height = v.integer("height", hdzero ? 720 : 1080);
    t.fps = v.number("fps", 60);
    const json& value = c.value;
    if (!value.is_object() || value.contains("freezes")) {
        t.freezes = value.at("freezes").get<bool>() ? 1 : 0;  // throws unless a boolean
    } else {
        t.freezes = hdzero ? 0 : 1;
    }
    t.sensitivityDbm = v.number("sensitivityDbm", hdzero ? -92.0f : -98.0f);
}

void readCameraComponent(const fs::path& folder, const std::string& model, DronePreset& p) {
    const Component c = findComponentFile(folder, model);
    const std::string file = printablePath(c.path);
    const FieldReader k(c.value, file);
    CameraSpec& cam = p.camera;
    cam.model = k.string("name", "");
    cam.aspect = k.aspect("aspect", cam.aspect);
    cam.displayAspect = k.aspect("displayAspect", cam.displayAspect);
    cam.tvl = k.number("tvl", cam.tvl);
    cam.pal = k.string("system", "NTSC") == "PAL" ? 1 : 0;
    cam.osdRows = k.integer("osdRows", cam.osdRows);
    cam.sharpening = k.number("sharpening", cam.sharpening);
    if (p.videoTransmitter.digital) {
        p.videoTransmitter.height = k.integer("height", p.videoTransmitter.height);
        p.videoTransmitter.fps = k.number("fps", p.videoTransmitter.fps);
    }
}

void readPresetCamera(const FieldReader& c, CameraSpec& cam) {
    cam.model = c.string("model", cam.model);
    cam.aspect = c.aspect("aspect", cam.aspect);
    cam.displayAspect = c.aspect("displayAspect", cam.displayAspect);
    const std::string system = c.string("system", "");
    if (!system.empty()) cam.pal = system == "PAL" ? 1 : 0;
    cam.osdRows = c.integer("osdRows", cam.osdRows);
    cam.uptiltDeg = c.number("uptiltDeg", cam.uptiltDeg, kUptilt);
    cam.fovYDeg = c.number("fovYDeg", cam.fovYDeg, kFieldOfView);
    cam.k1 = c.number("k1", cam.k1, kLensTerm);
    cam.k2 = c.number("k2", cam.k2, kLensTerm);
    cam.zoom = c.number("zoom", cam.zoom, kZoom);
    cam.offset = c.vec3("offset", cam.offset, kOnFrame);
}

}  // namespace

json readJsonFile(const fs::path& path) {
    std::string bytes;
    if (!readFileBytes(path, bytes)) {
        throw std::runtime_error("cannot open " + pathToUtf8(path));
    }
    try {
        return json::parse(bytes, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/true);
    } catch (const std::exception& e) {
        throw std::runtime_error(pathToUtf8(path) + ": " + e.what());
    }
}

float jsonNumberOr(const json& value, const std::string& key, float fallback) {
    float out = fallback;
    return readNumber(value, key, out) == NumberRead::Ok ? out : fallback;
}

Vec3 jsonVec3Or(const json& value, const std::string& key, const Vec3& fallback) {
    const json* member = findMember(value, key);
    if (!member || !member->is_object()) return fallback;
    return {jsonNumberOr(*member, "x", fallback.x), jsonNumberOr(*member, "y", fallback.y),
            jsonNumberOr(*member, "z", fallback.z)};
}

std::string jsonStringOr(const json& value, const std::string& key, const std::string& fallback) {
    const json* member = findMember(value, key);
    if (!member || !member->is_string()) return fallback;
    return member->get<std::string>();
}

float jsonAspectOr(const json& value, const std::string& key, float fallback) {
    const json* member = findMember(value, key);
    const std::optional<double> ratio = member ? aspectRatio(*member) : std::nullopt;
    return ratio ? static_cast<float>(*ratio) : fallback;
}

json findComponent(const fs::path& folder, const std::string& name) { return findComponentFile(folder, name).value; }

namespace {

// The frame's own keys of a preset file; the frame's mass goes to the total.
void readFrame(const FieldReader& top, FlightModelSpec& f, float& frameMass) {
    f.frameDragArea = top.vec3("frameDragArea", {0.008f, 0.0077f, 0.008f}, kFactor);
    f.frameDragConstant = top.number("frameDragConstant", 1.2f, kFactor);
    frameMass = top.number("mass", 0.1f, kComponentMass);
    const Vec3 invInertia = top.vec3("invInertia", {900, 480, 900});
    const FieldReader inertia = top.object("invInertia");
    // y is given as a magnitude and taken as negative.
    f.invInertia = {inertia.within("x", invInertia.x, 900, kInverseInertia),
                    -inertia.within("y", std::fabs(invInertia.y), 480, kInverseInertia),
                    inertia.within("z", invInertia.z, 900, kInverseInertia)};
    f.minPropWashSpeed = top.number("minPropWashSpeed", 1, kWashSpeed);
    f.maxPropWashSpeed = top.number("maxPropWashSpeed", 18, kTopWashSpeed);
    f.propWashAngleOfAttack = top.number("propWashAngleOfAttack", 0.5f);
    f.propWashFactor = top.number("propWashFactor", 1, kFactor);
    f.rotorDragFactor = top.number("rotorDragFactor", 0.6f, kFactor);
    f.ductThrustGain = top.number("ductThrustGain", 0, kFactor);
    f.rotorTurbulence = top.number("rotorTurbulence", 0, kFactor);
    f.electronicsPower = top.number("electronicsPower", 5, kPower);
    const Vec3 defaultPos[4] = {
        {0.08f, 0.005f, -0.08f}, {0.08f, 0.005f, 0.08f}, {-0.08f, 0.005f, -0.08f}, {-0.08f, 0.005f, 0.08f}};
    const float defaultDir[4] = {-1, 1, 1, -1};
    for (int i = 0; i < 4; ++i) f.motorPos[i] = top.vec3(kFramePosKeys[i], defaultPos[i], kOnFrame);
    for (int i = 0; i < 4; ++i) f.motorDir[i] = top.number(kFrameDirKeys[i], defaultDir[i], kSpinSign);
    f.ambientTemp = top.number("ambientTemp", 25, kAmbient);
}

// Gyro noise, frame harmonics, ground effect and the sounds.
void readVibrationAndSound(const FieldReader& top, DronePreset& p) {
    p.gyroBaseNoiseAmp = top.number("gyroBaseNoiseAmp", 0.015f, kGyroNoise);
    p.gyroBaseNoiseFreq = top.number("gyrobaseNoiseFreq", 333);
    p.frameHarmonic1Amp = top.number("frameHarmonic1Amp", 0, kFactor);
    p.frameHarmonic1Freq = top.number("frameHarmonic1Freq", 0, kFrequency);
    p.frameHarmonic2Amp = top.number("frameHarmonic2Amp", 0, kFactor);
    p.frameHarmonic2Freq = top.number("frameHarmonic2Freq", 0, kFrequency);
    p.maxGroundEffectDist = top.number("maxGroundEffectDist", 0.25f);
    p.soundMaxRpm = top.number("soundMaxRpm", 30000);

    // A missing section reads as an empty one: every member keeps its default.
    const FieldReader wind = top.section("windNoise");
    p.windNoiseLevel = clampf(wind.number("level", 1), 0, 4);
    p.windNoiseCutoffHz = clampf(wind.number("cutoffHz", 750), 100, 16000);
    p.windNoiseBuffetDb = clampf(wind.number("buffetDb", 2), 0, 20);
}

// The motor, propeller and battery component files, the total mass and the
// video transmitter.
void readComponents(const FieldReader& top, const fs::path& root, float frameMass, DronePreset& p) {
    float variance[4];
    const FieldReader multipliers = top.section("motorVariance");
    for (int i = 0; i < 4; ++i) variance[i] = multipliers.number(kVarianceKeys[i], 1, kFactor);

    float motorMass = 0;
    float propMass = 0;
    float batteryMass = 0;
    readMotor(findComponentFile(root / "motor", top.string("motor", "")), variance, p, motorMass);
    readPropeller(findComponentFile(root / "propeller", top.string("propeller", "")), p, propMass);
    readBattery(findComponentFile(root / "battery", top.string("battery", "")), p, batteryMass);
    const float mass = ((4 * motorMass + frameMass) + 4 * propMass) + batteryMass;
    p.flightModel.mass = top.fitOr(mass, ((4 * 0.019f + 0.1f) + 4 * 0.0028f) + 0.11f, "mass", kTotalMass);

    const std::string vtxName = top.string("vtx", "");
    if (!vtxName.empty()) {
        try {
            readVideoTransmitter(root / "vtx", vtxName, p);
        } catch (...) {
            // An unknown or broken video transmitter leaves the rest as it is.
        }
    }
}

// The collision spheres, the antenna's shadow and the payload; the sizes that
// are not given follow the arm (motor 1's distance from the centre).
void readCollisionAndPayload(const FieldReader& top, float arm, DronePreset& p) {
    p.collision.bodyRadius = clampf(0.4f * arm, 0.02f, 0.06f);
    p.collision.motorRadius = clampf(0.2f * arm, 0.01f, 0.03f);
    p.vtxAntennaShadowDb = clampf(top.number("vtxAntennaShadowDb", std::min(2 + 50 * arm, 10.0f)), 0, 30);

    const FieldReader payload = top.section("payload");
    if (payload.isObject()) {
        p.payloadMass = payload.number("mass", p.payloadMass, kPayloadMass);
        p.payloadDrop = payload.number("drop", p.payloadDrop, kPayloadDrop);
    }
    const FieldReader collision = top.section("collision");
    if (collision.isObject()) {
        CollisionSpec& c = p.collision;
        c.bodyRadius = collision.number("bodyRadius", c.bodyRadius, kRadius);
        c.motorRadius = collision.number("motorRadius", c.motorRadius, kRadius);
        c.propRadius = collision.number("propRadius", c.propRadius, kRadius);
        c.propDurability = collision.number("propDurability", c.propDurability);
        const FieldReader canopy = collision.section("canopy");
        if (canopy.isObject()) {
            c.canopyOffset = canopy.vec3("offset", {0, 0, 0}, kOnFrame);
            c.canopyRadius = std::max(canopy.number("radius", 0, kCanopyRadius), 0.0f);
        }
    }
}

// The camera: defaults from the video system and the arm, then the camera
// component, then the preset's own camera keys.
void readCamera(const FieldReader& top, const fs::path& root, float arm, DronePreset& p) {
    p.camera.aspect = p.videoTransmitter.digital ? 16.0f / 9.0f : 4.0f / 3.0f;
    p.camera.offset = {0, 0.02f, std::min(std::max(0.4f * arm, 0.02f), 0.05f)};
    const FieldReader camera = top.section("camera");
    if (!camera.isObject()) return;
    const std::string model = camera.string("model", "");
    if (!model.empty()) {
        try {
            readCameraComponent(root / "camera", model, p);
        } catch (...) {
            // A missing camera component keeps the defaults.
        }
    }
    readPresetCamera(camera, p.camera);
}

}  // namespace

DronePreset readDronePreset(const std::string& presetPathUtf8) {
    const fs::path path = pathFromUtf8(presetPathUtf8);
    const fs::path root = path.parent_path().parent_path();
    const std::string stem = pathToUtf8(path.stem());
    const json value = readJsonFile(path);
    const std::string file = pathToUtf8(path);
    const FieldReader top(value, file);

    DronePreset p;
    FlightModelSpec& f = p.flightModel;
    p.name = top.string("name", stem);
    p.id = stem;
    p.description = top.string("description", "");

    float frameMass = 0;
    readFrame(top, f, frameMass);
    readVibrationAndSound(top, p);
    readComponents(top, root, frameMass, p);
    const float arm = std::sqrt(f.motorPos[0].x * f.motorPos[0].x + f.motorPos[0].z * f.motorPos[0].z);
    readCollisionAndPayload(top, arm, p);
    readCamera(top, root, arm, p);

    if (!p.fitCanopy()) {
        logMessage(kLogWarning, "preset %s: the canopy did not keep the camera %.0f mm inside it, grown to %.1f mm",
                   p.id.c_str(), 13.0, static_cast<double>(p.collision.canopyRadius) * 1000.0);
    }

    fs::path diffPath = path.parent_path() / path.stem();
    diffPath += ".diff.txt";
    readFileBytes(diffPath, p.diffText);
    return p;
}

std::vector<DronePreset> loadPresetFolder(const std::string& rootUtf8, std::vector<std::string>& errors) {
    std::vector<DronePreset> presets;
    std::vector<fs::path> paths;
    try {
        std::error_code ec;
        fs::directory_iterator it(pathFromUtf8(rootUtf8) / "quad", ec);
        const fs::directory_iterator end;
        for (; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() == ".json") paths.push_back(it->path());
        }
    } catch (const std::exception& e) {
        errors.push_back(e.what());
        return presets;
    }
    std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    for (const fs::path& path : paths) {
        try {
            presets.push_back(readDronePreset(pathToUtf8(path)));
        } catch (const std::exception& e) {
            errors.push_back(e.what());
        }
    }
    return presets;
}

}  // namespace avq
