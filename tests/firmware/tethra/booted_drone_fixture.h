#pragma once
// The default drone booted through the facade on an EEPROM file in a folder
// of its own, with the resting input the server would hand it first.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/drone_preset.h"
#include "core/log.h"
#include "firmware/io/cli.h"
#include "firmware/system/firmware_state.h"
#include "firmware/tethra/facade.h"
#include "firmware/tethra/sim_bridge.h"

namespace avq::fw::test {

class BootedDroneTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = std::filesystem::temp_directory_path() /
                 ("avq_booted_" + std::to_string(getpid()) + "_" + test->test_suite_name() + "_" + test->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        resetFirmwareState();
        resetFacadeState();
        SimStateHead head = simHeadFromPreset(builtinDefaultPreset());
        setSimEepromPath(head, (folder / "drone.eeprom").c_str());
        initSimTarget(head);
        input = restingSimInput(builtinDefaultPreset());
    }
    void TearDown() override {
        stopSimTarget();
        setCliSessionOpen(false);
        std::filesystem::remove_all(folder);
        setLogCallback(nullptr, nullptr, kLogInfo);
    }

    std::filesystem::path folder;
    SimInput input{};
};

}  // namespace avq::fw::test
