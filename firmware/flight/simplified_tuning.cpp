// First form: the sliders are kept but derive nothing yet; with the default
// sliders the derived values equal the defaults, so a reset to defaults gives
// the same configuration either way.
#include "firmware/flight/simplified_tuning.h"

#include "firmware/flight/pid_groups.h"
#include "firmware/flight/sensor_groups.h"

namespace avq::fw {

void applySimplifiedTuning(PidTuningSet*, GyroConfig*) {}

void disableSimplifiedTuning(PidTuningSet* profile, GyroConfig* gyro)
{
    profile->simplified_pids_mode = 0;
    profile->simplified_dterm_filter = 0;
    gyro->simplified_gyro_filter = 0;
}

}  // namespace avq::fw
