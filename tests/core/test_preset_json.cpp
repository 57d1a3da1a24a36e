/*
 * Tests how drone presets are read from a tree of JSON files. A file in quad/ names motor,
 * propeller, battery, vtx and camera components, found by name or by file stem, and
 * readDronePreset merges them into a DronePreset with its flight-model spec and derived sizes. A
 * value that is missing, of the wrong type, not finite or out of range falls back to what the
 * preset would have without the key. It also logs the file and the key, which LogCapture collects.
 * loadPresetFolder reads every preset, orders them by id and appends one error per file that
 * fails.
 */
#include "core/preset_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.h"

namespace avq {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Lines = std::vector<std::string>;

const std::string kFixtureRoot = std::string(AVQ_SOURCE_DIR) + "/tests/core/fixtures/presets";

// Collects log lines on this thread for the life of the object.
class LogCapture {
public:
    // Sends log output at detail level to this object while it lives. The sink stores each line as
    // the numeric level, a space and the text, which is the form the expectations compare.
    LogCapture() { setLogCallback(&LogCapture::sink, this, kLogDetail); }
    // Drops the callback, so no later log line reaches a destroyed object. Any callback set before
    // is not restored.
    ~LogCapture() { setLogCallback(nullptr, nullptr, kLogInfo); }
    // Lines are kept in arrival order, and tests compare the whole list, so one extra warning
    // fails them.
    Lines lines;

private:
    static void sink(void* user, int level, const char* text) {
        static_cast<LogCapture*>(user)->lines.push_back(std::to_string(int(level)) + " " + text);
    }
};

// A preset root written by the test; removed afterwards.
class TempRoot {
public:
    // The folder is removed first, so leftovers from an earlier failed run cannot leak into this
    // one. The six category folders start out empty.
    explicit TempRoot(const std::string& name) : root_(fs::path(testing::TempDir()) / ("avq_presets_" + name)) {
        fs::remove_all(root_);
        for (const char* folder : {"quad", "motor", "propeller", "battery", "vtx", "camera"}) {
            fs::create_directories(root_ / folder);
        }
        // Nameless components, picked by presets that name none.
        write("motor/generic.json", "{}");
        write("propeller/generic.json", "{}");
        write("battery/generic.json", "{}");
    }
    // Removing the tree here leaves nothing behind, even when an expectation fails.
    ~TempRoot() { fs::remove_all(root_); }

    void write(const std::string& relative, const std::string& text) const {
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete before any later read.
        std::ofstream(root_ / relative, std::ios::binary) << text;
    }
    std::string path(const std::string& relative) const { return (root_ / relative).string(); }
    std::string root() const { return root_.string(); }

private:
    fs::path root_;
};

TEST(PresetJsonAccessors, WrongTypesAndUnfitNumbersGiveTheDefault) {
    const json value = {
        {"n", 2.5},
        {"i", 7},
        {"big", 1e39},
        {"nan", std::numeric_limits<double>::quiet_NaN()},
        {"inf", std::numeric_limits<double>::infinity()},
        {"flag", true},
        {"text", "12"},
        {"v", {{"x", 1}, {"z", "3"}}},
        {"vArray", {1, 2, 3}},
        {"a169", "16:9"},
        {"aNum", 10},
        {"aLow", 0.1},
        {"aWide", "wide"},
        {"aZero", "16:0"},
        {"aNeg", "-4:3"},
        {"aExp", "1e3:1"},
        {"aTail", "16:9x"},
        {"aNan", std::numeric_limits<double>::quiet_NaN()},
        {"aBig", 1e300},
    };
    struct NumberCase {
        const char* key;
        float expected;
    };
    // jsonNumberOr gives the default for anything that is not a finite number a float can hold.
    // 1e39 is past the float maximum, and booleans, numeric strings and objects are not numbers. A
    // missing key, or a value that is not an object, also gives the default.
    const NumberCase numbers[] = {
        {"n", 2.5f},  {"i", 7},     {"big", -1}, {"nan", -1},     {"inf", -1},
        {"flag", -1}, {"text", -1}, {"v", -1},   {"missing", -1},
    };
    for (const NumberCase& c : numbers) EXPECT_EQ(jsonNumberOr(value, c.key, -1), c.expected) << c.key;
    EXPECT_EQ(jsonNumberOr(json::array({1, 2}), "n", 4), 4);
    EXPECT_EQ(jsonNumberOr(json(), "n", 4), 4);

    // Each axis is read on its own. x comes from the object, y is missing and z is a string, so y
    // and z keep their defaults. An array is not read at all.
    const Vec3 v = jsonVec3Or(value, "v", {7, 8, 9});
    EXPECT_EQ(v.x, 1);
    EXPECT_EQ(v.y, 8);
    EXPECT_EQ(v.z, 9);
    EXPECT_EQ(jsonVec3Or(value, "vArray", {7, 8, 9}).x, 7);

    EXPECT_EQ(jsonStringOr(value, "text", "d"), "12");
    EXPECT_EQ(jsonStringOr(value, "n", "d"), "d");
    EXPECT_EQ(jsonStringOr(json::array(), "text", "d"), "d");

    struct AspectCase {
        const char* key;
        float expected;
    };
    // jsonAspectOr takes a number clamped to 0.5-4 (10 and even 1e300 give 4, and 0.1 gives 0.5).
    // It also takes a string of two plain positive decimals around a colon. A word, a zero or
    // negative part, an exponent, trailing text, NaN or a boolean gives the default.
    const AspectCase aspects[] = {
        {"a169", 16.0f / 9.0f}, {"aNum", 4}, {"aLow", 0.5f}, {"aWide", 1}, {"aZero", 1},   {"aNeg", 1}, {"aExp", 1},
        {"aTail", 1},           {"aNan", 1}, {"aBig", 4},    {"flag", 1},  {"missing", 1},
    };
    for (const AspectCase& c : aspects) EXPECT_FLOAT_EQ(jsonAspectOr(value, c.key, 1), c.expected) << c.key;
}

TEST(PresetJsonFile, ParseRulesAndErrorsNameTheFile) {
    TempRoot t("files");
    // Comments in both C++ styles are accepted before, inside and after the value.
    t.write("comments.json", "// head\n{ /* inner */ \"a\": 1 } // tail\n");
    EXPECT_EQ(readJsonFile(t.path("comments.json")).at("a"), 1);

    struct Case {
        const char* file;
        const char* text;
        const char* messagePart;
    };
    // Each failure is a runtime_error whose message starts with the file path and a colon, then
    // carries the parser's own wording. Trailing text, a number past double range, a NaN literal,
    // Latin-1 bytes and an empty file all fail.
    const Case cases[] = {
        {"trailing.json", "{} x", "parse error"},
        {"overflow.json", "{\"mass\": 1e400}", "number overflow"},
        {"nan.json", "{\"mass\": NaN}", "parse error"},
        {"latin1.json", "{\"name\": \"Caf\xe9\"}", "ill-formed UTF-8"},
        {"empty.json", "", "parse error"},
    };
    for (const Case& c : cases) {
        t.write(c.file, c.text);
        try {
            readJsonFile(t.path(c.file));
            ADD_FAILURE() << c.file << " parsed";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind(t.path(c.file) + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
        }
    }

    // A directory with a .json name fails like a missing file, with the plain "cannot open"
    // message and no parser text.
    fs::create_directories(t.path("folder.json"));
    for (const char* name : {"missing.json", "folder.json"}) {
        try {
            readJsonFile(t.path(name));
            ADD_FAILURE() << name << " opened";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot open " + t.path(name));
        }
    }
}

TEST(PresetJsonComponents, FoundByNameOrStemBrokenFilesPassedOver) {
    const fs::path motors = kFixtureRoot + "/motor";
    // A component is found by its "name" field or by its file stem, and an empty name picks the
    // nameless one. A file whose stem matches but that does not parse is passed over, so the
    // lookup ends as not found. A folder that does not exist throws as well.
    EXPECT_EQ(findComponent(motors, "Motor 1804 2450KV").at("motorKV"), 2450);
    EXPECT_EQ(findComponent(motors, "m1804").at("motorKV"), 2450);
    EXPECT_EQ(findComponent(motors, "").at("motorKV"), 3000);  // the nameless one
    try {
        findComponent(motors, "broken");  // its stem matches but it does not parse
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "component \"broken\" not found in " + kFixtureRoot + "/motor");
    }
    EXPECT_THROW(findComponent(kFixtureRoot + "/no_such_folder", ""), std::runtime_error);
}

// The fixture root: three presets, three files that fail, other files ignored.
TEST(PresetFolder, FixtureRootSortedWithOneErrorPerFailedFile) {
    LogCapture log;
    // loadPresetFolder appends to the list it is given, so the earlier entry stays first.
    Lines errors{"earlier error"};
    const std::vector<DronePreset> presets = loadPresetFolder(kFixtureRoot, errors);

    Lines ids;
    for (const DronePreset& p : presets) ids.push_back(p.id);
    // Ids are in byte order, so upper-case B comes before a and c.
    EXPECT_EQ(ids, (Lines{"B", "a", "c"}));

    // The two unreadable quad files give errors that carry their path and the parser's wording.
    // The preset that names a missing motor gives a message with only the name and the folder.
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0], "earlier error");
    const std::string quad = kFixtureRoot + "/quad/";
    EXPECT_EQ(errors[1].rfind(quad + "broken.json: ", 0), 0u) << errors[1];
    EXPECT_NE(errors[1].find("parse error"), std::string::npos) << errors[1];
    EXPECT_EQ(errors[2].rfind(quad + "latin1.json: ", 0), 0u) << errors[2];
    EXPECT_NE(errors[2].find("ill-formed UTF-8"), std::string::npos) << errors[2];
    EXPECT_EQ(errors[3], "component \"Nonexistent\" not found in " + kFixtureRoot + "/motor");

    // Only B's canopy had to grow.
    EXPECT_EQ(log.lines, Lines{"2 preset B: the canopy did not keep the camera 13 mm inside it, grown to 58.3 mm"});
}

