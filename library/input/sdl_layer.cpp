#include "library/input/sdl_layer.h"

#include <SDL2/SDL.h>

namespace avq::sdl {

namespace {

// Device calls of this SDL take a list index; the index of an instance id is
// looked up each time (the list is short and changes with hot-plug).
int indexOf(JoystickId id) {
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (static_cast<JoystickId>(SDL_JoystickGetDeviceInstanceID(i)) == id) return i;
    }
    return -1;
}

}  // namespace

void setHint(const char* name, const char* value) { SDL_SetHint(name, value); }

bool init(uint32_t flags) { return SDL_Init(flags) == 0; }

void quitSubSystem(uint32_t flags) { SDL_QuitSubSystem(flags); }

const char* getError() { return SDL_GetError(); }

std::string linkedVersion() {
    SDL_version v;
    SDL_GetVersion(&v);
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

void setJoystickEventsEnabled(bool enabled) { SDL_JoystickEventState(enabled ? SDL_ENABLE : SDL_IGNORE); }

void setGamepadEventsEnabled(bool enabled) { SDL_GameControllerEventState(enabled ? SDL_ENABLE : SDL_IGNORE); }

void updateJoysticks() { SDL_JoystickUpdate(); }

void getJoysticks(std::vector<JoystickId>& ids) {
    ids.clear();
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        if (id >= 0) ids.push_back(static_cast<JoystickId>(id));
    }
}

bool isGamepad(JoystickId id) {
    int index = indexOf(id);
    return index >= 0 && SDL_IsGameController(index);
}

Gamepad* openGamepad(JoystickId id) {
    int index = indexOf(id);
    return index >= 0 ? SDL_GameControllerOpen(index) : nullptr;
}

Joystick* getGamepadJoystick(Gamepad* pad) { return SDL_GameControllerGetJoystick(pad); }

Joystick* openJoystick(JoystickId id) {
    int index = indexOf(id);
    return index >= 0 ? SDL_JoystickOpen(index) : nullptr;
}

void closeGamepad(Gamepad* pad) { SDL_GameControllerClose(pad); }

void closeJoystick(Joystick* stick) { SDL_JoystickClose(stick); }

std::string getJoystickGuidString(Joystick* stick) {
    char text[64] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(stick), text, sizeof text);
    return text;
}

const char* getJoystickName(Joystick* stick) { return SDL_JoystickName(stick); }

int getNumJoystickAxes(Joystick* stick) { return SDL_JoystickNumAxes(stick); }

int getNumJoystickButtons(Joystick* stick) { return SDL_JoystickNumButtons(stick); }

int16_t getJoystickAxis(Joystick* stick, int axis) { return SDL_JoystickGetAxis(stick, axis); }

bool getJoystickButton(Joystick* stick, int button) { return SDL_JoystickGetButton(stick, button) != 0; }

bool joystickConnected(Joystick* stick) { return SDL_JoystickGetAttached(stick) == SDL_TRUE; }

int16_t getGamepadAxis(Gamepad* pad, int axis) {
    return SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(axis));
}

// The first buttons of this SDL already follow the positional numbering
// (face buttons south, east, west, north once labels are off; the paddles in
// the order right 1, left 1, right 2, left 2); the later ones do not exist.
bool getGamepadButton(Gamepad* pad, int button) {
    if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return false;
    return SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(button)) != 0;
}

}  // namespace avq::sdl
