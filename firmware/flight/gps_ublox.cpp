/*
 * Speaks the u-blox binary protocol to the GPS receiver. parseUbxByte moves each incoming byte
 * through a sync, header, payload and checksum state machine, and takeMessage copies fields from a
 * checked frame into the driver's GpsSolution and GpsNavigation, returning true once both a
 * position and a velocity have arrived. advanceUbloxSetup is polled with the time. It probes baud
 * rates with MON-VER polls until the receiver generation is known, tells the receiver to switch to
 * the configured rate, then sends the numbered set-up steps one at a time. Each send records its
 * id and time in the driver, so an ACK, a NAK or a timeout releases the next step, and the
 * generation found picks VALSET items or older CFG messages.
 */
#include "firmware/flight/gps_ublox.h"

#include <cmath>
#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/maths.h"
#include "firmware/base/real_time_clock.h"
#include "firmware/base/serial.h"
#include "firmware/flight/gps_driver.h"
#include "firmware/flight/gps_solution.h"
#include "firmware/flight/sensor_groups.h"

namespace avq::fw {

namespace {

constexpr uint8_t kSync1 = 0xB5;
constexpr uint8_t kSync2 = 0x62;
// A declared length above this makes the parser drop the frame. Lengths between kStoredPayload and
// this are still read to the end for the checksum, but only the first kStoredPayload bytes are
// kept.
constexpr uint16_t kMaxFrameLength = 776;
constexpr uint16_t kStoredPayload = 392;
constexpr int kMaxSvInfoEntries = 16;
constexpr int kMaxGnssBlocks = 16;
constexpr int kValsetPayload = 128;
constexpr uint32_t kMsPerWeek = 604800000;
// GPS epoch (1980-01-06) less the leap seconds, in Unix milliseconds.
constexpr int64_t kGpsEpochUnixMs = 315964782000LL;

// Set-up timings in ms. A MON-VER probe is retried after kTryWaitMs, kTriesPerRate times per baud
// rate. The receiver gets kChangeBaudMs after the baud command before the port follows.
// Configuration starts kConfigureDelayMs after entering its state, with kSendGapMs between sends
// and kAckTimeoutMs of waiting for an answer.
constexpr uint32_t kTryWaitMs = 330;
constexpr int kTriesPerRate = 3;
constexpr uint32_t kChangeBaudMs = 990;
constexpr uint32_t kConfigureDelayMs = 1000;
constexpr uint32_t kSendGapMs = 110;
constexpr uint32_t kAckTimeoutMs = 150;
// Steps past this end the configuration; sendSetupStep also reports Finished for any step number
// it has no case for.
constexpr uint8_t kLastSetupStep = 21;

// Classes and ids.
constexpr uint8_t kClassNav = 0x01;
constexpr uint8_t kClassAck = 0x05;
constexpr uint8_t kClassCfg = 0x06;
constexpr uint8_t kClassMon = 0x0A;
constexpr uint8_t kNavPosllh = 0x02, kNavStatus = 0x03, kNavDop = 0x04, kNavSol = 0x06, kNavPvt = 0x07,
                  kNavVelned = 0x12, kNavSvinfo = 0x30, kNavSat = 0x35;
constexpr uint8_t kAckNak = 0x00, kAckAck = 0x01;
constexpr uint8_t kCfgMsg = 0x01, kCfgRate = 0x08, kCfgSbas = 0x16, kCfgNav5 = 0x24, kCfgGnss = 0x3E, kCfgValset = 0x8A,
                  kCfgPms = 0x86;
constexpr uint8_t kMonVer = 0x04;

// Indexed by baud row; advanceDetectBaud sends the configured row's command once the receiver has
// answered.
const char* const kBaudCommands[kGpsBaudRows] = {
    "$PUBX,41,1,0003,0001,230400,0*1C\r\n", "$PUBX,41,1,0003,0001,115200,0*1E\r\n",
    "$PUBX,41,1,0003,0001,57600,0*2D\r\n",  "$PUBX,41,1,0003,0001,38400,0*26\r\n",
    "$PUBX,41,1,0003,0001,19200,0*23\r\n",  "$PUBX,41,1,0003,0001,9600,0*16\r\n",
};

// Position in the current frame; each state takes one byte, except kReadPayload, which stays until
// length bytes are in.
enum ParseState : uint8_t {
    kWaitSync1,
    kWaitSync2,
    kReadClass,
    kReadId,
    kReadLengthLow,
    kReadLengthHigh,
    kReadPayload,
    kReadCheckA,
    kReadCheckB
};

// One parser's state carried between bytes. checkA and checkB run over class, id, length and
// payload. The have flags gather a position and a velocity across several messages until
// takeMessage reports a complete solution.
struct UbxParser {
    ParseState state;
    uint8_t messageClass;
    uint8_t messageId;
    uint16_t length;
    uint16_t received;
    uint8_t checkA;
    uint8_t checkB;
    uint8_t payload[kStoredPayload];
    bool fixOk;  // from the last NAV-STATUS or NAV-SOL
    bool havePosition;
    bool haveVelocity;
    uint32_t previousTimeOfWeek;
};

UbxParser ubx = {};

// ---- reading a stored payload ----

uint16_t storedLength() { return ubx.length < kStoredPayload ? ubx.length : kStoredPayload; }

uint8_t u8At(int offset) { return ubx.payload[offset]; }
// Multi-byte fields are little-endian: the bytes 0x10 0x27 read as 0x2710, which is 10000.
uint16_t u16At(int offset) { return uint16_t(ubx.payload[offset] | ubx.payload[offset + 1] << 8); }
uint32_t u32At(int offset) { return uint32_t(u16At(offset)) | uint32_t(u16At(offset + 2)) << 16; }
int32_t i32At(int offset) { return int32_t(u32At(offset)); }

// Entries that both the message and the stored bytes hold, at most `limit`.
int boundedCount(int declared, int header, int entrySize, int limit) {
    // Example: NAV-SAT with 392 stored bytes holds (392 − 8) / 12 = 32 entries, so a declared 20
    // stays 20 and a declared 40 is cut to 32.
    const int stored = (storedLength() - header) / entrySize;
    int n = declared < limit ? declared : limit;
    return n < stored ? n : stored;
}

// The frame's two running sums over class, id, length and payload.
void addToChecksum(uint8_t& a, uint8_t& b, uint8_t c) {
    a = uint8_t(a + c);
    b = uint8_t(b + a);
}

// ---- sending ----

void sendUbxMessage(uint8_t messageClass, uint8_t id, const uint8_t* payload, uint16_t length, bool awaitAck) {
    // Frames the payload with sync, header and checksum and writes it. The ack fields set at the
    // end are what takeAck and advanceConfigure check, so every send, awaited or not, replaces the
    // pending id, the ack state and the send time. With no port nothing is sent and nothing
    // changes.
    GpsDriver& d = gpsDriver();
    if (!d.port) return;
    uint8_t head[6] = {kSync1, kSync2, messageClass, id, uint8_t(length), uint8_t(length >> 8)};
    uint8_t a = 0, b = 0;
    // The checksum starts at the class byte; the two sync bytes lie outside it.
    for (int i = 2; i < 6; ++i) addToChecksum(a, b, head[i]);
    for (uint16_t i = 0; i < length; ++i) addToChecksum(a, b, payload[i]);
    const uint8_t tail[2] = {a, b};
    serialPutBytes(d.port, head, sizeof head);
    if (length) serialPutBytes(d.port, payload, length);
    serialPutBytes(d.port, tail, sizeof tail);
    d.ackId = id;
    d.ackSentMs = getSimMillis();
    d.lastSendMs = d.ackSentMs;
    // kAckDone right away lets advanceConfigure move on without waiting for a reply.
    d.ack = awaitAck ? kAckWaiting : kAckDone;
}

struct Valset {
    uint8_t payload[kValsetPayload];
    uint16_t length;
};

// Items follow these four header bytes, which leaves 124 bytes for items.
Valset beginValset() { return Valset{{0, 1, 0, 0}, 4}; }  // version 0, RAM layer

// The value's size follows the key's size class; false for an unknown class
// or an item that would not fit.
bool appendValsetItem(Valset& v, uint32_t key, uint64_t value) {
    int size = 0;
    // Bits 28–30 of the key give the size class. 0x30210001 gives 3, so two value bytes;
    // 0x50360006 gives 5, so eight bytes.
    switch ((key >> 28) & 7) {
    case 1:
    case 2:
        size = 1;
        break;
    case 3:
        size = 2;
        break;
    case 4:
        size = 4;
        break;
    case 5:
        size = 8;
        break;
    default:
        return false;
    }
    // Each item takes four key bytes plus its value, so at most 24 one-byte items fit after the
    // header.
    if (v.length + 4 + size > kValsetPayload) return false;
    for (int i = 0; i < 4; ++i) v.payload[v.length++] = uint8_t(key >> (8 * i));
    for (int i = 0; i < size; ++i) v.payload[v.length++] = uint8_t(value >> (8 * i));
    return true;
}

void sendValset(const Valset& v, bool awaitAck) {
    sendUbxMessage(kClassCfg, kCfgValset, v.payload, v.length, awaitAck);
}

void sendValsetOne(uint32_t key, uint64_t value, bool awaitAck) {
    Valset v = beginValset();
    appendValsetItem(v, key, value);
    sendValset(v, awaitAck);
}

void sendMessageRate(uint8_t messageClass, uint8_t id, uint8_t rate) {
    // CFG-MSG payload: class, id and the output rate per solution, where 0 switches the message
    // off.
    const uint8_t payload[3] = {messageClass, id, rate};
    sendUbxMessage(kClassCfg, kCfgMsg, payload, sizeof payload, true);
}

void sendUbxRate(uint8_t hz) {
    // Period in ms: 10 Hz gives 100. 0 Hz is treated as 1 Hz, giving 1000.
    const uint16_t period = uint16_t(1000 / (hz ? hz : 1));
    if (ubxHasValset()) {
        Valset v = beginValset();
        appendValsetItem(v, 0x30210001, period);
        appendValsetItem(v, 0x30210002, 1);
        appendValsetItem(v, 0x20210003, 1);
        sendValset(v, true);
        return;
    }
    // CFG-RATE form: the little-endian period followed by two 16-bit fields of 1. This form is
    // sent without waiting for an acknowledgement.
    const uint8_t payload[6] = {uint8_t(period), uint8_t(period >> 8), 1, 0, 1, 0};
    sendUbxMessage(kClassCfg, kCfgRate, payload, sizeof payload, false);
}

uint32_t sbasScanMask(uint8_t mode) {
    switch (mode) {
    case 1:
        return 0x10048;  // EGNOS
    case 2:
        return 0x4A800;  // WAAS
    case 3:
        return 0x20200;  // MSAS
    case 4:
        return 0x1180;  // GAGAN
    default:
        return 0;
    }
}

constexpr uint8_t kSbasNone = 5;

void sendSbas() {
    const GpsConfig& c = gpsConfig();
    // The mask is 0 for kSbasNone and for any unlisted mode.
    const uint32_t mask = sbasScanMask(c.sbasMode);
    if (ubxHasValset()) {
        Valset v = beginValset();
        // The enable item is off only for kSbasNone; the mask is sent either way.
        appendValsetItem(v, 0x10360002, c.sbasMode != kSbasNone);
        appendValsetItem(v, 0x10360003, 1);
        appendValsetItem(v, 0x10360004, 1);
        appendValsetItem(v, 0x10360005, c.sbasIntegrity ? 1 : 0);
        appendValsetItem(v, 0x50360006, mask);
        sendValset(v, true);
        return;
    }
    // Older CFG-SBAS form: a mode byte and a usage byte chosen by kSbasNone and sbasIntegrity,
    // then the four mask bytes, little-endian.
    const uint8_t payload[8] = {uint8_t(c.sbasMode == kSbasNone ? 2 : 3),
                                uint8_t(c.sbasIntegrity ? 7 : 3),
                                3,
                                0,
                                uint8_t(mask),
                                uint8_t(mask >> 8),
                                uint8_t(mask >> 16),
                                uint8_t(mask >> 24)};
    sendUbxMessage(kClassCfg, kCfgSbas, payload, sizeof payload, true);
}

void sendFullPower() {
    // Reached only from step 11, which skips receivers older than M8.
    if (ubxHasValset()) {
        sendValsetOne(0x20d00001, 0, true);
        return;
    }
    const uint8_t payload[8] = {};
    sendUbxMessage(kClassCfg, kCfgPms, payload, sizeof payload, true);
}

// ---- parsing ----

GpsReceiverGeneration generationOf(uint32_t hardware) {
    switch (hardware) {
    case 0x00040005:
        return kGenM5;
    case 0x00040007:
        return kGenM6;
    case 0x00070000:
        return kGenM7;
    case 0x00080000:
        return kGenM8;
    case 0x00190000:
        return kGenM9;
    case 0x000A0000:
        return kGenM10;
    default:
        return kGenUnknown;
    }
}

void takeMonVer() {
    uint32_t hardware = 0;
    // MON-VER's hardware version string starts at offset 30. Its hex digits are read up to the
    // first non-hex character, so "00080000" gives 0x00080000 and kGenM8. A value missing from
    // generationOf's table leaves kGenUnknown, and advanceDetectBaud then keeps probing.
    for (int i = 30; i < 40; ++i) {
        const char c = char(ubx.payload[i]);
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) break;
        hardware = hardware << 4 | uint32_t(digit);
    }
    gpsDriver().generation = generationOf(hardware);
}

void takeTimeOfWeek(uint32_t tow) {
    GpsSolution& s = driverGpsSolution();
    s.timeOfWeek = tow;
    // The interval is measured from the time of week seen before, so previousTimeOfWeek may only
    // be updated after this call.
    s.solutionInterval = gpsIntervalFromTimeOfWeek(ubx.previousTimeOfWeek, tow, kMsPerWeek);
    ubx.previousTimeOfWeek = tow;
}

void takeNavPvt() {
    GpsSolution& s = driverGpsSolution();
    // A fix counts only when the fix-OK flag is set and the fix type is 3, a 3-D fix.
    ubx.fixOk = (u8At(21) & 1) && u8At(20) == 3;
    setGpsFixFlags(ubx.fixOk);
    takeTimeOfWeek(u32At(0));
    s.longitude = i32At(24);
    s.latitude = i32At(28);
    // Height comes in mm and is kept in cm. The velocities below likewise go from mm/s to cm/s,
    // and the heading goes from 1e-5 degree to 0.1 degree, so 9000000 becomes 900.
    s.altitude = i32At(36) / 10;
    s.satellites = u8At(23);
    s.horizontalAccuracy = u32At(40);
    s.verticalAccuracy = u32At(44);
    s.speedAccuracy = u32At(68);
    const double ground = i32At(60);
    const double down = i32At(56);
    // The 3-D speed combines ground speed with the down velocity.
    s.speed3d = saturatingCast<uint16_t>(std::sqrt(ground * ground + down * down) / 10.0);
    s.groundSpeed = saturatingCast<uint16_t>(ground / 10.0);
    s.groundCourse = saturatingCast<uint16_t>(i32At(64) / 10000);
    s.pdop = u16At(76);
    ubx.havePosition = true;
    ubx.haveVelocity = true;
    // The clock is set once, from the first message whose date-valid and time-valid flags are both
    // set. A negative nanosecond part counts as zero ms.
    if (!isClockSet() && (u8At(11) & 3) == 3) {
        const int32_t nano = i32At(16);
        DateTime dt = {u16At(4), u8At(6), u8At(7), u8At(8), u8At(9), u8At(10), uint16_t(nano > 0 ? nano / 1000000 : 0)};
        setClockFromDateTime(&dt);
    }
}

void takeNavSol() {
    // Same fix rule as NAV-PVT, taken from NAV-SOL's fix type and flags.
    ubx.fixOk = (u8At(11) & 1) && u8At(10) == 3;
    setGpsFixFlags(ubx.fixOk);
    driverGpsSolution().satellites = u8At(47);
    constexpr uint8_t kWeekAndTowValid = 0x0C;
    // Unix ms = week × 604800000 + time of week + the nanosecond remainder in ms + the GPS epoch
    // offset. The week is read as a signed value.
    if (!isClockSet() && (u8At(11) & kWeekAndTowValid) == kWeekAndTowValid) {
        const int64_t week = int16_t(u16At(8));
        const int64_t ms = week * kMsPerWeek + u32At(0) + i32At(4) / 1000000 + kGpsEpochUnixMs;
        setClockMs(ms);
    }
}

void takeSatelliteInfo(bool navSat) {
    GpsNavigation& nav = driverGpsNavigation();
    // The table is cleared first so that entries from a longer earlier report don't linger.
    memset(nav.satellites, 0, sizeof nav.satellites);
    if (navSat) {
        const int n = boundedCount(u8At(5), 8, 12, kGpsSatelliteSlots);
        for (int i = 0; i < n; ++i) {
            const int at = 8 + 12 * i;
            // Each NAV-SAT entry gives GNSS id, satellite id, the flag byte at +8 and the
            // carrier-to-noise ratio at +2.
            nav.satellites[i] = {u8At(at), u8At(at + 1), u8At(at + 8), u8At(at + 2)};
        }
        // Unused slots get channel 255 and the count is always the full table. The SVINFO branch
        // below counts only its filled entries, at most 16.
        for (int i = n; i < kGpsSatelliteSlots; ++i) nav.satellites[i].channel = 255;
        nav.satelliteCount = kGpsSatelliteSlots;
        return;
    }
    const int n = boundedCount(u8At(4), 8, 12, kMaxSvInfoEntries);
    for (int i = 0; i < n; ++i) {
        const int at = 8 + 12 * i;
        nav.satellites[i] = {u8At(at), u8At(at + 1), u8At(at + 3), u8At(at + 4)};
    }
    nav.satelliteCount = uint8_t(n);
}

// The reply to the CFG-GNSS poll goes back with SBAS and Galileo as set.
void takeGnssConfig() {
    constexpr uint8_t kSbasId = 1, kGalileoId = 2;
    // Blocks are 8 bytes each after a 4-byte header whose byte 3 holds the block count. The reply
    // is cut to the blocks actually stored, at most 16, and its count byte is rewritten to match.
    const int n = boundedCount(u8At(3), 4, 8, kMaxGnssBlocks);
    uint8_t reply[4 + 8 * kMaxGnssBlocks];
    memcpy(reply, ubx.payload, 4 + 8 * size_t(n));
    reply[3] = uint8_t(n);
    const GpsConfig& c = gpsConfig();
    for (int i = 0; i < n; ++i) {
        uint8_t* block = reply + 4 + 8 * i;
        uint8_t& enable = block[4];  // bit 0 of the flags word
        // SBAS is only ever switched off here, never on; Galileo follows useGalileo both ways. All
        // other systems go back unchanged.
        if (block[0] == kSbasId && c.sbasMode == kSbasNone) enable &= uint8_t(~1u);
        if (block[0] == kGalileoId) enable = uint8_t(c.useGalileo ? enable | 1u : enable & ~1u);
    }
    sendUbxMessage(kClassCfg, kCfgGnss, reply, uint16_t(4 + 8 * n), true);
}

void takeAck(bool acknowledged) {
    GpsDriver& d = gpsDriver();
    // Only a reply to the awaited id counts. Byte 1 of the ACK payload is the acknowledged
    // message's id; its class isn't compared.
    if (d.ack == kAckWaiting && u8At(1) == d.ackId) d.ack = acknowledged ? kAckDone : kAckRefused;
}

// Bytes the message's layout needs before anything is read.
uint16_t layoutSize(uint8_t messageClass, uint8_t id) {
    // Any message not listed gets 0 and is ignored by takeMessage. SVINFO and NAV-SAT need only
    // their header, because boundedCount limits their entries later.
    if (messageClass == kClassNav) {
        switch (id) {
        case kNavPosllh:
            return 28;
        case kNavStatus:
            return 16;
        case kNavDop:
            return 18;
        case kNavSol:
            return 52;
        case kNavPvt:
            return 92;
        case kNavVelned:
            return 36;
        case kNavSvinfo:
        case kNavSat:
            return 8;
        default:
            return 0;
        }
    }
    if (messageClass == kClassAck && (id == kAckNak || id == kAckAck)) return 2;
    if (messageClass == kClassCfg && id == kCfgGnss) return 4;
    if (messageClass == kClassMon && id == kMonVer) return 40;
    return 0;
}

// A frame with a good checksum; true when a new solution is complete.
bool takeMessage() {
    const uint8_t c = ubx.messageClass, id = ubx.messageId;
    const uint16_t need = layoutSize(c, id);
    // Short frames are dropped whole, so no field read goes past the bytes the layout requires.
    if (need == 0 || ubx.length < need) return false;
    GpsSolution& s = driverGpsSolution();
    if (c == kClassNav) {
        switch (id) {
        case kNavPosllh:
            takeTimeOfWeek(u32At(0));
            s.longitude = i32At(4);
            s.latitude = i32At(8);
            s.altitude = i32At(16) / 10;
            setGpsFixFlags(ubx.fixOk);
            ubx.havePosition = true;
            break;
        case kNavStatus:
            ubx.fixOk = (u8At(5) & 1) && u8At(4) == 3;
            setGpsFixFlags(ubx.fixOk);
            break;
        case kNavDop:
            s.pdop = u16At(6);
            s.vdop = u16At(10);
            s.hdop = u16At(12);
            break;
        case kNavSol:
            takeNavSol();
            break;
        case kNavPvt:
            takeNavPvt();
            break;
        case kNavVelned:
            s.speed3d = saturatingCast<uint16_t>(u32At(16));
            s.groundSpeed = saturatingCast<uint16_t>(u32At(20));
            s.groundCourse = saturatingCast<uint16_t>(i32At(24) / 10000);
            ubx.haveVelocity = true;
            break;
        case kNavSvinfo:
            takeSatelliteInfo(false);
            break;
        case kNavSat:
            takeSatelliteInfo(true);
            break;
        default:
            break;
        }
    } else if (c == kClassAck) {
        takeAck(id == kAckAck);
    } else if (c == kClassCfg) {
        // CFG-GNSS is the only message in this class with a nonzero layout, so it is the only one
        // to get here.
        takeGnssConfig();
    } else if (c == kClassMon) {
        takeMonVer();
    }
    // Example: NAV-POSLLH sets havePosition and returns false. A following NAV-VELNED completes
    // the pair, returns true and clears both flags. NAV-PVT sets both at once.
    if (!(ubx.havePosition && ubx.haveVelocity)) return false;
    ubx.havePosition = false;
    ubx.haveVelocity = false;
    return true;
}

void addToCheck(uint8_t c) { addToChecksum(ubx.checkA, ubx.checkB, c); }

// A broken frame: search again, starting at this byte when it is a sync.
void dropFrame(uint8_t c) { ubx.state = c == kSync1 ? kWaitSync2 : kWaitSync1; }

// ---- set-up ----

enum class StepResult { Sent, Skipped, Finished };

// Each numbered step sends at most one message. Skipped lets advanceConfigure try the next step at
// once, and Finished, returned for any unlisted step, ends the set-up.
StepResult sendSetupStep(uint8_t step) {
    const GpsConfig& c = gpsConfig();
    const bool valset = ubxHasValset();
    const bool pvt = ubxHasNavPvt();
    switch (step) {
    case 0:
        // Skipped when the baud probe has already learned the generation.
        if (gpsDriver().generation != kGenUnknown) return StepResult::Skipped;
        sendUbxMessage(kClassMon, kMonVer, nullptr, 0, true);
        return StepResult::Sent;
    case 1:
        // The rate drops to 1 Hz during configuration; step 19 sets the configured rate.
        sendUbxRate(1);
        return StepResult::Sent;
    case 2: {
        if (!valset) return StepResult::Skipped;
        // One VALSET setting six output keys to 0 takes the place of steps 3–8, which
        // nextSetupStep jumps over.
        static const uint32_t kNmeaOutputKeys[6] = {0x209100bb, 0x209100b1, 0x209100c5,
                                                    0x209100ca, 0x209100c0, 0x209100ac};
        Valset v = beginValset();
        for (uint32_t key : kNmeaOutputKeys) appendValsetItem(v, key, 0);
        sendValset(v, true);
        return StepResult::Sent;
    }
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8: {
        static const uint8_t kNmeaIds[6] = {0x05, 0x03, 0x01, 0x00, 0x02, 0x04};
        if (valset) return StepResult::Skipped;
        // Each listed id under class 0xF0 gets rate 0, one CFG-MSG per step.
        sendMessageRate(0xF0, kNmeaIds[step - 3], 0);
        return StepResult::Sent;
    }
    case 9:
        sendUbxNavigationModel(c.acquireModel);
        return StepResult::Sent;
    case 10:
        sendSbas();
        return StepResult::Sent;
    case 11:
        // Receivers older than M8 skip this step.
        if (gpsDriver().generation < kGenM8) return StepResult::Skipped;
        sendFullPower();
        return StepResult::Sent;
    case 12:
        if (valset) {
            sendValsetOne(0x20910007, 1, true);
        } else if (pvt) {
            sendMessageRate(kClassNav, kNavPvt, 1);
        } else {
            return StepResult::Skipped;
        }
        return StepResult::Sent;
    case 13:
    case 14:
    case 15:
    case 16: {
        static const uint8_t kIds[4] = {kNavSol, kNavPosllh, kNavStatus, kNavVelned};
        // With NAV-PVT these older messages get rate 0; without it they get rate 1 and together
        // make up the solution. VALSET receivers skip only NAV-SOL.
        if (step == 13 && valset) return StepResult::Skipped;
        sendMessageRate(kClassNav, kIds[step - 13], pvt ? 0 : 1);
        return StepResult::Sent;
    }
    case 17:
        if (valset) {
            sendValsetOne(0x20910039, 0, true);
        } else {
            sendMessageRate(kClassNav, kNavDop, pvt ? 0 : 1);
        }
        return StepResult::Sent;
    case 18:
        sendUbxSatInfoRate(5);
        return StepResult::Sent;
    case 19:
        sendUbxRate(c.updateRateHz);
        return StepResult::Sent;
    case 20:
        // The CFG-GNSS poll is needed only when SBAS must go off or Galileo on. takeGnssConfig
        // edits the reply and sends it back.
        if (c.sbasMode != kSbasNone && !c.useGalileo) return StepResult::Skipped;
        sendUbxMessage(kClassCfg, kCfgGnss, nullptr, 0, true);
        return StepResult::Sent;
    default:
        return StepResult::Finished;
    }
}

// VALSET receivers jump from step 2 to step 9, because step 2 already covered steps 3–8.
uint8_t nextSetupStep(uint8_t step) { return step == 2 && ubxHasValset() ? 9 : uint8_t(step + 1); }

void advanceConfigure(uint32_t nowMs) {
    GpsDriver& d = gpsDriver();
    // With autoConfig off the receiver is used as it is.
    if (!gpsConfig().autoConfig) {
        enterGpsState(kGpsReceiving);
        return;
    }
    if (nowMs - d.stateEnteredMs < kConfigureDelayMs) return;
    if (d.ack == kAckWaiting) {
        if (nowMs - d.ackSentMs < kAckTimeoutMs) return;
        // A timed-out wait is treated like an ACK, so a receiver that never answers still gets
        // every step.
        d.ack = kAckDone;  // no answer counts as a yes
    }
    // A NAK to the step-0 MON-VER poll enters the configure state again.
    if (d.ack == kAckRefused && d.step == 0) {
        enterGpsState(kGpsConfigure);
        return;
    }
    // Any answer or timeout moves on to the next step. kAckNone means nothing is pending from the
    // last send.
    if (d.ack != kAckNone) {
        d.ack = kAckNone;
        d.step = nextSetupStep(d.step);
    }
    if (nowMs - d.lastSendMs < kSendGapMs) return;
    // Skipped steps pass within one call, so several can go by before the next send; only a Sent
    // step returns and waits.
    while (d.step <= kLastSetupStep) {
        const StepResult r = sendSetupStep(d.step);
        if (r == StepResult::Sent) return;
        if (r == StepResult::Finished) break;
        d.step = nextSetupStep(d.step);
    }
    enterGpsState(kGpsReceiving);
}

void advanceDetectBaud(uint32_t nowMs) {
    GpsDriver& d = gpsDriver();
    if (d.generation != kGenUnknown) {
        // The receiver has answered at the current rate, so it is told to move to the configured
        // row's rate; the port follows later in kGpsChangeBaud.
        serialPutText(d.port, kBaudCommands[d.configuredRow % kGpsBaudRows]);
        enterGpsState(kGpsChangeBaud);
        return;
    }
    // Probes at one rate are kTryWaitMs apart.
    if (d.tries > 0 && nowMs - d.lastSendMs < kTryWaitMs) return;
    if (d.tries >= kTriesPerRate) {
        // After kTriesPerRate unanswered probes the next lower row is tried, wrapping from row 0
        // to the last row: with six rows, 0 goes to 5.
        d.trialRow = d.trialRow == 0 ? kGpsBaudRows - 1 : uint8_t(d.trialRow - 1);
        serialChangeBaud(d.port, gpsBaudOfRow(d.trialRow));
        d.tries = 0;
    }
    // A MON-VER poll; its answer sets the generation through takeMonVer.
    sendUbxMessage(kClassMon, kMonVer, nullptr, 0, false);
    d.tries++;
}

}  // namespace

