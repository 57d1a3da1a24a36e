// The warhead: its settings, the endings the game can show, installation on
// the selected preset, its state and the detonations the server queued.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "include/aviqor.h"
#include "library/export_guard.h"
#include "library/preset_store.h"
#include "library/settings.h"
#include "library/warhead_config.h"

using namespace avq;

namespace {

// A struct_size of 0, or one at least this large, is treated as the full structure.
constexpr uint32_t kConfigSize = sizeof(avq_kamikaze_config);
constexpr uint32_t kMinOutputSize = 12;
// End offsets of the later fields. A caller whose struct_size stops before one of these passed a
// record without that field.
constexpr uint32_t kEndingDurationEnd = offsetof(avq_kamikaze_config, ending_duration) + sizeof(float);
constexpr uint32_t kEndingViewEnd = offsetof(avq_kamikaze_config, ending_view) + sizeof(int32_t);
constexpr uint32_t kEndingThenEnd = offsetof(avq_kamikaze_config, ending_then) + sizeof(int32_t);
// A detonation record smaller than this is left unfilled, and the detonation stays queued.
constexpr uint32_t kMinDetonationSize = 56;
// Each enum value k maps to bit 1 << k in the support masks.
constexpr uint32_t kViewSignalLost = 1u << AVQ_KAMIKAZE_ENDING_SIGNAL_LOST;
constexpr uint32_t kViewCutscene = 1u << AVQ_KAMIKAZE_ENDING_CUTSCENE;
constexpr uint32_t kThenRespawn = 1u << AVQ_KAMIKAZE_THEN_RESPAWN;
constexpr uint32_t kThenRecall = 1u << AVQ_KAMIKAZE_THEN_RECALL;
constexpr uint32_t kThenNothing = 1u << AVQ_KAMIKAZE_THEN_NOTHING;

void copyVec(float out[3], Vec3 v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// Rejects NaN and the infinities along with values outside [low, high].
bool within(float v, float low, float high) { return std::isfinite(v) && v >= low && v <= high; }

// Installation is tracked per preset: the current preset carries the warhead when its id is in the
// settings list.
bool presetCarriesWarhead(const GlobalContext& context) {
    const std::vector<std::string>& list = context.settings.kamikazeInstalled;
    return std::find(list.begin(), list.end(), currentPreset(context).id) != list.end();
}

// The checks of avq_kamikaze_set_config in their order; 0 when all pass.
int checkConfig(const avq_kamikaze_config& c, uint32_t n, float units) {
    if (!within(c.arming_delay, 0, 600))
        return reportError(AVQ_ERROR_INVALID_ARGUMENT, "arming_delay must be 0..600 s");
    // The speed is checked in metres per second. 0.0999 passes here and is raised to 0.1 when
    // stored.
    if (!within(c.min_impact_speed / units, 0.0999f, 30))
        return reportError(AVQ_ERROR_INVALID_ARGUMENT, "min_impact_speed must be 0.1..30 m/s (in host units)");
    // Only an upper bound applies, because a negative mass selects the automatic payload.
    if (!std::isfinite(c.payload_mass) || c.payload_mass > 50)
        return reportError(AVQ_ERROR_INVALID_ARGUMENT, "payload_mass must be up to 50 kg (negative = automatic)");
    if (!std::isfinite(c.payload_drop)) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "payload_drop is not finite");
    if (!within(c.ending_duration, 0, 30))
        return reportError(AVQ_ERROR_INVALID_ARGUMENT, "ending_duration must be 0..30 s");
    if (!within(c.ignition_delay, 0, 1))
        return reportError(AVQ_ERROR_INVALID_ARGUMENT, "ignition_delay must be 0..1 s");
    // The cast turns a negative value into a large unsigned one, so it fails too. The check runs
    // only when the caller's record holds the field.
    if (n >= kEndingViewEnd && static_cast<uint32_t>(c.ending_view) > AVQ_KAMIKAZE_ENDING_CUTSCENE)
        return reportError(AVQ_ERROR_INVALID_ARGUMENT, "ending_view is not a avq_kamikaze_ending_view");
    if (n >= kEndingThenEnd && static_cast<uint32_t>(c.ending_then) > AVQ_KAMIKAZE_THEN_NOTHING)
        return reportError(AVQ_ERROR_INVALID_ARGUMENT, "ending_then is not a avq_kamikaze_ending_then");
    return AVQ_OK;
}

// Starts from the library defaults, then copies the caller's prefix over them. Ending duration and
// ignition delay missing from a shorter record keep their current settings, not the defaults.
int setConfig(GlobalContext& context, const avq_kamikaze_config* config) {
    Settings& s = context.settings;
    avq_kamikaze_config c;
    avq_kamikaze_config_defaults(&c);
    // With struct_size equal to kEndingDurationEnd, ending_duration is copied and ignition_delay
    // comes from the settings.
    const uint32_t n =
        config->struct_size == 0 || config->struct_size >= kConfigSize ? kConfigSize : config->struct_size;
    std::memcpy(&c, config, n);
    if (n < kEndingDurationEnd) c.ending_duration = s.kamikazeEndingDuration;
    if (n < kConfigSize) c.ignition_delay = s.kamikazeIgnitionDelay;
    const float units = context.transform.unitsPerMeter;
    if (const int rc = checkConfig(c, n, units); rc != AVQ_OK) return rc;

    s.kamikazeArmingDelay = c.arming_delay;
    // Stored in metres per second and raised to at least 0.1.
    s.kamikazeMinImpactSpeed = std::max(0.1f, c.min_impact_speed / units);
    s.kamikazePayloadKg = c.payload_mass < 0 ? -1.0f : c.payload_mass;
    // Any negative drop is stored as -1. A positive one is converted to metres and capped at 1.
    s.kamikazePayloadDrop = c.payload_drop < 0 ? -1.0f : std::min(1.0f, c.payload_drop / units);
    s.kamikazeEndingDuration = c.ending_duration;
    s.kamikazeIgnitionDelay = c.ignition_delay;
    // The ending choices change only when the caller's record includes them.
    if (n >= kEndingViewEnd) s.kamikazeEndingView = c.ending_view;
    if (n >= kEndingThenEnd) s.kamikazeEndingThen = c.ending_then;
    s.kamikazeOsd = (c.flags & AVQ_KAMIKAZE_NO_OSD) == 0;
    // The warhead config is pushed before the settings are saved.
    pushWarheadConfig(context);
    saveSettings(context);
    return AVQ_OK;
}

int getState(GlobalContext& context, avq_kamikaze_state* state) {
    const FlightSnapshot s = latestSnapshot(context);
    avq_kamikaze_state full{};
    full.state = s.warheadState;
    full.arming_left = s.armingCountdown;
    // Bits: 1 arm switch, 2 explode switch, 4 arming blocked by the bomb, 8 rearm latch with the
    // arm switch on, 16 installed. An armed and installed warhead reads 17.
    full.flags = (s.bombArmSwitch ? 1u : 0u) | (s.explodeSwitch ? 2u : 0u) | (s.bombBlocksArming ? 4u : 0u) |
                 (s.rearmLatch && s.bombArmSwitch ? 8u : 0u) | (s.warheadInstalled ? 16u : 0u);
    full.detonations = s.detonationCount;
    full.payload_kg = s.payloadMass;
    full.total_mass_kg = s.totalMass;
    full.ignition_left = s.ignitionCountdown;
    copyOutputPrefix(full, state);
    return AVQ_OK;
}

}  // namespace

