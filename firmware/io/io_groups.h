#pragma once
#include <cstddef>
#include <cstdint>

// Parameter groups of the OSD, recorder, beeper, GPS, display ports, camera
// control and names. Their byte layouts are stored raw in the EEPROM image.

namespace avq::fw {

constexpr int kOsdElementCount = 86;

// Group 501: OSD.
struct OsdConfig {
    uint16_t osd_cap_alarm;
    uint16_t osd_alt_alarm;
    uint8_t osd_rssi_alarm;
    uint8_t osd_units;
    uint16_t osd_tim1;
    uint16_t osd_tim2;
    uint8_t reserved10[2];
    uint32_t osd_warn_bitmask;
    uint8_t osd_ah_max_pit;
    uint8_t osd_ah_max_rol;
    uint8_t reserved18[2];
    uint32_t osd_stat_bitmask;
    uint8_t osd_esc_temp_alarm;
    uint8_t reserved25;
    int16_t osd_esc_rpm_alarm;
    int16_t osd_esc_current_alarm;
    uint8_t reserved30;  // 70 by default, read by nothing
    uint8_t osd_ah_invert;
    uint8_t osd_profile;
    uint8_t reserved33;  // 2 by default, read by nothing
    char osd_profile_1_name[17];
    uint8_t reserved51;
    uint16_t osd_link_quality_alarm;
    int16_t osd_rssi_dbm_alarm;
    int16_t osd_rsnr_alarm;
    uint8_t osd_gps_sats_show_pdop;
    int8_t osd_rcchannels[4];
    uint8_t osd_displayport_device;
    uint16_t osd_distance_alarm;
    uint8_t osd_logo_on_arming;
    uint8_t osd_logo_on_arming_duration;
    uint8_t osd_camera_frame_width;
    uint8_t osd_camera_frame_height;
    uint16_t osd_framerate_hz;
    uint8_t osd_menu_background;
    uint8_t osd_stat_avg_cell_value;
    uint8_t osd_craftname_msgs;
    uint8_t osd_aux_channel;
    uint16_t osd_aux_scale;
    uint8_t osd_aux_symbol;
    uint8_t canvasColumns;  // set by the OSD start
    uint8_t canvasRows;
    uint8_t reserved81[3];
    uint8_t osd_arming_logo;
    uint8_t reserved85[3];
    char osd_profile_2_name[17];
    char osd_profile_3_name[17];
    uint8_t reserved122[2];
};
static_assert(sizeof(OsdConfig) == 124);
static_assert(offsetof(OsdConfig, osd_tim1) == 6);
static_assert(offsetof(OsdConfig, osd_tim2) == 8);
static_assert(offsetof(OsdConfig, osd_warn_bitmask) == 12);
static_assert(offsetof(OsdConfig, osd_ah_max_pit) == 16);
static_assert(offsetof(OsdConfig, osd_stat_bitmask) == 20);
static_assert(offsetof(OsdConfig, osd_esc_temp_alarm) == 24);
static_assert(offsetof(OsdConfig, osd_esc_rpm_alarm) == 26);
static_assert(offsetof(OsdConfig, osd_esc_current_alarm) == 28);
static_assert(offsetof(OsdConfig, reserved30) == 30);
static_assert(offsetof(OsdConfig, osd_profile) == 32);
static_assert(offsetof(OsdConfig, osd_profile_1_name) == 34);
static_assert(offsetof(OsdConfig, osd_link_quality_alarm) == 52);
static_assert(offsetof(OsdConfig, osd_rcchannels) == 59);
static_assert(offsetof(OsdConfig, osd_displayport_device) == 63);
static_assert(offsetof(OsdConfig, osd_distance_alarm) == 64);
static_assert(offsetof(OsdConfig, osd_framerate_hz) == 70);
static_assert(offsetof(OsdConfig, osd_aux_scale) == 76);
static_assert(offsetof(OsdConfig, canvasRows) == 80);
static_assert(offsetof(OsdConfig, osd_arming_logo) == 84);
static_assert(offsetof(OsdConfig, osd_profile_2_name) == 88);
static_assert(offsetof(OsdConfig, osd_profile_3_name) == 105);

// Group 2045: OSD element positions, one word per element.
struct OsdElementConfig {
    uint16_t positions[kOsdElementCount];
};
static_assert(sizeof(OsdElementConfig) == 172);

// Group 5: flight recorder.
struct RecorderConfig {
    uint32_t fieldsDisabledMask;  // the blackbox_disable_ bits
    uint8_t sample_rate;          // blackbox_sample_rate
    uint8_t device;               // blackbox_device
    uint8_t mode;                 // blackbox_mode
    uint8_t high_resolution;      // blackbox_high_resolution
};
static_assert(sizeof(RecorderConfig) == 8);

// Iterations between P frames: 2^sample_rate. A saved image from elsewhere
// can hold any rate; one past every I interval (at most 32000) spaces them
// beyond reach instead of shifting past the int.
inline int32_t recorderPSpacing(const RecorderConfig& c) {
    return c.sample_rate < 16 ? int32_t(1) << c.sample_rate : INT32_MAX;
}

enum RecorderDevice : uint8_t { kRecorderNone = 0, kRecorderSpiFlash = 1, kRecorderSdCard = 2, kRecorderSerial = 3 };

// Group 512: MSP display port.
struct MspDisplayPortConfig {
    int8_t displayport_msp_col_adjust;
    int8_t displayport_msp_row_adjust;
    uint8_t reserved2[3];
    uint8_t displayport_msp_fonts[4];
    uint8_t displayport_msp_use_device_blink;
};
static_assert(sizeof(MspDisplayPortConfig) == 10);
static_assert(offsetof(MspDisplayPortConfig, displayport_msp_fonts) == 5);
static_assert(offsetof(MspDisplayPortConfig, displayport_msp_use_device_blink) == 9);

// Group 513: MAX7456 display port.
struct Max7456Config {
    int8_t displayport_max7456_col_adjust;
    int8_t displayport_max7456_row_adjust;
    uint8_t displayport_max7456_inv;
    uint8_t displayport_max7456_blk;
    uint8_t displayport_max7456_wht;
    uint8_t reserved5[5];
};
static_assert(sizeof(Max7456Config) == 10);
static_assert(offsetof(Max7456Config, displayport_max7456_wht) == 4);

// Group 514: video system.
constexpr uint8_t kVideoSystemAuto = 0;
constexpr uint8_t kVideoSystemPal = 1;
constexpr uint8_t kVideoSystemNtsc = 2;
constexpr uint8_t kVideoSystemHd = 3;
struct VideoSystemConfig {
    uint8_t vcd_video_system;  // a kVideoSystem value
    int8_t vcd_h_offset;
    int8_t vcd_v_offset;
};
static_assert(sizeof(VideoSystemConfig) == 3);

// Group 539: camera control device.
struct CameraControlConfig {
    uint8_t rcdevice_init_dev_attempts;
    uint8_t reserved1[3];
    uint32_t rcdevice_init_dev_attempt_interval;
    uint16_t rcdevice_feature;
    uint8_t rcdevice_protocol_version;
    uint8_t reserved11[5];
};
static_assert(sizeof(CameraControlConfig) == 16);

// Group 47: names.
struct NamesConfig {
    char craft_name[17];
    char pilot_name[17];
    char customMessages[4][17];  // the OSD's custom message slots; no setting
};
static_assert(sizeof(NamesConfig) == 102);
static_assert(offsetof(NamesConfig, craft_name) == 0);
static_assert(offsetof(NamesConfig, customMessages) == 34);

// Group 557: MSP.
struct MspConfig {
    uint8_t serialmsp_halfduplex;
};
static_assert(sizeof(MspConfig) == 1);

// Group 553: user mode-box names.
struct ModeBoxNamesConfig {
    char names[4][16];  // box_user_1_name .. box_user_4_name
};
static_assert(sizeof(ModeBoxNamesConfig) == 64);

// Live storage of these groups.
OsdConfig& osdConfig();
OsdElementConfig& osdElementConfig();
RecorderConfig& recorderConfig();
MspDisplayPortConfig& mspDisplayPortConfig();
Max7456Config& max7456Config();
VideoSystemConfig& videoSystemConfig();
CameraControlConfig& cameraControlConfig();
NamesConfig& namesConfig();
MspConfig& mspConfig();
ModeBoxNamesConfig& modeBoxNamesConfig();

void resetOsdGroup(void* storage);
void resetOsdElementGroup(void* storage);
void resetMspDisplayPortGroup(void* storage);
void resetMax7456Group(void* storage);
void resetVideoSystemGroup(void* storage);
void resetCameraDeviceGroup(void* storage);
extern const RecorderConfig kRecorderConfigDefaults;
extern const NamesConfig kNamesConfigDefaults;

}  // namespace avq::fw
