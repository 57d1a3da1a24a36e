/*
 * Checks the simulated gyro, accelerometer and barometer drivers that bind to device structs, the
 * gyro sample-rate table, and the IO resource helpers on the simulator target. A bound gyro
 * reports new data only once per injected sample and keeps the latest of several. The barometer
 * returns fixed defaults until a sample is set.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/base/io_resources.h"
#include "firmware/base/sim_sensors.h"

namespace avq::fw {
namespace {

TEST(SimSensors, GyroDeliversOnlyNewSamplesAndTheLatestOne) {
    resetSimulatedSensors();
    GyroDevice dev{};
    ASSERT_TRUE(bindSimulatedGyro(&dev));
    EXPECT_FLOAT_EQ(dev.scale, 0.061035156f);
    dev.init(&dev);
    EXPECT_EQ(simulatedGyroDevice(), &dev);
    dev.raw[0] = 7;
    // readRates returns false and leaves raw untouched until a sample is set.
    EXPECT_FALSE(dev.readRates(&dev));
    EXPECT_EQ(dev.raw[0], 7);  // untouched without a new sample

    setSimulatedGyroSample(&dev, 1, 2, 3);
    // Of two samples set before a read, only the later one is delivered, and the read consumes it.
    setSimulatedGyroSample(&dev, 4, 5, 6);
    EXPECT_TRUE(dev.readRates(&dev));
    EXPECT_EQ(dev.raw[0], 4);
    EXPECT_EQ(dev.raw[2], 6);
    EXPECT_FALSE(dev.readRates(&dev));
    int16_t t;
    EXPECT_TRUE(dev.readTemperature(&dev, &t));

    setSimulatedGyroSample(&dev, 0, 0, 0);
    // takeGyroDataReady reports the new sample once and then clears it.
    EXPECT_TRUE(takeGyroDataReady(&dev));
    EXPECT_FALSE(takeGyroDataReady(&dev));
}

TEST(SimSensors, AccelerometerAndBarometer) {
    AccDevice acc{};
    acc.flag = 9;
    ASSERT_TRUE(bindSimulatedAccelerometer(&acc));
    // Binding resets the flag field to 0.
    EXPECT_EQ(acc.flag, 0);
    EXPECT_FALSE(acc.read(&acc));
    setSimulatedAccelSample(&acc, -256, 0, 12);
    EXPECT_TRUE(acc.read(&acc));
    EXPECT_EQ(acc.raw[0], -256);

    BaroSensorDevice baro{};
    ASSERT_TRUE(bindSimulatedBarometer(&baro));
    EXPECT_EQ(baro.combinedRead, 1);
    EXPECT_EQ(baro.pressureDelayUs, 10000);
    EXPECT_TRUE(baro.startPressure(&baro));
    int32_t p = 0, temp = 0;
    baro.calculate(&p, &temp);
    // Before any sample is set, the barometer returns 101325 and 2500.
    EXPECT_EQ(p, 101325);
    EXPECT_EQ(temp, 2500);
    setSimulatedBaroSample(90000, -150);
    temp = 1;
    // A null output is skipped, and the other value is left untouched.
    calculateSimulatedBaro(&p, nullptr);
    EXPECT_EQ(p, 90000);
    EXPECT_EQ(temp, 1);
    calculateSimulatedBaro(nullptr, &temp);
    EXPECT_EQ(temp, -150);
}

TEST(SimSensors, GyroSampleRateByHardware) {
    struct Case {
        uint8_t hardware, mode;
        uint16_t rate;
        uint8_t divider;
        uint16_t accRate;
    } cases[] = {
        {10, 0, 9000, 6, 1125}, {16, 0, 3200, 2, 800},  {17, 3, 6400, 3, 800},  {17, 0, 3200, 2, 800},
        {21, 0, 6400, 3, 1600}, {22, 0, 6400, 3, 1600}, {23, 0, 8000, 5, 1000},
    };
    // Hardware 17 is listed twice because its rate, divider and accelerometer rate depend on
    // modeSetting.
    for (const auto& c : cases) {
        GyroDevice dev{};
        dev.hardware = c.hardware;
        dev.modeSetting = c.mode;
        // rateFlags starts at 0xFF, so each case shows that choosing a rate clears it.
        dev.rateFlags = 0xFF;
        EXPECT_EQ(chooseGyroSampleRate(&dev), c.rate) << int(c.hardware);
        EXPECT_EQ(dev.sampleDivider, c.divider);
        EXPECT_EQ(dev.accSampleRateHz, c.accRate);
        EXPECT_EQ(dev.rateFlags, 0);
    }
}

TEST(IoResources, OwnersPinsAndMcu) {
    EXPECT_STREQ(resourceOwnerName(95), "INVALID");
    EXPECT_STREQ(resourceOwnerName(65), "PREINIT");
    EXPECT_STREQ(resourceOwnerName(43), "BEEPER");
    EXPECT_STREQ(resourceOwnerName(94), "PIOUART_RX");
    // Ids outside the owner table, such as 95 and -1, are named INVALID.
    EXPECT_STREQ(resourceOwnerName(-1), "INVALID");

    IoPinRecord pin{};
    EXPECT_TRUE(isIoPinFree(&pin));
    claimIoPin(&pin, OWNER_BEEPER, 2);
    EXPECT_EQ(ioPinOwner(&pin), OWNER_BEEPER);
    EXPECT_FALSE(isIoPinFree(&pin));
    // A claim by OWNER_PREINIT leaves the pin reported as free.
    claimIoPin(&pin, OWNER_PREINIT, 0);
    EXPECT_TRUE(isIoPinFree(&pin));
    releaseIoPin(&pin);
    EXPECT_EQ(ioPinOwner(&pin), OWNER_FREE);
    EXPECT_TRUE(isIoPinFree(nullptr));
    claimIoPin(nullptr, OWNER_BEEPER, 0);  // ignored
    // On this target a tag maps to itself and has no hardware or timer entry.
    EXPECT_EQ(ioFromTag(0x1234), 0x1234u);
    EXPECT_EQ(findHardwareForTag(0x11), nullptr);
    EXPECT_EQ(findTimerForTag(0x11), nullptr);
    EXPECT_FALSE(isSensorBusBusy());

    EXPECT_EQ(mcuTypeId(), 0);
    EXPECT_STREQ(mcuTypeName(), "SIMULATOR");
}

}  // namespace
}  // namespace avq::fw