TEST(PresetFolder, FixturePresetValues) {
    Lines errors;
    const std::vector<DronePreset> presets = loadPresetFolder(kFixtureRoot, errors);
    ASSERT_EQ(presets.size(), 3u);
    const DronePreset& b = presets[0];
    const DronePreset& a = presets[1];
    const DronePreset& c = presets[2];

    // a: components by name and by stem, analog video with an NTSC camera.
    EXPECT_EQ(a.name, "Four Inch Analog");
    EXPECT_EQ(a.description, "4\" 4S freestyle");
    const FlightModelSpec& af = a.flightModel;
    // Each motor's KV is the component's 2450 times that motor's variance factor from the preset.
    // The products are written out so the float results compare exactly.
    EXPECT_EQ(af.motorKV[0], 2450.0f * 1.0f);
    EXPECT_EQ(af.motorKV[1], 2450.0f * 1.01f);
    EXPECT_EQ(af.motorKV[2], 2450.0f * 0.99f);
    EXPECT_EQ(af.motorKV[3], 2450.0f * 1.02f);
    EXPECT_EQ(af.motorR[3], 0.11f);
    EXPECT_EQ(af.motorI0[2], 0.6f);
    EXPECT_EQ(af.motorRth, 14);
    EXPECT_EQ(af.motorMaxT, 128);
    EXPECT_EQ(a.motorImbalance.x, 10);
    EXPECT_EQ(a.motorImbalance.z, 5);
    EXPECT_EQ(af.bladeCount, 3);
    EXPECT_EQ(a.bladeCountF, 3);
    EXPECT_EQ(af.propMaxRpm, 42000);
    EXPECT_FLOAT_EQ(af.propDiameter, 0.1016f);
    EXPECT_FLOAT_EQ(af.propPitch, 0.0635f);
    EXPECT_FLOAT_EQ(a.collision.propRadius, 0.0508f);
    EXPECT_EQ(a.collision.propDurability, 9);
    EXPECT_EQ(af.batCellCount, 4);
    EXPECT_EQ(af.batCapacity, 650);
    EXPECT_EQ(af.batCapacityCharged, 640);
    // The total mass is summed in exactly this grouping, because adding floats in another order
    // could change the last bit that EXPECT_EQ compares.
    EXPECT_EQ(af.mass, ((4 * 0.0215f + 0.09f) + 4 * 0.0021f) + 0.078f);
    EXPECT_EQ(af.invInertia.y, -600);
    EXPECT_EQ(a.videoTransmitter.name, "Analog 400");
    EXPECT_EQ(a.videoTransmitter.digital, 0);
    EXPECT_EQ(a.videoTransmitter.powerMw, 400);
    EXPECT_EQ(a.videoTransmitter.range, 1500);
    EXPECT_EQ(a.videoTransmitter.height, 1080);
    EXPECT_EQ(a.videoTransmitter.freezes, 1);
    EXPECT_EQ(a.videoTransmitter.sensitivityDbm, -98);
    // Body radius, motor radius, antenna shadow and camera height all scale with one preset
    // length, 0.0989949 here, and the camera height equals the body radius.
    EXPECT_NEAR(a.collision.bodyRadius, 0.4 * 0.0989949, 1e-6);
    EXPECT_NEAR(a.collision.motorRadius, 0.2 * 0.0989949, 1e-6);
    EXPECT_NEAR(a.vtxAntennaShadowDb, 2 + 50 * 0.0989949, 1e-4);
    EXPECT_EQ(a.camera.model, "Nano NTSC");
    EXPECT_EQ(a.camera.tvl, 1200);
    EXPECT_EQ(a.camera.osdRows, 13);
    EXPECT_EQ(a.camera.uptiltDeg, 30);
    EXPECT_FLOAT_EQ(a.camera.aspect, 4.0f / 3.0f);
    EXPECT_NEAR(a.camera.offset.z, 0.4 * 0.0989949, 1e-6);
    EXPECT_EQ(a.collision.canopyRadius, 0.013f);
    // The canopy's offset follows the camera.
    EXPECT_EQ(a.collision.canopyOffset.z, a.camera.offset.z);
    EXPECT_TRUE(a.isNtscVideo());
    // diffText keeps the preset's CLI text byte for byte, CRLF included.
    EXPECT_EQ(a.diffText, "set p_roll = 48\r\nset roll_srate = 67\r\n");

    // B: digital video with the hdzero defaults, clamped wind noise, grown canopy.
    EXPECT_EQ(b.name, "Bee HD");
    EXPECT_EQ(b.videoTransmitter.digital, 1);
    EXPECT_EQ(b.videoTransmitter.height, 720);
    EXPECT_EQ(b.videoTransmitter.freezes, 0);
    EXPECT_EQ(b.videoTransmitter.sensitivityDbm, -92);
    EXPECT_NEAR(b.videoTransmitter.powerMw, 13.945, 0.01);  // from the 1100 m range
    EXPECT_EQ(b.windNoiseLevel, 4);
    EXPECT_EQ(b.windNoiseCutoffHz, 100);
    EXPECT_EQ(b.windNoiseBuffetDb, 0);
    EXPECT_FLOAT_EQ(b.camera.aspect, 16.0f / 9.0f);
    EXPECT_NEAR(b.camera.offset.z, 0.4 * 0.1131371, 1e-6);
    // B's canopy radius is the camera height plus 0.013: 0.0452548 + 0.013 = 0.0582548, the 58.3
    // mm in the log line.
    EXPECT_NEAR(b.collision.canopyRadius, 0.4 * 0.1131371 + 0.013, 1e-6);
    EXPECT_TRUE(b.diffText.empty());
    EXPECT_FALSE(b.isNtscVideo());

    // c: an empty object takes the nameless components and every default.
    EXPECT_EQ(c.name, "c");
    const FlightModelSpec& cf = c.flightModel;
    // With no values of its own, the preset gives every motor the nameless motor's 3000 KV with no
    // variance.
    for (float kv : cf.motorKV) EXPECT_EQ(kv, 3000);
    EXPECT_EQ(cf.bladeCount, 2);
    EXPECT_EQ(c.bladeCountF, 2);
    EXPECT_FLOAT_EQ(cf.propDiameter, 5 * 0.0254f);
    EXPECT_EQ(cf.propPitch, 0);
    EXPECT_EQ(cf.batCellCount, 4);
    EXPECT_EQ(cf.batCapacity, 850);
    EXPECT_EQ(cf.maxVoltageSag, 1.3f);
    // 0.076 + 0.1 + 0.0112 + 0.11 = 0.2972, the default total that the range tests log.
    EXPECT_EQ(cf.mass, ((4 * 0.019f + 0.1f) + 4 * 0.0028f) + 0.11f);
    EXPECT_EQ(cf.invInertia.y, -480);
    EXPECT_EQ(cf.motorPos[2].x, -0.08f);
    EXPECT_EQ(cf.motorDir[0], -1);
    EXPECT_EQ(cf.frameDragConstant, 1.2f);
    EXPECT_EQ(c.gyroBaseNoiseFreq, 333);
    EXPECT_EQ(c.videoTransmitter.powerMw, 25);
    EXPECT_EQ(c.videoTransmitter.sensitivityDbm, -95);
    EXPECT_EQ(c.payloadMass, -1);
    EXPECT_EQ(c.windNoiseCutoffHz, 750);
}

