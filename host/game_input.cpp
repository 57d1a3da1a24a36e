#include "host/game_input.h"

namespace avq::host {

bool GameInput::poll(bool, uint32_t&) {
    releaseAll();
    return false;
}

}  // namespace avq::host
