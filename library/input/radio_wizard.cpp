/*
 * Builds a radio mapping step by step and copies finished bindings into a saved mapping. A run
 * begins with start, startBombSwitches or startControls, which choose one of three flows: the full
 * set-up, the bomb switches only, or a list of game controls. Each frame trackMovement (in the
 * detection file) sets captured and capturedValue. evaluateStep then checks the step and passes
 * the capture to storeCaptured, which writes the binding and moves on. skip and back leave or undo
 * steps, and back also restores bindings a "Replace" answer took. The progress and text functions
 * only read the state.
 */
#include "library/input/radio_wizard.h"

#include <algorithm>
#include <cmath>

namespace avq {

namespace {

constexpr int kMinRadioAxes = 4;
constexpr float kMinStickTravel = 0.5f;
// Compared against the distance between two onValue() results. For example 0.9 and 1.0 match,
// while 0.0 and 1.0 do not.
constexpr float kSamePosition = 0.35f;  // switch positions closer than this match

constexpr int kRoll = 0, kPitch = 1, kThrottle = 2, kYaw = 3;

// These rely on the enum values being consecutive. For example Roll (5) + 1 is StickEndpoints (6).
WizardStep nextStep(WizardStep s) { return static_cast<WizardStep>(stepNumber(s) + 1); }
WizardStep previousStep(WizardStep s) { return static_cast<WizardStep>(stepNumber(s) - 1); }

// Steps that bind no channel (stepChannel gives -1) leave the mapping as it is.
void resetChannelOfStep(DeviceMapping& m, WizardStep s) {
    int32_t ch = stepChannel(s);
    if (ch >= 0) m.channels[ch] = ChannelBinding{};
}

bool positionsMatch(const ChannelBinding& a, const ChannelBinding& b) {
    return std::fabs(a.onValue() - b.onValue()) < kSamePosition;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The press kinds open in button mode and the toggle kind opens in switch mode (see
// beginControlStep), so each text names the box the pilot would change.
std::string controlStepInstructions(const GameControl& c) {
    switch (c.kind) {
    case kControlToggle:
        return "Optional: flip the switch that should turn " + quoted(c.label) +
               " on to its ON position, or Skip. A push button works too: tick the box below, and each press "
               "turns it on or off.";
    case kControlHold:
        return "Optional: press the button (or flip the switch) that should do " + quoted(c.label) +
               ", or Skip. It acts while held; a momentary switch or a push button works best. A position of a "
               "3-position switch that no other mode uses works too.";
    default:
        return "Optional: press the button (or flip the switch) that should do " + quoted(c.label) +
               ", or Skip. It happens once per press. On a switch (untick the box below) it happens on every "
               "flip, to ON and back to OFF, so you never flip it back for nothing. A position of a 3-position "
               "switch that no other mode uses works too.";
    }
}

// A binding collides with one of dst's channels: the same button, a stick's
// axis, or the same switch position on an AUX channel's axis.
bool collidesWithChannel(const DeviceMapping& dst, int n, const ChannelBinding& b) {
    const ChannelBinding& o = dst.channels[n];
    if (b.button != -1 && o.button == b.button) return true;
    // On a stick channel (index below kFirstSwitchChannel) any shared axis collides, whatever the
    // position. On an AUX channel only the same switch position collides.
    return b.axis != -1 && o.axis == b.axis && (n < kFirstSwitchChannel || positionsMatch(o, b));
}

// Other controls in dst collide only on the same button or the same axis position, as AUX channels
// do. copyControlBindings erases the control's own entry first, so a control is never tested
// against itself.
bool controlCollides(const DeviceMapping& dst, const ChannelBinding& b) {
    for (int n = 0; n < kChannelCount; ++n) {
        if (collidesWithChannel(dst, n, b)) return true;
    }
    for (const auto& [name, o] : dst.controls) {
        if (b.button != -1 && o.button == b.button) return true;
        if (b.axis != -1 && o.axis == b.axis && positionsMatch(o, b)) return true;
    }
    return false;
}

// dst's control bindings do not count for the bomb switches.
bool bombSwitchCollides(const DeviceMapping& dst, int channel, const ChannelBinding& b) {
    // The channel being copied is skipped. copyBombSwitchBindings copies the arm channel first, so
    // the explode binding is also tested against the newly copied arm binding. At the arm
    // channel's turn, dst's explode channel still holds whatever it held before.
    for (int n = 0; n < kChannelCount; ++n) {
        if (n != channel && collidesWithChannel(dst, n, b)) return true;
    }
    return false;
}

}  // namespace

int32_t stepChannel(WizardStep step) {
    switch (step) {
    case WizardStep::Throttle:
        return kThrottle;
    case WizardStep::Yaw:
        return kYaw;
    case WizardStep::Pitch:
        return kPitch;
    case WizardStep::Roll:
        return kRoll;
    case WizardStep::ArmSwitch:
    case WizardStep::AngleSwitch:
    case WizardStep::BeeperSwitch:
    case WizardStep::TurtleSwitch:
    case WizardStep::AirModeSwitch:
    case WizardStep::OsdDisableSwitch:
    case WizardStep::BombArmSwitch:
    case WizardStep::ExplodeSwitch:
        // The switch steps map in order onto the AUX channels. ArmSwitch is kFirstSwitchChannel
        // and ExplodeSwitch is kFirstSwitchChannel + 7.
        return kFirstSwitchChannel + stepNumber(step) - stepNumber(WizardStep::ArmSwitch);
    default:
        return -1;
    }
}

// Button codes ignore the value. For example code 1003 matches button 3 only. An axis code must
// also match the position: axis 2 at 0.95 matches a binding whose onValue() is 1.0. Negative codes
// never match.
bool bindingMatches(const ChannelBinding& binding, int32_t code, float value) {
    if (code >= kButtonCodeBase) return binding.button == code - kButtonCodeBase;
    if (code >= 0) return binding.axis == code && std::fabs(binding.onValue() - value) < kSamePosition;
    return false;
}

// ---- Flows

void RadioWizard::start(const InputDevice& device) {
    // Everything is reset, so a new run keeps nothing from an earlier one. The rest, low and high
    // arrays start from the current axes, and trackMovement keeps refreshing them while the step
    // is StartingPosition.
    active = true;
    bombFlow = false;
    controls.clear();
    controlIndex = 0;
    step = WizardStep::StartingPosition;
    mapping = DeviceMapping{};
    mapping.guid = device.guid;
    mapping.name = device.name;
    restAxes = lowAxes = highAxes = device.axes;
    restButtons = device.buttons;
    buttonMode = false;
    captured = kNoInput;
    pendingConflict = kNoInput;
    replaceAnswer = false;
    controlTitle.clear();
    controlInstructions.clear();
    stepStartAxes.clear();
    stepStartButtons.clear();
    movedAxes.clear();
    movedButtons.clear();
    prevAxes.clear();
    prevButtons.clear();
    // With seenValid false, the next trackMovement sets up a fresh movement baseline.
    seenValid = false;
    takenBindings.clear();
}

void RadioWizard::startBombSwitches(const InputDevice& device, const DeviceMapping& saved) {
    // start clears bombFlow, so the flag is set only after it.
    start(device);
    bombFlow = true;
    mapping = saved;
    mapping.guid = device.guid;
    mapping.name = device.name;
    // Both bomb channels are cleared so their old bindings do not count as users of an input
    // during detection, and nothing old remains if the pilot skips.
    mapping.channels[kBombArmChannel] = ChannelBinding{};
    mapping.channels[kExplodeChannel] = ChannelBinding{};
}

void RadioWizard::startControls(const InputDevice& device, const DeviceMapping& saved,
                                const std::vector<GameControl>& list) {
    // Without controls the run would turn into the full set-up over the saved
    // mapping.
    if (list.empty()) return;
    // An empty list returns before start, so the wizard state stays as it was.
    start(device);
    mapping = saved;
    mapping.guid = device.guid;
    mapping.name = device.name;
    controls = list;
    // Every listed control begins unbound. Its saved binding therefore does not show up as a
    // conflict, and a skipped control ends unbound.
    for (const GameControl& c : controls) mapping.controls.erase(c.name);
}

const GameControl* RadioWizard::currentControl() const {
    // Also null past the end of the list, which storeCaptured treats as a failure.
    if (step != WizardStep::GameControlStep || controlIndex >= controls.size()) return nullptr;
    return &controls[controlIndex];
}

void RadioWizard::beginControlStep() {
    captured = kNoInput;
    const GameControl* c = currentControl();
    if (!c) return;
    controlTitle = c->label;
    // Toggle controls start as switches, and the other kinds start as buttons. The pilot can
    // change this with setCaptureFlag.
    buttonMode = c->kind != kControlToggle;
    controlInstructions = controlStepInstructions(*c);
}

// The next game control, or the end after the last.
void RadioWizard::nextControlStep() {
    ++controlIndex;
    if (controlIndex < controls.size()) {
        beginControlStep();
    } else {
        // Reaching AllSet here does not set mapping.complete; only the channel flows set it.
        step = WizardStep::AllSet;
    }
}

// ---- Next

bool RadioWizard::evaluateStep(std::string& hint) {
    hint.clear();
    if (step == WizardStep::StartingPosition) {
        // restAxes holds the axes seen on the frame Next was pressed. For example, a device with 3
        // axes is rejected here.
        if (restAxes.size() < kMinRadioAxes) {
            hint = "This device has fewer than 4 axes; it cannot be used as a radio.";
            return false;
        }
        // Each flow jumps past the steps it does not use: the bomb flow goes to BombArmSwitch and
        // the controls flow goes to its first control.
        if (bombFlow) {
            step = WizardStep::BombArmSwitch;
            captured = kNoInput;
        } else if (!controls.empty()) {
            step = WizardStep::GameControlStep;
            controlIndex = 0;
            beginControlStep();
        } else {
            step = WizardStep::Throttle;
        }
        return true;
    }
    if (step == WizardStep::StickEndpoints) {
        // A stick channel without an axis is skipped rather than rejected. Each bound stick needs
        // at least 0.5 of travel between its lowest and highest value, and its axis index must
        // exist in all three arrays.
        for (int ch : {kRoll, kPitch, kYaw, kThrottle}) {
            ChannelBinding& b = mapping.channels[ch];
            if (b.axis == -1) continue;
            const size_t a = static_cast<size_t>(b.axis);
            if (a >= lowAxes.size() || a >= highAxes.size() || a >= restAxes.size() ||
                highAxes[a] - lowAxes[a] < kMinStickTravel) {
                hint = "Move every stick all the way to its corners, then press Next.";
                return false;
            }
            b.min = lowAxes[a];
            b.max = highAxes[a];
            // The throttle rested at the bottom: its centre is the middle of its travel.
            b.center = ch == kThrottle ? (b.min + b.max) / 2.0f : restAxes[a];
        }
        step = WizardStep::ArmSwitch;
        captured = kNoInput;
        return true;
    }
    // ChooseRadio and AllSet cannot be accepted with Next.
    if (!isStickStep(step) && !isSwitchStep(step)) return false;
    // captured is set again on every frame by trackMovement, so an input that is not held or
    // latched has already gone by the time Next is pressed.
    if (captured < 0) {
        if (step == WizardStep::ExplodeSwitch) {
            hint = "Press the explode button (or flip its switch) first: the wizard has not seen it yet.";
        } else if (isStickStep(step)) {
            hint = "Move the stick as shown and hold it there.";
        } else if (buttonMode) {
            hint = "Press the button first (the wizard has not seen it yet).";
        } else {
            hint = "Flip the switch first (the wizard has not seen it move yet).";
        }
        return false;
    }
    return storeCaptured();
}

bool RadioWizard::storeCaptured() {
    const GameControl* control = currentControl();
    if (step == WizardStep::GameControlStep && !control) return false;
    // The replaced users are recorded before any binding is written. Their records carry the
    // current step and control index, which back later uses to find them.
    if (replaceAnswer) takeOver();
    pendingConflict = kNoInput;

    // In the controls flow the binding goes under the control's name; otherwise it goes to the
    // step's channel.
    ChannelBinding& b = control ? mapping.controls[control->name] : mapping.channels[stepChannel(step)];
    b = ChannelBinding{};
    if (!control) {
        // In the channel flows the button box makes the binding a toggle, except on the explode
        // switch, which stays momentary.
        b.toggle = buttonMode && step != WizardStep::ExplodeSwitch;
    } else if (control->kind == kControlToggle) {
        b.toggle = buttonMode;
    } else {
        b.isSwitch = !buttonMode;
    }
    const float v = capturedValue;
    if (captured < kButtonCodeBase) {
        const float rest = restOf(captured);
        b.axis = captured;
        // The binding is inverted unless the captured value lies above rest. For example rest -1
        // and value 1 is not inverted, rest 0 and value -1 is inverted, and equal values count as
        // inverted.
        b.inverted = !(v > rest);
        if (isStickStep(step)) {
            b.center = rest;  // the range comes with the endpoints step
        } else {
            // A switch spans rest and the captured value. For example rest -1 and value 0 give min
            // -1, max 0 and centre -0.5.
            b.min = std::min(v, rest);
            b.max = std::max(v, rest);
            b.center = (b.min + b.max) / 2.0f;
        }
    } else {
        b.button = captured - kButtonCodeBase;
        b.inverted = v < 0.5f;  // pressed at rest, released when captured
    }
    // Both are cleared so the next step starts in switch mode with nothing captured.
    buttonMode = false;
    captured = kNoInput;

    if (step == WizardStep::GameControlStep) {
        nextControlStep();
    } else if (step == WizardStep::OsdDisableSwitch || step == WizardStep::ExplodeSwitch) {
        step = WizardStep::AllSet;
        mapping.complete = true;
    } else {
        // Stick steps follow one another into StickEndpoints, and switch steps follow one another
        // in enum order.
        step = nextStep(step);
    }
    return true;
}

// ---- Skip and Back

void RadioWizard::skip() {
    // ArmSwitch and the stick steps cannot be skipped. BombArmSwitch (13) falls inside the range
    // only in the bomb flow, whose lastStep is ExplodeSwitch. GameControlStep (15) is always above
    // lastStep, so it takes the branch below.
    if (step >= WizardStep::AngleSwitch && step <= lastStep()) {
        // The channel is cleared, so a binding left from an earlier pass over this step does not
        // remain.
        resetChannelOfStep(mapping, step);
        buttonMode = false;
        captured = kNoInput;
        if (step == lastStep()) {
            step = WizardStep::AllSet;
            mapping.complete = true;
        } else {
            step = nextStep(step);
        }
    } else if (step == WizardStep::GameControlStep) {
        if (const GameControl* c = currentControl()) mapping.controls.erase(c->name);
        captured = kNoInput;
        buttonMode = false;
        nextControlStep();
    }
}

void RadioWizard::back() {
    // Back does nothing on ChooseRadio and StartingPosition.
    if (step < WizardStep::Throttle) return;
    if (!isControlsFlow()) {
        // Back from the first bomb step keeps the mapping and only returns to the starting
        // position.
        if (bombFlow && step == WizardStep::BombArmSwitch) {
            step = WizardStep::StartingPosition;
            captured = kNoInput;
            return;
        }
        // The step being returned to is cleared and must be answered again. For example, Back on
        // AngleSwitch clears the arm channel, and Back on StickEndpoints clears roll but keeps the
        // endpoints of the other sticks. Bindings that step's "Replace" took come back.
        step = step == WizardStep::AllSet ? lastStep() : previousStep(step);
        resetChannelOfStep(mapping, step);
        restoreTakenOver();
        buttonMode = false;
        captured = kNoInput;
        mapping.complete = false;
        return;
    }
    // From AllSet the index is set to the list size, so the decrement below lands on the last
    // control.
    if (step == WizardStep::AllSet) controlIndex = controls.size();
    if (controlIndex > 0) {
        step = WizardStep::GameControlStep;
        --controlIndex;
        // The control returned to loses its binding, and the bindings its "Replace" took come
        // back. restoreTakenOver matches on the index after the decrement, which is the index
        // takeOver recorded.
        mapping.controls.erase(controls[controlIndex].name);
        restoreTakenOver();
        beginControlStep();
    } else {
        step = WizardStep::StartingPosition;
        captured = kNoInput;
    }
}

// Changing the box drops any capture, so the input is detected again under the new mode.
void RadioWizard::setCaptureFlag(bool isButton) {
    buttonMode = isButton;
    captured = kNoInput;
}

// ---- Texts

std::string RadioWizard::stepTitle() const {
    switch (step) {
    case WizardStep::ChooseRadio:
        return "Choose your radio";
    case WizardStep::StartingPosition:
        return "Starting position";
    case WizardStep::Throttle:
        return "Throttle";
    case WizardStep::Yaw:
        return "Yaw";
    case WizardStep::Pitch:
        return "Pitch";
    case WizardStep::Roll:
        return "Roll";
    case WizardStep::StickEndpoints:
        return "Stick endpoints";
    case WizardStep::ArmSwitch:
        return "Arm switch";
    case WizardStep::AngleSwitch:
        return "Angle (self-level) switch";
    case WizardStep::BeeperSwitch:
        return "Beeper switch";
    case WizardStep::TurtleSwitch:
        return "Turtle (crash flip) switch";
    case WizardStep::AirModeSwitch:
        return "Air mode switch";
    case WizardStep::OsdDisableSwitch:
        return "OSD disable switch";
    case WizardStep::BombArmSwitch:
        return "Bomb arm switch";
    case WizardStep::ExplodeSwitch:
        return "Explode switch";
    case WizardStep::GameControlStep:
        // controlTitle comes from beginControlStep.
        return controlTitle;
    case WizardStep::AllSet:
        return "All set";
    }
    // Reached only for a value outside the enumerators.
    return {};
}

std::string RadioWizard::stepInstructions() const {
    switch (step) {
    case WizardStep::ChooseRadio:
        return "Select the radio you want to fly with.";
    case WizardStep::StartingPosition:
        if (!controls.empty()) {
            return "Put every switch in its OFF position, then press Next. Only the game's own controls are set "
                   "up here; the rest of your radio setup stays as it is.";
        }
        if (bombFlow) {
            return "Put every switch in its OFF position (the bomb switches too), then press Next. Only the bomb "
                   "arm and explode switches are set up here; the rest of your radio setup stays as it is.";
        }
        return "Centre the right stick and the yaw, pull the throttle all the way down, and put every switch in "
               "its OFF position. Then press Next.";
    case WizardStep::Throttle:
        return "Push the THROTTLE stick all the way UP and hold it there.";
    case WizardStep::Yaw:
        return "Centre the throttle-side stick, then push YAW all the way to the RIGHT and hold it.";
    case WizardStep::Pitch:
        return "Push PITCH all the way UP (forward) and hold it.";
    case WizardStep::Roll:
        return "Push ROLL all the way to the RIGHT and hold it.";
    case WizardStep::StickEndpoints:
        return "Move both sticks around their full range a few times (corners included), then centre them and "
               "press Next.";
    case WizardStep::ArmSwitch:
        return "Flip the switch you want to ARM with to its ARMED position.";
    case WizardStep::AngleSwitch:
        return "Optional: flip a switch to the position that should turn on ANGLE (self-level) mode, or Skip.";
    case WizardStep::BeeperSwitch:
        return "Optional: flip a switch for the BEEPER (find a crashed drone by sound), or Skip. A 3-position "
               "switch can carry two modes: use one position here and another one for the next switch.";
    case WizardStep::TurtleSwitch:
        return "Optional: flip a switch to the position that should turn on TURTLE mode (flip over after crash), "
               "or Skip. It can be another position of the beeper's switch. To use it upside down: switch on, "
               "arm, hold the stick towards the side to roll over, then switch it off to fly away.";
    case WizardStep::AirModeSwitch:
        return "Optional: flip a switch to the position that should force AIR MODE on (full stick authority at "
               "zero throttle), or Skip. It only matters when the AIRMODE feature is off, as on quads that keep "
               "air mode on a switch. A 3-position switch can carry this and the next switch.";
    case WizardStep::OsdDisableSwitch:
        return "Optional: flip a switch to the position that should DISABLE THE OSD (hide everything drawn over "
               "the video), or Skip. It can be another position of the air mode switch.";
    case WizardStep::BombArmSwitch:
        return "Flip the switch that should ARM THE BOMB to its armed position. Use a switch of its own, away "
               "from the arm switch. The motors only arm with it off: take off, then flip it; the warhead is "
               "live after the arming delay and explodes on impact. Skip it and the bomb can never be armed.";
    case WizardStep::ExplodeSwitch:
        return "Optional: flip a switch (a momentary one is best) that should EXPLODE the bomb on command, or "
               "Skip. It only works while the bomb is armed and live.";
    case WizardStep::GameControlStep:
        return controlInstructions;
    case WizardStep::AllSet:
        if (!controls.empty()) {
            return "The game's controls are set; the rest of your radio setup is unchanged. Try them below.";
        }
        if (bombFlow) {
            return "The bomb switches are set; the rest of your radio setup is unchanged. Check the bars below.";
        }
        return "Your radio is mapped. Check the bars below, then close this window and fly. Throttle down and "
               "flip the arm switch to arm.";
    }
    return {};
}

// The bomb flow has three stages: start, arm switch and explode switch. The controls flow counts
// the start plus one stage per control. For example, with 3 controls the index 0 gives 0.25 and
// the index 2 gives 0.75.
float RadioWizard::progress() const {
    if (step == WizardStep::AllSet) return 1.0f;
    if (bombFlow) {
        if (step == WizardStep::StartingPosition) return 0.0f;
        return step == WizardStep::BombArmSwitch ? 1.0f / 3.0f : 2.0f / 3.0f;
    }
    if (!controls.empty()) {
        if (step == WizardStep::StartingPosition) return 0.0f;
        return static_cast<float>(controlIndex + 1) / static_cast<float>(controls.size() + 1);
    }
    // The full flow divides the step number by 13. For example Throttle gives about 0.15 and
    // OsdDisableSwitch about 0.92. AllSet already returned 1.
    return static_cast<float>(stepNumber(step)) / 13.0f;
}

// ---- Saving helpers

std::vector<std::string> RadioWizard::controlNames(const DeviceMapping& mapping) {
    // Names come in the map's iteration order.
    std::vector<std::string> names;
    names.reserve(mapping.controls.size());
    for (const auto& [name, binding] : mapping.controls) names.push_back(name);
    return names;
}

void RadioWizard::copyControlBindings(DeviceMapping& dst, const DeviceMapping& src,
                                      const std::vector<std::string>& names, bool check) {
    for (const std::string& name : names) {
        // The name is erased first, so it also ends unbound in dst when src lacks it, when src
        // holds an empty binding, or when the check rejects it. The old entry in dst also stays
        // out of the collision test.
        dst.controls.erase(name);
        auto it = src.controls.find(name);
        if (it == src.controls.end()) continue;
        const ChannelBinding& b = it->second;
        if (b.axis == -1 && b.button == -1) continue;
        if (check && controlCollides(dst, b)) continue;
        dst.controls[name] = b;
    }
}

void copyBombSwitchBindings(DeviceMapping& dst, const DeviceMapping& src, bool check) {
    for (int ch : {kBombArmChannel, kExplodeChannel}) {
        // Cleared first for the same reasons as in copyControlBindings: a bomb channel missing
        // from src, or one that collides, ends empty in dst.
        dst.channels[ch] = ChannelBinding{};
        const ChannelBinding& b = src.channels[ch];
        if (b.axis == -1 && b.button == -1) continue;
        if (check && bombSwitchCollides(dst, ch, b)) continue;
        dst.channels[ch] = b;
    }
}

}  // namespace avq
