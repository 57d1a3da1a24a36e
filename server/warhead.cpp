/*
 * Runs the warhead as a state machine that the world advances once per step. readSwitches samples
 * the bomb-arm and explode channels and can force the motor arm channel low. step moves safe to
 * arming to live on the bomb-arm switch and counts down a pending ignition. checkImpact, step's
 * explode-switch edge and hostDetonate lead to ignite or straight to pushDetonation, which marks
 * the warhead finished and appends a record to a bounded queue that another thread drains with
 * pollDetonation. The mutex covers only the configuration and the queue; all other state belongs
 * to the stepping thread.
 */
#include "server/warhead.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/collision_math.h"
#include "core/log.h"

namespace avq {

using namespace cm;

void Warhead::setConfig(const WarheadConfig& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The spare bytes carry nothing.
    std::memcpy(static_cast<void*>(&config_), &config, offsetof(WarheadConfig, spare));
}

WarheadConfig Warhead::config() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock, so step, checkImpact, ignite and osdText each read one
    // consistent configuration while another thread may be calling setConfig.
    return config_;
}

bool Warhead::pollDetonation(WarheadDetonation& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Records come out oldest first; on an empty queue out is left untouched.
    if (queue_.empty()) return false;
    out = queue_.front();
    queue_.pop_front();
    return true;
}

void Warhead::setState(int32_t state, double time) {
    // stateTime_ moves only on a real change, so setting the same state again keeps the time it
    // was entered.
    if (state != state_) stateTime_ = time;
    state_ = state;
}

void Warhead::reset(double time) {
    setState(kWarheadSafe, time);
    armingCountdown_ = 0;
    ignitionCountdown_ = 0;
    // The latch makes the bomb-arm switch count only after it has been seen off, because step
    // clears it only then.
    rearmLatch_ = 1;
    notArmedUntil_ = -1;
    // Starting at 1 means an explode switch that is already on after a reset gives no rising edge.
    previousExplodeSwitch_ = 1;
}

void Warhead::setInstalled(bool installed, double time) {
    const uint8_t flag = installed ? 1 : 0;
    if (flag == installed_) return;
    installed_ = flag;
    // A finished warhead is never reset, so after a blast it stays finished whatever the installed
    // flag does.
    if (state_ != kWarheadFinished) reset(time);
}

namespace {

// A channel value above this counts as on.
constexpr float kSwitchOn = 0.4f;
constexpr int kArmSwitch = 4;  // channel 5, AUX1
// How long the blinking NOT ARMED line shows after the explode switch is flipped while not live.
constexpr double kNotArmedSeconds = 1.5;
// ignite clamps the configured ignition delay to this.
constexpr float kMaxIgnitionDelay = 1.0f;
constexpr double kBlinkOnFraction = 0.6;
// pushDetonation looks names up by record.cause and prints "?" for a cause outside these three
// entries.
constexpr const char* kCauseNames[] = {"impact", "explode switch", "host"};

// Every field not set here keeps the value a default-constructed record has.
WarheadDetonation makeRecord(int32_t cause, double time, Vec3 position, Vec3 velocity) {
    WarheadDetonation r;
    r.time = time;
    r.cause = cause;
    r.position = position;
    r.velocity = velocity;
    return r;
}

}  // namespace

void Warhead::readSwitches(float* channels, bool armed) {
    const bool armSwitch = channels[kArmSwitch] > kSwitchOn;
    const bool finished = state_ == kWarheadFinished;
    // Held low: the arm switch must go off before it counts again.
    const auto keepHold = [&] {
        if (!armSwitch) {
            armHold_ = 0;
        } else if (armHold_) {
            channels[kArmSwitch] = -1.0f;
        }
    };
    // Without a warhead the switches read as off and nothing blocks arming; an existing hold still
    // runs until its switch is released.
    if (!installed_ && !finished) {
        bombArmSwitch_ = explodeSwitch_ = bombBlocksArming_ = 0;
        keepHold();
        return;
    }
    bombArmSwitch_ = channels[kBombArmChannel] > kSwitchOn ? 1 : 0;
    explodeSwitch_ = channels[kExplodeChannel] > kSwitchOn ? 1 : 0;
    // While the motors are disarmed and the bomb switch is on, or the warhead is finished, arming
    // is blocked. Flipping the arm switch starts a hold that keeps the firmware seeing it off
    // until the pilot releases it.
    if (!armed && (bombArmSwitch_ || finished)) {
        bombBlocksArming_ = 1;
        if (finished || armSwitch) {
            armHold_ = 1;
            channels[kArmSwitch] = -1.0f;
        } else if (armHold_) {
            channels[kArmSwitch] = -1.0f;
        }
        return;
    }
    bombBlocksArming_ = 0;
    if (finished) armHold_ = 1;  // a finished warhead disarms the drone
    keepHold();
}

