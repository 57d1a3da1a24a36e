// Version, results, memory and record defaults: none of these takes the lock
// or needs initialisation.
#include <cstdlib>
#include <cstring>

#include "core/version.h"
#include "include/aviqor.h"
#include "library/export_guard.h"
#include "library/global_context.h"
#include "library/platform_paths.h"
#include "library/report_error.h"
#include "library/settings.h"

using namespace avq;

extern "C" {

// A fixed ABI version, independent of the version text.
AVQ_API int avq_abi_version(void) { return 1; }

AVQ_API const char* avq_version_string(void) { return kVersionText; }

AVQ_API const char* avq_result_string(int code) { return resultName(code); }

AVQ_API const char* avq_last_error(void) { return lastErrorText(); }

// Everything the library hands out is allocated with malloc.
AVQ_API void avq_free(void* memory) { std::free(memory); }

// Any preset other than 1, 2 or 3 gives the default case.
AVQ_API avq_coords avq_coords_preset(int preset, float units_per_meter) {
    avq_coords c;
    switch (preset) {
    case 1:
        c = {0, 2, 4, 1.0f};
        break;
    case 2:
        c = {2, 4, 0, 1.0f};
        break;
    case 3:
        c = {3, 4, 0, 1.0f};
        break;
    default:
        c = {0, 2, 5, 1.0f};
        break;
    }
    // Only a positive value replaces the 1.0. Zero, negatives and NaN (for which the test is
    // false) keep 1.
    if (units_per_meter > 0) c.units_per_meter = units_per_meter;
    return c;
}

AVQ_API void avq_global_config_defaults(avq_global_config* config) {
    if (!config) return;
    // Zeroing first leaves every pointer null and every flag clear before the chosen fields are
    // set.
    std::memset(config, 0, sizeof *config);
    config->struct_size = sizeof *config;
    config->coords = avq_coords_preset(0, 1.0f);
    config->log_level = 1;
    config->configurator_port = 5761;
    // Timing 0 is the threaded mode in startRecord. 1000 is also the step rate acceptConfig falls
    // back to.
    config->timing = 0;
    config->step_rate = 1000;
    config->stall_timeout = 0.5f;
}

AVQ_API void avq_drone_desc_defaults(avq_drone_desc* desc) {
    if (!desc) return;
    std::memset(desc, 0, sizeof *desc);
    desc->struct_size = sizeof *desc;
    // Only the last component is 1. The position and pilot position stay zero, which createDrone
    // reads as a pilot at the spawn point.
    desc->orientation[3] = 1;
}

AVQ_API void avq_rc_link_config_defaults(avq_rc_link_config* config) {
    if (!config) return;
    std::memset(config, 0, sizeof *config);
    config->struct_size = sizeof *config;
    config->mode = 1;
    config->max_power_mw = 250;
    config->dynamic_power = 1;
}

AVQ_API void avq_cargo_defaults(avq_cargo* cargo) {
    if (!cargo) return;
    std::memset(cargo, 0, sizeof *cargo);
    cargo->struct_size = sizeof *cargo;
}

AVQ_API void avq_wind_defaults(avq_wind* wind) {
    if (!wind) return;
    std::memset(wind, 0, sizeof *wind);
    wind->struct_size = sizeof *wind;
    // A turbulence of -1 is the default this record is given; every other field is zero.
    wind->turbulence = -1;
}

// Reads the context's atomics without the lock. The impact speed is scaled by the units per metre
// that acceptConfig stores, so before initialisation it uses whatever that atomic holds.
AVQ_API void avq_kamikaze_config_defaults(avq_kamikaze_config* config) {
    if (!config) return;
    const Settings defaults;
    GlobalContext& context = globalContext();
    std::memset(config, 0, sizeof *config);
    config->struct_size = sizeof *config;
    config->arming_delay = defaults.kamikazeArmingDelay;
    config->min_impact_speed = defaults.kamikazeMinImpactSpeed * context.defaultsUnitsPerMeter.load();
    config->flags = defaults.kamikazeOsd ? 0 : AVQ_KAMIKAZE_NO_OSD;
    config->payload_mass = defaults.kamikazePayloadKg;
    config->payload_drop = defaults.kamikazePayloadDrop;
    config->ending_duration = defaults.kamikazeEndingDuration;
    config->ending_view = context.defaultEndingView.load();
    config->ending_then = context.defaultEndingThen.load();
    config->ignition_delay = defaults.kamikazeIgnitionDelay;
}

AVQ_API int avq_shared_data_dir(char* out, unsigned out_size) {
    return guarded([&]() -> int {
        // The environment variable wins. Otherwise "/aviqor" is appended to the roaming folder,
        // and an empty roaming folder is an error.
        std::string folder = environmentVariable("AVIQOR_DATA_DIR");
        if (folder.empty()) {
            const std::string roaming = roamingAppDataFolder();
            if (roaming.empty()) return reportError(AVQ_ERROR_NOT_FOUND, "no home folder for the shared data folder");
            folder = roaming + "/aviqor";
        }
        // The count includes the NUL: a 10-character folder needs 11 bytes. A null buffer is
        // reported the same way as one that is too small.
        const size_t needed = folder.size() + 1;
        if (!out || out_size < needed)
            return reportError(AVQ_ERROR_INVALID_ARGUMENT, "out_size %u is too small, %u bytes needed", out_size,
                               static_cast<unsigned>(needed));
        std::memcpy(out, folder.c_str(), needed);
        return AVQ_OK;
    });
}

}  // extern "C"
