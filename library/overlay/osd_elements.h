#pragma once
// The firmware's OSD elements as the OSD page lists them: a label and a group
// for every position setting, and the order of the list.
#include <cstdint>
#include <string>

namespace avq {

constexpr int kOsdElementGroupCount = 9;
constexpr int kOsdOtherGroup = 8;
extern const char* const kOsdElementGroupNames[kOsdElementGroupCount];

struct OsdElementRow {
    std::string cliName;
    std::string label;
    int32_t group = kOsdOtherGroup;
    int32_t value = 0;  // the setting's position word

    bool operator<(const OsdElementRow& other) const;
};

// Row of the element table, or -1 when the table does not list the name.
int osdElementIndex(const std::string& cliName);
int32_t osdElementGroup(const std::string& cliName);
std::string osdElementLabel(const std::string& cliName);

// The position word: column in bits 0..4 with bit 10 as column bit 5, row in
// bits 5..9, shown in OSD profile 1..3 with bits 11..13.
inline int osdColumn(int32_t word) { return (word & 31) | ((word >> 5) & 32); }
inline int osdRow(int32_t word) { return (word >> 5) & 31; }
inline int32_t osdProfileBit(int profile) { return 0x800 << (profile - 1); }

}  // namespace avq
