/*
 * Holds the live storage of the OSD, recorder, display-port, camera, names, MSP and mode-box
 * parameter groups, together with their default values. The recorder and names groups get fixed
 * default instances. The other groups get reset functions that receive the group's raw storage as
 * void* and cast it to the group's struct, so a caller must pass storage of the matching type. A
 * reset function writes only the fields it names; any other bytes, such as profile names and
 * reserved bytes, keep whatever the storage already held.
 */
#include "firmware/io/io_groups.h"

#include "firmware/base/param_group.h"

namespace avq::fw {

// Live storage of the groups declared with this module.
AVQ_PARAM_GROUP_STORAGE(ModeBoxNamesConfig, modeBoxNamesConfig)
AVQ_PARAM_GROUP_STORAGE(OsdElementConfig, osdElementConfig)
AVQ_PARAM_GROUP_STORAGE(OsdConfig, osdConfig)
AVQ_PARAM_GROUP_STORAGE(RecorderConfig, recorderConfig)
AVQ_PARAM_GROUP_STORAGE(Max7456Config, max7456Config)
AVQ_PARAM_GROUP_STORAGE(MspDisplayPortConfig, mspDisplayPortConfig)
AVQ_PARAM_GROUP_STORAGE(MspConfig, mspConfig)
AVQ_PARAM_GROUP_STORAGE(NamesConfig, namesConfig)
AVQ_PARAM_GROUP_STORAGE(CameraControlConfig, cameraControlConfig)
AVQ_PARAM_GROUP_STORAGE(VideoSystemConfig, videoSystemConfig)

const RecorderConfig kRecorderConfigDefaults = {
    .fieldsDisabledMask = 0, .sample_rate = 2 /* 1/4 */, .device = kRecorderNone, .mode = 0, .high_resolution = 0};

// Value-initialised, so every name byte and every custom-message byte is zero.
const NamesConfig kNamesConfigDefaults = {};

// Profile names and reserved bytes other than reserved30 and reserved33 are not assigned here.
void resetOsdGroup(void* storage) {
    auto* c = static_cast<OsdConfig*>(storage);
    c->osd_cap_alarm = 2200;
    c->osd_alt_alarm = 100;
    c->osd_rssi_alarm = 20;
    c->osd_units = 1;  // METRIC
    c->osd_tim1 = 0x0A00;
    c->osd_tim2 = 0x0A01;
    // Sets bits 0 to 11, plus bits 17 and 18.
    c->osd_warn_bitmask = 0xFFFu | (1u << 17) | (1u << 18);
    c->osd_ah_max_pit = 20;
    c->osd_ah_max_rol = 40;
    // Each entry is a bit index, ORed into the mask by the loop below; indices must stay below 32
    // or the shift leaves the uint32_t.
    static const uint8_t kStatBits[] = {2, 3, 5, 8, 9, 10, 12, 13, 28, 29, 30};
    uint32_t stats = 0;
    for (uint8_t bit : kStatBits) stats |= 1u << bit;
    c->osd_stat_bitmask = stats;
    c->osd_esc_temp_alarm = 0;
    c->osd_esc_rpm_alarm = -1;
    c->osd_esc_current_alarm = -1;
    c->reserved30 = 70;
    c->osd_ah_invert = 0;
    c->osd_profile = 1;
    c->reserved33 = 2;
    c->osd_link_quality_alarm = 80;
    c->osd_rssi_dbm_alarm = -60;
    c->osd_rsnr_alarm = 4;
    c->osd_gps_sats_show_pdop = 0;
    // All four channel slots are set to -1.
    for (int8_t& ch : c->osd_rcchannels) ch = -1;
    c->osd_displayport_device = 1;  // AUTO
    c->osd_distance_alarm = 0;
    c->osd_logo_on_arming = 0;
    c->osd_logo_on_arming_duration = 5;
    c->osd_camera_frame_width = 24;
    c->osd_camera_frame_height = 11;
    c->osd_framerate_hz = 12;
    c->osd_menu_background = 0;
    c->osd_stat_avg_cell_value = 0;
    c->osd_craftname_msgs = 0;
    c->osd_aux_channel = 1;
    c->osd_aux_scale = 200;
    c->osd_aux_symbol = 'A';
    c->canvasColumns = 30;
    c->canvasRows = 16;
    c->osd_arming_logo = 0;
}

void resetOsdElementGroup(void* storage) {
    auto* c = static_cast<OsdElementConfig*>(storage);
    // Fills all kOsdElementCount words first, so only the six indices overridden below differ from
    // this value.
    for (uint16_t& w : c->positions) w = 0x00EA;  // column 10, row 7, hidden
    c->positions[2] = 0x00CD;                     // crosshairs
    c->positions[3] = 0x004E;                     // artificial horizon
    c->positions[4] = 0x00CE;                     // horizon side bars
    c->positions[21] = 0x3949;                    // warnings, visible in all profiles
    c->positions[57] = 0x0023;                    // camera frame
    c->positions[60] = 0x00CD;                    // up/down reference
}

void resetMspDisplayPortGroup(void* storage) {
    auto* c = static_cast<MspDisplayPortConfig*>(storage);
    // Font slots 0 to 3 get the identity mapping 0, 1, 2, 3; the other fields in this group are
    // left untouched.
    for (uint8_t i = 0; i < 4; ++i) c->displayport_msp_fonts[i] = i;
}

void resetMax7456Group(void* storage) { static_cast<Max7456Config*>(storage)->displayport_max7456_wht = 2; }

void resetVideoSystemGroup(void* storage) {
    auto* c = static_cast<VideoSystemConfig*>(storage);
    c->vcd_video_system = 0;  // AUTO
    c->vcd_h_offset = 0;
    c->vcd_v_offset = 0;
}

void resetCameraDeviceGroup(void* storage) {
    auto* c = static_cast<CameraControlConfig*>(storage);
    c->rcdevice_init_dev_attempts = 6;
    c->rcdevice_init_dev_attempt_interval = 1000;
    c->rcdevice_feature = 0;
    c->rcdevice_protocol_version = 0;
}

}  // namespace avq::fw
