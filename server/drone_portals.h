#pragma once
// Portals: a path that enters one rectangle of a pair from its front leaves
// the other through its front, with the drone's motion (and a hanging cargo)
// turned along.
#include "core/sim_records.h"
#include "core/vec.h"

namespace avq {

// The rotation that carries what enters `from` from its front out of `to`'s
// front: a half turn about `to`'s local y.
Quat portalTurn(const PortalRect& from, const PortalRect& to);

}  // namespace avq
