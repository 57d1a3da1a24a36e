/*
 * Keeps the game's overlay buttons in insertion order, plus a first-in first-out queue of their
 * presses that poll hands back one at a time.
 */
#include "library/host_actions.h"

#include <algorithm>

namespace avq {

void HostActions::set(int32_t id, const char* label) {
    if (id == 0) return;
    auto it = std::find_if(actions_.begin(), actions_.end(), [id](const HostAction& a) { return a.id == id; });
    if (label && *label) {
        if (it != actions_.end())
            it->label = label;
        else
            actions_.push_back({id, label});
        return;
    }
    if (it != actions_.end()) actions_.erase(it);
    // Presses already queued for a removed id are dropped, so poll does not return an id that set
    // has just removed.
    pressed_.erase(std::remove(pressed_.begin(), pressed_.end(), id), pressed_.end());
}

void HostActions::press(int32_t id) {
    bool listed = std::any_of(actions_.begin(), actions_.end(), [id](const HostAction& a) { return a.id == id; });
    if (listed) pressed_.push_back(id);
}

int32_t HostActions::poll() {
    if (pressed_.empty()) return 0;
    int32_t id = pressed_.front();
    pressed_.pop_front();
    return id;
}

}  // namespace avq