TEST(PresetJsonRead, SectionsComponentsAndDerivedValues) {
    TempRoot t("sections");
    t.write("propeller/named.json", R"({"name": "HQ 5.1x4.6x3"})");
    t.write("vtx/digital.json", R"({"type": "walksnail", "range": 2000})");
    t.write("vtx/badfreeze.json", R"({"type": "analog", "noiseFloor": 0.02, "freezes": "yes"})");
    t.write("vtx/list.json", R"([1, 2])");
    t.write("quad/array.json", R"([{"mass": 5}])");
    t.write("quad/shapes.json", R"({
        "propeller": "HQ 5.1x4.6x3", "vtx": "digital",
        "invInertia": {"x": 1, "y": -2, "z": 3},
        "motor1Pos": {"x": 0.1, "y": 0, "z": 0.1},
        "payload": {"mass": 0.2},
        "collision": {"bodyRadius": 0.05, "canopy": {"radius": -1}},
        "camera": {"model": "none here", "aspect": "wide", "system": "PAL", "osdRows": 13.9}
    })");
    t.write("quad/badfreeze.json", R"({"vtx": "badfreeze"})");
    t.write("quad/listvtx.json", R"({"vtx": "list"})");
    t.write("quad/novtx.json", R"({"vtx": "nothing"})");

    // A top-level array is not an object. The preset still loads, takes its file stem as its name,
    // and takes every default without an error.
    const DronePreset array = readDronePreset(t.path("quad/array.json"));
    EXPECT_EQ(array.name, "array");
    EXPECT_EQ(array.flightModel.mass, ((4 * 0.019f + 0.1f) + 4 * 0.0028f) + 0.11f);
    EXPECT_EQ(array.windNoiseLevel, 1);

    const DronePreset shapes = readDronePreset(t.path("quad/shapes.json"));
    // The size comes from the propeller's name: 5.1 x 0.0254 = 0.12954 m diameter and 4.6 x 0.0254
    // = 0.11684 m pitch. The trailing "x3" is not read as part of the size.
    EXPECT_FLOAT_EQ(shapes.flightModel.propDiameter, 0.12954f);
    EXPECT_FLOAT_EQ(shapes.flightModel.propPitch, 0.11684f);
    EXPECT_EQ(shapes.flightModel.invInertia.x, 1);
    EXPECT_EQ(shapes.flightModel.invInertia.y, -2);
    EXPECT_EQ(shapes.flightModel.invInertia.z, 3);
    // This digital vtx type gives 1080 lines, freezes and -98 dBm, unlike B's digital defaults.
    EXPECT_EQ(shapes.videoTransmitter.digital, 1);
    EXPECT_EQ(shapes.videoTransmitter.height, 1080);
    EXPECT_EQ(shapes.videoTransmitter.freezes, 1);
    EXPECT_EQ(shapes.videoTransmitter.sensitivityDbm, -98);
    EXPECT_NEAR(shapes.collision.motorRadius, 0.0283, 1e-4);
    EXPECT_EQ(shapes.collision.bodyRadius, 0.05f);  // the collision section wins
    EXPECT_NEAR(shapes.vtxAntennaShadowDb, 9.07, 0.01);
    EXPECT_EQ(shapes.payloadMass, 0.2f);
    EXPECT_EQ(shapes.payloadDrop, -1);
    // The camera height follows the body radius set in the collision section. "wide" is not an
    // aspect ratio and gives 16:9 here, and osdRows 13.9 is truncated to 13.
    EXPECT_EQ(shapes.camera.offset.z, 0.05f);
    EXPECT_FLOAT_EQ(shapes.camera.aspect, 16.0f / 9.0f);
    EXPECT_EQ(shapes.camera.pal, 1u);
    EXPECT_EQ(shapes.camera.osdRows, 13);
    EXPECT_EQ(shapes.camera.model, "none here");
    EXPECT_EQ(shapes.collision.canopyRadius, 0.013f);  // a negative radius is unset

    // A "freezes" that is not a boolean ends the video-transmitter step there.
    const DronePreset badFreeze = readDronePreset(t.path("quad/badfreeze.json"));
    // Values read before the bad "freezes" (noise floor, 1080 lines) are kept. Freezes and
    // sensitivity stay at their built-in defaults.
    EXPECT_EQ(badFreeze.videoTransmitter.noiseFloor, 0.02f);
    EXPECT_EQ(badFreeze.videoTransmitter.height, 1080);
    EXPECT_EQ(badFreeze.videoTransmitter.freezes, 0);
    EXPECT_EQ(badFreeze.videoTransmitter.sensitivityDbm, -95);
    const DronePreset listVtx = readDronePreset(t.path("quad/listvtx.json"));
    // A vtx file holding an array gives no transmitter values. A vtx name with no matching file
    // leaves the defaults (25 mW, 720 lines) and, unlike a missing motor, does not throw.
    EXPECT_EQ(listVtx.videoTransmitter.digital, 0);
    EXPECT_EQ(listVtx.videoTransmitter.sensitivityDbm, -95);
    const DronePreset noVtx = readDronePreset(t.path("quad/novtx.json"));
    EXPECT_EQ(noVtx.videoTransmitter.powerMw, 25);
    EXPECT_EQ(noVtx.videoTransmitter.height, 720);

    t.write("quad/hugeprop.json", R"({"propeller": "giant"})");
    // A diameter of a 1 followed by 60 zeros is past float range, so std::stof throws
    // out_of_range. readDronePreset lets that exception, with its message "stof", reach the caller
    // unchanged.
    t.write("propeller/giant.json", R"({"name": "1)" + std::string(60, '0') + R"(x4"})");
    try {
        readDronePreset(t.path("quad/hugeprop.json"));
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "stof");
    }
}

