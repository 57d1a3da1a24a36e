/*
 * Paces a DroneSim, either on a thread of its own at the step rate or through advance on the
 * caller's thread. Functions posted from other threads are queued and run by the simulation thread
 * between passes and between steps; on that thread, or with no thread, they run at once. Each step
 * describes the drone to the channel source, polls it, steps the world, then keeps the last two
 * snapshots and the contact events under snapshotMutex_ for readers. configure comes before start;
 * stop joins the thread and runs whatever was still queued.
 */
#include "server/runner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "core/clock.h"
#include "core/collision_math.h"
#include "core/log.h"
#include "platform/waitable_timer.h"
#include "server/drone_sim.h"

namespace avq {

namespace {

// The owed time is capped: at 500 Hz one pass makes up at most 25 steps, and anything beyond is
// dropped, so the simulation falls behind wall time instead of spiralling.
constexpr double kMaxOwed = 0.05;       // s of simulated time one pass makes up
// A pass that ends more than this past its deadline restarts the schedule from its end rather than
// running passes back to back to catch up.
constexpr double kResyncBehind = 0.05;  // s behind the pacing deadline
constexpr double kMaxTimerWait = 0.1;   // s: a wait never hides a stop for longer
constexpr float kMinTimeScale = 0.05f;
constexpr float kMaxTimeScale = 4.0f;
constexpr double kStatsPeriod = 5.0;
// Passes with more steps than this are counted as catch-up passes in the timing log.
constexpr uint32_t kCatchUpSteps = 2;

// Only the first character is looked at, so "true", "1" and "Tx" all enable profiling.
bool profilingRequested() {
    const char* value = std::getenv("AVIQOR_PROFILE");
    return value && (value[0] == 'T' || value[0] == 't' || value[0] == '1');
}

}  // namespace

Runner::Runner(DroneSim* world, ChannelSource* channels) : world_(world), channels_(channels) {}

Runner::~Runner() { stop(); }

void Runner::configure(bool threaded, float stepRate, float stallTimeout) {
    threaded_ = threaded ? 1 : 0;
    stepRate_ = usableStepRate(stepRate);
    stallTimeout_ = stallTimeout;
}

// Does nothing without threading or while running; resetting the contact and pass times keeps the
// first pass from counting earlier time as elapsed or as a stall.
void Runner::start() {
    if (!threaded_ || thread_.joinable()) return;
    stopRequested_.store(0);
    const double now = nowSeconds();
    lastContact_.store(now);
    lastPassTime_ = now;
    accumulator_ = 0;
    thread_ = std::thread([this] { threadMain(); });
}

// Queued logs from the async thread are flushed after the join; the drain then runs, on the
// caller, tasks queued after the last pass, even when no thread ran.
void Runner::stop() {
    if (thread_.joinable()) {
        stopRequested_.store(1);
        thread_.join();
        flushLogQueue();
    }
    drainTasks();
}

// Until the new thread stores its id, every caller queues.
bool Runner::mustQueue() const {
    const std::thread::id id = threadId_.load();
    return thread_.joinable() && id != std::this_thread::get_id();
}

void Runner::enqueue(std::function<void()> f) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    tasks_.push_back(std::move(f));
    tasksPending_.store(1);
}

void Runner::post(std::function<void()> f) {
    if (!mustQueue()) {
        f();
        return;
    }
    enqueue(std::move(f));
}

// A timeout that is zero, negative or not a number queues the task and returns false at once;
// after a timeout the task still runs later, kept alive by the shared pointer.
bool Runner::callWithTimeout(std::function<void()> f, double seconds) {
    if (!mustQueue()) {
        f();
        return true;
    }
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(f));
    std::future<void> done = task->get_future();
    enqueue([task] { (*task)(); });
    if (!(seconds > 0)) return false;
    return done.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
}

// Swapping under the lock lets the tasks run unlocked; anything they queue waits for the next
// drain.
void Runner::drainTasks() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        tasks.swap(tasks_);
        tasksPending_.store(0);
    }
    for (auto& task : tasks) task();
}

// Resets the clock that shouldStep's stall test reads.
void Runner::keepAlive() { lastContact_.store(nowSeconds()); }

// ---- the simulation thread ----

