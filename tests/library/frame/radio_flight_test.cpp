// A radio attached as a virtual SDL joystick flies the drone through the
// library and the real aviqor-server, in manual timing.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/library/radio_flight_fixture.h"

namespace avq {
namespace {

using wizardtest::Row;

class RadioFlight : public librarytest::RadioFlightFixture {};

TEST_F(RadioFlight, AMappedRadioArmsLiftsAndItsUnplugHoldsTheLastFrame) {
    plugIn("RadioMaster Pocket");
    saveAxisMapping("RadioMaster Pocket", 6);
    EXPECT_TRUE(std::filesystem::exists(dir_.file("radio_mappings.json")));

    const avq_frame flying = armAndClimb();
    EXPECT_EQ(sourceText(), "RadioMaster Pocket");
    unplugHoldsTheLastFrame(flying);
}

// The whole set-up run on the radio, as the wizard page drives it; the
// mapping it saves then flies.
TEST_F(RadioFlight, AWizardRunEndsInAMappingThatFlies) {
    plugIn("RadioMaster TX16S Joystick");
    InputManager& input = globalContext().input;
    input.wizardHold = 1;
    wizardtest::Driver d;
    show(wizardtest::radio());
    step();
    d.w.start(current());
    const std::vector<Row> script = wizardtest::wholeRunRows();
    for (size_t i = 0; i < script.size(); ++i) {
        const Row& r = script[i];
        show(wizardtest::radio(r.axes, r.buttons));
        const avq_frame held = step(0.005f);
        EXPECT_EQ(held.flags & AVQ_FRAME_ARMED, 0u) << "row " << i;
        EXPECT_EQ(held.channels[4], -1.0f) << "row " << i;
        d.frame(current());
        d.act(r.act);
        ASSERT_EQ(d.w.step, r.stepAfter) << "row " << i;
    }
    ASSERT_TRUE(d.w.mapping.complete);

    // Saved as the page saves the full flow over no earlier mapping.
    DeviceMapping result = d.w.mapping;
    d.w.dropCapturedBindings(result);
    input.saveMapping(result);
    input.wizardHold = 0;

    const avq_frame flying = armAndClimb();
    EXPECT_EQ(sourceText(), "RadioMaster TX16S Joystick");
    EXPECT_EQ(flying.channels[5], 1.0f) << "angle on the switch's middle";
    unplugHoldsTheLastFrame(flying);
}

}  // namespace
}  // namespace avq
