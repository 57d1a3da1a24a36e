#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/log.h"
#include "firmware/tethra/sim_bridge.h"
#include "firmware/tethra/sim_state.h"

namespace avq::fw {
namespace {

TEST(SimStateRecord, ConstructionSetsTheDefaults) {
    auto sim = std::make_unique<Tethra::Sim>();
    const SimState& s = sim->state;
    EXPECT_FLOAT_EQ(s.head.electronicsPower, 5.0f);
    EXPECT_EQ(s.head.batCellCount, 1);
    EXPECT_FLOAT_EQ(s.head.minPropWashSpeed, 1.0f);
    EXPECT_FLOAT_EQ(s.head.maxPropWashSpeed, 18.0f);
    EXPECT_FLOAT_EQ(s.head.propWashAngleOfAttack, 0.5f);
    EXPECT_FLOAT_EQ(s.head.propWashFactor, 1.0f);
    EXPECT_EQ(s.head.gpsOrigin[0], 484208769);
    EXPECT_EQ(s.head.gpsOrigin[1], 107112636);
    for (float c : s.input.directMotorCommands) EXPECT_FLOAT_EQ(c, -1.0f);
    EXPECT_FLOAT_EQ(s.input.gravity.y, -9.81f);
    EXPECT_EQ(s.head.motorKV[0], 0.0f);
    EXPECT_EQ(s.remainingMah, 0.0);
    for (const SimMotorState& m : s.motors) EXPECT_EQ(m.commandDelay.count, 0);
    EXPECT_EQ(sim->accumulatedMicros, 0);
    EXPECT_EQ(sim->running.load(), 0);
    EXPECT_FALSE(sim->wsThread.joinable());
    EXPECT_EQ(sim->outputs(), &sim->state.output);
}

TEST(SimStateRecord, EepromPathKeepsAtMost511Characters) {
    SimStateHead head;
    setSimHeadDefaults(head);
    const std::string longPath(600, 'p');
    setSimEepromPath(head, longPath.c_str());
    EXPECT_EQ(std::strlen(head.eepromPath), 511u);
    EXPECT_EQ(std::string(head.eepromPath), longPath.substr(0, 511));

    // A head whose path fills the whole field still arrives terminated.
    std::memset(head.eepromPath, 'q', sizeof head.eepromPath);
    auto sim = std::make_unique<Tethra::Sim>();
    sim->setState(head);
    EXPECT_EQ(std::strlen(sim->state.head.eepromPath), 511u);
}

TEST(SimStateRecord, NewHeadRederivesMotorAndBatteryStartValues) {
    auto sim = std::make_unique<Tethra::Sim>();
    SimStateHead head;
    setSimHeadDefaults(head);
    head.ambientTemp = 21.0f;
    head.batCapacityCharged = 900.0f;
    head.motorPos[2] = Vec3{-0.1f, 0.0f, 0.1f};
    sim->state.motors[2].temperature = 80.0f;
    sim->setState(head);
    EXPECT_FLOAT_EQ(sim->state.motors[2].temperature, 21.0f);
    EXPECT_FLOAT_EQ(sim->state.motors[2].position.x, -0.1f);
    EXPECT_DOUBLE_EQ(sim->state.remainingMah, 900.0);
    EXPECT_FLOAT_EQ(sim->state.restingVoltage, 0.1f);
    EXPECT_FLOAT_EQ(sim->state.loadedVoltage, 0.1f);
}

TEST(SimStateRecord, CommandDelayIsFirstInFirstOut) {
    SimCommandDelay delay;
    clearCommandDelay(delay);
    for (int i = 0; i < SimCommandDelay::kCapacity; ++i) ASSERT_TRUE(pushCommandDelay(delay, static_cast<float>(i)));
    EXPECT_FALSE(pushCommandDelay(delay, -1.0f));
    float v = -1;
    ASSERT_TRUE(popCommandDelay(delay, &v));
    EXPECT_EQ(v, 0.0f);
    ASSERT_TRUE(pushCommandDelay(delay, 1000.0f));  // wraps around
    for (int i = 1; i < SimCommandDelay::kCapacity; ++i) {
        ASSERT_TRUE(popCommandDelay(delay, &v));
        EXPECT_EQ(v, static_cast<float>(i));
    }
    ASSERT_TRUE(popCommandDelay(delay, &v));
    EXPECT_EQ(v, 1000.0f);
    EXPECT_FALSE(popCommandDelay(delay, &v));
}

}  // namespace
}  // namespace avq::fw
