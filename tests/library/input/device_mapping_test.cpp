/*
 * Tests the JSON form of device mappings. mappingsToJson writes a MappingFile as sorted, two-space
 * indented text, and mappingsFromJson reads it back, returning false with a message in its error
 * string. Reading is lenient about number and boolean forms, missing or null members and
 * out-of-range numbers, but it stops on wrong types, and whatever was read before the error stays
 * in the output file.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/input/device_mapping.h"
#include "tests/library/input/input_test_support.h"

namespace avq {
namespace {

using inputtest::axisBinding;
using inputtest::buttonBinding;

// Compares every ChannelBinding member the tests set. Floats are compared exactly because a round
// trip must give back the same values.
bool sameBinding(const ChannelBinding& a, const ChannelBinding& b) {
    return a.axis == b.axis && a.inverted == b.inverted && a.min == b.min && a.center == b.center && a.max == b.max &&
           a.button == b.button && a.toggle == b.toggle && a.isSwitch == b.isSwitch;
}

// One device entry with the given "channels" text and extra members.
std::string fileWith(const std::string& channels, const std::string& extra = "") {
    // Wraps the channels text in a one-device file whose guid is non-empty, so the entry is kept.
    // extra is spliced in right after channels, so it has to start with a comma.
    return R"({"version": 1, "devices": [{"guid": "g", "name": "n", "complete": true, "channels": )" + channels +
           extra + "}]}";
}

MappingFile readOk(const std::string& text) {
    MappingFile file;
    std::string error;
    // Records a failure with the reader's error but still returns what was read.
    EXPECT_TRUE(mappingsFromJson(text, file, error)) << error;
    return file;
}

TEST(MappingFileText, EmptyFileIsExact) {
    // An empty file writes no preferred or controls members. Keys come out sorted, so devices
    // precedes version.
    EXPECT_EQ(mappingsToJson(MappingFile{}), "{\n  \"devices\": [],\n  \"version\": 1\n}");
}

TEST(MappingFileText, BindingMembersInKeyOrderAndFloatsWidened) {
    MappingFile file;
    DeviceMapping m;
    m.guid = "03000000";
    m.name = "Radio";
    m.channels[0] = axisBinding(1, -0.9f, 0.1f, 0.9f);
    file.mappings.push_back(m);
    std::string text = mappingsToJson(file);
    // Floats are written at double precision, so 0.1f appears as 0.10000000149011612, and an
    // unbound button shows as -1.
    EXPECT_NE(text.find(R"({
          "axis": 1,
          "button": -1,
          "center": 0.10000000149011612,
          "inverted": false,
          "max": 0.8999999761581421,
          "min": -0.8999999761581421,
          "switch": false,
          "toggle": false
        },)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("\"controls\""), std::string::npos) << "written only when there are control bindings";
    EXPECT_EQ(text.find("\"preferred"), std::string::npos);
    // The text ends without a trailing newline.
    EXPECT_NE(text.back(), '\n');
}

TEST(MappingFileText, RoundTrip) {
    MappingFile file;
    file.preferred = "0300abcd";
    file.preferredName = "RadioMaster Pocket";
    for (const char* guid : {"0300abcd", "0500ffff"}) {
        DeviceMapping m;
        m.guid = guid;
        m.name = std::string("device ") + guid;
        // Only the first guid has '0' at index 2, so one device is complete and one is not, which
        // covers both values.
        m.complete = guid[2] == '0';
        m.channels[2] = axisBinding(2, -0.97f, 0.01f, 0.98f);
        m.channels[4] = buttonBinding(5, true);
        m.channels[5] = axisBinding(6);
        m.channels[5].inverted = true;
        m.controls["respawn"] = buttonBinding(7);
        m.controls["respawn"].isSwitch = true;
        m.controls["view"] = axisBinding(6, -1.0f, 0.0f, 0.0f);
        file.mappings.push_back(m);
    }
    MappingFile back = readOk(mappingsToJson(file));
    EXPECT_EQ(back.preferred, file.preferred);
    EXPECT_EQ(back.preferredName, file.preferredName);
    ASSERT_EQ(back.mappings.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const DeviceMapping& a = file.mappings[i];
        const DeviceMapping& b = back.mappings[i];
        EXPECT_EQ(a.guid, b.guid);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.complete, b.complete);
        for (int n = 0; n < kChannelCount; ++n) EXPECT_TRUE(sameBinding(a.channels[n], b.channels[n])) << n;
        ASSERT_EQ(b.controls.size(), 2u);
        EXPECT_TRUE(sameBinding(a.controls.at("respawn"), b.controls.at("respawn")));
        EXPECT_TRUE(sameBinding(a.controls.at("view"), b.controls.at("view")));
    }
    // Writing what was read gives the same text, so no member is lost or reordered on a round
    // trip.
    EXPECT_EQ(mappingsToJson(back), mappingsToJson(file));
}

TEST(MappingFileText, NamesThatAreNotUtf8AreReplaced) {
    MappingFile file;
    DeviceMapping m;
    m.guid = "g";
    // Invalid UTF-8 must not make the writer throw. Each bad byte becomes U+FFFD, which is EF BF
    // BD in UTF-8, in names and in control keys alike.
    m.name = "Joy\xff\xfe stick";
    m.controls["fire\xc3"] = buttonBinding(1);
    file.mappings.push_back(m);
    std::string text;
    ASSERT_NO_THROW(text = mappingsToJson(file));
    MappingFile back = readOk(text);
    ASSERT_EQ(back.mappings.size(), 1u);
    EXPECT_EQ(back.mappings[0].name, "Joy\xef\xbf\xbd\xef\xbf\xbd stick");
    EXPECT_EQ(back.mappings[0].controls.count("fire\xef\xbf\xbd"), 1u);
}

TEST(MappingFileRead, LenientForms) {
    {
        // Numbers are cut toward zero, and true and false read as 1 and 0 for axis, min and max.
        // The sixth channel, which is not given, stays at its defaults.
        MappingFile f = readOk(fileWith(R"([{"axis": 2.9}, {"axis": true}, {"axis": false, "button": 3.7},
                                           {"axis": -0.5}, {"min": true, "max": false}])"));
        const auto& ch = f.mappings.at(0).channels;
        EXPECT_EQ(ch[0].axis, 2);
        EXPECT_EQ(ch[1].axis, 1);
        EXPECT_EQ(ch[2].axis, 0);
        EXPECT_EQ(ch[2].button, 3);
        EXPECT_EQ(ch[3].axis, 0) << "a fraction is cut toward zero";
        EXPECT_EQ(ch[4].min, 1.0f);
        EXPECT_EQ(ch[4].max, 0.0f);
        EXPECT_TRUE(sameBinding(ch[5], ChannelBinding{}));
    }
    {
        std::string many = "[";
        // A list of 14 entries is accepted and its entries land in order. A short list of three
        // leaves the remaining channels at their defaults.
        for (int i = 0; i < 14; ++i) many += (i ? ",{\"axis\":" : "{\"axis\":") + std::to_string(i) + "}";
        MappingFile f = readOk(fileWith(many + "]"));
        EXPECT_EQ(f.mappings.at(0).channels[11].axis, 11);
        f = readOk(fileWith(R"([{"axis": 0}, {"axis": 1}, {"axis": 2}])"));
        EXPECT_EQ(f.mappings.at(0).channels[2].axis, 2);
        EXPECT_TRUE(sameBinding(f.mappings.at(0).channels[3], ChannelBinding{}));
    }
    for (const char* channels : {"null", "{}"}) {
        MappingFile f = readOk(fileWith(channels));
        ASSERT_EQ(f.mappings.size(), 1u) << channels;
        EXPECT_TRUE(sameBinding(f.mappings[0].channels[0], ChannelBinding{}));
    }
    // A controls member that is not an object is ignored rather than treated as an error.
    MappingFile f = readOk(fileWith("[]", R"(, "controls": [1, 2])"));
    EXPECT_TRUE(f.mappings.at(0).controls.empty());
    // Version 7 is not rejected. Entries with no guid or an empty guid are dropped, and complete
    // defaults to false.
    f = readOk(R"({"version": 7, "devices": [{"name": "x", "channels": []}, {"guid": "", "channels": []},
                                             {"guid": "keep", "channels": []}]})");
    ASSERT_EQ(f.mappings.size(), 1u) << "entries without a guid are dropped";
    EXPECT_EQ(f.mappings[0].guid, "keep");
    EXPECT_FALSE(f.mappings[0].complete);
    EXPECT_TRUE(readOk(R"({"devices": null})").mappings.empty());
    // Devices given as an object are read in key order, so "a" comes first.
    f = readOk(R"({"devices": {"b": {"guid": "2", "channels": []}, "a": {"guid": "1", "channels": []}}})");
    ASSERT_EQ(f.mappings.size(), 2u);
    EXPECT_EQ(f.mappings[0].guid, "1") << "an object's members in key order";
}

TEST(MappingFileRead, NumbersOutOfRangeTakeTheirDefaults) {
    // Values outside a member's range take the default instead of failing. Axis 1e30 and
    // 4294967296 become -1, and button -7 becomes -1. Min 1e39 and max 4e38, beyond float range,
    // become -1 and 1, and center -1e300 becomes 0. Button 2147483647 fits an int32 and is kept.
    MappingFile f = readOk(fileWith(R"([{"axis": 1e30, "button": -7, "min": 1e39, "center": -1e300, "max": 4e38},
                                        {"axis": 4294967296, "button": 2147483647}])"));
    const auto& ch = f.mappings.at(0).channels;
    EXPECT_EQ(ch[0].axis, -1);
    EXPECT_EQ(ch[0].button, -1);
    EXPECT_EQ(ch[0].min, -1.0f);
    EXPECT_EQ(ch[0].center, 0.0f);
    EXPECT_EQ(ch[0].max, 1.0f);
    EXPECT_EQ(ch[1].axis, -1);
    EXPECT_EQ(ch[1].button, 2147483647);
}

TEST(MappingFileRead, ErrorsStopTheLoad) {
    struct Case {
        const char* what;
        std::string text;
    };
    // Each text breaks one rule: JSON that is invalid or has comments, a top level that is not an
    // object, missing devices or channels, or a member of the wrong type, such as 1 for a boolean
    // or "2" for an axis.
    const Case cases[] = {
        {"not JSON", "{devices: []}"},
        {"comments", "{\"devices\": [] /* no */}"},
        {"top level array", "[]"},
        {"devices missing", R"({"version": 1})"},
        {"channels missing", R"({"devices": [{"guid": "g"}]})"},
        {"guid not a string", R"({"devices": [{"guid": 5, "channels": []}]})"},
        {"inverted 1", fileWith(R"([{"inverted": 1}])")},
        {"toggle as text", fileWith(R"([{"toggle": "yes"}])")},
        {"axis as text", fileWith(R"([{"axis": "2"}])")},
        {"binding not an object", fileWith("[3]")},
        {"channels a full object", fileWith(R"({"a": {}})")},
        {"channels a number", fileWith("5")},
        {"a control binding not an object", fileWith("[]", R"(, "controls": {"x": []})")},
        {"device not an object", R"({"devices": [1]})"},
    };
    for (const Case& c : cases) {
        MappingFile f;
        std::string error;
        EXPECT_FALSE(mappingsFromJson(c.text, f, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(MappingFileRead, WhatWasReadBeforeAnErrorStays) {
    MappingFile f;
    std::string error;
    // Device a is read before b's inverted value of 1 fails, so a and preferred stay in f, and the
    // message names the expected boolean.
    ASSERT_FALSE(mappingsFromJson(R"({"preferred": "p", "preferredName": "P",
        "devices": [{"guid": "a", "channels": []}, {"guid": "b", "channels": [{"inverted": 1}]}]})",
                                  f, error));
    EXPECT_EQ(f.preferred, "p");
    ASSERT_EQ(f.mappings.size(), 1u);
    EXPECT_EQ(f.mappings[0].guid, "a");
    EXPECT_NE(error.find("boolean"), std::string::npos) << error;
}

}  // namespace
}  // namespace avq
