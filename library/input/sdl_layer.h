#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A thin layer over the installed SDL with the joystick and gamepad calls the
// device backend is written against: devices are named by instance id
// throughout, and gamepad buttons are numbered by position.
struct _SDL_Joystick;
struct _SDL_GameController;

namespace avq::sdl {

using JoystickId = uint32_t;
using Joystick = _SDL_Joystick;
using Gamepad = _SDL_GameController;

constexpr uint32_t kInitJoystick = 0x200;
constexpr uint32_t kInitGamepad = 0x2000;

void setHint(const char* name, const char* value);
bool init(uint32_t flags);
void quitSubSystem(uint32_t flags);
const char* getError();
// "major.minor.patch" of the SDL the program runs with.
std::string linkedVersion();

void setJoystickEventsEnabled(bool enabled);
void setGamepadEventsEnabled(bool enabled);
void updateJoysticks();

// Instance ids of the connected devices.
void getJoysticks(std::vector<JoystickId>& ids);
bool isGamepad(JoystickId id);
Gamepad* openGamepad(JoystickId id);
Joystick* getGamepadJoystick(Gamepad* pad);
Joystick* openJoystick(JoystickId id);
void closeGamepad(Gamepad* pad);
void closeJoystick(Joystick* stick);

// 32 hexadecimal characters.
std::string getJoystickGuidString(Joystick* stick);
// Null when the device has no name.
const char* getJoystickName(Joystick* stick);
int getNumJoystickAxes(Joystick* stick);
int getNumJoystickButtons(Joystick* stick);
int16_t getJoystickAxis(Joystick* stick, int axis);
bool getJoystickButton(Joystick* stick, int button);
bool joystickConnected(Joystick* stick);

// Axes in the order left x, left y, right x, right y, left trigger, right trigger.
int16_t getGamepadAxis(Gamepad* pad, int axis);
// Buttons 0..25 by position (south, east, west, north, ...); those the
// installed SDL does not know read as released.
bool getGamepadButton(Gamepad* pad, int button);

}  // namespace avq::sdl
