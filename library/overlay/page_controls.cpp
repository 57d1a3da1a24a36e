// The Controls page: the overlay's own key, flying with the keyboard or a
// gamepad when no radio is set up, and the game's own controls with their
// key, gamepad button and radio binding.
#include <imgui.h>

#include <atomic>
#include <iterator>
#include <string>
#include <vector>

#include "library/input/input_manager.h"
#include "library/overlay/overlay.h"
#include "library/overlay/overlay_keys.h"
#include "library/overlay/overlay_host.h"
#include "library/overlay/overlay_widgets.h"
#include "library/settings.h"

namespace avq {

namespace {

// Names gamepad buttons 0 to 14 from the table in order. The two trigger inputs are matched by
// their constants, and any other value, including negatives, shows "-".
const char* gamepadButtonName(int32_t button) {
    static const char* const kNames[] = {"A / Cross",      "B / Circle", "X / Square", "Y / Triangle", "Back",
                                         "Guide",          "Start",      "Left stick", "Right stick",  "Left shoulder",
                                         "Right shoulder", "D-pad up",   "D-pad down", "D-pad left",   "D-pad right"};
    if (button >= 0 && button < static_cast<int32_t>(std::size(kNames))) return kNames[button];
    if (button == kPadLeftTriggerInput) return "Left trigger";
    if (button == kPadRightTriggerInput) return "Right trigger";
    return "-";
}

// Returns nullptr for unknown kinds, so the caller only adds a tooltip when a text exists.
const char* kindTooltip(int32_t kind) {
    switch (kind) {
    case kControlPress:
        return "Happens once per press (on a radio switch: per flip, either way).";
    case kControlToggle:
        return "On or off: each press flips it.";
    case kControlHold:
        return "Acts while held.";
    default:
        return nullptr;
    }
}

// Describes a control's radio binding with 1-based numbering, so button 0 reads "button 1". A
// button takes priority over an axis. The result is "-" when there is no mapping, no entry for the
// control, or neither a button nor an axis.
std::string radioBindingText(const DeviceMapping* mapping, const GameControl& control) {
    if (!mapping) return "-";
    const auto found = mapping->controls.find(control.name);
    if (found == mapping->controls.end()) return "-";
    const ChannelBinding& b = found->second;
    std::string text;
    if (b.button >= 0)
        text = "button " + std::to_string(b.button + 1);
    else if (b.axis >= 0)
        text = "switch on axis " + std::to_string(b.axis + 1);
    else
        return "-";
    // A toggle binding gets the flip note. The "both ways" note applies only to a switch bound to
    // a press-kind control, since each flip of the switch counts as a press.
    if (b.toggle)
        text += " (each press flips it)";
    else if (b.isSwitch && control.kind == kControlPress)
        text += " (each flip, both ways)";
    return text;
}

// A slider on a keyboard setting: the input manager's copy follows every
// change, the settings are saved on release.
void exponentSlider(OverlayHost& host, const char* label, float& value, float maximum, std::atomic<float>* copy) {
    // The slider runs from 0.5 up to the given maximum. With no input manager, copy is null and
    // only the settings value changes.
    fitNextItemToLabel(label);
    if (ImGui::SliderFloat(label, &value, 0.5f, maximum, "%.1f") && copy) copy->store(value);
    if (ImGui::IsItemDeactivatedAfterEdit()) host.saveSettings();
}

}  // namespace

void Overlay::controlsPage() {
    ImGui::Text("Open/close this overlay: %s (Esc closes it too)", keyName(host_.overlayToggleKey()));
    ImGui::SameLine();
    // Setting the flag replaces the Change button with the key prompt on later frames.
    if (capturingToggleKey)
        ImGui::TextColored(kColourHint, "press a key (Esc cancels)");
    else if (ImGui::Button("Change"))
        capturingToggleKey = true;

    Settings& s = host_.settings();
    InputManager* input = host_.input();
    // Without an input manager, a default status is used, so radioSeen takes its default value.
    const InputStatus status = input ? input->status() : InputStatus{};
    sectionHeading("Keyboard (degraded fallback)");
    // keyboardHover follows the combo's order: 0 Auto, 1 On, 2 Off. Auto turns hover on only while
    // no radio has been seen. For example, Auto with a radio seen gives W/S throttle control.
    const bool hover = s.keyboardHover == 1 || (s.keyboardHover == 0 && !status.radioSeen);
    ImGui::BulletText("%s",
                      hover ? "W: climb, S: cut throttle, neither (or both): hover" : "W / S: throttle up / down");
    ImGui::BulletText("A / D: yaw (grows while held)");
    ImGui::BulletText("Arrow keys: pitch and roll (self-level mode)");
    ImGui::BulletText("Enter: arm / disarm, B: beeper, T: turtle mode on / off");
    fitNextItemToLabel("Automatic hover throttle");
    // The new mode goes to the input manager's live copy as well as being saved, so it takes
    // effect without a reload.
    if (ImGui::Combo("Automatic hover throttle", &s.keyboardHover, "Auto\0On\0Off\0")) {
        if (input) input->keyboardHover.store(s.keyboardHover);
        host_.saveSettings();
    }
    if (s.keyboardHover == 0)
        greyText(status.radioSeen ? "Auto: off, a radio is connected." : "Auto: on while no radio is connected.");
    // The throttle exponent only matters in hover mode, so its slider is hidden otherwise. The yaw
    // slider is always shown.
    if (hover) {
        exponentSlider(host_, "W throttle exponent", s.keyboardThrottleExpo, 10,
                       input ? &input->keyboardThrottleExpo : nullptr);
        greyText("How fast W raises the throttle from hover to full. The hover throttle is learned in flight.");
    }
    exponentSlider(host_, "A / D yaw exponent", s.keyboardYawExpo, 20, input ? &input->keyboardYawExpo : nullptr);
    greyText("How fast A / D raise the yaw from a slow turn to full.");

    sectionHeading("Gamepad (degraded fallback)");
    ImGui::BulletText("Left stick up: throttle (centre = idle), left stick sideways: yaw");
    ImGui::BulletText("Right stick: pitch and roll (self-level mode)");
    ImGui::BulletText("A / Cross: arm / disarm, B / Circle: beeper, Y / Triangle: turtle mode on / off");
    ImGui::TextWrapped("For real FPV flying use a radio in USB joystick mode: see the Radio tab.");

    gameControlsTable();
}

void Overlay::gameControlsTable() {
    InputManager* input = host_.input();
    // The table needs the input manager for controls, devices and mappings, so nothing is drawn
    // without one or when there are no controls.
    if (!input) return;
    const std::vector<GameControl> controls = input->controls();
    if (controls.empty()) return;
    sectionHeading("Game controls");
    // The set-up radio: the first device with a complete saved mapping.
    const std::vector<InputDevice> devices = input->devices();
    const InputDevice* radio = nullptr;
    // This is a working copy of the found mapping. Clear edits it in place so later rows and the
    // final save see the change.
    DeviceMapping mapping;
    for (const InputDevice& device : devices) {
        DeviceMapping found;
        // Only a complete mapping qualifies, and the loop stops at the first device that has one.
        if (input->findMapping(device.guid, found) && found.complete) {
            radio = &device;
            mapping = found;
            break;
        }
    }
    greyText("Keys and gamepad buttons always work; the radio's while it is set up (Radio tab).");

    // Clears are collected during the loop and saved once after the table. Several clears in one
    // frame therefore cost a single saveMapping call.
    bool changed = false;
    if (ImGui::BeginTable("gamecontrols", 5, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("Control");
        ImGui::TableSetupColumn("Key");
        ImGui::TableSetupColumn("Gamepad");
        ImGui::TableSetupColumn(radio ? "Radio" : "Radio (none set up)");
        ImGui::TableSetupColumn("");
        ImGui::TableHeadersRow();
        for (const GameControl& control : controls) {
            // The control's name makes the row's identical button labels ("Change", "Set",
            // "Clear") distinct widgets.
            ImGui::PushID(control.name.c_str());
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // A held control's label is drawn in the good colour, so the table doubles as a live
            // input check.
            const bool held = input->controlHeld(control.id);
            ImGui::TextColored(held ? kColourGood : ImVec4(1, 1, 1, 1), "%s", control.label.c_str());
            if (const char* tip = kindTooltip(control.kind)) itemTooltip(tip);

            ImGui::TableNextColumn();
            // Only the row named in capturingControl shows the prompt. The other rows keep their
            // key and Change button.
            if (capturingControl == control.name) {
                ImGui::TextColored(kColourHint, "press a key (Esc cancels, Delete = none)");
            } else {
                // Key values below 1 mean no key is bound and show "-".
                ImGui::TextUnformatted(control.key < 1 ? "-" : keyName(control.key));
                ImGui::SameLine();
                if (ImGui::SmallButton("Change")) capturingControl = control.name;
            }

            ImGui::TableNextColumn();
            ImGui::TextUnformatted(gamepadButtonName(control.gamepadButton));

            ImGui::TableNextColumn();
            ImGui::TextUnformatted(radioBindingText(radio ? &mapping : nullptr, control).c_str());

            ImGui::TableNextColumn();
            if (radio) {
                // Passes just this control as the set to bind. The button under the table passes
                // the whole list instead.
                if (ImGui::SmallButton("Set")) setUpGameControls(*radio, {control});
                if (mapping.controls.count(control.name)) {
                    ImGui::SameLine();
                    if (ImGui::SmallButton("Clear")) {
                        mapping.controls.erase(control.name);
                        changed = true;
                    }
                }
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // The edited copy is saved only if a Clear was pressed this frame.
    if (changed) input->saveMapping(mapping);
    // radio points into the local devices vector, which lives until the function returns, so it is
    // still valid here.
    if (radio && ImGui::Button("Set up all on the radio")) setUpGameControls(*radio, controls);
}

}  // namespace avq