// These compare positions in GpsReceiverGeneration, so each check needs a generation later than
// the one named.
bool ubxHasNavPvt() { return gpsDriver().generation > kGenM6; }
bool ubxHasNavSat() { return gpsDriver().generation > kGenM7; }
bool ubxHasValset() { return gpsDriver().generation > kGenM8; }

// Returns true only on the last checksum byte of a frame that completed a solution; every other
// byte returns false.
bool parseUbxByte(uint8_t c) {
    switch (ubx.state) {
    case kWaitSync1:
        if (c == kSync1) ubx.state = kWaitSync2;
        return false;
    case kWaitSync2:
        if (c == kSync2) {
            ubx.state = kReadClass;
        } else if (c != kSync1) {
            ubx.state = kWaitSync1;
        }
        return false;
    case kReadClass:
        ubx.checkA = ubx.checkB = 0;
        addToCheck(c);
        ubx.messageClass = c;
        ubx.state = kReadId;
        return false;
    case kReadId:
        addToCheck(c);
        ubx.messageId = c;
        ubx.state = kReadLengthLow;
        return false;
    case kReadLengthLow:
        addToCheck(c);
        ubx.length = c;
        ubx.state = kReadLengthHigh;
        return false;
    case kReadLengthHigh:
        addToCheck(c);
        ubx.length = uint16_t(ubx.length | c << 8);
        ubx.received = 0;
        // An oversized length drops the frame at once instead of reading its payload.
        if (ubx.length > kMaxFrameLength) {
            dropFrame(c);
        } else {
            // An empty payload goes straight to the checksum.
            ubx.state = ubx.length == 0 ? kReadCheckA : kReadPayload;
        }
        return false;
    case kReadPayload:
        addToCheck(c);
        // Bytes past kStoredPayload still enter the checksum and count toward length, but they
        // aren't kept.
        if (ubx.received < kStoredPayload) ubx.payload[ubx.received] = c;
        if (++ubx.received >= ubx.length) ubx.state = kReadCheckA;
        return false;
    case kReadCheckA:
        if (c == ubx.checkA) {
            ubx.state = kReadCheckB;
        } else {
            dropFrame(c);
        }
        return false;
    case kReadCheckB:
        if (c != ubx.checkB) {
            dropFrame(c);
            return false;
        }
        ubx.state = kWaitSync1;
        return takeMessage();
    }
    return false;
}

