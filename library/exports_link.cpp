// The radio-control link's settings and state, and how the game shows the pilot.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "include/aviqor.h"
#include "library/export_guard.h"
#include "library/settings.h"
#include "world/rc_link.h"

using namespace avq;

namespace {

// Minimum struct_size for the config and state records; a smaller or null record is reported as an
// ABI mismatch.
constexpr uint32_t kRcLinkConfigSize = 20;
constexpr uint32_t kRcLinkStateSize = 36;
constexpr uint32_t kPilotConfigMinSize = 8;
// Modes 0 through 8 are accepted. Because mode is unsigned, there is no negative case to reject.
constexpr uint32_t kMaxRcLinkMode = 8;
// The requested power is clamped into this range, so 5 becomes 10 and 2000 becomes 1000.
constexpr int32_t kMinPowerMw = 10;
constexpr int32_t kMaxPowerMw = 1000;
// Support bits other than these two are dropped from what the game passes.
constexpr uint32_t kPilotSupportBits = AVQ_PILOT_STAND_IN | AVQ_PILOT_POSE;
// Metre distances used when the game passes a distance that is not a finite positive number.
constexpr float kDefaultFigureDistance = 20;  // m
constexpr float kDefaultReturnDistance = 10;  // m

// Rejects NaN, the infinities, zero and negatives alike.
bool positive(float v) { return std::isfinite(v) && v > 0; }

}  // namespace

// Validates the record, stores it in the settings and pushes the new options to the simulation.
// The settings are saved to storage only once the context is initialized.
AVQ_API int avq_rc_link_set_config(const avq_rc_link_config* config) {
    return lockedCall([&](GlobalContext& context) -> int {
        if (!config || config->struct_size < kRcLinkConfigSize)
            return reportError(AVQ_ERROR_ABI_MISMATCH, "set config->struct_size = sizeof(avq_rc_link_config)");
        if (config->mode > kMaxRcLinkMode)
            return reportError(AVQ_ERROR_INVALID_ARGUMENT, "unknown RC link mode %u", config->mode);
        Settings& s = context.settings;
        s.rcLinkMode = static_cast<int32_t>(config->mode);
        s.rcLink = config->enabled != 0;
        s.rcLinkMaxPowerMw = static_cast<int32_t>(std::clamp<uint32_t>(config->max_power_mw, kMinPowerMw, kMaxPowerMw));
        s.rcLinkDynamic = config->dynamic_power != 0;
        pushSimOptions(context);
        if (context.initialized.load()) saveSettings(context);
        return AVQ_OK;
    });
}

AVQ_API int avq_rc_link_get_config(avq_rc_link_config* config) {
    return lockedCall([&](GlobalContext& context) -> int {
        if (!config || config->struct_size < kRcLinkConfigSize)
            return reportError(AVQ_ERROR_ABI_MISMATCH, "set config->struct_size = sizeof(avq_rc_link_config)");
        const Settings& s = context.settings;
        config->enabled = s.rcLink ? 1 : 0;
        config->mode = static_cast<uint32_t>(s.rcLinkMode);
        // Reports the entry of kRcPowerStepsMw chosen by rcPowerStepIndex, so the value read back
        // can differ from the clamped value that was set.
        config->max_power_mw = static_cast<uint32_t>(kRcPowerStepsMw[rcPowerStepIndex(s.rcLinkMaxPowerMw)]);
        config->dynamic_power = s.rcLinkDynamic ? 1 : 0;
        return AVQ_OK;
    });
}

AVQ_API int avq_rc_link_get_state(avq_rc_link_state* state) {
    return lockedCall([&](GlobalContext& context) -> int {
        if (!state || state->struct_size < kRcLinkStateSize)
            return reportError(AVQ_ERROR_ABI_MISMATCH, "set state->struct_size = sizeof(avq_rc_link_state)");
        // Live values come from the latest snapshot. Sensitivity and packet rate come from the
        // preset row of the mode currently in the settings.
        const FlightSnapshot s = latestSnapshot(context);
        const RcLinkPreset& row = rcLinkPreset(context.settings.rcLinkMode);
        state->enabled = s.rcLinkEnabled ? 1 : 0;
        state->connected = s.rcLinkConnected ? 1 : 0;
        state->link_quality = s.rcLinkQuality;
        state->rssi_dbm = s.rcRssiDbm;
        state->snr_db = s.rcSnrDb;
        state->power_mw = static_cast<float>(s.rcTxPowerMw);
        state->sensitivity_dbm = row.sensitivityDbm;
        state->rate_hz = row.packetRateHz;
        return AVQ_OK;
    });
}

// Distances arrive in game units and are stored in metres. With 100 units per metre, 3000 becomes
// 30 m. A return of 5000 would be 50 m, so it is capped to the 30 m figure distance.
AVQ_API int avq_pilot_set_support(unsigned support, float stand_in_distance, float return_distance) {
    return initializedExport([&](GlobalContext& context) -> int {
        const float units = context.transform.unitsPerMeter;
        const float figure = positive(stand_in_distance) ? stand_in_distance / units : kDefaultFigureDistance;
        const float back = positive(return_distance) ? return_distance / units : kDefaultReturnDistance;
        context.pilotSupport = support & kPilotSupportBits;
        context.pilotFigureDistance = figure;
        context.pilotReturnDistance = std::min(figure, back);
        return AVQ_OK;
    });
}

AVQ_API int avq_pilot_get_config(avq_pilot_config* config) {
    return initializedExport([&](GlobalContext& context) -> int {
        if (!config || config->struct_size < kPilotConfigMinSize)
            return reportError(AVQ_ERROR_ABI_MISMATCH, "set config->struct_size = sizeof(avq_pilot_config)");
        const Settings& s = context.settings;
        const float units = context.transform.unitsPerMeter;
        // A positive distance in the settings overrides the one the game set through
        // avq_pilot_set_support.
        const float figure = s.standInDistance > 0 ? s.standInDistance : context.pilotFigureDistance;
        const float back = s.standInReturnDistance > 0 ? s.standInReturnDistance : context.pilotReturnDistance;
        avq_pilot_config full{};
        // A support bit is reported only when the game declared it and the matching setting
        // enables it.
        full.support = (context.pilotSupport & AVQ_PILOT_STAND_IN && s.pilotStandIn ? AVQ_PILOT_STAND_IN : 0u) |
                       (context.pilotSupport & AVQ_PILOT_POSE && s.pilotPose ? AVQ_PILOT_POSE : 0u);
        // Converted back to game units; 30 m at 100 units per metre reads as 3000.
        full.stand_in_distance = figure * units;
        full.return_distance = std::min(figure, back) * units;
        copyOutputPrefix(full, config);
        return AVQ_OK;
    });
}
