#pragma once
// The flight-model step: the firmware's simulator target computes forces,
// motors, battery and attitude; the world owns the position, the collision
// response and everything the game's world contributes.

namespace avq {

// Collision sub-steps of one step: the distance moved per contact pass stays
// within half the radius (rotation counting 0.15 m per radian), 1..64.
int collisionSubSteps(float angularSpeed, float speed, float dt, float radius);

}  // namespace avq
