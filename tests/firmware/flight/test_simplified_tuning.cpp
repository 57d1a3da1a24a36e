// Slider values past what the command line accepts, straight on the records.
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/flight/pid_groups.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/flight/simplified_tuning.h"

namespace avq::fw {
namespace {

// Sliders at 250 scale by 2.5. Roll P is 45 × 2.5 × 2.5 = 281 after truncation, then it is limited
// to 250. Pitch F is 125 × 2.5 × 1 × 2.5 = 781.25, truncated to 781 and below its limit.
TEST(SimplifiedTuning, ProductsAreLimitedAfterTruncation) {
    PidTuningSet profile;
    fillPidProfileDefaults(&profile);
    profile.simplified_master_multiplier = 250;
    profile.simplified_pi_gain = 250;
    profile.simplified_feedforward_gain = 250;
    applySimplifiedPidTuning(&profile);
    EXPECT_EQ(profile.pid[kPidRoll].p, 250);  // 45 x 2.5 x 2.5 = 281
    EXPECT_EQ(profile.pid[kPidRoll].f, 750);
    EXPECT_EQ(profile.pid[kPidPitch].f, 781);  // 125 x 2.5 x 1 x 2.5, truncated
    EXPECT_EQ(profile.pid[kPidYaw].p, 250);

    profile.simplified_master_multiplier = 255;
    profile.simplified_feedforward_gain = 255;
    profile.simplified_pitch_pi_gain = 255;
    applySimplifiedPidTuning(&profile);
    // At 255 every slider scales by 2.55, which gives 2072; this is then limited to 1000.
    EXPECT_EQ(profile.pid[kPidPitch].f, 1000);  // 125 x 2.55 x 2.55 x 2.55 = 2072
}

// A multiplier of 255 scales by 2.55: 250 becomes 637.5, truncated to 637, and 500 becomes 1275,
// limited to 1000.
TEST(SimplifiedTuning, GyroCutOffsStayWithinTheirLimits) {
    GyroConfig gyro = {};
    gyro.gyro_lpf1_static_hz = 250;
    gyro.gyro_lpf2_static_hz = 500;
    gyro.gyro_lpf1_dyn_min_hz = 250;
    gyro.gyro_lpf1_dyn_max_hz = 500;
    gyro.simplified_gyro_filter = 1;
    gyro.simplified_gyro_filter_multiplier = 255;
    applySimplifiedGyroFilterTuning(&gyro);
    EXPECT_EQ(gyro.gyro_lpf1_static_hz, 637);
    EXPECT_EQ(gyro.gyro_lpf2_static_hz, 1000);
    EXPECT_EQ(gyro.gyro_lpf1_dyn_min_hz, 637);
    EXPECT_EQ(gyro.gyro_lpf1_dyn_max_hz, 1000);
}

// Sliders at 100 leave every PID field byte-identical to the defaults and keep the filter
// cut-offs. A dynamic minimum of 0 means off and is not scaled.
TEST(SimplifiedTuning, DefaultSlidersReproduceTheDefaults) {
    PidTuningSet defaults, tuned;
    fillPidProfileDefaults(&defaults);
    fillPidProfileDefaults(&tuned);
    GyroConfig gyro = {};
    gyro.simplified_gyro_filter = 1;
    gyro.simplified_gyro_filter_multiplier = 100;
    gyro.gyro_lpf1_static_hz = 250;
    gyro.gyro_lpf2_static_hz = 500;
    applySimplifiedTuning(&tuned, &gyro);
    EXPECT_EQ(0, std::memcmp(&defaults, &tuned, sizeof tuned));
    EXPECT_EQ(gyro.gyro_lpf1_static_hz, 250);
    EXPECT_EQ(gyro.gyro_lpf2_static_hz, 500);
    EXPECT_EQ(gyro.gyro_lpf1_dyn_min_hz, 0);  // switched off, stays so
}

}  // namespace
}  // namespace avq::fw