// Numbers no field can hold are replaced by the default, and the log says
// which file and key; nothing is left to undefined conversions.
TEST(PresetJsonRead, OutOfRangeNumbersAreReplacedAndLogged) {
    TempRoot t("ranges");
    t.write("motor/hot.json", R"({"name": "hot", "motorKV": 20000, "motorR": 1e39, "mass": 3e38})");
    t.write("propeller/odd.json", R"({"name": "odd", "bladeCount": 300, "mass": -1e300})");
    t.write("battery/big.json", R"({"name": "big", "batCellCount": 1e12})");
    t.write("vtx/far.json", R"({"type": "analog", "range": 3e38, "height": -1e10})");
    t.write("quad/wild.json", R"({
        "motor": "hot", "propeller": "odd", "battery": "big", "vtx": "far",
        "motorVariance": {"x": 10},
        "invInertia": {"y": 1e40},
        "windNoise": {"level": 1e300},
        "camera": {"osdRows": 1e10, "aspect": 1e300}
    })");
    LogCapture log;
    const DronePreset p = readDronePreset(t.path("quad/wild.json"));
    const FlightModelSpec& f = p.flightModel;
    // 20000 x 10 is past the KV range, so the product is refused and every motor keeps the
    // component's 20000. The log names the product as the key.
    EXPECT_EQ(f.motorKV[0], 20000);  // x 10 is past any motor: the component's value
    EXPECT_EQ(f.motorKV[1], 20000);
    EXPECT_EQ(f.motorR[0], 0.135f);
    EXPECT_EQ(f.bladeCount, 3);  // not wrapped to 44
    EXPECT_EQ(f.batCellCount, 4);
    EXPECT_EQ(f.mass, ((4 * 0.019f + 0.1f) + 4 * 0.0028f) + 0.11f);
    EXPECT_EQ(f.invInertia.y, -480);
    EXPECT_EQ(p.windNoiseLevel, 1);
    // The range, 3e38, fits a float and is kept, but the power derived from it does not, so power
    // falls back to 25.
    EXPECT_EQ(p.videoTransmitter.range, 3e38f);
    EXPECT_EQ(p.videoTransmitter.powerMw, 25);
    EXPECT_EQ(p.videoTransmitter.height, 1080);
    // An osdRows of 1e10 is refused and logged, while an aspect of 1e300 is clamped to 4 without a
    // log line.
    EXPECT_EQ(p.camera.osdRows, 16);
    EXPECT_EQ(p.camera.aspect, 4);
    for (float value : {f.motorKV[0], f.mass, p.videoTransmitter.powerMw}) EXPECT_TRUE(std::isfinite(value));

    const std::string quad = t.path("quad/wild.json");
    // The log follows the reading order: quad keys, then the motor, propeller, battery and vtx
    // files, then the camera.
    EXPECT_EQ(log.lines,
              (Lines{
                  "2 " + quad + ": \"invInertia.y\" is out of range, using 480",
                  "2 " + quad + ": \"windNoise.level\" is out of range, using 1",
                  "2 " + t.path("motor/hot.json") + ": \"motorKV x motorVariance\" is out of range, using 20000",
                  "2 " + t.path("motor/hot.json") + ": \"motorR\" is out of range, using 0.135",
                  "2 " + t.path("motor/hot.json") + ": \"mass\" is out of range, using 0.019",
                  "2 " + t.path("propeller/odd.json") + ": \"bladeCount\" is out of range, using 3",
                  "2 " + t.path("propeller/odd.json") + ": \"mass\" is out of range, using 0.0028",
                  "2 " + t.path("battery/big.json") + ": \"batCellCount\" is out of range, using 4",
                  "2 " + t.path("vtx/far.json") + ": \"powerMw (from range)\" is out of range, using 25",
                  "2 " + t.path("vtx/far.json") + ": \"height\" is out of range, using 1080",
                  "2 " + quad + ": \"camera.osdRows\" is out of range, using 16",
              }));
}

