#pragma once
// The drone's warhead: the bomb-arm switch makes it live once the motors are
// armed (after the arming delay); an impact, the explode switch or the host
// sets it off after the ignition delay, and each blast is queued for the game.
// It also keeps the motors from arming while the bomb switch is on.
#include <cstdint>
#include <deque>
#include <mutex>

#include "core/sim_records.h"

namespace avq {

class Warhead {
public:
    static constexpr size_t kMaxQueued = 16;

    // Configuration and queue: any thread, under the mutex.
    void setConfig(const WarheadConfig& config);
    WarheadConfig config() const;
    bool pollDetonation(WarheadDetonation& out);

    // The rest: the thread that steps the world.
    void reset(double time);
    void setInstalled(bool installed, double time);
    void setState(int32_t state, double time);
    // May force the arm switch (channel 5) low before the firmware sees it.
    void readSwitches(float* channels, bool armed);
    // True when it went off and the drone must be destroyed.
    bool step(float dt, double time, const float* channels, bool armed, Vec3 position, Vec3 velocity);
    bool checkImpact(double time, Vec3 position, Vec3 velocityBefore, Vec3 point, Vec3 normal, float speed,
                     uint8_t material, int32_t objectId, int32_t part);
    bool hostDetonate(double time, Vec3 position, Vec3 velocity, bool force);
    // Going off: after the ignition delay (false) or at once (true).
    bool ignite(const WarheadDetonation& record, Vec3 dronePosition);
    void pushDetonation(const WarheadDetonation& record);
    // The OSD status line; empty while there is nothing to show.
    void osdText(char* buffer, size_t size, double time, bool armed) const;

    bool installed() const { return installed_ != 0; }
    int32_t state() const { return state_; }
    bool finished() const { return state_ == kWarheadFinished; }
    bool ignited() const { return state_ == kWarheadIgnited; }
    // Its block of the flight snapshot.
    void fillSnapshot(FlightSnapshot& snapshot) const;

private:
    mutable std::mutex mutex_;
    WarheadConfig config_;
    std::deque<WarheadDetonation> queue_;

    uint8_t installed_ = 0;
    int32_t state_ = kWarheadSafe;
    float armingCountdown_ = 0;
    float ignitionCountdown_ = 0;
    uint8_t bombArmSwitch_ = 0;
    uint8_t explodeSwitch_ = 0;
    uint8_t bombBlocksArming_ = 0;
    uint8_t rearmLatch_ = 0;
    double notArmedUntil_ = -1;
    double stateTime_ = 0;
    int32_t detonationCount_ = 0;
    uint8_t armHold_ = 0;
    uint8_t previousExplodeSwitch_ = 1;
    WarheadDetonation pending_;
    Vec3 positionAtIgnition_;
};

}  // namespace avq
