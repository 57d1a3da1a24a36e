#pragma once
// Long runs of steps (a firmware warm-up, a manual advance) keep the thread
// that serves the game busy for a while; they ask now and then whether the
// game's link has closed, so that the server ends with the game instead of
// finishing work nobody waits for.
#include <functional>
#include <utility>

namespace avq {

// True once the game's command link has closed. Any thread may ask.
using GameGoneCheck = std::function<bool()>;

// Simulated seconds between two looks at the link: often enough that the
// server notices within milliseconds of wall time, rarely enough that the
// look costs nothing next to the steps.
constexpr double kGameCheckInterval = 0.05;

// One run's watch: counts the simulated time of its steps and asks the check
// once per interval. With no check it never fires.
class GameWatch {
public:
    explicit GameWatch(GameGoneCheck gone) : gone_(std::move(gone)) {}

    // After a step of `seconds`: true once the game has gone.
    bool goneAfter(double seconds) {
        if (!gone_) return false;
        unchecked_ += seconds;
        if (!(unchecked_ >= kGameCheckInterval)) return false;
        unchecked_ = 0;
        return gone_();
    }

private:
    GameGoneCheck gone_;
    double unchecked_ = 0;
};

}  // namespace avq
