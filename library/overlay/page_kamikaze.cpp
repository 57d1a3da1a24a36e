// The Kamikaze page: whether the drone carries the warhead, when it becomes
// live and what sets it off, what the game shows after the blast, and the
// radio switches that arm and fire it.
#include <imgui.h>

#include <cmath>
#include <string>
#include <vector>

#include "library/input/input_manager.h"
#include "library/overlay/overlay.h"
#include "library/overlay/overlay_host.h"
#include "library/overlay/radio_widgets.h"
#include "library/overlay/overlay_widgets.h"
#include "library/settings.h"

namespace avq {

namespace {

// Payload in kilograms used when automatic payload is turned off and no positive payload could be
// read from the drone.
constexpr float kDefaultPayloadKg = 0.3f;
constexpr const char* kKeyboardBombKeys = "Keyboard: K bomb arm switch on / off, X (held) explode.";

// A button binding wins over an axis one; indices are shown from 1, so button 0 reads "button 1".
std::string bindingText(const ChannelBinding& b) {
    if (b.axis < 0 && b.button < 0) return "not set";
    if (b.button >= 0) return "button " + std::to_string(b.button + 1);
    return "axis " + std::to_string(b.axis + 1);
}

// True when an axis or a button is bound; it decides whether Clear is offered.
bool bound(const ChannelBinding& b) { return b.axis >= 0 || b.button >= 0; }

// One radio button per choice the game supports; true when another was picked.
bool endingChoice(const char* const labels[], int count, uint32_t supported, int32_t current, int32_t& setting) {
    bool changed = false;
    for (int i = 0; i < count; ++i) {
        // Choices whose bit is clear in supported get no button: with supported 0b101 only labels
        // 0 and 2 are drawn.
        if (!((supported >> i) & 1u)) continue;
        // current is the game's present choice; clicking the one already chosen does not count as
        // a change.
        if (ImGui::RadioButton(labels[i], current == i) && current != i) {
            setting = i;
            changed = true;
        }
    }
    return changed;
}

}  // namespace

// Returns true when any warhead setting changed this frame, so kamikazePage can push and save
// them.
bool Overlay::warheadSettings() {
    Settings& s = host_.settings();
    bool changed = false;
    avq_kamikaze_state state{};
    // The state is read only for an existing drone and counts only when kamikazeState returns 0;
    // it feeds the weight line and the seed of a manual payload.
    const bool stateRead = host_.droneExists() && host_.kamikazeState(state) == 0;
    if (stateRead && host_.kamikazeInstalled())
        ImGui::Text("Payload %.0f g, all-up weight %.0f g", double{state.payload_kg} * 1000,
                    double{state.total_mass_kg} * 1000);

    // A negative kamikazePayloadKg means automatic; ticking the box stores -1.
    bool automatic = s.kamikazePayloadKg < 0;
    if (ImGui::Checkbox("Automatic payload (the quad's preset)", &automatic)) {
        // Unticking seeds the slider with the drone's payload when one was read and is above 0,
        // else 0.3 kg, so the manual value starts from the quad's load.
        s.kamikazePayloadKg =
            automatic ? -1 : (stateRead && state.payload_kg > 0 ? state.payload_kg : kDefaultPayloadKg);
        changed = true;
    }
    const float width = 14 * ImGui::GetFontSize();
    if (!automatic) {
        // Shown in grams, stored in kilograms: 300 on the slider stores 0.3.
        float grams = s.kamikazePayloadKg * 1000;
        ImGui::SetNextItemWidth(width);
        if (ImGui::SliderFloat("Payload (g)", &grams, 0, 3000, "%.0f")) {
            s.kamikazePayloadKg = grams / 1000;
            changed = true;
        }
    }
    ImGui::SetNextItemWidth(width);
    changed |= ImGui::SliderFloat("Arming delay (s)", &s.kamikazeArmingDelay, 0, 10, "%.1f");
    itemTooltip("From the bomb arm switch (motors armed) to a live warhead. 0 = live at once.");
    ImGui::SetNextItemWidth(width);
    // Logarithmic between 0.1 and 30 m/s and clamped, so typed values outside that range are
    // pulled back.
    changed |= ImGui::SliderFloat("Impact fuse (m/s)", &s.kamikazeMinImpactSpeed, 0.1f, 30, "%.2f",
                                  ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_AlwaysClamp);
    itemTooltip(
        "The slowest touch that sets the live warhead off. 0.25 = a light tap on the ground; higher needs a "
        "real hit.");
    // Stored in seconds, edited as whole milliseconds: 0.2504 s rounds to 250 ms, and moving the
    // slider stores 0.25 s.
    int ignitionMs = static_cast<int>(std::lround(s.kamikazeIgnitionDelay * 1000));
    ImGui::SetNextItemWidth(width);
    if (ImGui::SliderInt("Ignition delay (ms)", &ignitionMs, 0, 1000, "%d", ImGuiSliderFlags_AlwaysClamp)) {
        s.kamikazeIgnitionDelay = static_cast<float>(ignitionMs) / 1000;
        changed = true;
    }
    itemTooltip(
        "From the impact or the explode switch to the blast. The motors are cut at once and the OSD shows "
        "\"!...BOOM...!\". 0 = at once.");
    changed |= ImGui::Checkbox("Warhead state on the OSD", &s.kamikazeOsd);
    itemTooltip("Its place: \"Bomb status\" in the OSD tab (\"Custom message 1\" in the Skyvane Configurator).");
    return changed;
}

// Offers only the endings the game reports as supported; the radio buttons mark the game's current
// choice, while a click writes the chosen index into the settings.
bool Overlay::warheadEndingSettings() {
    static const char* const kViews[] = {"Signal lost (static)", "Cutscene (the blast seen by the game camera)"};
    static const char* const kThens[] = {"Respawn the drone", "Recall: end the flight, back to the pilot",
                                         "Nothing: keep the view until you act"};
    Settings& s = host_.settings();
    sectionHeading("After the explosion");
    const WarheadEndings endings = host_.warheadEndings();
    // Read before the duration slider, so the disabling and hints below use the duration from the
    // start of this frame.
    const float duration = s.kamikazeEndingDuration;
    bool changed = false;

    ImGui::TextUnformatted("1. View");
    ImGui::Indent();
    // With no duration and a "then" other than Nothing the view is skipped, so its choices are
    // greyed out.
    ImGui::BeginDisabled(duration <= 0 && endings.then != AVQ_KAMIKAZE_THEN_NOTHING);
    changed |= endingChoice(kViews, 2, endings.views, endings.view, s.kamikazeEndingView);
    ImGui::EndDisabled();
    ImGui::Unindent();

    ImGui::TextUnformatted("2.");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(14 * ImGui::GetFontSize());
    changed |=
        ImGui::SliderFloat("View duration (s)", &s.kamikazeEndingDuration, 0, 30, "%.1f", ImGuiSliderFlags_AlwaysClamp);
    itemTooltip(
        "How long the game shows the view before step 3. 0 = straight to step 3 (with \"Nothing\", the view "
        "still shows and stays).");
    // The hint follows the game's current "then", not a choice just clicked this frame.
    if (endings.then == AVQ_KAMIKAZE_THEN_NOTHING)
        greyText("With \"Nothing\" the view stays until you act, whatever the duration.");
    else if (duration <= 0)
        greyText("0 s: the view is skipped, step 3 comes right after the blast.");

    ImGui::TextUnformatted("3. Then");
    ImGui::Indent();
    changed |= endingChoice(kThens, 3, endings.thens, endings.then, s.kamikazeEndingThen);
    ImGui::TextWrapped(
        "While the view shows, respawning, recalling the drone or moving the pilot to it yourself works at once and "
        "replaces step 3.");
    ImGui::Unindent();
    return changed;
}

// Lists each connected device's bomb arm and explode bindings and starts the bomb-switch wizard
// run from this tab.
void Overlay::bombSwitchList() {
    sectionHeading("Bomb switches (radio)");
    ImGui::TextWrapped(
        "Bomb arm (AUX7) and explode (AUX8) on your radio. This only sets up these two switches; the rest of the "
        "radio setup (Radio tab) stays as it is.");
    InputManager* input = host_.input();
    const std::vector<InputDevice> devices = input ? input->devices() : std::vector<InputDevice>{};
    // A bomb run is drawn in place; any other run belongs to the Radio tab, and this list shows
    // again only once that run is finished and saved, when wizardRunsElsewhere returns false.
    if (radioWizard.active) {
        if (radioWizard.bombFlow) {
            drawRadioWizardPage(devices);
            return;
        }
        if (wizardRunsElsewhere("A radio is being set up in the Radio tab.", &Overlay::radioPage)) return;
    }
    if (devices.empty()) {
        greyText("No radio connected.");
        greyText(kKeyboardBombKeys);
        return;
    }
    for (const InputDevice& device : devices) {
        ImGui::PushID(device.guid.c_str());
        DeviceMapping saved;
        // Bindings are read from the saved mapping, and only when it is complete; a device without
        // one gets a hint instead.
        if (input->findMapping(device.guid, saved) && saved.complete) {
            const ChannelBinding& arm = saved.channels[kBombArmChannel];
            const ChannelBinding& fire = saved.channels[kExplodeChannel];
            ImGui::TextUnformatted(device.name.c_str());
            ImGui::Text("Bomb arm: %s, explode: %s", bindingText(arm).c_str(), bindingText(fire).c_str());
            if (ImGui::Button("Set up bomb switches")) {
                radioWizard.startBombSwitches(device, saved);
                beginWizardRun();
            }
            if (bound(arm) || bound(fire)) {
                ImGui::SameLine();
                if (ImGui::Button("Clear")) {
                    // Clear copies the bomb bindings of an empty mapping over the saved ones and
                    // saves the result, leaving the rest of the mapping as it was.
                    const DeviceMapping unset = emptyMappingOf(device);
                    copyBombSwitchBindings(saved, unset, false);
                    input->saveMapping(saved);
                }
            }
        } else {
            ImGui::TextUnformatted(device.name.c_str());
            if (device.isGamepad) {
                greyText("Gamepad default layout: X / Square bomb arm, right shoulder explode.");
            } else {
                greyText("Not set up yet: set it up in the Radio tab first.");
                ImGui::SameLine();
                if (ImGui::SmallButton("Radio tab")) requestedPage = &Overlay::radioPage;
            }
        }
        ImGui::Separator();
        ImGui::PopID();
    }
    greyText(kKeyboardBombKeys);
}

void Overlay::kamikazePage() {
    bool installed = host_.kamikazeInstalled();
    // Installing or removing the warhead goes to the host at once, apart from the settings pushed
    // below.
    if (ImGui::Checkbox("Bomb installed", &installed)) host_.setKamikazeInstalled(installed);
    itemTooltip(
        "Carry the warhead: its weight, its OSD line and the bomb arm (AUX7) and explode (AUX8) switches. "
        "Saved for this quad (each quad has its own), also on respawned drones.");
    warheadStatusLine();
    sectionHeading("Warhead");
    bool changed = warheadSettings();
    changed |= warheadEndingSettings();
    // The config is pushed and saved only on a frame where something changed; a slider drag does
    // this on each frame the value moves.
    if (changed) {
        host_.pushWarheadConfig();
        host_.saveSettings();
    }
    bombSwitchList();
}

}  // namespace avq
