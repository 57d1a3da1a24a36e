#pragma once
// The game's own buttons in the overlay: an ordered list of (id, label) and
// the ids the user pressed, oldest first, until the game polls them.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace avq {

struct HostAction {
    int32_t id = 0;
    std::string label;
};

class HostActions {
public:
    // A non-empty label adds the action or renames it in place; a null or
    // empty one removes it and every queued press of it. Id 0 is ignored.
    void set(int32_t id, const char* label);
    const std::vector<HostAction>& list() const { return actions_; }
    // Only ids in the list are queued.
    void press(int32_t id);
    // The oldest press, 0 when none waits.
    int32_t poll();

private:
    std::vector<HostAction> actions_;
    std::deque<int32_t> pressed_;
};

}  // namespace avq
