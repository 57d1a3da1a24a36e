#pragma once
#include <cstdint>

#include "core/vec.h"

// The small rules of the frame handler that depend on nothing but their
// inputs: the wind the game's wind becomes, when the pilot has moved, the
// display size, the events of overlay actions and the warhead's ending.
namespace avq::host {

// The game's horizontal wind, never calmer than 0.5 m/s: a near calm keeps
// its direction at that speed, a calm (or a value that is not finite) blows
// at (0.4, 0.3).
Vec3 windForFrame(float x, float y);

// Moves of 10 cm or less are not passed on to the library.
bool pilotMoved(const Vec3& position, const Vec3& last);

// A display side as the overlay and the OSD layout take it: finite, 1..16384.
constexpr float kMaxDisplaySide = 16384;
float clampDisplaySide(float v);

// The ids of the game's buttons the host adds to the overlay.
namespace host_action {
constexpr int kPutAway = 1;
constexpr int kBackToCar = 2;
constexpr int kMoveCarHere = 3;
constexpr int kRespawn = 4;
constexpr int kReplayPause = 5;
}  // namespace host_action

// The ids of the game's controls the host registers.
namespace game_control {
constexpr int kRespawn = 1;
constexpr int kView = 2;
constexpr int kReplayPause = 3;
}  // namespace game_control

// The event bit of an overlay host action (0 for an unknown id).
uint32_t actionEvent(int action);

enum class EndingThen : uint32_t { Respawn = 0, Recall = 1, Nothing = 2 };

// The ending shown after a detonation, counted down by the game's unpaused
// time; its end asks the mod to respawn or recall the drone.
struct WarheadEnding {
    bool active = false;
    float secondsLeft = 0;
    uint32_t then = 0;  // EndingThen
};
void endingStart(WarheadEnding& e, float seconds, uint32_t then);
// Counts dt down (a paused game does not); returns the events of its end.
uint32_t endingStep(WarheadEnding& e, float dt, bool paused);

}  // namespace avq::host
