#pragma once
// The simulation's clock and, in threaded timing, its thread: fixed steps of
// the drone world paced against the shared clock, the functions other threads
// hand to the simulation thread, and the two latest flight snapshots with the
// recent contact events for the game side. In manual timing there is no
// thread and the game advances the world by time intervals.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/sim_interface.h"
#include "server/game_watch.h"

namespace avq {

class DroneSim;

constexpr size_t kMaxKeptContactEvents = 256;

class Runner {
public:
    Runner(DroneSim* world, ChannelSource* channels);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    void configure(bool threaded, float stepRate, float stallTimeout);
    void start();
    void stop();

    // Runs f on the simulation thread and waits for its result (its
    // exception is rethrown here); at once when no thread runs or the caller
    // is that thread.
    template <class F>
    auto call(F&& f) -> std::invoke_result_t<F&> {
        using Result = std::invoke_result_t<F&>;
        if (!mustQueue()) return f();
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(f));
        std::future<Result> result = task->get_future();
        enqueue([task] { (*task)(); });
        return result.get();
    }
    // The same without waiting.
    void post(std::function<void()> f);
    // Waits at most `seconds` for f; true when it finished in time or ran
    // inline. An unfinished f stays queued and runs later (in stop at the latest).
    bool callWithTimeout(std::function<void()> f, double seconds);
    void drainTasks();

    void runPass();
    // Stops early, dropping the rest, once the game's link has closed.
    void advance(float dt);
    void pump() {}

    void latestSnapshots(FlightSnapshot& previous, double& previousTime, FlightSnapshot& latest, double& latestTime);
    // Publishes a state the world was put in between steps (a drone just
    // placed) as the latest, like a step would.
    void publishSnapshot(const FlightSnapshot& snapshot, double time);
    void takeContactEvents(std::vector<ContactEvent>& out);

    bool threaded() const { return threaded_ != 0; }
    float stepRate() const { return stepRate_; }
    bool threadRunning() const { return thread_.joinable(); }
    void setPaused(bool paused) { paused_.store(paused ? 1 : 0); }
    bool paused() const { return paused_.load() != 0; }
    bool stalled() const { return stalled_.load() != 0; }
    void setTimeScale(float scale) { timeScale_.store(scale); }
    void keepAlive();
    // Set once, before the first advance or warm-up.
    void setGameGoneCheck(GameGoneCheck check) { gameGone_ = std::move(check); }
    bool gameGone() const { return gameGone_ && gameGone_(); }

private:
    void threadMain();
    bool mustQueue() const;
    void enqueue(std::function<void()> f);
    bool shouldStep(double now);
    void stepOnce(double t);
    void timingStats(double now);

    DroneSim* world_;
    ChannelSource* channels_;
    uint8_t threaded_ = 1;
    float stepRate_ = kDefaultStepRate;
    float stallTimeout_ = 0.5f;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    std::atomic<uint8_t> stopRequested_{0};
    double lastPassTime_ = 0;
    double accumulator_ = 0;
    double advanceRemainder_ = 0;
    GameGoneCheck gameGone_;

    // Timing statistics, logged every 5 s when AVIQOR_PROFILE asks for them.
    struct TimingStats {
        double periodStart = 0;
        uint32_t passes = 0, steps = 0, catchUpPasses = 0, mostSteps = 0, cappedPasses = 0;
        double wakeLateSum = 0, wakeLateMax = 0, longestGap = 0, longestStepUs = 0, cappedDropped = 0;
        uint32_t lateOver1ms = 0, lateOver4ms = 0;
    };
    uint8_t profiling_ = 0;
    TimingStats stats_;

    std::mutex queueMutex_;
    std::deque<std::function<void()>> tasks_;
    std::atomic<uint8_t> tasksPending_{0};

    std::atomic<uint8_t> paused_{0};
    std::atomic<uint8_t> stalled_{0};
    std::atomic<float> timeScale_{1.0f};
    std::atomic<double> lastContact_{0};

    std::mutex snapshotMutex_;
    FlightSnapshot previous_;
    FlightSnapshot latest_;
    double previousTime_ = 0;
    double latestTime_ = 0;
    std::vector<ContactEvent> events_;
    double stepTimeAverageUs_ = 0;
};

}  // namespace avq
