// The Drone page: the preset to fly and its facts, the battery, damage and
// RC link simulation, and the two resets.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "library/overlay/overlay.h"
#include "library/overlay/overlay_host.h"
#include "library/overlay/overlay_widgets.h"
#include "world/rc_link.h"

namespace avq {

namespace {

// Metres per inch, used to show the propeller diameter in inches. For example, 0.127 m gives 5.0".
constexpr float kInch = 0.0254f;

// Draws the hint that matches the value after the click, and returns whether the checkbox changed
// it.
bool hintedCheckbox(const char* label, bool& value, const char* on, const char* off) {
    const bool changed = ImGui::Checkbox(label, &value);
    greyText(value ? on : off);
    return changed;
}

// A modal's body: the text and its two buttons; true when "Reset" was pressed.
bool resetModal(const char* title, const std::string& text) {
    // The popup is centred on the main viewport only when it first appears, so the user can move
    // it afterwards.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // Called every frame, this returns false unless resetSection opened the popup with the same
    // title.
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return false;
    ImGui::PushTextWrapPos(30 * ImGui::GetFontSize());
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    const bool reset = ImGui::Button("Reset");
    ImGui::SameLine();
    // Reset, Cancel and Escape all close the popup. Only Reset makes the function return true, and
    // only on the frame it is pressed.
    if (reset || ImGui::Button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true))
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return reset;
}

}  // namespace

void Overlay::presetChoice(bool armed) {
    const std::vector<DronePreset>& presets = host_.presets();
    const int32_t selected = host_.selectedPreset();
    for (size_t i = 0; i < presets.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        const bool active = static_cast<int32_t>(i) == selected;
        // Clicking the preset that is already active does nothing. Only a different preset leads
        // to a switch attempt or a refusal.
        if (ImGui::RadioButton(presets[i].name.c_str(), active) && !active) {
            const std::string name = presets[i].name;
            // Switching is refused while armed. Otherwise a nonzero result from choosePreset is
            // reported together with the host's last error.
            if (armed)
                statusLine_ = "Disarm before switching drones.";
            else if (host_.choosePreset(presets[i].id) != 0)
                statusLine_ = "Could not switch to " + name + ": " + host_.lastError();
            else
                statusLine_ = "Switched to " + name;
        }
        ImGui::PopID();
    }
}

void Overlay::presetFacts() {
    const DronePreset& preset = host_.currentPreset();
    const FlightModelSpec& model = preset.flightModel;
    sectionHeading(preset.name.c_str());
    ImGui::TextWrapped("%s", preset.description.c_str());
    // Mass is in kilograms and shown in grams, so 0.65 becomes "650 g".
    ImGui::Text("All-up weight   %.0f g", model.mass * 1000);
    // Only the first motor's kV and position are used for the whole drone.
    ImGui::Text("Motors          %.0f kV", model.motorKV[0]);
    ImGui::Text("Propellers      %.1f\" %d-blade", model.propDiameter / kInch, static_cast<int>(preset.bladeCountF));
    ImGui::Text("Battery         %dS %.0f mAh", model.batCellCount, model.batCapacity);
    const Vec3 motor = model.motorPos[0];
    // The motor's horizontal distance from the centre, doubled for the diagonal and converted to
    // millimetres. For example, x = z = 0.08 gives 2000 × 0.113 ≈ 226 mm.
    ImGui::Text("Motor spacing   %.0f mm diagonal", 2000 * std::sqrt(motor.x * motor.x + motor.z * motor.z));
    ImGui::Text("Video           %s", preset.videoTransmitter.digital ? "digital (HD)" : "analog");
    ImGui::Spacing();
    ImGui::TextWrapped(
        "Physical parameters live in JSON files you can copy and edit: %s/quad (restart the game to reload). Each "
        "drone keeps its own Skyvane configuration.",
        host_.userPresetFolder().c_str());
}

void Overlay::simulationSection() {
    Settings& settings = host_.settings();
    sectionHeading("Simulation");
    bool changed = hintedCheckbox("Battery drains", settings.batteryDrain, "The pack empties as you fly.",
                                  "The pack stays at its current charge (a respawn brings a full one); its voltage "
                                  "still dips under load.");
    // Uses |= rather than ||, so the second checkbox is still drawn when the first one changed.
    changed |= hintedCheckbox("Props, motors and VTX take damage", settings.damage,
                              "Hits, water, fire and bullets break props; overheated motors burn out; hard hits, fire "
                              "and blasts weaken the video transmitter.",
                              "Props, motors and the VTX are never damaged (a hit still shakes the picture).");
    // A change is pushed to the running simulation and saved in the same frame.
    if (changed) {
        host_.pushSimOptions();
        host_.saveSettings();
    }
}

