#pragma once
// Collision response of the drone's spheres against the world: position
// correction, then sequential impulses with friction and twist; prop strikes
// on the rotor discs.
#include <cstddef>
#include <vector>

#include "core/sim_records.h"
#include "core/world_records.h"

namespace avq {

// A prop strike's strength: the rotor's share of its top RPM (times 3) plus
// the approach speed; and the prop damage it does.
float propStrike(float rpm, float propMaxRpm, float approachSpeed);
float propDamageOfStrike(float strike, float durability);

// Removes (order kept) from index `from` on the contacts that lie in the slab
// of a portal rectangle, unless the game saw them through a portal.
void removeContactsInPortals(std::vector<SurfaceContact>& contacts, size_t from,
                             const std::vector<PortalLink>& portals);

}  // namespace avq
