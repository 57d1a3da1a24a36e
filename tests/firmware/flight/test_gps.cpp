// The GPS receiver: the simulator's virtual fix, home and the vector to it,
// NMEA and UBX sentences through a fake serial endpoint, and the MSP link.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/real_time_clock.h"
#include "firmware/base/serial.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/gps_driver.h"
#include "firmware/flight/gps_ublox.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/system/firmware_state.h"
#include "firmware/tethra/facade.h"

namespace avq::fw {
namespace {

// ---- the virtual fix ----

class VirtualGpsBoard : public ::testing::Test {
protected:
    void SetUp() override {
        // Log messages go to a callback that drops them; each test starts from resetFirmwareState
        // with the virtual provider as the default, which SetUp asserts.
        setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
        resetFirmwareState();
        ASSERT_EQ(gpsConfig().provider, kGpsVirtual);
        startGps();
    }
    void TearDown() override {
        attachSimBoard();
        resetFirmwareState();
    }

    // 100 ms: the task copies the fix once.
    static void runTask() {
        for (int i = 0; i < 10; ++i) {
            advanceSimMicros(10000);
            runGpsTask(getSimMicros());
        }
    }

    // Metres east (x) and north (z) of the origin.
    static void feed(float east, float north) { feedFirmwareGpsSolution(east, north, 10.0f, 0.0f, 0.0f, 0.0f); }
};

TEST_F(VirtualGpsBoard, FixFromTheSimulatedPosition) {
    EXPECT_FALSE(isGpsLinkUp());
    // 111319.49 m east is one degree of longitude at the equator, read back as 10000000 in units
    // of 1e-7 degree.
    feed(111319.49f, 0.0f);
    runTask();
    EXPECT_TRUE(isGpsLinkUp());
    EXPECT_TRUE(gpsHasFix());
    EXPECT_TRUE(isStateFlagSet(kStateGpsFixSeen));
    EXPECT_TRUE(hasSensor(kSensorGps));
    EXPECT_EQ(gpsSolution().satellites, 12);
    EXPECT_EQ(gpsSolution().longitude, 10000000);
    EXPECT_EQ(gpsSolution().latitude, 0);
    EXPECT_EQ(gpsSolution().altitude, 1000);
    // The interval needs a previous solution, so a second copy 100 ms later gives 100 ms, that is
    // 10 Hz.
    runTask();
    EXPECT_EQ(gpsSolution().solutionInterval, 100u);
    EXPECT_FLOAT_EQ(readGpsRateHz(), 10.0f);
}

namespace fixed {
inline GpsSolution fix;
// The fix reader copies this whole struct into the caller's buffer, so a test sets only the fields
// it needs.
inline void readFix(void* out) { std::memcpy(out, &fix, sizeof fix); }
}  // namespace fixed

TEST_F(VirtualGpsBoard, FourSatellitesMakeAFix) {
    BoardOps ops = simBoardOps();
    ops.readGpsFix = fixed::readFix;
    attachBoard(ops);
    struct Case {
        uint8_t satellites;
        bool fix;
    };
    for (const Case c : {Case{3, false}, Case{4, true}, Case{0, false}, Case{12, true}}) {
        // Zeroing first leaves the satellite count as the only field a case changes; 4 is the
        // least count that gives a fix.
        fixed::fix = {};
        fixed::fix.satellites = c.satellites;
        runTask();
        EXPECT_EQ(gpsHasFix(), c.fix) << int(c.satellites);
    }
}

TEST_F(VirtualGpsBoard, DirectionToHome) {
    feed(0.0f, 0.0f);
    runTask();
    setArmingStateFlag(kArmingStateArmed);
    captureGpsHome();
    ASSERT_TRUE(isStateFlagSet(kStateGpsHomeFixed));
    struct Case {
        float east, north;
        int16_t direction;
    };
    // Home exactly north of the craft, then east, south, west.
    for (const Case c :
         {Case{0.0f, -100.0f, 0}, Case{-100.0f, 0.0f, 900}, Case{0.0f, 100.0f, 1800}, Case{100.0f, 0.0f, 2700}}) {
        feed(c.east, c.north);
        runTask();
        // directionToHome is in tenths of a degree. With the craft 100 m south, home lies north at
        // 0; with the craft 100 m west, home lies east at 900.
        EXPECT_EQ(gpsNavigation().directionToHome, c.direction) << c.east << "," << c.north;
        EXPECT_NEAR(gpsNavigation().distanceToHomeCm, 10000u, 2u);
        // distanceToHomeM is the centimetre distance cut to whole metres: 9998 or 9999 cm give 99,
        // and 10000 to 10002 give 100.
        EXPECT_EQ(gpsNavigation().distanceToHomeM, 99 + (gpsNavigation().distanceToHomeCm >= 10000));
    }
    // Disarmed, the home is forgotten unless it is to be kept.
    clearArmingStateFlag(kArmingStateArmed);
    runTask();
    EXPECT_FALSE(isStateFlagSet(kStateGpsHomeFixed));
}

// ---- receivers on a serial port ----

// A fake serial endpoint: what the test types arrives, what the driver
// sends is kept.
struct FakePort {
    // fakeOf casts a SerialEndpoint pointer back to the FakePort holding it, so base must stay the
    // first member.
    SerialEndpoint base;
    std::vector<uint8_t> in, out;
};
FakePort* fakeOf(const SerialEndpoint* p) { return reinterpret_cast<FakePort*>(const_cast<SerialEndpoint*>(p)); }
// Writes append to out, the byte count is in.size(), and reads take the oldest byte, so the driver
// sees bytes in the order receive queued them; the third callback always answers 1000 and the
// sixth always true.
const SerialEndpointOps kFakeOps = {
    [](SerialEndpoint* p, uint8_t b) { fakeOf(p)->out.push_back(b); },
    [](const SerialEndpoint* p) { return uint32_t(fakeOf(p)->in.size()); },
    [](const SerialEndpoint*) { return uint32_t(1000); },
    [](SerialEndpoint* p) {
        const uint8_t b = fakeOf(p)->in.front();
        fakeOf(p)->in.erase(fakeOf(p)->in.begin());
        return b;
    },
    nullptr,
    [](const SerialEndpoint*) { return true; },
    [](SerialEndpoint*, uint8_t) {},
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

std::string nmea(const std::string& body) {
    // The checksum is the XOR of every character between '$' and '*', printed as two upper-case
    // hex digits and followed by CR LF: body "A" gives "$A*41\r\n".
    uint8_t sum = 0;
    for (char c : body) sum ^= uint8_t(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

std::vector<uint8_t> ubx(uint8_t cls, uint8_t id, const std::vector<uint8_t>& payload, size_t declared = SIZE_MAX) {
    // declared lets a frame state a length other than its payload size; the length goes out low
    // byte first, so 92 becomes 0x5C 0x00.
    const size_t length = declared == SIZE_MAX ? payload.size() : declared;
    std::vector<uint8_t> f = {0xB5, 0x62, cls, id, uint8_t(length), uint8_t(length >> 8)};
    f.insert(f.end(), payload.begin(), payload.end());
    uint8_t a = 0, b = 0;
    // Both running sums start at the class byte, skipping the 0xB5 0x62 sync bytes, and end up as
    // the frame's last two bytes.
    for (size_t i = 2; i < f.size(); ++i) b = uint8_t(b + (a = uint8_t(a + f[i])));
    f.push_back(a);
    f.push_back(b);
    return f;
}

void put32(std::vector<uint8_t>& p, size_t at, uint32_t v) {
    // The low byte goes at index at; p must already be at least at + 4 bytes long.
    for (int i = 0; i < 4; ++i) p[at + i] = uint8_t(v >> (8 * i));
}

class SerialGpsBoard : public ::testing::Test {
protected:
    void SetUp() override {
        setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
        resetFirmwareState();
    }
    void TearDown() override { resetFirmwareState(); }

    void open(uint8_t provider) {
        gpsConfig().provider = provider;
        startGps();
        // The port is swapped for the fake after startGps, and the driver is put straight into
        // kGpsReceiving, so the task reads from the fake from its first run.
        port.base = {};
        port.base.ops = &kFakeOps;
        gpsDriver().port = &port.base;
        enterGpsState(kGpsReceiving);
    }

    // Bytes arrive and the task reads them all.
    void receive(const std::string& text) { receive(std::vector<uint8_t>(text.begin(), text.end())); }
    void receive(const std::vector<uint8_t>& bytes) {
        port.in.insert(port.in.end(), bytes.begin(), bytes.end());
        // Each pass advances 2 ms and runs the task; the loop ends only once the driver has read
        // every queued byte.
        while (!port.in.empty()) {
            advanceSimMicros(2000);
            runGpsTask(getSimMicros());
        }
    }

    FakePort port = {};
};

// The GGA fields after the time: latitude 4916.45 N, longitude 12311.12 W, fix quality 1, 8
// satellites and HDOP 0.9; the altitude field follows.
const char* const kGgaTail = ",4916.45,N,12311.12,W,1,08,0.9,";

TEST_F(SerialGpsBoard, NmeaAltitudeDecimals) {
    struct Case {
        const char* field;
        int32_t cm;
    };
    open(kGpsNmea);
    // One decimal of the altitude is kept: 123.45 reads as 12340, like 123.4, and 0.5 reads as 50.
    for (const Case c : {Case{"123", 1230}, Case{"123.4", 12340}, Case{"123.45", 12340}, Case{"0.5", 50}}) {
        receive(nmea(std::string("GPGGA,123519") + kGgaTail + c.field + ",M,46.9,M,,"));
        EXPECT_EQ(gpsSolution().altitude, c.cm) << c.field;
    }
    EXPECT_TRUE(gpsHasFix());
    EXPECT_EQ(gpsSolution().satellites, 8);
    // 49 deg 16.45 min north, 123 deg 11.12 min west.
    EXPECT_EQ(gpsSolution().latitude, 492741666);
    EXPECT_EQ(gpsSolution().longitude, -1231853333);
}

TEST_F(SerialGpsBoard, NmeaWrongChecksumChangesNothing) {
    open(kGpsNmea);
    receive(nmea(std::string("GPGGA,123519") + kGgaTail + "100,M,,M,,"));
    const uint16_t solutions = gpsNavigation().solutionCount;
    std::string bad = nmea(std::string("GPGGA,123520") + kGgaTail + "555,M,,M,,");
    // bad[size - 3] is the second checksum digit, just before CR LF; it is set to another hex
    // digit so the sum no longer matches.
    bad[bad.size() - 3] = bad[bad.size() - 3] == '0' ? '1' : '0';
    receive(bad);
    EXPECT_EQ(gpsSolution().altitude, 1000);
    EXPECT_EQ(gpsNavigation().solutionCount, solutions);
    // Lower-case checksum digits do not match either.
    std::string lower = nmea("GPGSA,A,3,,,,,,,,,,,,,1.50,0.90,1.20");
    for (char& c : lower) c = char(std::tolower(c));
    lower[1] = 'G';
    receive(lower);
    EXPECT_EQ(gpsSolution().pdop, 0);
    receive(nmea("GPGSA,A,3,,,,,,,,,,,,,1.50,0.90,1.20"));
    // DOP values are stored times 100: 1.50, 0.90 and 1.20 give 150, 90 and 120.
    EXPECT_EQ(gpsSolution().pdop, 150);
    EXPECT_EQ(gpsSolution().hdop, 90);
    EXPECT_EQ(gpsSolution().vdop, 120);
}

TEST_F(SerialGpsBoard, NmeaRmcSetsTheClockAndTheSpeed) {
    // The clock is reset before and after the test, so a time set here does not reach other tests.
    resetClock();
    open(kGpsNmea);
    receive(nmea("GPRMC,123456.78,A,4916.45,N,12311.12,W,10.0,54.7,191194,020.3,E"));
    ASSERT_TRUE(isClockSet());
    DateTime dt = {};
    ASSERT_TRUE(readClockDateTime(&dt));
    // The date field 191194 is day 19, month 11 and year 94, read as 2094; the time 123456.78
    // gives 12:34:56 and 780 ms.
    EXPECT_EQ(dt.year, 2094);
    EXPECT_EQ(dt.month, 11);
    EXPECT_EQ(dt.day, 19);
    EXPECT_EQ(dt.hours, 12);
    EXPECT_EQ(dt.minutes, 34);
    EXPECT_EQ(dt.seconds, 56);
    EXPECT_EQ(dt.millis, 780);
    // Speed is in cm/s with the fraction dropped, and the 54.7 degree course is kept in tenths as
    // 547.
    EXPECT_EQ(gpsSolution().groundSpeed, 514);  // 10 knots
    EXPECT_EQ(gpsSolution().groundCourse, 547);
    resetClock();
}

TEST_F(SerialGpsBoard, NmeaGsvStaysInsideTheTable) {
    open(kGpsNmea);
    // Message 4 fills channels 13..16; message 5 and channels beyond 16 have
    // no place, nor has a message 0.
    receive(nmea("GPGSV,5,4,20,40,10,100,31,41,10,100,32,42,10,100,33,43,10,100,34"));
    receive(nmea("GPGSV,5,5,20,50,10,100,41,51,10,100,42,52,10,100,43,53,10,100,44"));
    receive(nmea("GPGSV,5,0,20,60,10,100,41"));
    receive(nmea("GPGSV,9,99,20,70,10,100,41,71,10,100,42,72,10,100,43,73,10,100,44,74,10,100,45"));
    const GpsNavigation& nav = gpsNavigation();
    // Only message 4 is stored: channels 13 to 16 fill slots 12 to 15, and the count stands at 16.
    EXPECT_EQ(nav.satelliteCount, 16);
    EXPECT_EQ(nav.satellites[12].channel, 13);
    EXPECT_EQ(nav.satellites[12].id, 40);
    EXPECT_EQ(nav.satellites[15].id, 43);
    EXPECT_EQ(nav.satellites[15].cn0, 34);
    for (int i = 16; i < kGpsSatelliteSlots; ++i) EXPECT_EQ(nav.satellites[i].id, 0) << i;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(nav.satellites[i].id, 0) << i;
}

std::vector<uint8_t> navPvt(int32_t lat, int32_t lon, uint8_t sats) {
    // A 92-byte NAV-PVT payload; every field not set below stays zero.
    std::vector<uint8_t> p(92, 0);
    put32(p, 0, 1000);  // time of week
    p[20] = 3;          // 3-D fix
    p[21] = 1;          // fix OK
    p[23] = sats;
    put32(p, 24, uint32_t(lon));
    put32(p, 28, uint32_t(lat));
    put32(p, 36, 123450);  // mm above mean sea level
    put32(p, 60, 1500);    // ground speed mm/s
    p[76] = 150;           // PDOP
    return p;
}

TEST_F(SerialGpsBoard, UbxMessages) {
    open(kGpsUblox);
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        bool newSolution;
        int32_t latitude;
    };
    std::vector<uint8_t> badChecksum = ubx(0x01, 0x07, navPvt(7, 7, 9));
    badChecksum.back() ^= 0xFF;
    std::vector<uint8_t> shortPvt = navPvt(5, 5, 9);
    shortPvt.resize(60);
    // The cases run in order on one driver, so a rejected frame leaves the latitude of the last
    // accepted frame; declaring 91 bytes while carrying 92 is rejected, like a payload cut to 60.
    const Case cases[] = {
        {"NAV-PVT", ubx(0x01, 0x07, navPvt(515000000, -1200000, 11)), true, 515000000},
        {"bad checksum", badChecksum, false, 515000000},
        {"NAV-PVT cut short", ubx(0x01, 0x07, shortPvt), false, 515000000},
        {"NAV-PVT declaring too little", ubx(0x01, 0x07, navPvt(6, 6, 9), 91), false, 515000000},
        {"NAV-PVT again", ubx(0x01, 0x07, navPvt(515000100, -1200000, 11)), true, 515000100},
    };
    for (const Case& c : cases) {
        const uint16_t before = gpsNavigation().solutionCount;
        receive(c.frame);
        EXPECT_EQ(gpsNavigation().solutionCount != before, c.newSolution) << c.name;
        EXPECT_EQ(gpsSolution().latitude, c.latitude) << c.name;
    }
    EXPECT_TRUE(gpsHasFix());
    EXPECT_EQ(gpsSolution().longitude, -1200000);
    // The payload's millimetres come out in centimetres: 123450 mm gives 12345, and 1500 mm/s
    // gives 150.
    EXPECT_EQ(gpsSolution().altitude, 12345);
    EXPECT_EQ(gpsSolution().satellites, 11);
    EXPECT_EQ(gpsSolution().groundSpeed, 150);
    EXPECT_EQ(gpsSolution().pdop, 150);
}

TEST_F(SerialGpsBoard, UbxCountsAreBoundedByTheStoredPayload) {
    open(kGpsUblox);
    // NAV-SAT claiming 255 satellites with two sent: two are stored, the
    // rest of the table is marked empty.
    std::vector<uint8_t> sat(8 + 2 * 12, 0);
    sat[5] = 255;
    sat[8 + 1] = 17;
    sat[8 + 2] = 40;
    sat[20 + 1] = 18;
    receive(ubx(0x01, 0x35, sat));
    EXPECT_EQ(gpsNavigation().satellites[0].id, 17);
    EXPECT_EQ(gpsNavigation().satellites[0].cn0, 40);
    EXPECT_EQ(gpsNavigation().satellites[1].id, 18);
    // Slots past the two stored are marked with channel 255, out to slot 31.
    EXPECT_EQ(gpsNavigation().satellites[2].channel, 255);
    EXPECT_EQ(gpsNavigation().satellites[31].channel, 255);

    // NAV-SVINFO claiming 200 channels with 30 sent: 16 at most.
    std::vector<uint8_t> sv(8 + 30 * 12, 0);
    // NAV-SVINFO: the channel count is at byte 4 and ids 1 to 30 sit at offset 1 of each block;
    // only ids 1 to 16 are kept.
    sv[4] = 200;
    for (int i = 0; i < 30; ++i) sv[8 + 12 * i + 1] = uint8_t(i + 1);
    receive(ubx(0x01, 0x30, sv));
    EXPECT_EQ(gpsNavigation().satelliteCount, 16);
    EXPECT_EQ(gpsNavigation().satellites[15].id, 16);
    EXPECT_EQ(gpsNavigation().satellites[16].id, 0);

    // CFG-GNSS claiming 255 blocks with 40 sent (beyond the stored payload):
    // the reply holds 16 blocks.
    std::vector<uint8_t> gnss(4 + 40 * 8, 0);
    gnss[3] = 255;
    // Cleared so the reply starts at index 0: bytes 2 and 3 are class and id, 4 and 5 the length
    // low byte first, and 9 the block count.
    port.out.clear();
    receive(ubx(0x06, 0x3E, gnss));
    ASSERT_GE(port.out.size(), 8u);
    EXPECT_EQ(port.out[2], 0x06);
    EXPECT_EQ(port.out[3], 0x3E);
    // 4 + 16 * 8 = 132: the 4-byte header and 16 blocks of 8 bytes.
    EXPECT_EQ(port.out[4] | port.out[5] << 8, 4 + 16 * 8);
    EXPECT_EQ(port.out[6 + 3], 16);
}

TEST_F(SerialGpsBoard, MonVerNamesTheGeneration) {
    open(kGpsUblox);
    std::vector<uint8_t> ver(40, 0);
    // The version text sits at offset 30 of the payload; this one makes the driver report kGenM8,
    // which has NAV-PVT and NAV-SAT but no VALSET.
    std::memcpy(ver.data() + 30, "00080000", 8);
    receive(ubx(0x0A, 0x04, ver));
    EXPECT_EQ(gpsDriver().generation, kGenM8);
    EXPECT_TRUE(ubxHasNavPvt());
    EXPECT_TRUE(ubxHasNavSat());
    EXPECT_FALSE(ubxHasValset());
    // A frame too short for the version text is dropped.
    gpsDriver().generation = kGenUnknown;
    // 32 bytes keep only two characters of the text.
    ver.resize(32);
    receive(ubx(0x0A, 0x04, ver));
    EXPECT_EQ(gpsDriver().generation, kGenUnknown);
}

TEST_F(SerialGpsBoard, PassthroughIsRefusedWithoutBlocking) {
    open(kGpsNmea);
    FakePort cli = {};
    cli.base.ops = &kFakeOps;
    EXPECT_FALSE(runGpsPassthrough(&cli.base));
}

// ---- positions over MSP ----

TEST(MspGps, TheLinkComesBackWithTheData) {
    setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
    resetFirmwareState();
    gpsConfig().provider = kGpsMsp;
    startGps();
    // write fills the driver's solution with 10 satellites and the current millisecond, sets the
    // fix flags and marks fresh MSP data; run calls the task every 10 ms, ms / 10 times.
    auto write = [] {
        driverGpsSolution().satellites = 10;
        driverGpsSolution().timeOfWeek = getSimMillis();
        setGpsFixFlags(true);
        noteMspGpsData();
    };
    auto run = [](int ms) {
        for (int i = 0; i < ms / 10; ++i) {
            advanceSimMicros(10000);
            runGpsTask(getSimMicros());
        }
    };
    write();
    run(10);
    EXPECT_TRUE(isGpsLinkUp());
    // 3 s with no new data drops the link and the fix and counts one loss; fresh data brings the
    // link back within 20 ms.
    run(3000);
    EXPECT_FALSE(isGpsLinkUp());
    EXPECT_FALSE(gpsHasFix());
    EXPECT_EQ(gpsNavigation().lostCount, 1);
    write();
    run(20);
    EXPECT_TRUE(isGpsLinkUp());
    // A plain TEST has no TearDown, so the state is reset here.
    resetFirmwareState();
}

}  // namespace
}  // namespace avq::fw
