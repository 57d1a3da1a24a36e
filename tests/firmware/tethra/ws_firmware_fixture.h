/*
 * Boots the default drone through the facade for each test with its UARTs served as WebSocket
 * ports. SetUp resets firmware and facade state, picks eight free ports from 22001 and sets the
 * base one below them so that UART1 listens on port_. It then enables the ports and starts the
 * simulated target with its EEPROM file in a per-test temporary folder. TearDown stops the target
 * before disabling the ports and restoring the base port, then closes any CLI session and deletes
 * the folder.
 */
#pragma once
// The default drone booted through the facade with its UARTs served as
// WebSocket ports from a free range, as the server sets them up before its
// first start.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/log.h"
#include "firmware/io/cli.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/system/firmware_state.h"
#include "firmware/tethra/facade.h"
#include "firmware/tethra/sim_bridge.h"
#include "tests/firmware/tethra/test_physics_fixture.h"
#include "tests/firmware/tethra/ws_test_client.h"

namespace avq::fw::wstest {

class WsFirmwareTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

    void SetUp() override {
        setLogCallback(&LogLines::collect, &logs_, kLogDetail);
        folder_ =
            std::filesystem::temp_directory_path() / ("avq_wsfw_" + std::to_string(getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removing first clears anything left under the same name by an earlier run.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        port_ = pickFreeUartPorts(22001, 800);
        ASSERT_GT(port_, 0) << "no free range of ports";
        resetFirmwareState();
        resetFacadeState();
        setFirmwareWebSocketBasePort(port_ - 1);
        enableFirmwareWebSocketPorts(1);
        SimStateHead head = simHeadFromPreset(builtinDefaultPreset());
        setSimEepromPath(head, (folder_ / "drone.eeprom").c_str());
        initSimTarget(head);
        input_ = restingSimInput(builtinDefaultPreset());
    }

    void TearDown() override {
        stopSimTarget();
        enableFirmwareWebSocketPorts(0);
        setFirmwareWebSocketBasePort(5760);
        setCliSessionOpen(false);
        std::filesystem::remove_all(folder_);
        setLogCallback(nullptr, nullptr, kLogInfo);
    }

    bool logged(const std::string& text) { return logs_.contains(text); }

    std::filesystem::path folder_;
    int port_ = 0;  // UART1's; UART n listens on port_ + n - 1
    SimInput input_{};
    LogLines logs_;
};

}  // namespace avq::fw::wstest