void Runner::threadMain() {
    // Stored first so that tasks posting from this thread run inline.
    threadId_.store(std::this_thread::get_id());
    markThreadLogAsync();
    platform::WaitableTimer timer;

    // The deadline advances by whole intervals, so the time a pass takes does not add drift to the
    // schedule.
    const double interval = 1.0 / static_cast<double>(stepRate_);
    double deadline = lastPassTime_ + interval;
    profiling_ = profilingRequested() ? 1 : 0;
    stats_ = TimingStats{};
    stats_.periodStart = nowSeconds();
    logMessage(kLogInfo, "simulation thread running at %.0f Hz%s", static_cast<double>(stepRate_),
               profiling_ ? " (AVIQOR_PROFILE: timing logged)" : "");

    bool queueWasEmpty = true;
    while (!stopRequested_.load()) {
        // Lateness is only measured after a sleep; a wake before the deadline records zero.
        if (profiling_ && queueWasEmpty) {
            const double late = nowSeconds() - deadline;
            if (late < 0) {
                stats_.wakeLateMax = std::max(stats_.wakeLateMax, 0.0);
            } else {
                stats_.wakeLateSum += late;
                stats_.wakeLateMax = std::max(stats_.wakeLateMax, late);
                if (late > 0.001) ++stats_.lateOver1ms;
                if (late > 0.004) ++stats_.lateOver4ms;
            }
        }
        runPass();
        if (profiling_) timingStats(lastPassTime_);

        deadline += interval;
        // At 500 Hz with the deadline at 1.000 s, a pass ending at 1.060 s gives 1.010 > 1.002, so
        // the next deadline becomes 1.062 s.
        if (lastPassTime_ - kResyncBehind > deadline) deadline = lastPassTime_ + interval;

        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            queueWasEmpty = tasks_.empty();
        }
        if (!queueWasEmpty) continue;  // no sleep while functions wait
        const double remaining = deadline - nowSeconds();
        if (remaining <= 0) continue;
        // Waits are capped, so a long gap takes several passes; a pass that wakes early may step
        // zero times, as the owed time counts real elapsed time.
        if (!timer.setRelative(remaining) || !timer.wait(std::min(remaining, kMaxTimerWait))) {
            platform::sleepFor(std::min(remaining, kMaxTimerWait));
        }
    }
    threadId_.store(std::thread::id());
}

void Runner::runPass() {
    drainTasks();
    const double rate = stepRate_;
    const double now = nowSeconds();
    const double elapsed = now - lastPassTime_;
    lastPassTime_ = now;
    // The owed time is dropped while not stepping, so resuming does not burst.
    if (!shouldStep(now)) {
        accumulator_ = 0;
        return;
    }
    float scale = timeScale_.load();
    // A scale that is not a number would poison the owed time for good.
    if (std::isnan(scale)) scale = 1.0f;
    scale = std::clamp(scale, kMinTimeScale, kMaxTimeScale);
    // Elapsed 0.01 s at scale 2 owes 0.02 s of simulated time, 10 steps at 500 Hz.
    accumulator_ += elapsed * scale;
    if (accumulator_ > kMaxOwed) {
        if (profiling_) {
            ++stats_.cappedPasses;
            stats_.cappedDropped += accumulator_ - kMaxOwed;
        }
        accumulator_ = kMaxOwed;
    }
    if (profiling_) stats_.longestGap = std::max(stats_.longestGap, elapsed);

    const double step = 1.0 / rate;
    uint32_t steps = 0;
    while (accumulator_ >= step) {
        if (stopRequested_.load()) break;
        if (tasksPending_.load()) drainTasks();
        accumulator_ -= step;
        // Each step gets the wall time it stands for: 3 steps at 1000 Hz and scale 1 get now −
        // 0.002, now − 0.001 and now.
        stepOnce(now - accumulator_ / scale);
        ++steps;
    }
    if (profiling_) {
        ++stats_.passes;
        stats_.steps += steps;
        if (steps > kCatchUpSteps) ++stats_.catchUpPasses;
        stats_.mostSteps = std::max(stats_.mostSteps, steps);
    }
}

// Stalled means a timeout is set, a drone is present and keepAlive has not been called within it;
// paused or stalled, an absent drone still steps, an armed one freezes.
bool Runner::shouldStep(double now) {
    const FlightSnapshot& snapshot = world_->snapshot();
    const bool present = world_->present();
    const bool stalled = stallTimeout_ > 0 && present && now - lastContact_.load() > stallTimeout_;
    stalled_.store(stalled ? 1 : 0);
    if (!paused_.load() && !stalled) return true;
    if (!present) return true;
    if (snapshot.armed) return false;
    // A landed, disarmed drone keeps settling while a flying one freezes.
    return snapshot.groundContact != 0;
}

