/*
 * Checks the simulator state record a Tethra::Sim holds: the defaults a fresh Sim starts with, how
 * a head passed to setState or built from a preset fills in path, motor and battery fields, how
 * preset values reach a SimInput, and the bounded queue that delays motor commands. Each test
 * builds its own Sim or head, so no test depends on another's order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/drone_preset.h"
#include "core/log.h"
#include "firmware/tethra/sim_bridge.h"
#include "firmware/tethra/sim_state.h"

namespace avq::fw {
namespace {

// A Sim that no server has given a head holds the head defaults, has zero accumulated time and no
// service thread, and its outputs() points at the state's own output record.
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
    // 600 characters against a field that keeps at most 511: the path is cut, and the last byte
    // stays free for the terminator.
    setSimEepromPath(head, longPath.c_str());
    EXPECT_EQ(std::strlen(head.eepromPath), 511u);
    EXPECT_EQ(std::string(head.eepromPath), longPath.substr(0, 511));

    // A head whose path fills the whole field still arrives terminated.
    std::memset(head.eepromPath, 'q', sizeof head.eepromPath);
    auto sim = std::make_unique<Tethra::Sim>();
    // The memset left no zero byte anywhere in the field, yet the copy setState keeps is still
    // terminated at 511 characters.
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
    // The 80 degrees stands for heat left by earlier running; setState replaces it with the new
    // head's ambient temperature, so it does not carry over to the new drone.
    sim->state.motors[2].temperature = 80.0f;
    sim->setState(head);
    EXPECT_FLOAT_EQ(sim->state.motors[2].temperature, 21.0f);
    EXPECT_FLOAT_EQ(sim->state.motors[2].position.x, -0.1f);
    // The pack starts full at the head's charged capacity, and the resting and loaded voltages
    // start out equal.
    EXPECT_DOUBLE_EQ(sim->state.remainingMah, 900.0);
    EXPECT_FLOAT_EQ(sim->state.restingVoltage, 0.1f);
    EXPECT_FLOAT_EQ(sim->state.loadedVoltage, 0.1f);
}

// A flight model whose every value differs from the others (and from
// anything a default puts in the head) lands in the head, each value once:
// a field the copy forgets or takes twice shows as a count other than one.
TEST(SimStateFromPreset, EveryFlightModelValueReachesTheHeadOnce) {
    DronePreset preset;
    FlightModelSpec& f = preset.flightModel;
    std::memset(static_cast<void*>(&f), 0, sizeof f);
    std::vector<float> values;
    // Each 4-byte word gets 1000 plus its byte offset, so the word at offset 8 holds 1008.0 and no
    // two values match; the two integer counts are skipped and set to distinct numbers below.
    for (size_t at = 0; at < sizeof f; at += 4) {
        if (at == offsetof(FlightModelSpec, bladeCount) || at == offsetof(FlightModelSpec, batCellCount)) continue;
        const float v = 1000.0f + static_cast<float>(at);
        std::memcpy(reinterpret_cast<char*>(&f) + at, &v, 4);
        values.push_back(v);
    }
    f.bladeCount = 5;
    f.batCellCount = 7;

    const SimStateHead head = simHeadFromPreset(preset);
    // Only the head's words before gpsOrigin are searched; gpsOrigin and the EEPROM path are
    // checked on their own.
    std::vector<float> headWords(offsetof(SimStateHead, gpsOrigin) / 4);
    std::memcpy(headWords.data(), &head, headWords.size() * 4);
    for (float v : values) {
        SCOPED_TRACE(v);
        EXPECT_EQ(std::count(headWords.begin(), headWords.end(), v), 1);
    }
    EXPECT_EQ(head.bladeCount, 5);
    EXPECT_EQ(head.batCellCount, 7);
    EXPECT_EQ(head.gpsOrigin[0], kSimGpsOriginLat) << "the defaults stay where the preset has nothing";
    EXPECT_EQ(head.eepromPath[0], 0);
}

// The resting input carries every preset value the server's input does, the
// gyro noise frequency and the full pack included; a live input keeps its own
// values when a preset arrives.
TEST(SimStateFromPreset, InputTakesThePresetsVibrationAndPack) {
    DronePreset preset = builtinDefaultPreset();
    preset.motorImbalance = {1.5f, 2.5f, 3.5f};
    preset.gyroBaseNoiseAmp = 0.25f;
    preset.gyroBaseNoiseFreq = 123.5f;
    preset.frameHarmonic1Amp = 0.125f;
    preset.frameHarmonic1Freq = 210.5f;
    preset.frameHarmonic2Amp = 0.0625f;
    preset.frameHarmonic2Freq = 421.5f;
    preset.flightModel.batCellCount = 4;

    SimInput live = idleSimInput();
    live.position = Vec3{1, 2, 3};
    live.rcChannels[2] = 0.5f;
    live.dt = 0.002f;
    // A copy of a live input shows which fields setSimInputFromPreset overwrites and which ones
    // (position, sticks, step time) it leaves alone.
    SimInput fromPreset = live;
    setSimInputFromPreset(fromPreset, preset);
    const struct {
        const char* name;
        SimInput input;
        float dt;
    } cases[] = {{"resting", restingSimInput(preset), 0.001f}, {"live", fromPreset, 0.002f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SimInput& in = c.input;
        for (const Vec3& imbalance : in.motorImbalance) {
            EXPECT_EQ(imbalance.x, 1.5f);
            EXPECT_EQ(imbalance.y, 2.5f);
            EXPECT_EQ(imbalance.z, 3.5f);
        }
        EXPECT_EQ(in.gyroBaseNoiseAmp, 0.25f);
        EXPECT_EQ(in.gyroBaseNoiseFreq, 123.5f);
        EXPECT_EQ(in.frameHarmonic1Amp, 0.125f);
        EXPECT_EQ(in.frameHarmonic1Freq, 210.5f);
        EXPECT_EQ(in.frameHarmonic2Amp, 0.0625f);
        EXPECT_EQ(in.frameHarmonic2Freq, 421.5f);
        // Four cells at 4.2 V each.
        EXPECT_EQ(in.fullPackVoltage, 4 * 4.2f);
        // The resting input brings its own 1 ms step; the live one keeps its 2 ms.
        EXPECT_EQ(in.dt, c.dt);
        EXPECT_EQ(in.easingMode, 2);
        EXPECT_EQ(in.gravity.y, -9.81f);
    }
    EXPECT_EQ(fromPreset.position.y, 2.0f);
    EXPECT_EQ(fromPreset.rcChannels[2], 0.5f);
}

TEST(SimStateRecord, CommandDelayIsFirstInFirstOut) {
    SimCommandDelay delay;
    clearCommandDelay(delay);
    // The queue takes exactly kCapacity values; the push after that is refused instead of
    // overwriting the oldest value.
    for (int i = 0; i < SimCommandDelay::kCapacity; ++i) ASSERT_TRUE(pushCommandDelay(delay, static_cast<float>(i)));
    EXPECT_FALSE(pushCommandDelay(delay, -1.0f));
    float v = -1;
    ASSERT_TRUE(popCommandDelay(delay, &v));
    EXPECT_EQ(v, 0.0f);
    // One pop frees a slot, and this push wraps to the start of the buffer; the pops below still
    // return 1 up to capacity minus one and then 1000, so the order holds across the wrap.
    ASSERT_TRUE(pushCommandDelay(delay, 1000.0f));  // wraps around
    for (int i = 1; i < SimCommandDelay::kCapacity; ++i) {
        ASSERT_TRUE(popCommandDelay(delay, &v));
        EXPECT_EQ(v, static_cast<float>(i));
    }
    ASSERT_TRUE(popCommandDelay(delay, &v));
    EXPECT_EQ(v, 1000.0f);
    // On an empty queue, pop reports failure.
    EXPECT_FALSE(popCommandDelay(delay, &v));
}

}  // namespace
}  // namespace avq::fw