bool Warhead::step(float dt, double time, const float* channels, bool armed, Vec3 position, Vec3 velocity) {
    if (state_ == kWarheadFinished || !installed_) return false;
    const uint8_t explodeNow = channels[kExplodeChannel] > kSwitchOn ? 1 : 0;
    // Only an off-to-on change counts, so a switch held on does not fire again on each step.
    const bool edge = explodeNow && !previousExplodeSwitch_;
    previousExplodeSwitch_ = explodeNow;

    // While ignited, switches and the arming states are ignored; the step only counts down and
    // then queues the pending record.
    if (state_ == kWarheadIgnited) {
        ignitionCountdown_ -= dt;
        if (ignitionCountdown_ > 0) return false;
        WarheadDetonation record = pending_;
        record.time = time;
        // The blast happens where the ignition point has been carried to.
        record.position = pending_.position + (position - positionAtIgnition_);
        pushDetonation(record);
        return true;
    }

    if (!bombArmSwitch_) rearmLatch_ = 0;
    const float armingDelay = config().armingDelay;
    bool live = false;
    const auto goLive = [&] {
        setState(kWarheadLive, time);
        armingCountdown_ = 0;
        logMessage(kLogDetail, "warhead live");
        live = true;
    };
    switch (state_) {
    case kWarheadArming:
        if (!bombArmSwitch_) {
            setState(kWarheadSafe, time);
            armingCountdown_ = 0;
        } else if (!armed) {
            setState(kWarheadSafe, time);
            armingCountdown_ = 0;
            rearmLatch_ = 1;
        } else {
            armingCountdown_ -= dt;
            if (armingCountdown_ <= 0) goLive();
        }
        break;
    case kWarheadLive:
        armingCountdown_ = 0;
        if (!bombArmSwitch_) {
            setState(kWarheadSafe, time);
        } else {
            live = true;
        }
        break;
    default:  // safe
        // A delay of zero or less goes live in this same step; otherwise the countdown starts from
        // armingDelay.
        if (bombArmSwitch_ && armed && !rearmLatch_) {
            if (armingDelay <= 0) {
                goLive();
            } else {
                setState(kWarheadArming, time);
                armingCountdown_ = armingDelay;
            }
        } else {
            armingCountdown_ = 0;
        }
        break;
    }
    // live is also true when the warhead went live during this same step, so an edge arriving then
    // ignites at once.
    if (edge && live) {
        const WarheadDetonation record = makeRecord(kDetonationExplodeSwitch, time, position, velocity);
        return ignite(record, position);
    }
    // Example: an edge at time 20.0 while not live shows NOT ARMED until 21.5.
    if (edge) notArmedUntil_ = time + kNotArmedSeconds;
    return false;
}

bool Warhead::checkImpact(double time, Vec3 position, Vec3 velocityBefore, Vec3 point, Vec3 normal, float speed,
                          uint8_t material, int32_t objectId, int32_t part) {
    // Impacts during the ignition countdown fall here too and are ignored. The record takes the
    // contact point, while the drone position is kept so the blast can follow the drone.
    if (state_ != kWarheadLive) return false;
    if (speed < config().minImpactSpeed) return false;
    WarheadDetonation record = makeRecord(kDetonationImpact, time, point, velocityBefore);
    record.surfaceNormal = normal;
    record.material = material;
    record.objectId = objectId;
    record.part = part;
    return ignite(record, position);
}

bool Warhead::hostDetonate(double time, Vec3 position, Vec3 velocity, bool force) {
    if (state_ == kWarheadFinished || !installed_) return false;
    // With force, a safe or arming warhead also goes off. From ignited, it goes off at once, and
    // the pending record is never queued because step returns early once the state is finished.
    if (!force && state_ != kWarheadLive && state_ != kWarheadIgnited) return false;
    pushDetonation(makeRecord(kDetonationHost, time, position, velocity));
    return true;
}

