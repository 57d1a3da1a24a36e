#pragma once

namespace avq {

struct GlobalContext;

// The warhead settings, and whether the selected preset carries one, to the server.
void pushWarheadConfig(GlobalContext& context);

}  // namespace avq
