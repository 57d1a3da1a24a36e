/*
 * Draws one run of the radio setup wizard shared by the Radio and Kamikaze tabs. Each frame
 * drawRadioWizardPage finds the wizard's device, feeds its movement to the wizard, then shows
 * progress, title, instructions, what was captured, any conflict question and the button box. On
 * AllSet the merged mapping is saved once per run and wizardHold released; earlier steps get Back,
 * Next, Skip and Cancel, with Next's hint below. The stored result merges the run's bindings with
 * the saved mapping differently for the full setup, the bomb-switch flow and the game-controls
 * flow.
 */
#include <imgui.h>

#include <string>
#include <vector>

#include "library/input/input_manager.h"
#include "library/input/radio_wizard_detection.h"
#include "library/overlay/overlay.h"
#include "library/overlay/overlay_host.h"
#include "library/overlay/overlay_widgets.h"
#include "library/overlay/radio_widgets.h"

namespace avq {

namespace {

const ImVec4 kColourConflict{1.0f, 0.75f, 0.3f, 1.0f};
const ImVec4 kColourDisconnected{1.0f, 0.5f, 0.3f, 1.0f};

// The last listed device with the wizard's GUID: a radio plugged out and in
// again is listed after its old entry.
const InputDevice* wizardDevice(const std::vector<InputDevice>& devices, const std::string& guid) {
    // nullptr when no listed device has the GUID, which drawRadioWizardPage treats as unplugged.
    const InputDevice* found = nullptr;
    for (const InputDevice& d : devices) {
        if (d.guid == guid) found = &d;
    }
    return found;
}

void captureStatus(const RadioWizard& w, bool rawAxes) {
    // The starting-position and stick-endpoint steps show no capture line.
    if (w.step == WizardStep::StartingPosition || w.step == WizardStep::StickEndpoints) return;
    if (w.captured != kNoInput) {
        // The captured binding is described only while raw axes are shown; waiting is shown only
        // when no conflict question is pending.
        const std::string what = rawAxes ? describeBinding(w) : std::string();
        ImGui::TextColored(kColourGood, "Detected%s%s", rawAxes ? ": " : "", what.c_str());
    } else if (w.pendingConflict == kNoInput) {
        greyText("Waiting for movement...");
    }
}

void conflictQuestion(RadioWizard& w, const InputManager& input, std::string& hint) {
    // Asked only while a conflict is pending and nothing has been captured; 0 keeps both bindings,
    // 1 replaces the old one.
    if (w.pendingConflict == kNoInput || w.captured != kNoInput) return;
    wrappedColouredText(kColourConflict, describeConflict(w, input.controls()).c_str());
    if (ImGui::Button("Use it for both")) w.resolveConflict(0, hint);
    itemTooltip("Bind it here too and keep the old binding: the switch then does both.");
    ImGui::SameLine();
    if (ImGui::Button("Replace")) w.resolveConflict(1, hint);
    itemTooltip("Bind it here and unbind it from what used it (Back undoes it).");
    greyText("Or use another switch.");
}

const char* boxTooltip(const GameControl* control) {
    // With no current control the toggle text is used.
    if (!control || control->kind == kControlToggle) {
        return "For a push button or a spring-loaded switch, which only reads as flipped while held: press it once and "
               "let go, the wizard remembers it. In flight each press turns this switch on or off.";
    }
    if (control->kind == kControlHold) {
        return "Ticked, for a push button or a spring-loaded switch: press it once and let go, the wizard remembers "
               "it. It acts while pressed.\nUnticked, for a 2- or 3-position switch: it acts while the switch is ON.";
    }
    return "Ticked, for a push button or a spring-loaded switch: press it once and let go, the wizard remembers it. "
           "Each press does it once.\nUnticked, for a 2- or 3-position switch: each flip does it once, to ON and back "
           "to OFF, so you never flip it back for nothing.";
}

const char* bindingNote(int32_t kind, bool button) {
    switch (kind) {
    case kControlToggle:
        return button ? "A button: each press turns it on or off." : "A switch: it is on while the switch is ON.";
    case kControlHold:
        return button ? "A button: it acts while you hold it." : "A switch: it acts while the switch is ON.";
    default:
        return button ? "A button: each press does it once."
                      : "A switch: each flip does it once, to ON and back to OFF.";
    }
}

// The "it's a button" box of the switch and game-control steps.
void buttonBox(RadioWizard& w) {
    // Switch steps run from ArmSwitch to lastStep(); the explode step is left out because
    // drawRadioWizardPage gives it its own note.
    const bool switchStep =
        w.step >= WizardStep::ArmSwitch && w.step <= w.lastStep() && w.step != WizardStep::ExplodeSwitch;
    if (!switchStep && w.step != WizardStep::GameControlStep) return;
    bool ticked = w.buttonMode;
    // The tick reaches the wizard through setCaptureFlag; the note below reads buttonMode back.
    if (ImGui::Checkbox("It's a button, not a switch (press it, don't hold it)", &ticked)) w.setCaptureFlag(ticked);
    const GameControl* control = w.currentControl();
    itemTooltip(boxTooltip(control));
    if (control) greyText(bindingNote(control->kind, w.buttonMode));
}

// What the run stores: the wizard's mapping merged with what was saved.
DeviceMapping runResult(const Overlay& overlay, const InputManager& input) {
    const RadioWizard& w = overlay.radioWizard;
    // Starts from the wizard's mapping; what is saved for the device decides how the two are
    // merged.
    DeviceMapping result = w.mapping;
    DeviceMapping saved;
    // Bomb flow: the run's bomb bindings go into the saved mapping and the rest of it is kept;
    // without a saved mapping the wizard's is stored as it is.
    if (w.bombFlow) {
        if (input.findMapping(result.guid, saved)) {
            copyBombSwitchBindings(saved, result, false);
            result = saved;
        }
    } else if (w.isControlsFlow()) {
        if (input.findMapping(result.guid, saved)) {
            std::vector<std::string> names;
            for (const GameControl& c : w.controls) names.push_back(c.name);
            RadioWizard::copyControlBindings(saved, result, names, false);
            result = saved;
        }
    } else {
        // Full setup: game controls and bomb switches from the mapping taken before the run are
        // copied into the new one.
        const DeviceMapping& previous = overlay.wizardPreviousMapping;
        RadioWizard::copyControlBindings(result, previous, RadioWizard::controlNames(previous), true);
        copyBombSwitchBindings(result, previous, true);
    }
    // Applied last, whichever flow built the result.
    w.dropCapturedBindings(result);
    return result;
}

void startOver(Overlay& overlay, InputManager& input, const InputDevice& device) {
    RadioWizard& w = overlay.radioWizard;
    DeviceMapping saved = emptyMappingOf(device);
    // Bomb and controls runs restart from the saved mapping; a full setup forgets it and starts
    // from nothing.
    if (w.bombFlow) {
        input.findMapping(device.guid, saved);
        w.startBombSwitches(device, saved);
    } else if (w.isControlsFlow()) {
        input.findMapping(device.guid, saved);
        // Copied so startControls is not handed a reference into the wizard it restarts.
        const std::vector<GameControl> controls = w.controls;
        w.startControls(device, saved, controls);
    } else {
        input.forgetMapping(w.mapping.guid);
        w.start(device);
    }
    overlay.beginWizardRun();
}

void allSetStep(Overlay& overlay, InputManager& input, const InputDevice& device, const avq_frame* frame) {
    RadioWizard& w = overlay.radioWizard;
    // wizardSaved makes the save happen on the first AllSet frame only; beginWizardRun clears it
    // for the next run.
    if (!overlay.wizardSaved) {
        input.saveMapping(runResult(overlay, input));
        input.wizardHold.exchange(0);
        overlay.wizardSaved = true;
    }
    // Shows what was set up: game control states for a controls run, channel bars otherwise.
    if (w.isControlsFlow()) {
        drawGameControlStates(input);
    } else {
        const ChannelFrame neutral;
        drawChannelBars(frame ? frame->channels : neutral.channels);
    }
    if (ImGui::Button("Finish")) w.active = false;
    ImGui::SameLine();
    if (ImGui::Button("Start over")) startOver(overlay, input, device);
}

void stepButtons(Overlay& overlay, InputManager& input) {
    RadioWizard& w = overlay.radioWizard;
    if (ImGui::Button("Back")) w.back();
    ImGui::SameLine();
    if (ImGui::Button("Next")) w.evaluateStep(overlay.wizardHint);
    // Skip is offered after ArmSwitch up to lastStep() and on game-control steps; ArmSwitch and
    // any step ordered before it cannot be skipped.
    const bool skippable =
        w.step > WizardStep::ArmSwitch && (w.step <= w.lastStep() || w.step == WizardStep::GameControlStep);
    if (skippable) {
        ImGui::SameLine();
        if (ImGui::Button("Skip")) w.skip();
    }
    ImGui::SameLine();
    // Cancel ends the run without saving and releases wizardHold.
    if (ImGui::Button("Cancel")) {
        w.active = false;
        input.wizardHold.exchange(0);
    }
    if (!overlay.wizardHint.empty()) wrappedColouredText(kColourHint, overlay.wizardHint.c_str());
}

void rawAxes(bool& shown, const InputDevice& device) {
    ImGui::Checkbox("Show raw axes", &shown);
    if (!shown) return;
    const float width = 10.0f * ImGui::GetFontSize();
    for (size_t a = 0; a < device.axes.size(); ++a) {
        const std::string label = "axis " + std::to_string(a + 1);
        // Axis values from -1 to 1 fill the bar from 0 to 1: -1 is empty, 0 half full.
        ImGui::ProgressBar((device.axes[a] + 1.0f) / 2.0f, ImVec2(width, 0), label.c_str());
    }
}

}  // namespace

void Overlay::drawRadioWizardPage(const std::vector<InputDevice>& devices) {
    InputManager* input = host_.input();
    if (!input) return;
    RadioWizard& w = radioWizard;
    const InputDevice* found = wizardDevice(devices, w.mapping.guid);
    // A vanished device stops the run at a notice; cancelling releases wizardHold as Cancel does.
    if (!found) {
        ImGui::TextColored(kColourDisconnected, "The radio was disconnected. Plug it back in to continue.");
        if (ImGui::Button("Cancel setup")) {
            w.active = false;
            input->wizardHold.exchange(0);
        }
        return;
    }
    const InputDevice& device = *found;
    // Movement is fed to the wizard before the status and step buttons read its state.
    w.trackMovement(device);
    ImGui::ProgressBar(w.progress(), ImVec2(-1, 0), "");
    ImGui::TextColored(kColourTitle, "%s", w.stepTitle().c_str());
    ImGui::TextWrapped("%s", w.stepInstructions().c_str());
    ImGui::Spacing();
    if (w.step != WizardStep::AllSet) captureStatus(w, showRawAxes);
    conflictQuestion(w, *input, wizardHint);
    if (w.step == WizardStep::ExplodeSwitch) {
        wrappedColouredText(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled),
                            "A push button or a spring-loaded switch: press it once and let go. It explodes while "
                            "pressed (a plain switch: while ON).");
    }
    buttonBox(w);
    if (w.step == WizardStep::AllSet) {
        allSetStep(*this, *input, device, host_.lastFrame());
    } else {
        stepButtons(*this, *input);
    }
    rawAxes(showRawAxes, device);
}

}  // namespace avq