void Overlay::rcLinkSection() {
    Settings& settings = host_.settings();
    sectionHeading("RC link");
    bool changed =
        hintedCheckbox("Simulate the radio link (ExpressLRS)", settings.rcLink,
                       "Range, walls, trees and the frame cost packets: stale sticks, RXLOSS, failsafe.",
                       "A perfect link: every packet arrives, however far. The OSD hides its link elements.");
    if (settings.rcLink) {
        // The width is taken from the font size, so both controls scale with the UI font.
        const float width = 16 * ImGui::GetFontSize();
        ImGui::SetNextItemWidth(width);
        if (ImGui::BeginCombo("Packet rate", rcLinkPreset(settings.rcLinkMode).name)) {
            // Each row shows its name and sensitivity. Choosing a row stores its index as
            // rcLinkMode.
            for (int mode = 0; mode < kRcLinkModeCount; ++mode) {
                const RcLinkPreset& row = rcLinkPreset(mode);
                char label[96];
                std::snprintf(label, sizeof label, "%s, %.0f dBm", row.name, row.sensitivityDbm);
                if (ImGui::Selectable(label, mode == settings.rcLinkMode)) {
                    settings.rcLinkMode = mode;
                    changed = true;
                }
            }
            ImGui::EndCombo();
        }
        // The stored power in mW is turned into a slider index. Every lookup clamps that index
        // into the step table, so the label and the stored value always come from a valid entry.
        int step = rcPowerStepIndex(settings.rcLinkMaxPowerMw);
        char shown[32];
        std::snprintf(shown, sizeof shown, "%d mW", kRcPowerStepsMw[std::clamp(step, 0, kRcPowerStepCount - 1)]);
        ImGui::SetNextItemWidth(width);
        // The label reads "Max power" under dynamic power because the setting is then a ceiling,
        // not a fixed level.
        if (ImGui::SliderInt(settings.rcLinkDynamic ? "Max power" : "Power", &step, 0, kRcPowerStepCount - 1, shown)) {
            settings.rcLinkMaxPowerMw = kRcPowerStepsMw[std::clamp(step, 0, kRcPowerStepCount - 1)];
            changed = true;
        }
        changed |=
            hintedCheckbox("Dynamic power", settings.rcLinkDynamic,
                           "From 10 mW close by up to the maximum as the link needs it.", "Always at that power.");
        const FlightSnapshot latest = host_.latestSnapshot();
        // Live figures appear only when the latest snapshot has the link simulated. A dropped link
        // shows the searching line with the current transmit power.
        if (latest.rcLinkEnabled) {
            if (latest.rcLinkConnected)
                ImGui::Text("LQ %3.0f%%   RSSI %4.0f dBm   SNR %3.0f dB   %d mW", latest.rcLinkQuality,
                            latest.rcRssiDbm, latest.rcSnrDb, latest.rcTxPowerMw);
            else
                ImGui::TextColored(kColourAlert, "No link: the receiver is searching (%d mW)", latest.rcTxPowerMw);
        }
        greyText("Show it in the OSD: Link quality, RSSI dBm, RSNR and TX uplink power.");
    }
    if (changed) {
        host_.pushSimOptions();
        host_.saveSettings();
    }
}

void Overlay::resetSection(bool armed) {
    sectionHeading("Reset");
    // Both reset buttons refuse while armed. Otherwise they open a popup whose title must match
    // the one passed to resetModal below.
    if (ImGui::Button("Reset drone ROM")) {
        if (armed)
            statusLine_ = "Disarm before resetting.";
        else
            ImGui::OpenPopup("Reset drone ROM?");
    }
    ImGui::SameLine();
    if (ImGui::Button("Reset everything")) {
        if (armed)
            statusLine_ = "Disarm before resetting.";
        else
            ImGui::OpenPopup("Reset everything?");
    }
    const std::string romText = "Erase the Skyvane configuration (EEPROM) of \"" + host_.currentPreset().name +
                                "\": rates, tuning, OSD, modes and everything changed in the CLI or the Configurator. "
                                "It comes back as this game ships it, and so do its preset files. This cannot be "
                                "undone.";
    if (resetModal("Reset drone ROM?", romText)) {
        const int result = host_.resetPresetToShipped();
        // Marked stale whatever the result, since a failed reset may still have changed some
        // values.
        markFirmwareValuesStale();
        statusLine_ =
            result == 0 ? "Drone reset to aviqor's configuration." : "The drone was not reset: " + host_.lastError();
    }
    if (resetModal("Reset everything?",
                   "Put every aviqor setting back as on the first launch: the Skyvane configuration of every drone, "
                   "the shipped drone presets, radio setups, camera, sound, controls and the selected drone. Drone "
                   "files you added yourself are kept. This cannot be undone.")) {
        const int result = host_.resetEverything();
        markFirmwareValuesStale();
        statusLine_ =
            result == 0 ? "Everything reset to aviqor's defaults." : "Not everything was reset: " + host_.lastError();
    }
}

void Overlay::dronePage() {
    // Read once and passed down, so the preset choice and both resets judge the same armed state.
    const bool armed = host_.droneArmed();
    presetChoice(armed);
    // statusLine_ is set by presetChoice and resetSection and stays on screen until the next
    // message replaces it.
    if (!statusLine_.empty()) ImGui::TextColored(kColourHint, "%s", statusLine_.c_str());
    presetFacts();
    simulationSection();
    rcLinkSection();
    resetSection(armed);
}

}  // namespace avq