void Runner::stepOnce(double t) {
    const float dt = 1.0f / stepRate_;
    const FlightSnapshot& snapshot = world_->snapshot();
    const Vec3 up = world_->upDirection();
    ChannelSettings settings;
    settings.presetId = world_->presetId();
    settings.verticalSpeed = cm::dot(snapshot.velocity, up);
    // The body's y axis against world up: 1 when level, −1 upside down.
    settings.upAxisVertical = cm::dot(cm::rotate(snapshot.orientation, Vec3{0, 1, 0}), up);
    settings.airborne = world_->present() && !snapshot.groundContact ? 1 : 0;
    channels_->configureChannels(settings);

    ChannelFrame frame;
    uint8_t disconnected = 0;
    channels_->pollChannels(t, dt, frame, disconnected);

    const double started = nowSeconds();
    world_->step(dt, frame, disconnected != 0);
    const double durationUs = (nowSeconds() - started) * 1e6;
    // An exponential average that weights each new step by one hundredth.
    stepTimeAverageUs_ = 0.99 * stepTimeAverageUs_ + 0.01 * durationUs;
    if (profiling_) stats_.longestStepUs = std::max(stats_.longestStepUs, durationUs);

    // The channel source's disconnect flag is only cleared while disarmed.
    if (disconnected && !world_->snapshot().armed) channels_->clearDisconnected();

    std::lock_guard<std::mutex> lock(snapshotMutex_);
    previous_ = latest_;
    previousTime_ = latestTime_;
    latest_ = world_->snapshot();
    latestTime_ = t;
    world_->takeContactEvents(events_);
    // Only the newest kMaxKeptContactEvents events are kept until taken.
    if (events_.size() > kMaxKeptContactEvents) {
        events_.erase(events_.begin(), events_.end() - static_cast<std::ptrdiff_t>(kMaxKeptContactEvents));
    }
}

// Rounds to whole steps and carries the rest: at 500 Hz three calls of 1/60 s give 8, 9 and 8
// steps, 25 in all for 0.05 s. Every step shares one time; pausing an armed or airborne drone
// stops the run and drops the carry, whatever the stall state.
void Runner::advance(float dt) {
    drainTasks();
    const double total = static_cast<double>(dt) + advanceRemainder_;
    const double step = static_cast<double>(1.0f / stepRate_);
    const double n = std::round(total / step);
    advanceRemainder_ = total - n * step;
    const double t = nowSeconds();
    GameWatch watch(gameGone_);
    for (double i = 0; i < n; ++i) {
        if (paused_.load() && world_->present() && (world_->snapshot().armed || !world_->snapshot().groundContact)) {
            advanceRemainder_ = 0;
            return;
        }
        stepOnce(t);
        if (watch.goneAfter(step)) {
            logMessage(kLogWarning, "the game's aviqor is gone; the advance stops after %.0f of %.0f steps", i + 1, n);
            advanceRemainder_ = 0;
            return;
        }
    }
}

// Copies under the lock, so the pair and its times always come from one moment.
void Runner::latestSnapshots(FlightSnapshot& previous, double& previousTime, FlightSnapshot& latest,
                             double& latestTime) {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    previous = previous_;
    previousTime = previousTime_;
    latest = latest_;
    latestTime = latestTime_;
}

void Runner::publishSnapshot(const FlightSnapshot& snapshot, double time) {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    previous_ = latest_;
    previousTime_ = latestTime_;
    latest_ = snapshot;
    latestTime_ = time;
}

// Appends, then clears, so each event is handed out once.
void Runner::takeContactEvents(std::vector<ContactEvent>& out) {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    out.insert(out.end(), events_.begin(), events_.end());
    events_.clear();
}

// Logs once per five seconds of the times passed in; a period without steps logs nothing but still
// starts a new period.
void Runner::timingStats(double now) {
    TimingStats& s = stats_;
    const double period = now - s.periodStart;
    if (period < kStatsPeriod) return;
    if (s.steps > 0) {
        logMessage(kLogInfo,
                   "sim timing: %u steps in %.2f s (%.0f Hz), %u passes; wake late avg %.0f us max %.1f ms, "
                   ">1 ms %u, >4 ms %u; longest gap %.1f ms; %u catch-up passes (>2 steps, max %u); %u capped "
                   "(%.0f ms dropped); step max %.0f us, avg %.0f us",
                   s.steps, period, s.steps / period, s.passes, s.passes ? s.wakeLateSum / s.passes * 1e6 : 0.0,
                   s.wakeLateMax * 1000, s.lateOver1ms, s.lateOver4ms, s.longestGap * 1000, s.catchUpPasses,
                   s.mostSteps, s.cappedPasses, s.cappedDropped * 1000, s.longestStepUs, stepTimeAverageUs_);
    }
    s = TimingStats{};
    s.periodStart = now;
}

}  // namespace avq
