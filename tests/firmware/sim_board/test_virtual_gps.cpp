// The simulated GPS fix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "firmware/sim_board/virtual_gps.h"

namespace avq::fw::test {
namespace {

TEST(VirtualGpsTest, ConversionsTruncateTowardZero) {
    resetVirtualGps();
    // Degrees are scaled by 1e7 and metres by 100 to centimetres, truncating toward zero:
    // -45.12345678 gives -451234567, not -451234568. Speeds go from m/s to cm/s (0.019 gives 1),
    // and the course goes to tenths of a degree (359.99 gives 3599).
    setVirtualGpsSolution(12.5, -45.12345678, 123.456, 7.899, 0.019, 359.99);
    const VirtualGpsFix& fix = virtualGpsFix();
    EXPECT_EQ(fix.latitude, 125000000);
    EXPECT_EQ(fix.longitude, -451234567);
    EXPECT_EQ(fix.altitude, 12345);
    EXPECT_EQ(fix.groundSpeed, 789);
    EXPECT_EQ(fix.speed3d, 1);
    EXPECT_EQ(fix.groundCourse, 3599);
    // The dilution, accuracy and satellite fields take these values even though the call sets none
    // of them.
    EXPECT_EQ(fix.pdop, 10);
    EXPECT_EQ(fix.hdop, 0);
    EXPECT_EQ(fix.horizontalAccuracy, 500u);
    EXPECT_EQ(fix.verticalAccuracy, 500u);
    EXPECT_EQ(fix.speedAccuracy, 400u);
    EXPECT_EQ(fix.satellites, 12);
    EXPECT_EQ(fix.timeOfWeek, 0u);
}

// A position or speed from a flight model that ran away saturates; NaN
// reads as 0.
TEST(VirtualGpsTest, RunawayValuesSaturate) {
    resetVirtualGps();
    // Too large saturates to the field's limit and minus infinity to INT32_MIN. NaN altitude gives
    // 0, and a negative 3D speed clamps to 0.
    setVirtualGpsSolution(1e10, -INFINITY, NAN, 1e6, -3.0, 1e300);
    const VirtualGpsFix& fix = virtualGpsFix();
    EXPECT_EQ(fix.latitude, INT32_MAX);
    EXPECT_EQ(fix.longitude, INT32_MIN);
    EXPECT_EQ(fix.altitude, 0);
    EXPECT_EQ(fix.groundSpeed, 65535);
    EXPECT_EQ(fix.speed3d, 0);
    EXPECT_EQ(fix.groundCourse, 65535);
}

TEST(VirtualGpsTest, CopyHandsOverTheWholeRecord) {
    resetVirtualGps();
    setVirtualGpsSolution(1.0, 2.0, 3.0, 4.0, 5.0, 6.0);
    uint8_t out[48];
    // Filling with 0xAA first means any byte the copy leaves unwritten fails the memcmp.
    std::memset(out, 0xAA, sizeof(out));
    copyVirtualGpsFix(out);
    EXPECT_EQ(std::memcmp(out, &virtualGpsFix(), 48), 0);
    int32_t latitude;
    std::memcpy(&latitude, out, 4);
    EXPECT_EQ(latitude, 10000000);
    // The satellite count sits at byte offset 38 of the 48-byte record.
    EXPECT_EQ(out[38], 12);  // satellites
}

}  // namespace
}  // namespace avq::fw::test
