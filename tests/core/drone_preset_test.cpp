/*
 * Tests DronePreset: the values a default-constructed preset holds, how fitCanopy keeps, grows or
 * sets the canopy radius, when video counts as NTSC, the built-in default preset, and the byte
 * size and field offsets that the game side reads.
 */
#include "core/drone_preset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace avq {
namespace {

TEST(DronePreset, DefaultConstructedHoldsInitialValues) {
    DronePreset p;
    EXPECT_EQ(p.flightModel.batCellCount, 1);
    EXPECT_EQ(p.flightModel.electronicsPower, 5.0f);
    EXPECT_EQ(p.flightModel.maxPropWashSpeed, 18.0f);
    EXPECT_EQ(p.payloadMass, -1.0f);
    EXPECT_EQ(p.payloadDrop, -1.0f);
    EXPECT_EQ(p.collision.canopyRadius, 0.0f);
    EXPECT_EQ(p.camera.aspect, 4.0f / 3.0f);
    EXPECT_EQ(p.camera.osdRows, 16);
    EXPECT_EQ(p.videoTransmitter.height, 720);
    EXPECT_EQ(p.vtxAntennaShadowDb, 8.0f);
}

TEST(DronePreset, FitCanopyKeepsOrGrows) {
    DronePreset p;
    p.collision.canopyOffset = p.camera.offset;
    p.collision.canopyRadius = 0.05f;
    // A canopy placed at the camera with radius 0.05 already fits, so fitCanopy returns true and
    // leaves the radius alone.
    EXPECT_TRUE(p.fitCanopy());
    EXPECT_EQ(p.collision.canopyRadius, 0.05f);

    p.collision.canopyOffset = {p.camera.offset.x + 0.05f, p.camera.offset.y, p.camera.offset.z};
    // Moving the canopy 0.05 along x makes it grow to about 0.063 and return false; a second call
    // then finds it fitting.
    EXPECT_FALSE(p.fitCanopy());
    EXPECT_NEAR(p.collision.canopyRadius, 0.063f, 1e-6f);
    EXPECT_TRUE(p.fitCanopy());
}

TEST(DronePreset, FitCanopyUnsetOrNotANumber) {
    DronePreset p;
    p.camera.offset = {0.1f, 0.2f, 0.3f};
    // A negative radius counts as unset: the canopy gets the camera's offset and a radius of
    // 0.013, and the call returns true.
    p.collision.canopyRadius = -2;
    EXPECT_TRUE(p.fitCanopy());
    EXPECT_EQ(p.collision.canopyOffset.z, 0.3f);
    EXPECT_EQ(p.collision.canopyRadius, 0.013f);

    p.collision.canopyRadius = std::numeric_limits<float>::quiet_NaN();
    // NaN is replaced with the same 0.013 radius, but the call returns false.
    EXPECT_FALSE(p.fitCanopy());
    EXPECT_NEAR(p.collision.canopyRadius, 0.013f, 1e-7f);
}

TEST(DronePreset, IsNtscVideo) {
    struct Case {
        uint8_t digital;
        uint32_t pal;
        int32_t rows;
        bool ntsc;
    };
    // NTSC only when digital and pal are both 0 and the OSD has fewer than 16 rows, as in the 13
    // and 15 cases.
    const Case cases[] = {
        {0, 0, 13, true}, {0, 0, 15, true}, {0, 0, 16, false}, {0, 1, 13, false}, {1, 0, 13, false}, {1, 1, 16, false},
    };
    for (const Case& c : cases) {
        DronePreset p;
        p.videoTransmitter.digital = c.digital;
        p.camera.pal = c.pal;
        p.camera.osdRows = c.rows;
        EXPECT_EQ(p.isNtscVideo(), c.ntsc) << int(c.digital) << " " << c.pal << " " << c.rows;
    }
}

TEST(DronePreset, BuiltinDefault) {
    DronePreset p = builtinDefaultPreset();
    EXPECT_EQ(p.name, "Freestyler (5\" 6S)");
    EXPECT_EQ(p.id, "builtin-default");
    EXPECT_EQ(p.collision.canopyRadius, 0.013f);
    EXPECT_EQ(p.collision.canopyOffset.y, 0.02f);
    EXPECT_EQ(p.collision.canopyOffset.z, 0.03f);
    // A near comparison because this value is computed.
    EXPECT_NEAR(p.vtxAntennaShadowDb, 7.6215f, 1e-4f);
    EXPECT_EQ(p.flightModel.batCellCount, 6);
    EXPECT_EQ(p.flightModel.motorKV[3], 1950.0f);
    EXPECT_EQ(p.flightModel.invInertia.y, -340.0f);
    EXPECT_EQ(p.flightModel.electronicsPower, 5.0f);
    EXPECT_EQ(p.camera.model, "Caddx Ratel 2");
    EXPECT_EQ(p.videoTransmitter.powerMw, 400.0f);
    EXPECT_TRUE(p.description.empty());
    EXPECT_TRUE(p.diffText.empty());
}

// The game side reads some fields at fixed places in the record.
TEST(DronePreset, InMemoryLayout) {
    DronePreset p;
    auto at = [&p](const void* field) { return static_cast<const char*>(field) - reinterpret_cast<const char*>(&p); };
    // Reordering or resizing any field ahead of these moves an offset and fails the test.
    EXPECT_EQ(sizeof(DronePreset), 664u);
    EXPECT_EQ(at(&p.flightModel.motorPos[0]), 252);
    EXPECT_EQ(at(&p.flightModel.motorPos[3]), 288);
    EXPECT_EQ(at(&p.flightModel.batCellCount), 324);
    EXPECT_EQ(at(&p.flightModel.batCapacity), 332);
    EXPECT_EQ(at(&p.camera), 416);
    EXPECT_EQ(at(&p.camera.k1), 432);
    EXPECT_EQ(at(&p.camera.zoom), 440);
    EXPECT_EQ(at(&p.camera.offset), 444);
    EXPECT_EQ(at(&p.videoTransmitter.digital), 536);
}

}  // namespace
}  // namespace avq