AVQ_API int avq_kamikaze_set_config(const avq_kamikaze_config* config) {
    return initializedExport([&](GlobalContext& context) -> int {
        if (!config) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "config is NULL");
        return setConfig(context, config);
    });
}

AVQ_API int avq_kamikaze_get_config(avq_kamikaze_config* config) {
    return initializedExport([&](GlobalContext& context) -> int {
        // An output record needs only the first 12 bytes to be accepted.
        if (!config || config->struct_size < kMinOutputSize)
            return reportError(AVQ_ERROR_ABI_MISMATCH, "set config->struct_size = sizeof(avq_kamikaze_config)");
        const Settings& s = context.settings;
        const float units = context.transform.unitsPerMeter;
        avq_kamikaze_config full{};
        full.arming_delay = s.kamikazeArmingDelay;
        // Converted from stored metres per second back to game units.
        full.min_impact_speed = s.kamikazeMinImpactSpeed * units;
        full.flags = s.kamikazeOsd ? 0u : AVQ_KAMIKAZE_NO_OSD;
        full.payload_mass = s.kamikazePayloadKg;
        full.payload_drop = s.kamikazePayloadDrop < 0 ? -1.0f : s.kamikazePayloadDrop * units;
        full.ending_duration = s.kamikazeEndingDuration;
        // Reports the ending actually in effect, which comes from effectiveEndingView and may
        // differ from the stored choice.
        full.ending_view = effectiveEndingView(context);
        full.ending_then = effectiveEndingThen(context);
        full.ignition_delay = s.kamikazeIgnitionDelay;
        copyOutputPrefix(full, config);
        return AVQ_OK;
    });
}

