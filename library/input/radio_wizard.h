#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "library/input/device_mapping.h"
#include "library/input/game_controls.h"
#include "library/input/input_device.h"

namespace avq {

// Steps of the radio set-up wizard, in the order of the full flow.
enum class WizardStep : int32_t {
    ChooseRadio = 0,
    StartingPosition = 1,
    Throttle = 2,
    Yaw = 3,
    Pitch = 4,
    Roll = 5,
    StickEndpoints = 6,
    ArmSwitch = 7,
    AngleSwitch = 8,
    BeeperSwitch = 9,
    TurtleSwitch = 10,
    AirModeSwitch = 11,
    OsdDisableSwitch = 12,
    BombArmSwitch = 13,
    ExplodeSwitch = 14,
    GameControlStep = 15,
    AllSet = 16,
};

inline int32_t stepNumber(WizardStep s) { return static_cast<int32_t>(s); }
inline bool isStickStep(WizardStep s) { return s >= WizardStep::Throttle && s <= WizardStep::Roll; }
// The switch steps, the game-control step included.
inline bool isSwitchStep(WizardStep s) { return s >= WizardStep::ArmSwitch && s <= WizardStep::GameControlStep; }

// An input code names one input of a device: an axis index as itself, a
// button index b as 1000 + b, -1 none.
constexpr int32_t kButtonCodeBase = 1000;
constexpr int32_t kNoInput = -1;

// One binding that a "Replace" answer took away, kept for Back.
struct TakenBinding {
    WizardStep step = WizardStep::ChooseRadio;
    uint64_t controlIndex = 0;
    int32_t channel = -1;  // 0..11, or -1 for a game control
    std::string name;      // the game control's name
    ChannelBinding binding;
};

// The index 0..11 of the channel a step binds, -1 for none.
int32_t stepChannel(WizardStep step);

// True when the binding uses the input: the same button, or the same axis
// with a switch position that matches the value.
bool bindingMatches(const ChannelBinding& binding, int32_t code, float value);

// The model of the radio set-up wizard: a step machine that watches one
// device, finds the input the pilot moves in each step and builds a mapping
// from it. It draws and saves nothing; the overlay's page feeds it one device
// copy per frame and turns its buttons into these operations.
class RadioWizard {
public:
    bool active = false;
    bool bombFlow = false;
    WizardStep step = WizardStep::ChooseRadio;
    DeviceMapping mapping;
    std::vector<float> restAxes;
    std::vector<uint8_t> restButtons;
    std::vector<float> lowAxes;  // per axis, since the rest state was taken
    std::vector<float> highAxes;
    int32_t captured = kNoInput;
    float capturedValue = 0.0f;         // axis value, or 1 pressed / 0 released
    bool buttonMode = false;            // the step's "it's a button" box
    std::vector<GameControl> controls;  // what the game-controls flow binds
    uint64_t controlIndex = 0;
    std::string controlTitle;
    std::string controlInstructions;
    int32_t pendingConflict = kNoInput;  // a moved input whose position is in use
    float pendingValue = 0.0f;
    bool replaceAnswer = false;  // only while a "Replace" answer is evaluated

    // Detection state of one run.
    std::vector<float> stepStartAxes;
    std::vector<uint8_t> stepStartButtons;
    std::vector<uint8_t> movedAxes;  // marked when it moved during this step
    std::vector<uint8_t> movedButtons;
    std::vector<float> prevAxes;
    std::vector<uint8_t> prevButtons;
    WizardStep seenStep = WizardStep::ChooseRadio;
    uint64_t seenControlIndex = 0;
    bool seenValid = false;

    std::vector<TakenBinding> takenBindings;

    // Flows.
    void start(const InputDevice& device);
    void startBombSwitches(const InputDevice& device, const DeviceMapping& saved);
    // Does nothing without controls.
    void startControls(const InputDevice& device, const DeviceMapping& saved, const std::vector<GameControl>& list);

    // Once per frame, before the page handles its buttons.
    void trackMovement(const InputDevice& device);
    // "Next": true when the step was accepted; otherwise the hint says why.
    bool evaluateStep(std::string& hint);
    // 0 binds the pending input here too, 1 takes it from its old users.
    bool resolveConflict(int32_t answer, std::string& hint);
    void skip();
    void back();
    void setCaptureFlag(bool isButton);

    std::string stepTitle() const;
    std::string stepInstructions() const;
    float progress() const;
    bool isControlsFlow() const { return !bombFlow && !controls.empty(); }
    // The game control the current step binds, or null on other steps.
    const GameControl* currentControl() const;
    WizardStep lastStep() const { return bombFlow ? WizardStep::ExplodeSwitch : WizardStep::OsdDisableSwitch; }

    // The users of an input in the working mapping, apart from the current
    // step's own channel or control: AUX channel indices and control names.
    void findConflicts(int32_t code, float value, std::vector<int32_t>& channelsOut,
                       std::vector<std::string>& namesOut) const;
    // Removes from the target the bindings that "Replace" took away, where
    // the target still holds them unchanged.
    void dropCapturedBindings(DeviceMapping& target) const;

    // Queries on the working mapping.
    bool axisInUse(int32_t axis) const;
    bool buttonInUse(int32_t button) const;
    bool isStickAxis(int32_t axis) const;
    bool positionFree(int32_t axis, float value) const;
    // The first AUX channel index (4..11) on the axis, -1 none.
    int32_t auxChannelOfAxis(int32_t axis) const;
    // The axis's value in the starting position (0 for an axis it lacked).
    float restOf(int32_t axis) const;

    // Helpers for saving a finished mapping.
    static std::vector<std::string> controlNames(const DeviceMapping& mapping);
    static void copyControlBindings(DeviceMapping& dst, const DeviceMapping& src, const std::vector<std::string>& names,
                                    bool check);

private:
    void beginControlStep();
    void nextControlStep();
    bool storeCaptured();
    void takeOver();
    void restoreTakenOver();
    void detectInput(const InputDevice& device, bool switchMode);
    void updateRanges(const InputDevice& device);
    void latchCapture(int32_t prevCode, float prevValue);
};

// Bomb arm and explode bindings from src into dst; with check, a binding
// that collides with dst's other channels stays out.
void copyBombSwitchBindings(DeviceMapping& dst, const DeviceMapping& src, bool check);

}  // namespace avq
