#pragma once
// Input for a Dear ImGui 1.86 context, which reads a state per frame rather
// than events: the game's events wait here and each frame takes them in order
// up to the first one that would hide an earlier change of the same frame, so
// a press and release between two frames is seen as a click.
#include <cstddef>
#include <cstdint>
#include <deque>

struct ImGuiIO;

namespace avq {

class OverlayInput {
public:
    // Fills the context's key map (its keys are indexed by library key code)
    // and takes events for it from now on.
    void attach(ImGuiIO& io);
    // The key index for a library code, -1 for codes the widgets ignore
    // (lower-case letters share the upper-case key).
    static int32_t keyIndex(int32_t code);

    void mouseMove(float x, float y);
    void mouseButton(int32_t button, bool down);  // 0..4
    void mouseWheel(float horizontal, float vertical);
    void key(int32_t code, bool down);  // ignored codes are dropped
    void character(uint32_t codepoint);
    // Drops waiting keys and text and releases every key the widgets hold, so
    // that none stays down while the keys go elsewhere.
    void releaseKeys();

    // Moves this frame's share of the events into io.
    void applyFrame(ImGuiIO& io);

    size_t pending() const { return events_.size(); }
    static constexpr size_t kMaxPending = 512;

private:
    enum Kind : uint8_t { kMove, kButton, kWheel, kKey, kChar };
    struct Event {
        Kind kind;
        bool down;
        int32_t code;  // button, key index or codepoint
        float x, y;
    };
    void push(const Event& e);
    static void applyNow(ImGuiIO& io, const Event& e);

    std::deque<Event> events_;
    // State as the queue leaves it, to drop events that change nothing.
    bool keyDown_[512] = {};
    bool buttonDown_[5] = {};
    ImGuiIO* io_ = nullptr;  // events beyond the bound settle here at once
};

}  // namespace avq
