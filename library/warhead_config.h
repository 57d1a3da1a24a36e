#pragma once
#include <cstdint>

namespace avq {

struct GlobalContext;

// The warhead settings, and whether the selected preset carries one, to the server.
void pushWarheadConfig(GlobalContext& context);

// Whether bit `value` (any int) is set in a set of supported endings.
bool endingSupported(uint32_t bits, int32_t value);

// The endings in effect: the pilot's choice where the game supports it,
// else the game's default.
int32_t effectiveEndingView(const GlobalContext& context);
int32_t effectiveEndingThen(const GlobalContext& context);

}  // namespace avq