// Values the flight model cannot fly with (a propeller that never turns,
// gigawatts of electronics, no mass, no inertia) are refused like unreadable
// numbers: the default takes their place and the log names file and key.
TEST(PresetJsonRead, PhysicallyImpossibleValuesAreRefused) {
    TempRoot t("physics");
    // Negative KV, zero or negative thermal values and zero masses are each checked. The
    // expectations show which of these are refused and which are kept.
    t.write("motor/cold.json", R"({"name": "cold", "motorKV": -2300, "motorRth": 0, "motorCth": -1, "mass": 0})");
    // "still 0x0" parses as a 0 x 0 size, so the diameter is refused and the 5 inch default is
    // used.
    t.write("propeller/still.json", R"({"name": "still 0x0", "propMaxRpm": 0, "propInertia": -1e-6, "mass": 0})");
    t.write("battery/none.json",
            R"({"name": "none", "batCellCount": 0, "batCapacity": 0, "internalResistance": -0.1, "mass": 0})");
    t.write("quad/impossible.json", R"({
        "motor": "cold", "propeller": "still", "battery": "none", "mass": 0, "electronicsPower": 2e9,
        "invInertia": {"x": 0, "y": 0, "z": -900}, "motor1Dir": 3, "motor2Pos": {"x": 50}
    })");
    LogCapture log;
    const DronePreset p = readDronePreset(t.path("quad/impossible.json"));
    const FlightModelSpec& f = p.flightModel;
    EXPECT_EQ(f.motorKV[0], 3300);
    EXPECT_EQ(f.motorRth, 12);
    EXPECT_EQ(f.motorCth, 9.5f);
    EXPECT_EQ(f.propMaxRpm, 36000);
    EXPECT_EQ(f.propInertia, 2.45e-6f);
    EXPECT_FLOAT_EQ(f.propDiameter, 5 * 0.0254f);
    EXPECT_EQ(f.batCellCount, 4);
    EXPECT_EQ(f.batCapacity, 850);
    EXPECT_EQ(f.internalResistance, 0);
    // A power of 2e9 falls back to 5. Zero and negative inverse inertias are refused, motor1Dir 3
    // becomes -1, and motor2Pos.x 50 becomes 0.08.
    EXPECT_EQ(f.electronicsPower, 5);
    EXPECT_EQ(f.invInertia.x, 900);
    EXPECT_EQ(f.invInertia.y, -480);
    EXPECT_EQ(f.invInertia.z, 900);
    EXPECT_EQ(f.motorDir[0], -1);
    EXPECT_EQ(f.motorPos[1].x, 0.08f);
    // The quad's own mass of 0 is refused and replaced by the default total 0.2972, even though
    // these components weigh 0.
    EXPECT_EQ(f.mass, ((4 * 0.019f + 0.1f) + 4 * 0.0028f) + 0.11f);

    const std::string quad = t.path("quad/impossible.json");
    const std::string motor = t.path("motor/cold.json");
    const std::string prop = t.path("propeller/still.json");
    const std::string battery = t.path("battery/none.json");
    // The total mass is logged last, after all the component files.
    EXPECT_EQ(log.lines, (Lines{
                             "2 " + quad + ": \"invInertia.x\" is out of range, using 900",
                             "2 " + quad + ": \"invInertia.y\" is out of range, using 480",
                             "2 " + quad + ": \"invInertia.z\" is out of range, using 900",
                             "2 " + quad + ": \"electronicsPower\" is out of range, using 5",
                             "2 " + quad + ": \"motor2Pos.x\" is out of range, using 0.08",
                             "2 " + quad + ": \"motor1Dir\" is out of range, using -1",
                             "2 " + motor + ": \"motorKV\" is out of range, using 3300",
                             "2 " + motor + ": \"motorRth\" is out of range, using 12",
                             "2 " + motor + ": \"motorCth\" is out of range, using 9.5",
                             "2 " + prop + ": \"propMaxRpm\" is out of range, using 36000",
                             "2 " + prop + ": \"propInertia\" is out of range, using 2.45e-06",
                             "2 " + prop + ": \"diameterInch\" is out of range, using 5",
                             "2 " + battery + ": \"internalResistance\" is out of range, using 0",
                             "2 " + battery + ": \"batCellCount\" is out of range, using 4",
                             "2 " + battery + ": \"batCapacity\" is out of range, using 850",
                             "2 " + quad + ": \"mass\" is out of range, using 0.2972",
                         }));
}

