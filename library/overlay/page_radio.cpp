/*
 * Draws the Radio tab: the device to fly with, each connected device's setup state with buttons to
 * set it up, forget it or bind the game's own controls, then live channel bars and game control
 * states. A button starts a run of radioWizard through one of its start methods followed by
 * beginWizardRun, and while a run is active the tab shows the wizard instead. The wizard is shared
 * with the Kamikaze tab, so a bomb-switch run there is pointed to with a link rather than drawn
 * here, and requestedPage switches between the tabs.
 */
#include <imgui.h>

#include <cmath>
#include <string>
#include <vector>

#include "library/input/input_manager.h"
#include "library/overlay/overlay.h"
#include "library/overlay/overlay_host.h"
#include "library/overlay/overlay_widgets.h"
#include "library/overlay/radio_widgets.h"

namespace avq {

namespace {

const ImVec4 kColourMissing{1.0f, 0.35f, 0.3f, 1.0f};

// The combo preview shows Automatic for an empty preferred device, else its saved name, flagged
// when that device is missing.
void deviceChoice(InputManager& input, const std::vector<InputDevice>& devices) {
    const InputStatus status = input.status();
    const std::string preferred = input.preferredDevice();
    std::string preview = preferred.empty() ? "Automatic" : status.preferredName;
    if (status.preferredMissing) preview += " (not connected)";
    fitNextItemToLabel("Fly with");
    if (ImGui::BeginCombo("Fly with", preview.c_str())) {
        if (ImGui::Selectable("Automatic", preferred.empty())) input.setPreferredDevice("", "");
        for (const InputDevice& device : devices) {
            ImGui::PushID(device.guid.c_str());
            if (ImGui::Selectable(device.name.c_str(), device.guid == preferred))
                input.setPreferredDevice(device.guid, device.name);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    greyText("Automatic: a set-up radio, then a gamepad, then the keyboard.");
    // The warning and advice follow only when the preferred device is missing.
    if (!status.preferredMissing) return;
    const std::string missing = status.preferredName +
                                " is not connected. Only the keyboard flies until it is back. Every switch reads low, "
                                "so a mode set on a switch's low position (an OSD-off switch, for example) turns on.";
    wrappedColouredText(kColourMissing, missing.c_str());
    ImGui::TextWrapped(
        "Plug it in again. If it still does not show up, check that Windows lists it in \"Set up USB game "
        "controllers\" (joy.cpl).");
}

}  // namespace

// Resets the hint and saved flag for a new run and sets the input's wizardHold to 1; allSetStep
// and Cancel set it back to 0.
void Overlay::beginWizardRun() {
    wizardHint.clear();
    wizardSaved = false;
    if (InputManager* input = host_.input()) input->wizardHold.exchange(1);
}

// Returns true, after a link to the page that owns the run, while a run goes on elsewhere; a run
// that reached AllSet and was saved is closed here, and false lets the caller draw its own
// content.
bool Overlay::wizardRunsElsewhere(const char* where, Page page) {
    if (radioWizard.step == WizardStep::AllSet && wizardSaved) {
        radioWizard.active = false;
        return false;
    }
    ImGui::TextWrapped("%s", where);
    if (ImGui::SmallButton("Go there")) requestedPage = page;
    return true;
}

void Overlay::setUpGameControls(const InputDevice& device, const std::vector<GameControl>& controls) {
    InputManager* input = host_.input();
    DeviceMapping saved = emptyMappingOf(device);
    // Without controls the model would not start, and neither does the run.
    if (!input || controls.empty() || !input->findMapping(device.guid, saved) || !saved.complete) return;
    radioWizard.startControls(device, saved, controls);
    beginWizardRun();
    // The controls run is drawn in the Radio tab, so the overlay switches to it.
    requestedPage = &Overlay::radioPage;
}

void Overlay::radioPage() {
    InputManager* input = host_.input();
    if (!input) return;
    const std::vector<InputDevice> devices = input->devices();
    // A bomb-switch run belongs to the Kamikaze tab; once it is finished and saved it is closed,
    // and this tab draws normally.
    if (radioWizard.active && radioWizard.bombFlow &&
        wizardRunsElsewhere("The bomb switches are being set up in the Kamikaze tab.", &Overlay::kamikazePage))
        return;
    if (radioWizard.active) {
        drawRadioWizardPage(devices);
        return;
    }

    deviceChoice(*input, devices);
    ImGui::Separator();
    if (devices.empty()) {
        ImGui::TextWrapped(
            "No radio or gamepad detected. Connect your radio with USB and choose \"USB Joystick (HID)\" on the radio "
            "(EdgeTX/OpenTX), or plug in a simulator dongle. Keyboard works as a fallback: W/S throttle, A/D yaw, "
            "arrow keys pitch/roll, Enter arms.");
    }
    const std::vector<GameControl> controls = input->controls();
    for (const InputDevice& device : devices) {
        ImGui::PushID(device.guid.c_str());
        DeviceMapping saved;
        // A device counts as set up only with a complete saved mapping.
        const bool setUp = input->findMapping(device.guid, saved) && saved.complete;
        ImGui::TextUnformatted(device.name.c_str());
        ImGui::SameLine();
        bool start = false;
        if (setUp) {
            ImGui::TextColored(kColourGood, "(set up)");
            start = ImGui::Button("Set up again");
            ImGui::SameLine();
            if (ImGui::Button("Forget")) input->forgetMapping(device.guid);
            if (!controls.empty()) {
                ImGui::SameLine();
                if (ImGui::Button("Set up game controls")) setUpGameControls(device, controls);
                itemTooltip(
                    "Put this game's own controls on switches or buttons of your radio. The sticks and flight modes "
                    "stay as they are.");
            }
        } else {
            if (device.isGamepad) {
                greyText("(gamepad: default layout, degraded)");
            } else {
                ImGui::TextColored(kColourHint, "(not set up)");
            }
            start = ImGui::Button("Set up");
        }
        if (start) {
            // The mapping saved before the run, or an empty one, is kept so the run's result can
            // carry over game controls and bomb switches that the full setup does not ask for.
            wizardPreviousMapping = emptyMappingOf(device);
            input->findMapping(device.guid, wizardPreviousMapping);
            radioWizard.start(device);
            beginWizardRun();
        }
        ImGui::Separator();
        ImGui::PopID();
    }

    sectionHeading("Channels Skyvane receives");
    const avq_frame* frame = host_.lastFrame();
    const ChannelFrame neutral;
    // Without a frame the bars show a default ChannelFrame's channels.
    drawChannelBars(frame ? frame->channels : neutral.channels);
    if (!controls.empty()) {
        sectionHeading("Game controls");
        drawGameControlStates(*input);
    }
}

}  // namespace avq
