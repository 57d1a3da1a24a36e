#pragma once
// The scripted radio of the wizard tests as a virtual SDL joystick, which the
// input manager's SDL backend opens like a real one.
#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>

#include "library/input/input_device.h"
#include "tests/library/input/wizard_test_support.h"

namespace avq::inputtest {

// The new joystick's instance id, or -1 with SDL's error text.
inline SDL_JoystickID attachVirtualRadio(const char* name) {
    SDL_VirtualJoystickDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = wizardtest::kAxes;
    desc.nbuttons = wizardtest::kButtons;
    desc.name = name;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    return index < 0 ? -1 : SDL_JoystickGetDeviceInstanceID(index);
}

// Puts the sticks, switches and buttons into the state (read at the next poll).
inline void setVirtualRadio(SDL_Joystick* stick, const InputDevice& state) {
    for (int a = 0; a < wizardtest::kAxes; ++a) {
        const float v = state.axes[a];
        SDL_JoystickSetVirtualAxis(stick, a, static_cast<Sint16>(std::lround(v >= 0 ? v * 32767.0f : v * 32768.0f)));
    }
    for (int b = 0; b < wizardtest::kButtons; ++b) SDL_JoystickSetVirtualButton(stick, b, state.buttons[b]);
}

inline void detachVirtualRadios() {
    for (int i = SDL_NumJoysticks() - 1; i >= 0; --i) {
        if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
    }
}

}  // namespace avq::inputtest
