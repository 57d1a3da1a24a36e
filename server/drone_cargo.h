#pragma once
// The cargo hanging on its line under the drone: gravity, air drag, contacts
// with the world, the line and the push against the drone's body. The line
// and the push move both ends, shared by their inverse masses.

namespace avq {

// Cargo sub-steps of one step: the cargo moves at most half its radius
// (0.01 m for a point) per sub-step, 1..16.
int cargoSubSteps(float speed, float dt, float radius);

}  // namespace avq