AVQ_API int avq_kamikaze_set_ending_support(unsigned views, unsigned thens, unsigned default_view,
                                            unsigned default_then) {
    return initializedExport([&](GlobalContext& context) -> int {
        // The signal-lost view and the nothing-then ending are always supported. Only the
        // cutscene, respawn and recall bits come from the game, so views = 0 leaves signal lost
        // alone.
        const uint32_t viewBits = kViewSignalLost | (views & kViewCutscene);
        const uint32_t thenBits = kThenNothing | (thens & (kThenRespawn | kThenRecall));
        // Each default must be a known enum value and must be among the supported bits.
        if (default_view > AVQ_KAMIKAZE_ENDING_CUTSCENE ||
            !endingSupported(viewBits, static_cast<int32_t>(default_view)))
            return reportError(AVQ_ERROR_INVALID_ARGUMENT, "default_view must be a supported avq_kamikaze_ending_view");
        if (default_then > AVQ_KAMIKAZE_THEN_NOTHING || !endingSupported(thenBits, static_cast<int32_t>(default_then)))
            return reportError(AVQ_ERROR_INVALID_ARGUMENT, "default_then must be a supported avq_kamikaze_ending_then");
        context.endingViews = viewBits;
        context.endingThens = thenBits;
        // Only after both checks pass are the masks and the atomic defaults replaced, so a
        // rejected call changes nothing.
        context.defaultEndingView.store(static_cast<int32_t>(default_view));
        context.defaultEndingThen.store(static_cast<int32_t>(default_then));
        return AVQ_OK;
    });
}

AVQ_API int avq_kamikaze_set_installed(int installed) {
    return initializedExport([&](GlobalContext& context) -> int {
        const bool wanted = installed != 0;
        // The settings are saved only when the state changes. The warhead config is pushed on
        // every call.
        if (wanted != presetCarriesWarhead(context)) {
            std::vector<std::string>& list = context.settings.kamikazeInstalled;
            const std::string& id = currentPreset(context).id;
            if (wanted) {
                // The id is added only when it is absent, so this path adds no duplicates.
                list.push_back(id);
            } else {
                std::erase(list, id);
            }
            saveSettings(context);
        }
        pushWarheadConfig(context);
        return AVQ_OK;
    });
}

AVQ_API int avq_kamikaze_is_installed(void) {
    // Returns 0 before initialization without touching the preset list.
    return lockedValue(
        [](GlobalContext& context) { return context.initialized.load() && presetCarriesWarhead(context) ? 1 : 0; });
}

AVQ_API int avq_kamikaze_detonate(avq_drone* drone, int force) {
    return droneExport(drone, [&](GlobalContext& context) -> int {
        // Fails when the server refuses the detonation; force is passed on as a bool.
        if (!context.server->detonate(force != 0))
            return reportError(AVQ_ERROR_NOT_FOUND, "the warhead is not live (or already exploded, or not installed)");
        return AVQ_OK;
    });
}

AVQ_API int avq_kamikaze_get_state(avq_drone* drone, avq_kamikaze_state* state) {
    return droneExport(drone, [&](GlobalContext& context) -> int {
        if (!state || state->struct_size < kMinOutputSize)
            return reportError(AVQ_ERROR_ABI_MISMATCH, "set state->struct_size = sizeof(avq_kamikaze_state)");
        return getState(context, state);
    });
}

// Returns 1 for each detonation copied out and 0 when none is available or the record is unusable.
// No error is reported in either case.
AVQ_API int avq_kamikaze_poll_detonation(avq_detonation* out) {
    return lockedCall([&](GlobalContext& context) -> int {
        // A record too small to hold one leaves it queued.
        if (!out || out->struct_size < kMinDetonationSize) return 0;
        WarheadDetonation d;
        if (!context.server->pollDetonation(d)) return 0;
        const CoordTransform& t = context.transform;
        avq_detonation full{};
        full.time = d.time;
        full.cause = d.cause;
        copyVec(full.position, t.positionToGame(d.position));
        copyVec(full.velocity, t.positionToGame(d.velocity));  // scaled by the units as a position is
        // The normal is converted as a direction, so unlike the velocity it is not scaled by the
        // units.
        copyVec(full.normal, t.directionToGame(d.surfaceNormal));
        full.material_id = d.material;
        full.surface_object = d.objectId;
        full.drone_part = d.part;
        copyOutputPrefix(full, out);
        return 1;
    });
}
