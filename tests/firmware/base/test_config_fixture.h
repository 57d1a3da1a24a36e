/*
 * Gives each configuration-store test its own temporary folder, wiped and recreated before the
 * firmware state is reset, configured features are turned on, the EEPROM file name is pointed into
 * that folder and the log is routed into lines. TearDown undoes this in reverse order: it unhooks
 * the log, resets the state and removes the folder. The helpers let a test read or overwrite the
 * raw EEPROM bytes, search the captured log and take a byte snapshot of every registered parameter
 * group.
 */
#pragma once
// Shared fixture of the configuration-store tests: a fresh simulated board
// with its EEPROM file in a private folder and the log captured.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/dshot.h"
#include "firmware/base/eeprom_image.h"
#include "firmware/base/motor.h"
#include "firmware/base/param_group.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/system/firmware_state.h"

namespace avq::fw::test {

class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the suite and test names keep parallel runs and different tests from
        // sharing one EEPROM file.
        folder = std::filesystem::temp_directory_path() /
                 ("avq_pgroups_" + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" + info->name());
        // Wiping first drops anything an earlier run left under the same name.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        resetFirmwareState();
        activateConfiguredFeatures();
        setEepromFileName(eepromPath().c_str());
        setLogCallback(&ConfigStoreTest::capture, this, kLogDetail);
    }

    void TearDown() override {
        // The log is unhooked first, because the callback carries this fixture's pointer and must
        // not be called once the test has ended.
        setLogCallback(nullptr, nullptr, kLogInfo);
        resetFirmwareState();
        std::filesystem::remove_all(folder);
    }

    std::string eepromPath() const { return (folder / "board.eeprom").string(); }

    std::vector<uint8_t> readFile(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        // A missing file gives an empty vector, because the failed stream yields no bytes.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    bool logged(const std::string& part) const {
        for (const auto& line : lines) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }

    int countLogged(const std::string& part) const {
        int n = 0;
        // This counts lines that contain part at least once, not the number of occurrences; each
        // bool adds 0 or 1.
        for (const auto& line : lines) n += line.find(part) != std::string::npos;
        return n;
    }

    // Snapshot of every group's storage, in registry order.
    std::vector<uint8_t> snapshotGroups() const {
        std::vector<uint8_t> bytes;
        const ParamGroupEntry* rows = paramGroupRegistry();
        for (int i = 0; i < paramGroupRegistryCount(); ++i) {
            const auto* p = static_cast<const uint8_t*>(rows[i].storage);
            // Groups are joined with no separator, so two snapshots are equal only when every
            // group's bytes match.
            bytes.insert(bytes.end(), p, p + paramGroupBytes(rows[i]));
        }
        return bytes;
    }

    // Static so it fits the plain callback signature; user is the fixture pointer given in SetUp.
    static void capture(void* user, int, const char* text) {
        static_cast<ConfigStoreTest*>(user)->lines.emplace_back(text);
    }

    std::filesystem::path folder;
    std::vector<std::string> lines;
};

}  // namespace avq::fw::test
