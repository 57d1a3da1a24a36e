#pragma once
// The default drone's firmware booted through the facade with the server's
// default diff, stepped as the server steps it, and its OSD canvas read back
// as rows of text (NUL cells as spaces, symbols as their character codes).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/default_diff.h"
#include "core/drone_preset.h"
#include "core/log.h"
#include "firmware/system/firmware_state.h"
#include "firmware/tethra/facade.h"
#include "firmware/tethra/sim_state.h"

namespace avq::fw::test {

constexpr int kPitchChannel = 1;
constexpr int kThrottleChannel = 2;
constexpr int kAux1Channel = 4;

// A position word: visible in every profile, at (column, row), with a variant.
constexpr int osdPosition(int column, int row, int variant = 0) {
    return 0x3800 | (row << 5) | column | (variant << 14);
}

class OsdCanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
        folder =
            std::filesystem::temp_directory_path() / ("avq_osd_" + std::to_string(getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        preset = builtinDefaultPreset();
        head = simHeadFromPreset(preset);
        setSimEepromPath(head, (folder / "drone.eeprom").c_str());
        input = restingSimInput(preset);
        input.dt = 0.01f;
    }

    void TearDown() override {
        if (booted) stopSimTarget();
        setSimRcSignalLost(false);
        resetFirmwareState();
        std::filesystem::remove_all(folder);
        setLogCallback(nullptr, nullptr, kLogInfo);
    }

    // A new preset's first start: the default diff and `extra` saved, then
    // the reboot that applies them (and shows the boot screen).
    void boot(bool ntsc = false, const std::string& extra = "") {
        if (booted) stopSimTarget();
        resetFirmwareState();
        resetFacadeState();
        std::filesystem::remove(folder / "drone.eeprom");
        initSimTarget(head);
        booted = true;
        const std::string text = buildDefaultDiff(ntsc) + extra + "save noreboot\n";
        char* out = nullptr;
        ASSERT_EQ(runFirmwareCli(text.c_str(), &out), kFirmwareCliDone);
        const std::string answer = out ? out : "";
        freeFirmwareCliOutput(out);
        ASSERT_EQ(answer.find("###ERROR"), std::string::npos) << answer;
        rebootFirmware();
    }

    void run(double seconds) {
        for (long n = long(seconds / input.dt + 0.5); n > 0; --n) stepSimTarget(input);
    }

    // Past the boot screen and the arming grace, then the ARM switch.
    void arm() {
        run(5.5);
        input.rcChannels[kAux1Channel] = 1.0f;
        for (int i = 0; i < 100 && !isFirmwareArmed(); ++i) run(0.01);
        ASSERT_TRUE(isFirmwareArmed()) << readFirmwareArmingBlockers();
    }

    void disarm() {
        input.rcChannels[kAux1Channel] = -1.0f;
        for (int i = 0; i < 100 && isFirmwareArmed(); ++i) run(0.01);
        ASSERT_FALSE(isFirmwareArmed());
    }

    std::string row(int r) const {
        SimOutput out;
        copySimTargetOutputs(&out);
        std::string text(out.osdCanvas[r], kSimOsdColumns);
        for (char& c : text) c = c ? c : ' ';
        return text;
    }

    std::string at(int column, int r, size_t length) const { return row(r).substr(size_t(column), length); }

    std::string screen() const {
        std::string all;
        for (int r = 0; r < kSimOsdRows; ++r) all += "|" + row(r) + "|\n";
        return all;
    }

    bool shows(const std::string& text) const { return screen().find(text) != std::string::npos; }

    std::filesystem::path folder;
    DronePreset preset;
    SimStateHead head;
    SimInput input;
    bool booted = false;
};

}  // namespace avq::fw::test
