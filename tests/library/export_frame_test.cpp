// The per-thread last error, version, defaults, coordinates and the shared
// data folder (result names: the shared library's tests).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "library/report_error.h"
#include "tests/library/library_fixture.h"

namespace avq::test {
namespace {

// ABI version 1 and the release text "1.5.1".
TEST(Version, AbiOneAndTheReleaseText) {
    EXPECT_EQ(avq_abi_version(), 1);
    EXPECT_STREQ(avq_version_string(), "1.5.1");
}

// The error text is kept per thread: it starts empty on the new thread and is set there, while the
// main thread's text stays different.
TEST(LastError, StaysOnTheFailingThread) {
    std::string otherBefore, otherAfter;
    std::thread other([&] {
        otherBefore = avq_last_error();
        // reportError returns the code it is given, so an export can return its result directly.
        EXPECT_EQ(reportError(AVQ_ERROR_BUSY, "busy %d", 7), AVQ_ERROR_BUSY);
        otherAfter = avq_last_error();
    });
    other.join();
    EXPECT_EQ(otherBefore, "");
    EXPECT_EQ(otherAfter, "AVQ_ERROR_BUSY: busy 7");
    EXPECT_STRNE(avq_last_error(), "AVQ_ERROR_BUSY: busy 7");
}

TEST(LastError, LongMessagesAreCutAfter511Bytes) {
    const std::string longText(2000, 'x');
    reportError(AVQ_ERROR_INTERNAL, "%s", longText.c_str());
    const std::string text = avq_last_error();
    // The 2000-byte message keeps only 511 bytes after the prefix with the code's name.
    EXPECT_EQ(text, "AVQ_ERROR_INTERNAL: " + std::string(511, 'x'));
}

TEST(CoordsPreset, TableAndUnits) {
    const struct {
        int preset;
        float units;
        avq_coords expected;
    } table[] = {
        {1, 1, {0, 2, 4, 1}}, {2, 50, {2, 4, 0, 50}}, {3, 1, {3, 4, 0, 1}},
        {0, 1, {0, 2, 5, 1}}, {7, -2, {0, 2, 5, 1}},  {4, NAN, {0, 2, 5, 1}},
    };
    for (const auto& row : table) {
        const avq_coords c = avq_coords_preset(row.preset, row.units);
        EXPECT_EQ(c.right, row.expected.right) << row.preset;
        EXPECT_EQ(c.up, row.expected.up) << row.preset;
        EXPECT_EQ(c.forward, row.expected.forward) << row.preset;
        EXPECT_EQ(c.units_per_meter, row.expected.units_per_meter) << row.preset;
    }
}

TEST(Defaults, FillWholeRecordsAndIgnoreNull) {
    avq_global_config g;
    // Filling the record with 0xab first makes any field the defaults leave unwritten show up in
    // the checks below.
    std::memset(&g, 0xab, sizeof g);
    avq_global_config_defaults(&g);
    EXPECT_EQ(g.struct_size, 96u);
    EXPECT_EQ(g.reserved0, 0u);
    EXPECT_EQ(g.data_dir, nullptr);
    EXPECT_EQ(g.coords.forward, 5u);
    EXPECT_EQ(g.log_level, 1);
    EXPECT_EQ(g.configurator_port, 5761);
    EXPECT_EQ(g.step_rate, 1000.0f);
    EXPECT_EQ(g.stall_timeout, 0.5f);
    EXPECT_EQ(g.app_url, nullptr);

    avq_drone_desc d;
    std::memset(&d, 0xab, sizeof d);
    avq_drone_desc_defaults(&d);
    EXPECT_EQ(d.struct_size, 56u);
    EXPECT_EQ(d.preset, nullptr);
    EXPECT_EQ(d.orientation[3], 1.0f);
    EXPECT_EQ(d.pilot_position[2], 0.0f);

    avq_rc_link_config r;
    avq_rc_link_config_defaults(&r);
    EXPECT_EQ(r.struct_size, 20u);
    EXPECT_EQ(r.enabled, 0u);
    EXPECT_EQ(r.mode, 1u);
    EXPECT_EQ(r.max_power_mw, 250u);
    EXPECT_EQ(r.dynamic_power, 1u);

    avq_wind w;
    avq_wind_defaults(&w);
    EXPECT_EQ(w.struct_size, 28u);
    EXPECT_EQ(w.turbulence, -1.0f);
    EXPECT_EQ(w.reference_height, 0.0f);

    avq_cargo c;
    std::memset(&c, 0xab, sizeof c);
    avq_cargo_defaults(&c);
    EXPECT_EQ(c.struct_size, 28u);
    EXPECT_EQ(c.line_length, 0.0f);

    // Each defaults function must accept null and return without writing anything.
    avq_global_config_defaults(nullptr);
    avq_drone_desc_defaults(nullptr);
    avq_rc_link_config_defaults(nullptr);
    avq_cargo_defaults(nullptr);
    avq_wind_defaults(nullptr);
    avq_kamikaze_config_defaults(nullptr);
}

// Sets a variable for one test and puts the old value back.
class ScopedVariable {
public:
    // Remembers whether the variable existed and its old value; a null value removes the variable.
    // name_ keeps only the pointer, so the name must outlive the object, as the string literals
    // used here do.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    // Puts back the old value, or removes the variable if it did not exist before.
    ~ScopedVariable() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(SharedDataDir, VariableConfigFolderAndSizes) {
    char buffer[256];
    {
        ScopedVariable data("AVIQOR_DATA_DIR", "/srv/games/aviqor");
        // The 17 characters of the path plus the terminator need 18 bytes.
        ASSERT_EQ(avq_shared_data_dir(buffer, 18), AVQ_OK);
        EXPECT_STREQ(buffer, "/srv/games/aviqor");
        std::memset(buffer, 'x', sizeof buffer);
        // With one byte too few the call fails and writes nothing, so the buffer keeps its 'x'
        // filling.
        EXPECT_EQ(avq_shared_data_dir(buffer, 17), AVQ_ERROR_INVALID_ARGUMENT);
        EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_INVALID_ARGUMENT: out_size 17 is too small, 18 bytes needed");
        EXPECT_EQ(buffer[0], 'x');
        EXPECT_EQ(avq_shared_data_dir(nullptr, 100), AVQ_ERROR_INVALID_ARGUMENT);
    }
    // An empty AVIQOR_DATA_DIR is passed over, and the folder becomes XDG_CONFIG_HOME followed by
    // "/aviqor": 23 characters, 24 bytes with the terminator.
    ScopedVariable empty("AVIQOR_DATA_DIR", "");
    ScopedVariable config("XDG_CONFIG_HOME", "/home/pilot/.cfg");
    ASSERT_EQ(avq_shared_data_dir(buffer, sizeof buffer), AVQ_OK);
    EXPECT_STREQ(buffer, "/home/pilot/.cfg/aviqor");
    EXPECT_EQ(avq_shared_data_dir(buffer, 1), AVQ_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_INVALID_ARGUMENT: out_size 1 is too small, 24 bytes needed");
}

class KamikazeDefaults : public LibraryTest {};

TEST_F(KamikazeDefaults, ImpactSpeedInTheGamesUnits) {
    avq_kamikaze_config k;
    avq_kamikaze_config_defaults(&k);
    EXPECT_EQ(k.struct_size, 40u);
    EXPECT_EQ(k.payload_mass, -1.0f);
    EXPECT_EQ(k.payload_drop, -1.0f);
    EXPECT_EQ(k.ending_duration, 2.0f);
    EXPECT_FLOAT_EQ(k.ignition_delay, 0.075f);
    EXPECT_EQ(k.flags, 0u);

    avq_coords centimetres = avq_coords_preset(1, 100);
    init(0, &centimetres);
    avq_kamikaze_config_defaults(&k);
    // The minimum impact speed follows the coordinates given at init: at 100 units per metre it is
    // 25, and with the default coordinates 0.25.
    EXPECT_FLOAT_EQ(k.min_impact_speed, 25.0f);
    avq_global_terminate();
    init();
    avq_kamikaze_config_defaults(&k);
    EXPECT_FLOAT_EQ(k.min_impact_speed, 0.25f);
}

}  // namespace
}  // namespace avq::test