bool Warhead::ignite(const WarheadDetonation& record, Vec3 dronePosition) {
    float delay = config().ignitionDelay;
    // The negated test also sends NaN, zero and negative delays to an immediate blast.
    if (!(delay > 0)) {
        pushDetonation(record);
        return true;
    }
    // Example: a configured 2.5 s becomes 1.0 s.
    delay = std::min(delay, kMaxIgnitionDelay);
    // Keeps stateTime_ at the moment of the first ignition.
    if (state_ != kWarheadIgnited) setState(kWarheadIgnited, record.time);
    ignitionCountdown_ = delay;
    armingCountdown_ = 0;
    pending_ = record;
    positionAtIgnition_ = dronePosition;
    logMessage(kLogDetail, "warhead ignited, %.0f ms to the blast", static_cast<double>(delay) * 1000.0);
    return false;
}

void Warhead::pushDetonation(const WarheadDetonation& record) {
    // The state changes before the lock is taken, so the stepping thread sees finished even if the
    // queue is busy.
    if (state_ != kWarheadFinished) setState(kWarheadFinished, record.time);
    ++detonationCount_;
    armingCountdown_ = ignitionCountdown_ = 0;
    const bool known = record.cause >= 0 && size_t(record.cause) < std::size(kCauseNames);
    logMessage(kLogInfo, "warhead detonated (%s)", known ? kCauseNames[record.cause] : "?");
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(record);
    while (queue_.size() > kMaxQueued) queue_.pop_front();
}

void Warhead::osdText(char* buffer, size_t size, double time, bool armed) const {
    if (!buffer || !size) return;
    buffer[0] = '\0';
    // The line stays empty while no warhead is installed, the OSD line is off, or a blast is
    // pending or done.
    if (!installed_ || !config().osdLine || state_ == kWarheadFinished || state_ == kWarheadIgnited) return;
    const bool blinkShown = std::fmod(time, 1.0) < kBlinkOnFraction;
    char text[16] = "";
    bool blinks = false;
    int pad = 0;
    // The checks run in priority order, so the NOT ARMED message hides every other status while it
    // lasts.
    if (time < notArmedUntil_) {
        std::snprintf(text, sizeof text, "NOT ARMED");
        blinks = true;
    } else if (state_ == kWarheadArming) {
        std::snprintf(text, sizeof text, "ARMING %d", static_cast<int>(std::ceil(armingCountdown_)));
        // Centres within 10 columns. A countdown of 2.3 gives "ARMING 3", 8 characters, so room 2
        // and pad 1; "ARMING 10" leaves room 1 and gets no pad.
        const int room = 10 - static_cast<int>(std::strlen(text));
        if (room > 1) pad = room / 2;
    } else if (state_ == kWarheadLive) {
        std::snprintf(text, sizeof text, "!ACTIVE!");
        pad = 1;
    } else if (bombArmSwitch_ && (!armed || rearmLatch_)) {
        std::snprintf(text, sizeof text, "BOMB SW ON");
        blinks = true;
    } else {
        std::snprintf(text, sizeof text, "BOMB_SAFE");
    }
    // Blinking messages leave the buffer empty for the last 40% of each second.
    if (blinks && !blinkShown) return;
    // The padding comes from an empty string printed at width pad, and snprintf cuts the result to
    // size.
    std::snprintf(buffer, size, "%*s%s", pad, "", text);
}

void Warhead::fillSnapshot(FlightSnapshot& s) const {
    // Reads without the mutex, so it must run on the stepping thread.
    s.warheadInstalled = installed_;
    s.warheadState = state_;
    s.armingCountdown = armingCountdown_;
    s.ignitionCountdown = ignitionCountdown_;
    s.bombArmSwitch = bombArmSwitch_;
    s.explodeSwitch = explodeSwitch_;
    s.bombBlocksArming = bombBlocksArming_;
    s.rearmLatch = rearmLatch_;
    s.notArmedUntil = notArmedUntil_;
    s.warheadStateTime = stateTime_;
    s.detonationCount = detonationCount_;
}

}  // namespace avq
