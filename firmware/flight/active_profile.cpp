#include "firmware/flight/active_profile.h"

#include "firmware/base/config.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/scheduler.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/pid_profiles.h"

namespace avq::fw {

namespace {

struct ActiveProfile {
    PidTuningSet* current;
};

ActiveProfile active = {};

}  // namespace

PidTuningSet* currentPidProfile()
{
    if (!active.current) setCurrentPidProfileFromConfig();
    return active.current;
}

void setCurrentPidProfileFromConfig()
{
    active.current = &pidProfileSet().profiles[getActivePidProfileIndex() & 3];
}

void switchPidProfile(uint8_t index)
{
    excludeTaskDurationFromStats();
    if (index < kPidProfileCount) {
        systemConfig().pidProfileIndex = index;
        active.current = &pidProfileSet().profiles[index];
        preparePidLoop(active.current);
        computeMotorRange();
        applyMixerProfile();
    }
    beepTimes(uint8_t(index + 1));
}

void switchPidProfileForCellCount(uint8_t cells)
{
    const uint8_t current = getActivePidProfileIndex() & 3;
    const int8_t wanted = pidProfileSet().profiles[current].auto_profile_cell_count;
    if (int(wanted) == int(cells) || wanted == 0) return;
    int firstUnset = -1;
    for (int step = 1; step < kPidProfileCount; ++step) {
        const int i = (current + step) % kPidProfileCount;
        const int8_t count = pidProfileSet().profiles[i].auto_profile_cell_count;
        if (int(count) == int(cells)) {
            switchPidProfile(uint8_t(i));
            return;
        }
        if (count == 0 && firstUnset < 0) firstUnset = i;
    }
    if (firstUnset >= 0) switchPidProfile(uint8_t(firstUnset));
}

void resetActiveProfile() { active = {}; }

}  // namespace avq::fw
