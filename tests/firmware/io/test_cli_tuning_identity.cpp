// Simplified tuning and the board identity as a configurator drives them:
// command text in, settings read back with "get".
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/drone_preset.h"
#include "firmware/system/firmware_state.h"
#include "firmware/tethra/facade.h"
#include "tests/firmware/io/cli_fixture.h"

namespace avq::fw {
namespace {

// Adds two helpers to the command-line fixture: reading one setting's value, and restarting on the
// same EEPROM file.
class CliTuningTest : public test::CliFixture {
protected:
    // The value "get" shows for exactly this setting.
    std::string valueOf(const std::string& name) {
        const std::string answer = run("get " + name);
        const std::string key = name + " = ";
        // The key must start the answer or follow a newline, so a name that ends a longer
        // setting's name is not matched inside that longer name.
        const size_t at = answer.rfind(key, 0) == 0 ? 0 : answer.find("\n" + key);
        // "missing" makes a failed lookup show up as an unequal value in the test's message.
        if (at == std::string::npos) return "missing";
        const size_t start = answer.find(key, at) + key.size();
        // Takes the value from just after " = " up to the end of that line.
        return answer.substr(start, answer.find("\r\n", start) - start);
    }

    // Power the board down and up again on the same EEPROM file.
    void powerCycle() {
        stopSimTarget();
        // Firmware and facade state are both cleared, so only what was written to the EEPROM file
        // can carry over.
        resetFirmwareState();
        resetFacadeState();
        SimStateHead head = simHeadFromPreset(builtinDefaultPreset());
        // Points the fresh target at the fixture folder's EEPROM file that the earlier save wrote.
        setSimEepromPath(head, (folder / "drone.eeprom").c_str());
        initSimTarget(head);
    }
};

TEST_F(CliTuningTest, SlidersDeriveGainsThroughTheCommandLine) {
    struct Case {
        const char* name;
        const char* sliders;  // set lines before "simplified_tuning apply"
        std::vector<std::pair<const char*, const char*>> expected;
    };
    const Case cases[] = {
        {"neutral sliders, RPY",
         "set simplified_pids_mode = RPY",
         {{"p_roll", "45"},
          {"i_roll", "80"},
          {"d_roll", "30"},
          {"f_roll", "120"},
          {"d_max_roll", "40"},
          {"p_pitch", "47"},
          {"i_pitch", "84"},
          {"d_pitch", "34"},
          {"f_pitch", "125"},
          {"d_max_pitch", "46"},
          {"p_yaw", "45"},
          {"i_yaw", "80"},
          {"d_yaw", "0"},
          {"f_yaw", "120"},
          {"d_max_yaw", "0"}}},
        {"no D-max gain: D-max equals D",
         "set simplified_d_max_gain = 0",
         {{"d_max_roll", "30"}, {"d_max_pitch", "34"}, {"d_roll", "30"}}},
        {"master and P&I doubled",
         "set simplified_master_multiplier = 200\nset simplified_pi_gain = 200",
         {{"p_roll", "180"}, {"p_pitch", "188"}, {"i_roll", "250"}, {"d_roll", "60"}, {"p_yaw", "180"}}},
        {"feedforward doubled with master",
         "set simplified_master_multiplier = 200\nset simplified_feedforward_gain = 200",
         {{"f_roll", "480"}, {"f_pitch", "500"}, {"f_yaw", "480"}}},
        {"pitch sliders only touch pitch",
         "set simplified_pitch_pi_gain = 150\nset simplified_pitch_d_gain = 50\nset simplified_i_gain = 50",
         {{"p_roll", "45"},
          {"i_roll", "40"},
          {"p_pitch", "70"},
          {"i_pitch", "63"},
          {"d_pitch", "17"},
          {"f_pitch", "187"},
          {"d_max_pitch", "23"}}},
        {"RP leaves yaw as it was",
         "set simplified_pids_mode = RP\nset simplified_master_multiplier = 150",
         {{"p_roll", "67"}, {"p_pitch", "70"}, {"p_yaw", "33"}, {"d_yaw", "7"}, {"f_yaw", "99"}}},
        {"OFF changes nothing",
         "set simplified_pids_mode = OFF\nset simplified_master_multiplier = 150",
         {{"p_roll", "11"}, {"p_pitch", "12"}, {"p_yaw", "33"}}},
        {"filter multipliers",
         "set simplified_dterm_filter_multiplier = 50\nset simplified_gyro_filter_multiplier = 150",
         {{"dterm_lpf1_static_hz", "37"},
          {"dterm_lpf2_static_hz", "75"},
          {"dterm_lpf1_dyn_min_hz", "37"},
          {"dterm_lpf1_dyn_max_hz", "75"},
          {"gyro_lpf1_static_hz", "375"},
          {"gyro_lpf2_static_hz", "750"},
          {"gyro_lpf1_dyn_min_hz", "375"},
          {"gyro_lpf1_dyn_max_hz", "750"}}},
        {"a filter switched off stays off",
         "set dterm_lpf2_static_hz = 0\nset gyro_lpf1_dyn_min_hz = 0\nset simplified_dterm_filter_multiplier = 200"
         "\nset simplified_gyro_filter_multiplier = 200",
         {{"dterm_lpf2_static_hz", "0"},
          {"dterm_lpf1_static_hz", "150"},
          {"gyro_lpf1_dyn_min_hz", "0"},
          {"gyro_lpf1_dyn_max_hz", "500"},
          {"gyro_lpf2_static_hz", "1000"}}},
        {"filter switches off",
         "set simplified_dterm_filter = OFF\nset simplified_gyro_filter = OFF"
         "\nset simplified_dterm_filter_multiplier = 50\nset simplified_gyro_filter_multiplier = 50",
         {{"dterm_lpf1_static_hz", "75"}, {"gyro_lpf1_static_hz", "250"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gains no slider setting gives, so every derived value shows.
        run("defaults nosave\nset p_roll = 11\nset p_pitch = 12\nset p_yaw = 33\nset d_yaw = 7\nset f_yaw = 99"
            "\nset d_max_yaw = 9");
        run(c.sliders);
        // The apply answer is checked exactly before the derived values are read.
        EXPECT_EQ(run("simplified_tuning apply"), "Applied simplified tuning.\r\n");
        for (const auto& [name, value] : c.expected) EXPECT_EQ(valueOf(name), value) << name;
    }
}

TEST_F(CliTuningTest, DisableSwitchesEveryProfileOff) {
    // Disabling switches off the PID mode and both filter modes.
    EXPECT_EQ(run("simplified_tuning disable"), "Disabled simplified tuning.\r\n");
    EXPECT_EQ(valueOf("simplified_pids_mode"), "OFF");
    EXPECT_EQ(valueOf("simplified_dterm_filter"), "OFF");
    EXPECT_EQ(valueOf("simplified_gyro_filter"), "OFF");
    run("profile 3");
    // Profile 3 also reads OFF, so disabling reaches profiles beyond the selected one.
    EXPECT_EQ(valueOf("simplified_pids_mode"), "OFF");
    run("set p_roll = 11\nsimplified_tuning apply");
    // With the mode OFF, applying leaves the hand-set p_roll at 11.
    EXPECT_EQ(valueOf("p_roll"), "11");
    EXPECT_EQ(run("simplified_tuning maybe"), "###ERROR IN simplified_tuning: PARSING FAILED###\r\n");
}

TEST_F(CliTuningTest, BoardIdentitySurvivesASaveAndIsThenFixed) {
    const std::string signature(64, 'a');
    const std::string set = run("manufacturer_id AVQR\nboard_name SIMQUAD\nsignature " + signature);
    EXPECT_NE(set.find("manufacturer_id AVQR\r\n"), std::string::npos);
    EXPECT_NE(set.find("board_name SIMQUAD\r\n"), std::string::npos);
    EXPECT_NE(set.find("signature " + signature + "\r\n"), std::string::npos);
    // Saving without a reboot writes the identity to the EEPROM file that powerCycle then reads
    // back.
    EXPECT_NE(run("save noreboot").find("# saving"), std::string::npos);

    powerCycle();
    EXPECT_EQ(run("manufacturer_id"), "manufacturer_id AVQR\r\n");
    EXPECT_EQ(run("board_name"), "board_name SIMQUAD\r\n");
    EXPECT_EQ(run("signature"), "signature " + signature + "\r\n");
    // After the restart, "version" reports the stored manufacturer and board name.
    EXPECT_NE(run("version").find("# board: manufacturer_id: AVQR, board_name: SIMQUAD\r\n"), std::string::npos);

    // Committed, the identity no longer changes; the same value is accepted.
    EXPECT_EQ(run("board_name OTHER"),
              "###ERROR IN board_name: BOARD_NAME CANNOT BE CHANGED. CURRENT VALUE: 'SIMQUAD'###\r\n");
    EXPECT_NE(run("signature " + std::string(64, 'b')).find("SIGNATURE CANNOT BE CHANGED"), std::string::npos);
    const std::string diff = run("diff all");
    // The diff still lists the identity even though it is fixed.
    EXPECT_NE(diff.find("\r\nboard_name SIMQUAD\r\n"), std::string::npos);
    EXPECT_NE(diff.find("\r\nmanufacturer_id AVQR\r\n"), std::string::npos);

    // A reset to defaults keeps it too.
    run("defaults");
    // After a reset to defaults and another restart, the board name is still the stored one.
    powerCycle();
    EXPECT_EQ(run("board_name"), "board_name SIMQUAD\r\n");
}

}  // namespace
}  // namespace avq::fw
