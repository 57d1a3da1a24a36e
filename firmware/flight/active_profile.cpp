/*
 * Resolves the PID tuning set the controller runs: a pointer into the configured profile set,
 * filled on first read or on demand, with the index masked to 0..3.
 */
#include "firmware/flight/active_profile.h"

#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"

namespace avq::fw {

namespace {

struct ActiveProfile {
    PidTuningSet* current;
};

ActiveProfile active = {};

}  // namespace

PidTuningSet* currentPidProfile() {
    if (!active.current) setCurrentPidProfileFromConfig();
    return active.current;
}

void setCurrentPidProfileFromConfig() { active.current = &pidProfileSet().profiles[getActivePidProfileIndex() & 3]; }

void resetActiveProfile() { active = {}; }

}  // namespace avq::fw