// Clears all parser state, including the fix flag, the have flags and the last time of week.
void resetUbxParser() { ubx = {}; }

void advanceUbloxSetup(uint32_t nowMs) {
    GpsDriver& d = gpsDriver();
    // Nothing advances while bytes are still queued for the port, so a baud change or the next
    // step waits until the earlier send has gone out.
    if (!serialIsTxDrained(d.port)) return;
    switch (d.state) {
    case kGpsDetectBaud:
        advanceDetectBaud(nowMs);
        break;
    case kGpsChangeBaud:
        // The receiver gets kChangeBaudMs to switch after the baud command before this side
        // changes its rate.
        if (nowMs - d.stateEnteredMs < kChangeBaudMs) return;
        serialChangeBaud(d.port, gpsBaudOfRow(d.configuredRow));
        // trialRow moves to the configured row, so any later probing steps down from there.
        d.trialRow = d.configuredRow;
        enterGpsState(kGpsConfigure);
        break;
    case kGpsConfigure:
        advanceConfigure(nowMs);
        break;
    default:
        break;
    }
}

void sendUbxNavigationModel(uint8_t model) {
    static const uint8_t kUtcStandards[5] = {0, 3, 5, 6, 7};
    // Model 0 stays 0 and every other model shifts up by one, so 1 becomes 2. A utcStandard beyond
    // 4 falls back to entry 0.
    const uint8_t ubloxModel = model == 0 ? 0 : uint8_t(model + 1);
    const uint8_t utc = kUtcStandards[gpsConfig().utcStandard < 5 ? gpsConfig().utcStandard : 0];
    if (ubxHasValset()) {
        Valset v = beginValset();
        appendValsetItem(v, 0x20110021, ubloxModel);
        appendValsetItem(v, 0x2011001c, utc);
        // The VALSET form is not awaited, unlike the CFG-NAV5 form below.
        sendValset(v, false);
        return;
    }
    uint8_t p[36] = {};
    // The 0xFFFF mask applies every field of the message.
    p[0] = 0xFF;
    p[1] = 0xFF;
    p[2] = ubloxModel;
    p[3] = 3;             // fix mode: automatic 2-D/3-D
    p[8] = 10000 & 0xFF;  // fixed altitude variance
    p[9] = 10000 >> 8;
    p[12] = 5;           // minimum elevation
    p[14] = 250;         // PDOP mask
    p[16] = 250;         // TDOP mask
    p[18] = 100;         // position accuracy mask
    p[20] = 300 & 0xFF;  // time accuracy mask
    p[21] = 300 >> 8;
    p[23] = 60;   // DGNSS timeout
    p[28] = 200;  // static-hold maximum distance
    p[30] = utc;
    sendUbxMessage(kClassCfg, kCfgNav5, p, sizeof p, true);
}

void sendUbxSatInfoRate(uint8_t every) {
    if (ubxHasValset()) {
        // Output comes once every `every` solutions. Older receivers get NAV-SAT where it exists
        // and NAV-SVINFO otherwise.
        sendValsetOne(0x20910016, every, false);
        return;
    }
    sendMessageRate(kClassNav, ubxHasNavSat() ? kNavSat : kNavSvinfo, every);
}

}  // namespace avq::fw