// The collision shape, the payload and the camera are held to sizes the
// server and the view can use, as the flight-model values are: a radius of
// 1e9 spawned the drone 1e9 m up. An edge value is kept; one past it gives
// the value the preset had without the key, and the log names file and key.
TEST(PresetJsonRead, ShapeAndCameraValuesOutsideTheirRangeAreRefused) {
    TempRoot t("shapes");
    const std::string quad = t.path("quad/q.json");
    struct Case {
        const char* json;
        std::function<float(const DronePreset&)> field;
        float expected;
        const char* logged;  // null: nothing logged
    };
    // Each case writes a quad with one section and reads back one field. Edge values are kept:
    // bodyRadius 10, fovYDeg 170, uptiltDeg -90 and zoom 10. Zero, negative or huge values fall
    // back and are logged. A payload mass of -5 still leaves drop 10 in place.
    const Case cases[] = {
        {R"("collision": {"bodyRadius": 1e9})", [](const DronePreset& p) { return p.collision.bodyRadius; }, 0.0452548f,
         "\"collision.bodyRadius\" is out of range, using 0.0452548"},
        {R"("collision": {"bodyRadius": 0})", [](const DronePreset& p) { return p.collision.bodyRadius; }, 0.0452548f,
         "\"collision.bodyRadius\" is out of range, using 0.0452548"},
        {R"("collision": {"bodyRadius": 10})", [](const DronePreset& p) { return p.collision.bodyRadius; }, 10,
         nullptr},
        {R"("collision": {"motorRadius": -0.02})", [](const DronePreset& p) { return p.collision.motorRadius; },
         0.0226274f, "\"collision.motorRadius\" is out of range, using 0.0226274"},
        {R"("collision": {"propRadius": 3e30})", [](const DronePreset& p) { return p.collision.propRadius; }, 0.0635f,
         "\"collision.propRadius\" is out of range, using 0.0635"},
        {R"("collision": {"canopy": {"radius": 1e9}})", [](const DronePreset& p) { return p.collision.canopyRadius; },
         0.013f, "\"collision.canopy.radius\" is out of range, using 0"},
        {R"("collision": {"canopy": {"offset": {"y": -1e9}, "radius": 0.5}})",
         [](const DronePreset& p) { return p.collision.canopyOffset.y; }, 0,
         "\"collision.canopy.offset.y\" is out of range, using 0"},
        {R"("payload": {"mass": 1e9})", [](const DronePreset& p) { return p.payloadMass; }, -1,
         "\"payload.mass\" is out of range, using -1"},
        {R"("payload": {"drop": 1e9})", [](const DronePreset& p) { return p.payloadDrop; }, -1,
         "\"payload.drop\" is out of range, using -1"},
        {R"("payload": {"mass": -5, "drop": 10})", [](const DronePreset& p) { return p.payloadDrop; }, 10, nullptr},
        {R"("camera": {"offset": {"z": 1e9}})", [](const DronePreset& p) { return p.camera.offset.z; }, 0.0452548f,
         "\"camera.offset.z\" is out of range, using 0.0452548"},
        {R"("camera": {"uptiltDeg": 1e9})", [](const DronePreset& p) { return p.camera.uptiltDeg; }, 25,
         "\"camera.uptiltDeg\" is out of range, using 25"},
        {R"("camera": {"uptiltDeg": -90})", [](const DronePreset& p) { return p.camera.uptiltDeg; }, -90, nullptr},
        {R"("camera": {"fovYDeg": 0})", [](const DronePreset& p) { return p.camera.fovYDeg; }, 100,
         "\"camera.fovYDeg\" is out of range, using 100"},
        {R"("camera": {"fovYDeg": 171})", [](const DronePreset& p) { return p.camera.fovYDeg; }, 100,
         "\"camera.fovYDeg\" is out of range, using 100"},
        {R"("camera": {"fovYDeg": 170})", [](const DronePreset& p) { return p.camera.fovYDeg; }, 170, nullptr},
        {R"("camera": {"k1": -1e9})", [](const DronePreset& p) { return p.camera.k1; }, 0,
         "\"camera.k1\" is out of range, using 0"},
        {R"("camera": {"k2": 11})", [](const DronePreset& p) { return p.camera.k2; }, 0,
         "\"camera.k2\" is out of range, using 0"},
        {R"("camera": {"zoom": 0})", [](const DronePreset& p) { return p.camera.zoom; }, 1,
         "\"camera.zoom\" is out of range, using 1"},
        {R"("camera": {"zoom": 10})", [](const DronePreset& p) { return p.camera.zoom; }, 10, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // The same file is rewritten for each case, so each read sees only that case's keys.
        t.write("quad/q.json", std::string("{") + c.json + "}");
        // A fresh LogCapture per case keeps the cases' log lines apart.
        LogCapture log;
        const DronePreset p = readDronePreset(quad);
        EXPECT_NEAR(c.field(p), c.expected, 1e-6);
        Lines expected;
        if (c.logged) expected.push_back("2 " + quad + ": " + c.logged);
        EXPECT_EQ(log.lines, expected);
    }
}

// Values the flight model divides by or multiplies up, past their physical
// range or near the zero that blows the model up, and values of the wrong
// type: each gives the value the preset had without the key, and the log
// names file and key. A value at its floor is kept without a word.
TEST(PresetJsonRead, AbsurdAndMistypedValuesAreRefused) {
    TempRoot t("absurd");
    const std::string quad = t.path("quad/q.json");
    const std::string motor = t.path("motor/m.json");
    const std::string prop = t.path("propeller/p.json");
    const std::string battery = t.path("battery/b.json");
    // The default total, 0.2972, summed in the same order as the code under test so the float
    // matches exactly.
    const float defaultMass = ((4 * 0.019f + 0.1f) + 4 * 0.0028f) + 0.11f;
    struct Case {
        const std::string* file;
        const char* members;
        std::function<float(const DronePreset&)> field;
        float expected;
        const char* logged;  // after the file name; null: nothing logged
    };
    const auto motorR = [](const DronePreset& p) { return p.flightModel.motorR[2]; };
    const auto mass = [](const DronePreset& p) { return p.flightModel.mass; };
    // A value at its floor (motorR 0.001, motorRth 0.01, propInertia 1e-8, total mass 0.005) is
    // kept silently, and anything below it falls back. Wrong types log "not a number", "not a
    // vector", "not an object", "not an aspect ratio" or "not a string".
    const Case cases[] = {
        // Floors where zero or near zero runs the model away.
        {&motor, R"("motorR": 1e-9)", motorR, 0.135f, "\"motorR\" is out of range, using 0.135"},
        {&motor, R"("motorR": 0)", motorR, 0.135f, "\"motorR\" is out of range, using 0.135"},
        {&motor, R"("motorR": 0.001)", motorR, 0.001f, nullptr},
        {&motor, R"("motorKV": 0.001)", [](const DronePreset& p) { return p.flightModel.motorKV[0]; }, 3300,
         "\"motorKV\" is out of range, using 3300"},
        {&motor, R"("motorRth": 1e-9)", [](const DronePreset& p) { return p.flightModel.motorRth; }, 12,
         "\"motorRth\" is out of range, using 12"},
        {&motor, R"("motorRth": 0.01)", [](const DronePreset& p) { return p.flightModel.motorRth; }, 0.01f, nullptr},
        {&motor, R"("motorCth": 1e-9)", [](const DronePreset& p) { return p.flightModel.motorCth; }, 9.5f,
         "\"motorCth\" is out of range, using 9.5"},
        {&prop, R"("propMaxRpm": 1e-6)", [](const DronePreset& p) { return p.flightModel.propMaxRpm; }, 36000,
         "\"propMaxRpm\" is out of range, using 36000"},
        {&prop, R"("propInertia": 1e-12)", [](const DronePreset& p) { return p.flightModel.propInertia; }, 2.45e-6f,
         "\"propInertia\" is out of range, using 2.45e-06"},
        {&prop, R"("propInertia": 1e-8)", [](const DronePreset& p) { return p.flightModel.propInertia; }, 1e-8f,
         nullptr},
        {&battery, R"("batCapacity": 1e-9)", [](const DronePreset& p) { return p.flightModel.batCapacity; }, 850,
         "\"batCapacity\" is out of range, using 850"},
        {&battery, R"("batCapacityCharged": 0.5)",
         [](const DronePreset& p) { return p.flightModel.batCapacityCharged; }, 850,
         "\"batCapacityCharged\" is out of range, using 850"},
        {&quad, R"("mass": 1e-6, "motor": "m0", "propeller": "p0", "battery": "b0")", mass, defaultMass,
         "\"mass\" is out of range, using 0.2972"},
        {&quad, R"("mass": 0.005, "motor": "m0", "propeller": "p0", "battery": "b0")", mass, 0.005f, nullptr},
        // Noise and vibration that multiply up into the gyro.
        {&quad, R"("gyroBaseNoiseAmp": 1e30)", [](const DronePreset& p) { return p.gyroBaseNoiseAmp; }, 0.015f,
         "\"gyroBaseNoiseAmp\" is out of range, using 0.015"},
        {&quad, R"("frameHarmonic1Amp": -1)", [](const DronePreset& p) { return p.frameHarmonic1Amp; }, 0,
         "\"frameHarmonic1Amp\" is out of range, using 0"},
        {&quad, R"("frameHarmonic2Freq": 3e38)", [](const DronePreset& p) { return p.frameHarmonic2Freq; }, 0,
         "\"frameHarmonic2Freq\" is out of range, using 0"},
        {&motor, R"("motorImbalance": {"y": 1e30})", [](const DronePreset& p) { return p.motorImbalance.y; }, 7,
         "\"motorImbalance.y\" is out of range, using 7"},
        // The wrong type.
        {&quad, R"("mass": "heavy")", mass, defaultMass, "\"mass\" is not a number, using 0.1"},
        {&quad, R"("mass": null)", mass, defaultMass, "\"mass\" is not a number, using 0.1"},
        {&motor, R"("motorR": [0.1])", motorR, 0.135f, "\"motorR\" is not a number, using 0.135"},
        {&battery, R"("batCellCount": "6")", [](const DronePreset& p) { return float(p.flightModel.batCellCount); }, 4,
         "\"batCellCount\" is not a number, using 4"},
        {&quad, R"("invInertia": 900)", [](const DronePreset& p) { return p.flightModel.invInertia.y; }, -480,
         "\"invInertia\" is not a vector, using (900, 480, 900)"},
        {&quad, R"("motor2Pos": {"z": "far"})", [](const DronePreset& p) { return p.flightModel.motorPos[1].z; }, 0.08f,
         "\"motor2Pos.z\" is not a number, using 0.08"},
        {&quad, R"("windNoise": {"level": true})", [](const DronePreset& p) { return p.windNoiseLevel; }, 1,
         "\"windNoise.level\" is not a number, using 1"},
        {&quad, R"("payload": 0.2)", [](const DronePreset& p) { return p.payloadMass; }, -1,
         "\"payload\" is not an object, using its defaults"},
        {&quad, R"("camera": {"fovYDeg": "wide"})", [](const DronePreset& p) { return p.camera.fovYDeg; }, 100,
         "\"camera.fovYDeg\" is not a number, using 100"},
        {&quad, R"("camera": {"aspect": true})", [](const DronePreset& p) { return p.camera.aspect; }, 4.0f / 3.0f,
         "\"camera.aspect\" is not an aspect ratio, using 1.33333"},
        {&quad, R"("name": 5)", [](const DronePreset& p) { return float(p.name == "q"); }, 1,
         "\"name\" is not a string, using \"q\""},
    };
    // Components of no mass, for the total's floor.
    t.write("motor/m0.json", R"({"name": "m0", "mass": 0})");
    t.write("propeller/p0.json", R"({"name": "p0", "mass": 0})");
    t.write("battery/b0.json", R"({"name": "b0", "mass": 0})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        // Gives the case's members only to the file they belong to. It compares the address of the
        // path string with c.file, which points at one of the locals above.
        const auto members = [&](const std::string& file) { return &file == c.file ? std::string(c.members) : ""; };
        const std::string quadMembers = members(quad);
        // The quad names the m, p and b components unless its own members name components, as the
        // mass cases do to use the zero-mass parts.
        const std::string components = quadMembers.find("\"motor\"") == std::string::npos
                                           ? R"("motor": "m", "propeller": "p", "battery": "b")"
                                           : "";
        // A comma joins the component list and the members only when both are present.
        t.write("quad/q.json",
                "{" + components + (components.empty() || quadMembers.empty() ? "" : ", ") + quadMembers + "}");
        // Each component file always carries its name, so the quad's lookup finds it.
        t.write("motor/m.json", R"({"name": "m")" + (members(motor).empty() ? "" : ", " + members(motor)) + "}");
        t.write("propeller/p.json", R"({"name": "p")" + (members(prop).empty() ? "" : ", " + members(prop)) + "}");
        t.write("battery/b.json", R"({"name": "b")" + (members(battery).empty() ? "" : ", " + members(battery)) + "}");
        LogCapture log;
        const DronePreset p = readDronePreset(quad);
        EXPECT_FLOAT_EQ(c.field(p), c.expected);
        Lines expected;
        if (c.logged) expected.push_back("2 " + *c.file + ": " + c.logged);
        EXPECT_EQ(log.lines, expected);
    }
}

// The shipped presets and their components are inside every range.
TEST(PresetFolder, ShippedRootLoadsWithoutAWarning) {
    LogCapture log;
    Lines errors;
    // Every shipped preset must load with no error and no log line, so a shipped value outside its
    // range fails here.
    const std::vector<DronePreset> presets = loadPresetFolder(std::string(AVQ_SOURCE_DIR) + "/aviqor-presets", errors);
    EXPECT_FALSE(presets.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(log.lines, Lines{});
}

// The size scan finds what the pattern (\d+(?:\.\d+)?)x(\d+(?:\.\d+)?) finds,
// and stays fast on names no regex engine here survives.
TEST(PresetJsonRead, PropellerSizeInTheName) {
    const std::regex pattern(R"((\d+(?:\.\d+)?)x(\d+(?:\.\d+)?))", std::regex::ECMAScript);
    const char* names[] = {
        "HQ 5.1x4.6x3", "Gemfan 4x2.5", "1.2.3x4.5.6",     "5.x3",      "x5x",
        "3x",           "x3",           "a.5x3",           "51466 5x4", "12x.5",
        "1.x2",         "1x2.",         "v2 3.0x2.75 tri", "",          "no size",
        "7.5.x1x2",     "00.10x0.01",   "9x9x9",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::smatch match;
        const std::string text = name;
        // std::regex finds the leftmost match, and the scan must return the same two groups. For
        // example, "1.2.3x4.5.6" gives 2.3 and 4.5.
        const bool expected = std::regex_search(text, match, pattern);
        std::string diameter = "?";
        std::string pitch = "?";
        ASSERT_EQ(findPropellerSize(text, diameter, pitch), expected);
        if (expected) {
            EXPECT_EQ(diameter, match[1].str());
            EXPECT_EQ(pitch, match[2].str());
        }
    }
    std::string diameter;
    std::string pitch;
    // This 1 MiB run of digits is checked only against the scan. Without an x the scan answers
    // false; with "x1" appended, the whole run becomes the diameter.
    const std::string digits(1 << 20, '7');
    EXPECT_FALSE(findPropellerSize(digits, diameter, pitch));
    EXPECT_TRUE(findPropellerSize(digits + "x1", diameter, pitch));
    EXPECT_EQ(diameter.size(), digits.size());
    EXPECT_EQ(pitch, "1");
}

TEST(PresetJsonRead, IntegerFieldsTruncateWithinTheirRange) {
    TempRoot t("integers");
    t.write("quad/p.json", R"({"propeller": "p", "camera": {"osdRows": 1}})");
    struct Case {
        const char* bladeCount;
        const char* osdRows;
        int blades;
        int rows;
    };
    // bladeCount is truncated toward zero (2.9 to 2, -0.5 to 0) and must fit 0-255, or it takes
    // the default 3. osdRows keeps -2^31, but 2^31 and -3e9 fall back to 16. A boolean or a quoted
    // number has the wrong type and takes the defaults.
    const Case cases[] = {
        {"2.9", "13.9", 2, 13},        {"255", "-2147483648", 255, -2147483647 - 1},
        {"-0.5", "2147483647", 0, 16},  // 2147483647 is not a float: it reads as 2^31
        {"256", "2147483648", 3, 16},  {"-1", "-3e9", 3, 16},
        {"true", "\"13\"", 3, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bladeCount);
        t.write("propeller/p.json", std::string(R"({"name": "p", "bladeCount": )") + c.bladeCount + "}");
        t.write("quad/p.json", std::string(R"({"propeller": "p", "camera": {"osdRows": )") + c.osdRows + "}}");
        const DronePreset p = readDronePreset(t.path("quad/p.json"));
        EXPECT_EQ(p.flightModel.bladeCount, c.blades);
        EXPECT_EQ(p.bladeCountF, static_cast<float>(c.blades));
        EXPECT_EQ(p.camera.osdRows, c.rows);
    }
}

TEST(PresetFolder, MissingRootFolderNamedJsonAndUnconvertibleRoot) {
    Lines errors;
    // A root that does not exist gives no presets and no error.
    EXPECT_TRUE(loadPresetFolder(kFixtureRoot + "/no_such_root", errors).empty());
    EXPECT_TRUE(errors.empty());

    TempRoot t("folders");
    // A folder named dir.json is taken as a preset file and fails to open. ok.json still loads.
    fs::create_directories(t.path("quad/dir.json"));
    t.write("quad/ok.json", "{}");
    const std::vector<DronePreset> presets = loadPresetFolder(t.root(), errors);
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].id, "ok");
    EXPECT_EQ(errors, Lines{"cannot open " + t.path("quad/dir.json")});

    // A file name that is not UTF-8 fails alone.
    errors.clear();
    // A file name with a Latin-1 byte cannot be converted to UTF-8, so only that file fails, with
    // an error from pathToUtf8.
    t.write("quad/caf\xe9.json", "{}");
    EXPECT_EQ(loadPresetFolder(t.root(), errors).size(), 1u);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("pathToUtf8"), std::string::npos) << errors[0];  // sorts before "dir"
    EXPECT_EQ(errors[1], "cannot open " + t.path("quad/dir.json"));

    errors.clear();
    // A root path that is itself not UTF-8 gives exactly one error and no presets.
    EXPECT_TRUE(loadPresetFolder("\xff", errors).empty());
    EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
}  // namespace avq
