/*
 * Serves the OSD's configuration commands: putMspOsdConfig writes the whole configuration as one
 * reply, applyMspOsdSetter picks by its first byte between general settings (255), a timer (254)
 * and an element position or statistic, and writeMspFontChar passes one glyph to the OSD's
 * display. General settings go through MspSetter so the settings table checks them, while
 * positions, timers, statistics, warnings and the profile are written straight into the OSD
 * config. Optional tails are read only while enough request bytes remain.
 */
#include "firmware/io/msp_osd.h"

#include "firmware/base/display_port.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/msp_fields.h"
#include "firmware/io/msp_payload.h"
#include "firmware/io/osd.h"

namespace avq::fw {

namespace {

constexpr int kOsdStatCount = 31;
constexpr int kOsdTimerCount = 3;
constexpr int kOsdWarningCount = 19;
constexpr uint8_t kDisplayDeviceAuto = 0;

uint8_t osdFlags() {
    int32_t kind = 0;
    DisplaySurface* port = readOsdDisplayPort(&kind);
    // Flags start at 1 and add one bit chosen by the display kind (16, 64 or 8 for kinds 2, 3 and
    // 4); 32 is added only when such a display exists and is ready.
    uint8_t flags = kind == 2 ? 17 : kind == 3 ? 65 : kind == 4 ? 9 : 1;
    if (port && (kind == 2 || kind == 3 || kind == 4) && isDisplayReady(port, false)) flags |= 32;
    return flags;
}

void setVideoSystem(uint8_t system) {
    VideoSystemConfig& video = videoSystemConfig();
    // HD is never set from here; leaving HD puts the canvas back to 30 columns by 13 (NTSC) or 16
    // rows and the display device to auto.
    if (system == kVideoSystemHd) return;
    if (video.vcd_video_system == kVideoSystemHd) {
        osdConfig().canvasColumns = 30;
        osdConfig().canvasRows = system == kVideoSystemNtsc ? 13 : 16;
        osdConfig().osd_displayport_device = kDisplayDeviceAuto;
    }
    video.vcd_video_system = system;
}

int32_t setGeneral(MspSetter* s) {
    MspFrame* q = s->request;
    const uint8_t system = mspGetU8(q);
    // A video system above HD refuses the whole request before anything is stored.
    if (system > kVideoSystemHd) return kMspError;
    setVideoSystem(system);
    mspTakeSetting(s, "osd_units", 1);
    mspTakeSetting(s, "osd_rssi_alarm", 1);
    mspTakeSetting(s, "osd_cap_alarm", 2);
    mspSkip(q, 2);
    mspTakeSetting(s, "osd_alt_alarm", 2);
    OsdConfig& osd = osdConfig();
    if (mspBytesLeft(q) > 1) osd.osd_warn_bitmask = mspGetU16(q);
    // A 16-bit warning mask is read first and replaced by a 32-bit one when at least four more
    // bytes follow; with exactly two bytes left only the 16-bit mask is kept.
    if (mspBytesLeft(q) > 3) osd.osd_warn_bitmask = mspGetU32(q);
    if (mspBytesLeft(q) > 0) switchOsdProfile(mspGetU8(q));
    mspSkip(q, 1);
    if (mspBytesLeft(q) > 1) {
        mspTakeSetting(s, "osd_camera_frame_width", 1);
        mspTakeSetting(s, "osd_camera_frame_height", 1);
    }
    if (mspBytesLeft(q) > 1) mspTakeSetting(s, "osd_link_quality_alarm", 2);
    if (mspBytesLeft(q) > 1) mspTakeSetting(s, "osd_rssi_dbm_alarm", 2);
    return s->failed ? kMspError : kMspAnswered;
}

int32_t setItem(MspFrame* q, uint8_t item) {
    const uint16_t value = mspGetU16(q);
    // This byte is consumed either way: a zero with item 0..30 sets or clears that statistic bit
    // from whether the value is non-zero; otherwise the value is an element position.
    if (mspBytesLeft(q) > 0 && mspGetU8(q) == 0 && item <= 30) {
        uint32_t& stats = osdConfig().osd_stat_bitmask;
        stats = value ? stats | 1u << item : stats & ~(1u << item);
        return kMspAnswered;
    }
    if (item >= kOsdElementCount) return kMspError;
    osdElementConfig().positions[item] = value;
    reloadOsdElements();
    return kMspAnswered;
}

}  // namespace

void putMspOsdConfig(MspFrame* r) {
    const OsdConfig& osd = osdConfig();
    mspPutU8(r, osdFlags());
    mspPutU8(r, videoSystemConfig().vcd_video_system);
    mspPutU8(r, osd.osd_units);
    mspPutU8(r, osd.osd_rssi_alarm);
    mspPutU16(r, osd.osd_cap_alarm);
    mspPutU8(r, 0);
    mspPutU8(r, kOsdElementCount);
    mspPutU16(r, osd.osd_alt_alarm);
    for (uint16_t position : osdElementConfig().positions) mspPutU16(r, position);
    mspPutU8(r, kOsdStatCount);
    for (int i = 0; i < kOsdStatCount; ++i) mspPutU8(r, (osd.osd_stat_bitmask >> i) & 1);
    mspPutU8(r, 2);
    mspPutU16(r, osd.osd_tim1);
    mspPutU16(r, osd.osd_tim2);
    mspPutU16(r, uint16_t(osd.osd_warn_bitmask));
    mspPutU8(r, kOsdWarningCount);
    mspPutU32(r, osd.osd_warn_bitmask);
    mspPutU8(r, 3);
    mspPutU8(r, osd.osd_profile);
    mspPutU8(r, 0);
    mspPutU8(r, osd.osd_camera_frame_width);
    mspPutU8(r, osd.osd_camera_frame_height);
    mspPutU16(r, osd.osd_link_quality_alarm);
    mspPutU16(r, uint16_t(osd.osd_rssi_dbm_alarm));
}

int32_t applyMspOsdSetter(MspFrame* request) {
    const uint8_t item = mspGetU8(request);
    if (item == 255) {
        MspSetter s{request, false};
        return setGeneral(&s);
    }
    if (item == 254) {
        const uint8_t timer = mspGetU8(request);
        const uint16_t value = mspGetU16(request);
        if (timer >= kOsdTimerCount) return kMspError;
        if (timer == 0) osdConfig().osd_tim1 = value;
        if (timer == 1) osdConfig().osd_tim2 = value;
        return kMspAnswered;
    }
    return setItem(request, item);
}

int32_t writeMspFontChar(MspFrame* request) {
    DisplaySurface* port = readOsdDisplayPort(nullptr);
    const int n = mspBytesLeft(request);
    // 54 or 64 bytes of glyph after a one- or two-byte character number.
    const bool wideAddress = n == 56 || n == 66 || (n > 56 && n < 65) || n > 66;
    // A 55-byte request is a one-byte address and 54 glyph bytes; the glyph's unused bytes stay
    // zero.
    const uint16_t address = wideAddress ? mspGetU16(request) : mspGetU8(request);
    uint8_t glyph[64] = {};
    for (uint8_t& b : glyph)
        if (mspBytesLeft(request) > 0) b = mspGetU8(request);
    if (!port || !writeDisplayFontChar(port, address, glyph)) return kMspError;
    return kMspAnswered;
}

}  // namespace avq::fw
