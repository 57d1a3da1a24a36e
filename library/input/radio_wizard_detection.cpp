/*
 * Watches the device frame by frame for the wizard, answers "is this input in use" questions about
 * the working mapping, and handles inputs that are already bound. trackMovement, called once per
 * frame before the page's buttons, keeps a movement baseline for each step, refreshes the rest and
 * range arrays, and calls detectInput to set captured or a pendingConflict. For buttons and the
 * explode switch, latchCapture keeps the capture after the input is released. A pending conflict
 * is resolved through resolveConflict, which runs evaluateStep with replaceAnswer set, so
 * storeCaptured calls takeOver. takeOver records the removed bindings for restoreTakenOver (Back)
 * and dropCapturedBindings (saving). The describe functions turn the state into text.
 */
#include "library/input/radio_wizard_detection.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace avq {

namespace {

// Used twice: to mark an input as moved during the step, and as the least distance from rest that
// detectInput accepts. A distance of exactly 0.35 does not count.
constexpr float kMoveThreshold = 0.35f;  // an axis moved when it left its value by more
// A tolerance for comparing stored bindings, much tighter than the one used to match a live switch
// position.
constexpr float kSameStoredPosition = 0.001f;

// Lists are compared only over the indices present in both; a missing entry
// never counts as marked.
bool marked(const std::vector<uint8_t>& marks, size_t i) { return i < marks.size() && marks[i] != 0; }

bool pressed(uint8_t state) { return state != 0; }

// Only the axis, the button and onValue() are compared; other fields such as inverted or toggle
// are not.
bool sameBinding(const ChannelBinding& a, const ChannelBinding& b) {
    return a.axis == b.axis && a.button == b.button && std::fabs(a.onValue() - b.onValue()) <= kSameStoredPosition;
}

const char* auxChannelName(int32_t channel) {
    static const char* const names[] = {"AUX1 (arm)",      "AUX2 (angle)",       "AUX3 (beeper)",   "AUX4 (turtle)",
                                        "AUX5 (air mode)", "AUX6 (OSD disable)", "AUX7 (bomb arm)", "AUX8 (explode)"};
    int32_t i = channel - kFirstSwitchChannel;
    // Channels outside the eight named AUX channels get the generic text.
    return i >= 0 && i < static_cast<int32_t>(std::size(names)) ? names[i] : "an AUX channel";
}

// Some channel or control binding of the mapping passes the test.
template <class Test>
bool anyBinding(const DeviceMapping& m, Test test) {
    // The test covers the stick channels too, so axisInUse and buttonInUse report stick axes as
    // well.
    return std::any_of(m.channels.begin(), m.channels.end(), test) ||
           std::any_of(m.controls.begin(), m.controls.end(), [&](const auto& entry) { return test(entry.second); });
}

std::string joinItems(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        // Example: {"A", "B", "C"} gives "A, B and C", a single item stays as it is, and an empty
        // list gives "".
        if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

std::string controlLabel(const std::string& name, const std::vector<GameControl>& registered,
                         const std::vector<GameControl>& own) {
    std::string label = name;
    // The wizard's own list is searched last, so its label wins over the registered one. Empty
    // labels are ignored, and the name is the fallback.
    for (const std::vector<GameControl>* list : {&registered, &own}) {
        auto it = std::find_if(list->begin(), list->end(), [&](const GameControl& c) { return c.name == name; });
        if (it != list->end() && !it->label.empty()) label = it->label;
    }
    return label;
}

}  // namespace

// ---- Queries on the working mapping

bool RadioWizard::axisInUse(int32_t axis) const {
    // Any position counts. Stick steps use this, so a stick cannot take an axis that a switch or
    // control already holds.
    return anyBinding(mapping, [&](const ChannelBinding& b) { return b.axis == axis; });
}

bool RadioWizard::buttonInUse(int32_t button) const {
    return anyBinding(mapping, [&](const ChannelBinding& b) { return b.button == button; });
}

bool RadioWizard::isStickAxis(int32_t axis) const {
    for (int n = 0; n < kFirstSwitchChannel; ++n) {
        if (mapping.channels[n].axis == axis) return true;
    }
    return false;
}

// Only AUX channels and controls are checked. detectInput rejects stick axes separately through
// isStickAxis.
bool RadioWizard::positionFree(int32_t axis, float value) const {
    for (int n = kFirstSwitchChannel; n < kChannelCount; ++n) {
        if (bindingMatches(mapping.channels[n], axis, value)) return false;
    }
    for (const auto& [name, b] : mapping.controls) {
        if (bindingMatches(b, axis, value)) return false;
    }
    return true;
}

// The lowest AUX index wins when several channels share the axis.
int32_t RadioWizard::auxChannelOfAxis(int32_t axis) const {
    for (int n = kFirstSwitchChannel; n < kChannelCount; ++n) {
        if (mapping.channels[n].axis == axis) return n;
    }
    return -1;
}

float RadioWizard::restOf(int32_t axis) const {
    return axis >= 0 && static_cast<size_t>(axis) < restAxes.size() ? restAxes[axis] : 0.0f;
}

// ---- Per-frame tracking

void RadioWizard::trackMovement(const InputDevice& device) {
    if (!active) return;
    // When the step or control index changes, the baseline becomes the last frame of the step
    // before, or the current frame on the first call. Any pending conflict from the old step is
    // dropped.
    if (!seenValid || step != seenStep || controlIndex != seenControlIndex) {
        const bool hadFrame = seenValid;
        seenStep = step;
        seenControlIndex = controlIndex;
        seenValid = true;
        stepStartAxes = hadFrame ? prevAxes : device.axes;
        stepStartButtons = hadFrame ? prevButtons : device.buttons;
        pendingConflict = kNoInput;
        movedAxes.assign(stepStartAxes.size(), 0);
        movedButtons.assign(stepStartButtons.size(), 0);
    }
    const size_t axisCount = std::min(device.axes.size(), stepStartAxes.size());
    for (size_t j = 0; j < axisCount; ++j) {
        // A mark stays for the rest of the step even after the input returns. Only the indices
        // present in both lists are compared.
        if (std::fabs(device.axes[j] - stepStartAxes[j]) > kMoveThreshold) movedAxes[j] = 1;
    }
    const size_t buttonCount = std::min(device.buttons.size(), stepStartButtons.size());
    for (size_t i = 0; i < buttonCount; ++i) {
        if (pressed(device.buttons[i]) != pressed(stepStartButtons[i])) movedButtons[i] = 1;
    }
    prevAxes = device.axes;
    prevButtons = device.buttons;

    if (step == WizardStep::StartingPosition) {
        // Refreshed every frame so that the state held when Next is pressed becomes the rest
        // state.
        restAxes = lowAxes = highAxes = device.axes;
        restButtons = device.buttons;
    } else if (step == WizardStep::StickEndpoints) {
        updateRanges(device);
    } else if (isStickStep(step)) {
        detectInput(device, false);
        updateRanges(device);
    } else if (isSwitchStep(step)) {
        // detectInput clears captured, so the previous frame's capture is saved for latchCapture.
        const int32_t prevCode = captured;
        const float prevValue = capturedValue;
        detectInput(device, true);
        if (step == WizardStep::ExplodeSwitch || buttonMode) latchCapture(prevCode, prevValue);
        updateRanges(device);
    }
}

void RadioWizard::updateRanges(const InputDevice& device) {
    // Only indices present in all three lists are widened.
    const size_t n = std::min({device.axes.size(), lowAxes.size(), highAxes.size()});
    for (size_t j = 0; j < n; ++j) {
        lowAxes[j] = std::min(lowAxes[j], device.axes[j]);
        highAxes[j] = std::max(highAxes[j], device.axes[j]);
    }
}

// A push button or spring-loaded switch only has to be pressed once, and the
// far end of a spring-loaded axis is kept.
void RadioWizard::latchCapture(int32_t prevCode, float prevValue) {
    // When this frame found nothing (the input was released), the previous capture stays. When the
    // same axis is still held, the value farther from rest is kept: with rest -1, a previous value
    // of 1.0 beats the current 0.2. A different input replaces the capture.
    if (prevCode < 0) return;
    if (captured < 0) {
        captured = prevCode;
        capturedValue = prevValue;
    } else if (captured == prevCode && captured < kButtonCodeBase) {
        const float rest = restOf(captured);
        if (std::fabs(prevValue - rest) > std::fabs(capturedValue - rest)) capturedValue = prevValue;
    }
}

void RadioWizard::detectInput(const InputDevice& device, bool switchMode) {
    // The capture is rebuilt every frame, so without latching it follows what is held now.
    captured = kNoInput;
    float bestFree = kMoveThreshold;
    float bestConflict = kMoveThreshold;
    int32_t candidate = kNoInput;
    float candidateValue = 0.0f;
    std::vector<int32_t> users;
    std::vector<std::string> names;

    const size_t axisCount = std::min(device.axes.size(), restAxes.size());
    for (size_t j = 0; j < axisCount; ++j) {
        const int32_t code = static_cast<int32_t>(j);
        const float v = device.axes[j];
        const float d = std::fabs(v - restAxes[j]);
        // For a stick the whole axis must be unused. For a switch the axis must not be a stick
        // axis and this position must be free, so another position of an AUX switch can still be
        // taken.
        const bool free = switchMode ? !isStickAxis(code) && positionFree(code, v) : !axisInUse(code);
        if (free) {
            // The free axis farthest from rest wins. Because the best distance starts at the
            // threshold, the axis must move more than 0.35.
            if (d > bestFree) {
                captured = code;
                capturedValue = v;
                bestFree = d;
            }
        } else if (switchMode && !isStickAxis(code) && marked(movedAxes, j) && d > bestConflict) {
            findConflicts(code, v, users, names);
            if (!users.empty() || !names.empty()) {
                candidate = code;
                candidateValue = v;
                bestConflict = d;
            }
        }
    }
    // A free axis ends the frame and clears any pending conflict.
    if (captured >= 0) {
        pendingConflict = kNoInput;
        return;
    }
    if (!switchMode) return;

    const size_t buttonCount = std::min(device.buttons.size(), restButtons.size());
    for (size_t i = 0; i < buttonCount; ++i) {
        // A button counts when its state differs from the rest state. A button held at rest and
        // then released gives value 0.
        if (pressed(device.buttons[i]) == pressed(restButtons[i])) continue;
        const int32_t code = kButtonCodeBase + static_cast<int32_t>(i);
        const float value = pressed(device.buttons[i]) ? 1.0f : 0.0f;
        // The first free button in index order is captured at once.
        if (!buttonInUse(static_cast<int32_t>(i))) {
            captured = code;
            capturedValue = value;
            pendingConflict = kNoInput;
            return;
        }
        // A button in use is offered only if no axis candidate was found earlier. The value passed
        // does not matter for button codes.
        if (marked(movedButtons, i) && candidate == kNoInput) {
            findConflicts(code, 0.0f, users, names);
            if (!users.empty() || !names.empty()) {
                candidate = code;
                candidateValue = value;
            }
        }
    }
    // Without a new candidate an earlier one stays until the step changes.
    if (candidate != kNoInput) {
        pendingConflict = candidate;
        pendingValue = candidateValue;
    }
}

// ---- Conflicts

void RadioWizard::findConflicts(int32_t code, float value, std::vector<int32_t>& channelsOut,
                                std::vector<std::string>& namesOut) const {
    channelsOut.clear();
    namesOut.clear();
    // Stick channels are never reported. The current step's channel and the current control are
    // left out, so binding an input to itself raises no conflict.
    if (code < 0) return;
    const int32_t excludedChannel = stepChannel(step);
    const GameControl* excludedControl = currentControl();
    for (int n = kFirstSwitchChannel; n < kChannelCount; ++n) {
        if (n != excludedChannel && bindingMatches(mapping.channels[n], code, value)) channelsOut.push_back(n);
    }
    for (const auto& [name, b] : mapping.controls) {
        if (excludedControl && name == excludedControl->name) continue;
        if (bindingMatches(b, code, value)) namesOut.push_back(name);
    }
}

bool RadioWizard::resolveConflict(int32_t answer, std::string& hint) {
    // Only valid while a conflict is pending and nothing is captured. Answer 0 binds the input
    // alongside its users, and any other answer takes it from them. replaceAnswer is set only for
    // this one evaluation.
    if (pendingConflict < 0 || captured >= 0) return false;
    replaceAnswer = answer != 0;
    captured = pendingConflict;
    capturedValue = pendingValue;
    const bool accepted = evaluateStep(hint);
    replaceAnswer = false;
    return accepted;
}

void RadioWizard::takeOver() {
    std::vector<int32_t> users;
    std::vector<std::string> names;
    findConflicts(captured, capturedValue, users, names);
    for (int32_t ch : users) {
        // Each record keeps the step and control index from before storeCaptured advances, which
        // is what restoreTakenOver looks for.
        takenBindings.push_back({step, controlIndex, ch, {}, mapping.channels[ch]});
        mapping.channels[ch] = ChannelBinding{};
    }
    for (const std::string& name : names) {
        takenBindings.push_back({step, controlIndex, -1, name, mapping.controls[name]});
        mapping.controls.erase(name);
    }
}

void RadioWizard::restoreTakenOver() {
    std::erase_if(takenBindings, [&](const TakenBinding& t) {
        // Only the records made on the current step (and, in the controls flow, the same control)
        // are put back and removed; records from other steps remain.
        if (t.step != step || (step == WizardStep::GameControlStep && t.controlIndex != controlIndex)) return false;
        if (t.channel >= 0) {
            mapping.channels[t.channel] = t.binding;
        } else {
            mapping.controls[t.name] = t.binding;
        }
        return true;
    });
}

void RadioWizard::dropCapturedBindings(DeviceMapping& target) const {
    for (const TakenBinding& t : takenBindings) {
        if (t.channel >= 0) {
            // The target loses a binding only while it still equals the one taken, so a target
            // changed since then keeps its own binding.
            if (sameBinding(target.channels[t.channel], t.binding)) target.channels[t.channel] = ChannelBinding{};
        } else {
            auto it = target.controls.find(t.name);
            if (it != target.controls.end() && sameBinding(it->second, t.binding)) target.controls.erase(it);
        }
    }
}

// ---- Texts

std::string describeBinding(const RadioWizard& w) {
    if (w.captured < 0) return {};
    // Numbers are shown from 1. For example code 1002 gives "button 3" and axis code 0 gives "axis
    // 1".
    if (w.captured >= kButtonCodeBase) return "button " + std::to_string(w.captured - kButtonCodeBase + 1);
    std::string text = "axis " + std::to_string(w.captured + 1);
    if (w.buttonMode) return text + ", button";
    if (isSwitchStep(w.step)) {
        const int32_t aux = w.auxChannelOfAxis(w.captured);
        if (aux >= 0) {
            return text + ", same switch as AUX" + std::to_string(aux - kFirstSwitchChannel + 1) +
                   " in another position";
        }
        bool shared = w.isStickAxis(w.captured);
        for (const auto& [name, b] : w.mapping.controls) shared = shared || b.axis == w.captured;
        return shared ? text + ", same switch as another control in another position" : text;
    }
    // Stick steps report "reversed" when the captured value is not above rest, which matches
    // storeCaptured's inverted flag.
    return w.capturedValue > w.restOf(w.captured) ? text : text + ", reversed";
}

std::string describeConflict(const RadioWizard& w, const std::vector<GameControl>& registered) {
    // Returns empty when a capture exists, when nothing is pending, or when the pending input no
    // longer has users.
    if (w.pendingConflict < 0 || w.captured >= 0) return {};
    std::vector<int32_t> users;
    std::vector<std::string> names;
    w.findConflicts(w.pendingConflict, w.pendingValue, users, names);
    std::vector<std::string> items;
    for (int32_t ch : users) items.push_back(auxChannelName(ch));
    for (const std::string& name : names) items.push_back("\"" + controlLabel(name, registered, w.controls) + "\"");
    if (items.empty()) return {};
    const std::string input = w.pendingConflict >= kButtonCodeBase
                                  ? "Button " + std::to_string(w.pendingConflict - kButtonCodeBase + 1)
                                  : "That position of axis " + std::to_string(w.pendingConflict + 1);
    return input + " is already used by " + joinItems(items) + ".";
}

}  // namespace avq
