#include "server/warhead.h"

#include <cstring>

namespace avq {

void Warhead::setConfig(const WarheadConfig& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The spare bytes carry nothing.
    std::memcpy(static_cast<void*>(&config_), &config, offsetof(WarheadConfig, spare));
}

WarheadConfig Warhead::config() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

bool Warhead::pollDetonation(WarheadDetonation& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return false;
    out = queue_.front();
    queue_.pop_front();
    return true;
}

void Warhead::setState(int32_t state, double time) {
    if (state != state_) stateTime_ = time;
    state_ = state;
}

void Warhead::reset(double time) {
    setState(kWarheadSafe, time);
    armingCountdown_ = 0;
    ignitionCountdown_ = 0;
    rearmLatch_ = 1;
    notArmedUntil_ = -1;
    previousExplodeSwitch_ = 1;
}

void Warhead::setInstalled(bool installed, double time) {
    const uint8_t flag = installed ? 1 : 0;
    if (flag == installed_) return;
    installed_ = flag;
    if (state_ != kWarheadFinished) reset(time);
}

void Warhead::readSwitches(float* /*channels*/, bool /*armed*/) {}

bool Warhead::step(float /*dt*/, double /*time*/, const float* /*channels*/, bool /*armed*/, Vec3 /*position*/,
                   Vec3 /*velocity*/) {
    return false;
}

bool Warhead::checkImpact(double /*time*/, Vec3 /*position*/, Vec3 /*velocityBefore*/, Vec3 /*point*/,
                          Vec3 /*normal*/, float /*speed*/, uint8_t /*material*/, int32_t /*objectId*/,
                          int32_t /*part*/) {
    return false;
}

bool Warhead::hostDetonate(double /*time*/, Vec3 /*position*/, Vec3 /*velocity*/, bool /*force*/) { return false; }

void Warhead::osdText(char* buffer, size_t size, double /*time*/, bool /*armed*/) const {
    if (buffer && size) buffer[0] = '\0';
}

void Warhead::fillSnapshot(FlightSnapshot& s) const {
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
