/*
 * Maps the firmware's OSD position setting names to a display label and a group, and defines the
 * order of rows on the OSD page. The element table does all three jobs: its row gives the label,
 * its group field indexes kOsdElementGroupNames, and its position orders rows inside a group.
 * Names the table does not list fall into the Other group, get a label built from the name itself,
 * and sort after every listed name of their group. Each lookup is a linear search of the table.
 */
#include "library/overlay/osd_elements.h"

#include <iterator>

namespace avq {

namespace {

// The group is an index into kOsdElementGroupNames; the table uses 0..7 and leaves kOsdOtherGroup
// (8) for names it does not list.
struct OsdElement {
    const char* cliName;
    const char* label;
    int32_t group;
};

// Row order here is the order within a group on the page, through operator<. If a name appeared
// twice, only its first row would ever match, since osdElementIndex returns the first hit.
constexpr OsdElement kOsdElementTable[] = {
    {"osd_vbat_pos", "Pack voltage", 0},
    {"osd_avg_cell_voltage_pos", "Voltage per cell", 0},
    {"osd_current_pos", "Current (amps)", 0},
    {"osd_mah_drawn_pos", "Capacity used (mAh)", 0},
    {"osd_wh_drawn_pos", "Energy used (Wh)", 0},
    {"osd_power_pos", "Power (watts)", 0},
    {"osd_battery_usage_pos", "Battery used bar", 0},
    {"osd_efficiency_pos", "mAh per km", 0},
    {"osd_remaining_time_estimate_pos", "Flight time left", 0},
    {"osd_flymode_pos", "Flight mode", 1},
    {"osd_throttle_pos", "Throttle", 1},
    {"osd_crosshairs_pos", "Centre cross", 1},
    {"osd_ah_pos", "Horizon line", 1},
    {"osd_ah_sbar_pos", "Horizon side bars", 1},
    {"osd_altitude_pos", "Height", 1},
    {"osd_nvario_pos", "Climb rate", 1},
    {"osd_nheading_pos", "Heading in degrees", 1},
    {"osd_pit_ang_pos", "Pitch", 1},
    {"osd_rol_ang_pos", "Roll", 1},
    {"osd_g_force_pos", "G-load", 1},
    {"osd_anti_gravity_pos", "Anti-gravity indicator", 1},
    {"osd_flip_arrow_pos", "Turtle mode arrow", 1},
    {"osd_up_down_reference_pos", "Up and down marker", 1},
    {"osd_stick_overlay_left_pos", "Left stick", 1},
    {"osd_stick_overlay_right_pos", "Right stick", 1},
    {"osd_camera_frame_pos", "Camera frame outline", 1},
    {"osd_lidar_dist_pos", "Rangefinder distance", 1},
    {"osd_gps_speed_pos", "Ground speed", 2},
    {"osd_gps_sats_pos", "Satellite count", 2},
    {"osd_gps_lat_pos", "Latitude", 2},
    {"osd_gps_lon_pos", "Longitude", 2},
    {"osd_home_dir_pos", "Arrow to home", 2},
    {"osd_home_dist_pos", "Distance to home", 2},
    {"osd_flight_dist_pos", "Distance flown", 2},
    {"osd_compass_bar_pos", "Compass", 2},
    {"osd_gps_lap_curr_pos", "Current lap", 2},
    {"osd_gps_lap_prev_pos", "Last lap", 2},
    {"osd_gps_lap_best3_pos", "Best three laps", 2},
    {"osd_tim_1_pos", "Timer 1", 3},
    {"osd_tim_2_pos", "Timer 2", 3},
    {"osd_rtc_date_time_pos", "Clock", 3},
    {"osd_total_flights_pos", "Flight count", 3},
    {"osd_warnings_pos", "Warnings", 4},
    {"osd_disarmed_pos", "Disarmed notice", 4},
    {"osd_ready_mode_pos", "Ready indicator", 4},
    {"osd_craft_name_pos", "Quad name", 4},
    {"osd_pilot_name_pos", "Pilot name", 4},
    {"osd_custom_msg0_pos", "Bomb status", 4},
    {"osd_custom_msg1_pos", "Custom text 2", 4},
    {"osd_custom_msg2_pos", "Custom text 3", 4},
    {"osd_custom_msg3_pos", "Custom text 4", 4},
    {"osd_pidrate_profile_pos", "PID and rate profile numbers", 4},
    {"osd_pid_profile_name_pos", "PID profile's name", 4},
    {"osd_rate_profile_name_pos", "Rate profile's name", 4},
    {"osd_profile_name_pos", "OSD profile's name", 4},
    {"osd_log_status_pos", "Blackbox status", 4},
    {"osd_adjustment_range_pos", "In-flight adjustments", 4},
    {"osd_aux_pos", "AUX channel value", 4},
    {"osd_rssi_pos", "Signal strength (RSSI)", 5},
    {"osd_rssi_dbm_pos", "Signal strength (dBm)", 5},
    {"osd_rsnr_pos", "Signal to noise (RSNR)", 5},
    {"osd_link_quality_pos", "Link quality (LQ)", 5},
    {"osd_link_tx_power_pos", "Transmitter power", 5},
    {"osd_vtx_channel_pos", "Video channel", 5},
    {"osd_rcchannels_pos", "RC channel values", 5},
    {"osd_pid_roll_pos", "PID gains, roll", 6},
    {"osd_pid_pitch_pos", "PID gains, pitch", 6},
    {"osd_pid_yaw_pos", "PID gains, yaw", 6},
    {"osd_motor_diag_pos", "Motor outputs", 6},
    {"osd_esc_tmp_pos", "ESC temperature", 6},
    {"osd_esc_rpm_pos", "Motor RPM", 6},
    {"osd_esc_rpm_freq_pos", "Motor RPM in Hz", 6},
    {"osd_core_temp_pos", "Flight controller temperature", 6},
    {"osd_debug_pos", "Debug values", 6},
    {"osd_debug2_pos", "More debug values", 6},
    {"osd_sys_goggle_voltage_pos", "Goggle battery", 7},
    {"osd_sys_vtx_voltage_pos", "VTX supply voltage", 7},
    {"osd_sys_bitrate_pos", "Video bitrate", 7},
    {"osd_sys_delay_pos", "Video latency", 7},
    {"osd_sys_distance_pos", "Goggles to VTX distance", 7},
    {"osd_sys_lq_pos", "Video link quality", 7},
    {"osd_sys_goggle_dvr_pos", "Goggle recording", 7},
    {"osd_sys_vtx_dvr_pos", "VTX recording", 7},
    {"osd_sys_warnings_pos", "Goggle warnings", 7},
    {"osd_sys_vtx_temp_pos", "VTX temperature", 7},
    {"osd_sys_fan_speed_pos", "VTX fan speed", 7},
};
// Checked at compile time, so adding or removing a row fails to build until this count is changed
// too.
static_assert(std::size(kOsdElementTable) == 86);

// One past the last row. operator< ranks unlisted names at this index, so they come after every
// listed name in the same group.
constexpr int kUnlisted = static_cast<int>(std::size(kOsdElementTable));

// rfind with a start position of 0 can only match at the beginning, so this is a prefix test; an
// empty start always matches.
bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

}  // namespace

const char* const kOsdElementGroupNames[kOsdElementGroupCount] = {"Battery",
                                                                  "Flight",
                                                                  "GPS",
                                                                  "Timers",
                                                                  "Status and messages",
                                                                  "Radio and video link",
                                                                  "Tuning and diagnostics",
                                                                  "HD goggles (MSP DisplayPort)",
                                                                  "Other"};

// Exact, case-sensitive comparison against each row in turn; the first match wins.
int osdElementIndex(const std::string& cliName) {
    for (int i = 0; i < kUnlisted; ++i)
        if (cliName == kOsdElementTable[i].cliName) return i;
    return -1;
}

int32_t osdElementGroup(const std::string& cliName) {
    const int index = osdElementIndex(cliName);
    // A name missing from the table lands in the Other group (8), never in one of the listed
    // groups.
    return index < 0 ? kOsdOtherGroup : kOsdElementTable[index].group;
}

// Fallback for unlisted names, for example "osd_foo_bar_pos": strip "osd_" to get "foo_bar_pos",
// strip "_pos" to get "foo_bar", turn underscores into spaces to get "foo bar", then capitalise to
// get "Foo bar".
std::string osdElementLabel(const std::string& cliName) {
    const int index = osdElementIndex(cliName);
    if (index >= 0) return kOsdElementTable[index].label;
    std::string label = cliName;
    if (startsWith(label, "osd_")) label.erase(0, 4);
    // The size check keeps a bare "_pos" from being erased to nothing; "osd__pos" therefore
    // becomes " pos" rather than an empty label.
    if (label.size() > 4 && label.compare(label.size() - 4, 4, "_pos") == 0) label.erase(label.size() - 4);
    for (char& c : label)
        if (c == '_') c = ' ';
    // Only an ASCII lowercase first letter is raised; digits, spaces and non-ASCII bytes stay as
    // they are.
    if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = static_cast<char>(label[0] - 'a' + 'A');
    return label;
}

// Orders rows by group, then by table row (unlisted names all count as kUnlisted), then by label.
// Two unlisted names in one group therefore sort alphabetically by label. Each comparison searches
// the table twice, so sorting n rows costs about n log n pairs of lookups.
bool OsdElementRow::operator<(const OsdElementRow& other) const {
    if (group != other.group) return group < other.group;
    const int mine = osdElementIndex(cliName), theirs = osdElementIndex(other.cliName);
    const int a = mine < 0 ? kUnlisted : mine, b = theirs < 0 ? kUnlisted : theirs;
    if (a != b) return a < b;
    return label < other.label;
}

}  // namespace avq
