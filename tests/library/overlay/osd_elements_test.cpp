// Labels, groups and the order of the OSD page's element list.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "library/overlay/osd_elements.h"

namespace avq {
namespace {

// A name found in the table takes its label and group. Any other name goes to group 8: it loses a
// leading "osd_" and a trailing "_pos", underscores become spaces and the first letter is
// capitalised, so "osd_new_thing_pos" gives "New thing". A leading digit stays as it is.
TEST(OsdElements, LabelsFromTheTableOrFromTheName) {
    const struct {
        const char* name;
        const char* label;
        int group;
    } cases[] = {
        {"osd_vbat_pos", "Pack voltage", 0},
        {"osd_debug2_pos", "More debug values", 6},
        {"osd_sys_fan_speed_pos", "VTX fan speed", 7},
        {"osd_x_pos", "X", 8},
        {"osd_new_thing_pos", "New thing", 8},
        {"osd__pos", " pos", 8},  // "_pos" goes only when more than it remains
        {"other_pos", "Other", 8},
        {"osd_9lives_pos", "9lives", 8},
        {"", "", 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(osdElementLabel(c.name), c.label) << c.name;
        EXPECT_EQ(osdElementGroup(c.name), c.group) << c.name;
    }
}

// Group 0 rows come before group 1, then group 8, where Alpha sorts before Zeta.
TEST(OsdElements, RowsSortByGroupThenTableRowThenLabel) {
    std::vector<OsdElementRow> rows = {
        {"osd_zeta_pos", "Zeta", 8, 0},
        {"osd_alpha_pos", "Alpha", 8, 0},
        {"osd_avg_cell_voltage_pos", "Voltage per cell", 0, 0},
        {"osd_flymode_pos", "Flight mode", 1, 0},
        {"osd_vbat_pos", "Pack voltage", 0, 0},
    };
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> names;
    for (const OsdElementRow& row : rows) names.push_back(row.cliName);
    EXPECT_EQ(names, (std::vector<std::string>{"osd_vbat_pos", "osd_avg_cell_voltage_pos", "osd_flymode_pos",
                                               "osd_alpha_pos", "osd_zeta_pos"}));
}

// Column is the low five bits and row sits above them, so 0x800|(5<<5)|29 is row 5, column 29. Bit
// 0x400 adds 32 to the column, so 0x400|1 gives 33. Profile n sets bit 10+n: 0x800 for profile 1,
// 0x2000 for profile 3.
TEST(OsdElements, PositionWords) {
    EXPECT_EQ(osdColumn(0x800 | (5 << 5) | 29), 29);
    EXPECT_EQ(osdRow(0x800 | (5 << 5) | 29), 5);
    EXPECT_EQ(osdColumn(0x400 | 1), 33);
    EXPECT_EQ(osdProfileBit(1), 0x800);
    EXPECT_EQ(osdProfileBit(3), 0x2000);
}

}  // namespace
}  // namespace avq
