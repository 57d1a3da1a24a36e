// The one drone of the process: it lives in the server; the library keeps its
// handle and a few mirrors.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "include/aviqor.h"
#include "library/display_clock.h"
#include "library/export_guard.h"
#include "library/preset_store.h"
#include "library/presentation_hooks.h"
#include "core/collision_math.h"
#include "library/settings.h"

using namespace avq;

namespace {

// Records shorter than this are refused as an ABI mismatch. Only records at least
// kCargoWithLineSize bytes long have their line_length read, so a record between the two sizes
// keeps Cargo's own line length.
constexpr uint32_t kMinCargoSize = 24;
constexpr uint32_t kCargoWithLineSize = 28;

// A quaternion whose squared length is below 1e-12, such as the all-zero one, gives the identity
// instead of being converted. Any other value goes through rotationToSim as given.
Quat rotationOrIdentity(const CoordTransform& t, const float q[4]) {
    const float squared = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (squared < 1e-12f) return Quat{};
    return t.rotationToSim(q);
}

// The latest snapshot's heading as a turn about the vertical; the identity
// when its forward axis points straight up or down.
Quat keptHeading(GlobalContext& context) {
    // Rotates the forward axis (0,0,1) by the latest orientation and keeps only its horizontal
    // part, x and z.
    const FlightSnapshot latest = latestSnapshot(context);
    const Vec3 forward = cm::rotate(latest.orientation, Vec3{0, 0, 1});
    const float length2 = forward.x * forward.x + forward.z * forward.z;
    // The negated test also sends a NaN length to the identity. A nose pointing straight up,
    // forward (0,1,0), gives length2 0 and so the identity.
    if (!(length2 > 1e-6f)) return Quat{};
    const float length = std::sqrt(length2);
    // Sine and cosine of the yaw. Forward (1,0,0) gives s=1 and c=0, and the matrix then turns +z
    // into +x. Pitch and roll are dropped.
    const float s = forward.x / length, c = forward.z / length;
    const Matrix3 yaw = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
    return rotationMatrixToQuat(yaw);
}

// The pose is stamped with the latest snapshot's time, not a fresh clock reading. The snapshot
// itself is discarded.
void refreshLastPose(GlobalContext& context, Vec3 position, Quat rotation) {
    double latestTime = 0;
    latestSnapshot(context, &latestTime);
    context.lastPose = LastPose{position, rotation, latestTime};
}

// The game's moving bodies are dropped in both worlds.
void clearGameBodies(GlobalContext& context) {
    // Empty lists in both the library's world and the server's, so neither keeps bodies from
    // before the reset.
    context.world.updateDynamicBodies({}, {});
    context.server->updateDynamicBodies({}, {});
}

// The output is nulled first, so every failure below leaves the caller with a null handle.
int createDrone(GlobalContext& context, const avq_drone_desc* given, avq_drone** out) {
    if (!out) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "out_drone is NULL");
    *out = nullptr;
    if (context.droneExists)
        return reportError(AVQ_ERROR_DRONE_EXISTS,
                           "only one drone can exist per process (Skyvane is a singleton); delete the existing "
                           "one first");
    // Starts from the defaults and copies only the caller's prefix. A struct_size of 0 means the
    // full record, and a larger size is capped at the library's record size.
    avq_drone_desc desc;
    avq_drone_desc_defaults(&desc);
    if (given) {
        const size_t n = given->struct_size == 0 ? sizeof desc : std::min<size_t>(given->struct_size, sizeof desc);
        std::memcpy(&desc, given, n);
    }
    const CoordTransform& t = context.transform;
    const Vec3 position = t.positionToSim(desc.position);
    if (!cm::isFinite(position)) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "position is not finite");
    // An all-zero pilot position means "at the drone", so a pilot placed exactly at the game's
    // origin also lands on the spawn position.
    const bool pilotAtStart = desc.pilot_position[0] == 0 && desc.pilot_position[1] == 0 && desc.pilot_position[2] == 0;
    const Vec3 pilot = pilotAtStart ? position : t.positionToSim(desc.pilot_position);
    if (!cm::isFinite(pilot)) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "pilot position is not finite");
    // The preset is chosen before the spawn so that currentPreset below hands the new one to the
    // server. A null or empty name keeps the current preset.
    if (desc.preset && desc.preset[0]) {
        if (int rc = choosePreset(context, desc.preset, false); rc != AVQ_OK) return rc;
    }
    const Quat rotation = rotationOrIdentity(t, desc.orientation);

    // Probed before the spawn, with the same converted position and rotation the server receives.
    probeSpawnPose(context, position, rotation);
    context.server->spawn(currentPreset(context), position, rotation, pilot);
    syncCameraMix(context);
    refreshLastPose(context, position, rotation);
    // The drone is only marked as existing after the server spawn returned. If the spawn throws,
    // guarded turns the exception into an error and droneExists stays false.
    context.droneExists = true;
    context.droneMarker = kDroneMarker;
    context.spawnPose = SurfacePose{position, rotation};
    context.pilotPosition = pilot;
    resetDronePresentation(context);
    context.server->keepAlive();
    *out = context.droneHandle();
    return AVQ_OK;
}

// The position is required. A null rotation keeps only the latest heading about the vertical, from
// keptHeading, so pitch and roll are cleared.
int resetDrone(GlobalContext& context, const float given[3], const float rotationGiven[4]) {
    if (!given) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "position is NULL");
    const Vec3 position = context.transform.positionToSim(given);
    if (!cm::isFinite(position)) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "position is not finite");
    const Quat rotation = rotationGiven ? context.transform.rotationToSim(rotationGiven) : keptHeading(context);
    // With a raycast callback the spawn pose is probed as in createDrone. Without one, the game's
    // moving bodies are dropped from both worlds instead.
    if (context.raycast || context.raycastEx) {
        probeSpawnPose(context, position, rotation);
    } else {
        clearGameBodies(context);
    }
    context.server->reset(position, rotation);
    refreshLastPose(context, position, rotation);
    resetDronePresentation(context);
    return AVQ_OK;
}

int setCargo(GlobalContext& context, const avq_cargo* cargo) {
    // A null record clears the cargo by sending a default Cargo.
    if (!cargo) {
        context.server->setCargo(Cargo{});
        return AVQ_OK;
    }
    if (cargo->struct_size < kMinCargoSize)
        return reportError(AVQ_ERROR_ABI_MISMATCH, "set cargo->struct_size = sizeof(avq_cargo)");
    // Mass is taken in kilograms and is not scaled by the coordinate units.
    if (!std::isfinite(cargo->mass) || cargo->mass < 0 || cargo->mass > 50)
        return reportError(AVQ_ERROR_INVALID_ARGUMENT, "cargo mass must be 0..50 kg");
    const CoordTransform& t = context.transform;
    Cargo out;
    out.mass = cargo->mass;
    out.offset = t.positionToSim(cargo->offset);
    // Lengths are divided by unitsPerMeter. With 100 units per metre, a radius of 50 becomes 0.5
    // m.
    out.radius = cargo->radius / t.unitsPerMeter;
    // The length is taken after conversion, so the 10 m limit is in simulation metres whatever the
    // game's units.
    const float offsetLength =
        std::sqrt(out.offset.x * out.offset.x + out.offset.y * out.offset.y + out.offset.z * out.offset.z);
    if (!cm::isFinite(out.offset) || !std::isfinite(out.radius) || out.radius < 0 || out.radius > 5 ||
        offsetLength > 10)
        return reportError(AVQ_ERROR_INVALID_ARGUMENT, "cargo offset within 10 m and radius 0..5 m");
    if (cargo->struct_size >= kCargoWithLineSize) {
        out.lineLength = cargo->line_length / t.unitsPerMeter;
        if (!std::isfinite(out.lineLength) || out.lineLength < 0 || out.lineLength > 10)
            return reportError(AVQ_ERROR_INVALID_ARGUMENT, "cargo line_length must be 0..10 m");
    }
    context.server->setCargo(out);
    return AVQ_OK;
}

// False when the rectangle has no rotation, a position that is not finite or
// sizes that are not positive.
bool convertPortalRect(const CoordTransform& t, const avq_portal_rect& in, PortalRect& out) {
    const float* q = in.rotation;
    // The rotation is checked before conversion, then normalised. A NaN component fails the
    // negated test too.
    if (!(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3] > 1e-12f)) return false;
    const Quat r = cm::normalizedOrIdentity(t.rotationToSim(q));
    out.centre = t.positionToSim(in.position);
    out.rotation = r;
    // Width and height become the extents with the same unit division as other lengths.
    // Non-positive or non-finite sizes make the whole link fail.
    out.extentX = in.width / t.unitsPerMeter;
    out.extentY = in.height / t.unitsPerMeter;
    return cm::isFinite(out.centre) && std::isfinite(out.extentX) && std::isfinite(out.extentY) && out.extentX > 0 &&
           out.extentY > 0;
}

// A count of 0 with null links is allowed and clears every portal.
int setPortals(GlobalContext& context, const avq_portal_link* links, unsigned count) {
    if (count > 0 && !links) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "links is NULL");
    if (count > AVQ_MAX_PORTAL_LINKS)
        return reportError(AVQ_ERROR_INVALID_ARGUMENT, "at most AVQ_MAX_PORTAL_LINKS links");
    // Every link is converted before anything is sent. A bad link therefore returns with the
    // server and context.portals unchanged, and the error names the first bad index.
    std::vector<PortalLink> converted(count);
    for (unsigned i = 0; i < count; ++i) {
        if (!convertPortalRect(context.transform, links[i].a, converted[i].a) ||
            !convertPortalRect(context.transform, links[i].b, converted[i].b))
            return reportError(AVQ_ERROR_INVALID_ARGUMENT, "portal link %u: a rotation, a position and positive sizes",
                               i);
    }
    // The server gets the list first; the context then keeps the same converted list.
    context.server->setPortals(converted);
    context.portals = std::move(converted);
    return AVQ_OK;
}

}  // namespace

extern "C" {

AVQ_API int avq_drone_create(const avq_drone_desc* desc, avq_drone** out_drone) {
    return initializedExport([&](GlobalContext& c) -> int { return createDrone(c, desc, out_drone); });
}

AVQ_API int avq_drone_delete(avq_drone* drone) {
    return droneExport(drone, [](GlobalContext& c) -> int {
        // In threaded timing the clock is stepped once with running false, which ends tracking and
        // applies the queued moves before the server despawns the drone.
        if (c.threaded()) syncSimulationClock(c, 0, false);
        c.server->despawn();
        c.droneExists = false;
        // Audio is silenced and the marker cleared, so isLiveDrone stops accepting the old handle.
        silenceAudio();
        c.droneMarker = 0;
        return AVQ_OK;
    });
}

AVQ_API int avq_drone_reset(avq_drone* drone, const float position[3], const float rotation[4]) {
    return droneExport(drone, [&](GlobalContext& c) -> int { return resetDrone(c, position, rotation); });
}

AVQ_API int avq_drone_repair(avq_drone* drone) {
    return droneExport(drone, [](GlobalContext& c) -> int {
        c.server->repair();
        return AVQ_OK;
    });
}

AVQ_API int avq_drone_replace_props(avq_drone* drone) {
    return droneExport(drone, [](GlobalContext& c) -> int {
        c.server->replaceProps();
        return AVQ_OK;
    });
}

AVQ_API int avq_drone_damage_props(avq_drone* drone, int motor_index, float amount) {
    return droneExport(drone, [&](GlobalContext& c) -> int {
        // Values outside -1..3 or a non-finite amount are refused. A finite amount is then
        // clamped, so 1.5 becomes 1 and -0.2 becomes 0.
        if (motor_index < -1 || motor_index > 3 || !std::isfinite(amount))
            return reportError(AVQ_ERROR_INVALID_ARGUMENT, "motor_index -1..3 and a finite amount");
        c.server->damageProps(motor_index, std::clamp(amount, 0.0f, 1.0f));
        return AVQ_OK;
    });
}

AVQ_API int avq_drone_set_pilot_position(avq_drone* drone, const float position[3]) {
    return droneExport(drone, [&](GlobalContext& c) -> int {
        if (!position) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "position is NULL");
        const Vec3 pilot = c.transform.positionToSim(position);
        if (!cm::isFinite(pilot)) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "pilot position is not finite");
        // The context keeps its own copy next to the server's, as createDrone does.
        c.pilotPosition = pilot;
        c.server->setPilotPosition(pilot);
        return AVQ_OK;
    });
}

AVQ_API int avq_drone_push(avq_drone* drone, const float velocity[3], int replace) {
    return droneExport(drone, [&](GlobalContext& c) -> int {
        if (!velocity) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "velocity is NULL");
        // The velocity change goes through the position conversion, so it gets the same axis
        // mapping and unit scaling as positions.
        const Vec3 change = c.transform.positionToSim(velocity);
        if (!cm::isFinite(change)) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "velocity is not finite");
        c.server->push(change, replace != 0);
        return AVQ_OK;
    });
}

AVQ_API int avq_drone_set_cargo(avq_drone* drone, const avq_cargo* cargo) {
    return droneExport(drone, [&](GlobalContext& c) -> int { return setCargo(c, cargo); });
}

AVQ_API int avq_drone_set_preset(avq_drone* drone, const char* preset) {
    return droneExport(drone, [&](GlobalContext& c) -> int {
        if (!preset) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "preset is NULL");
        return choosePreset(c, preset, true);
    });
}

AVQ_API int avq_gps_set_home(const float position[3]) {
    return initializedExport([&](GlobalContext& c) -> int {
        // A null position turns the GPS home off.
        if (!position) {
            c.server->setGpsHome(false, Vec3{});
            return AVQ_OK;
        }
        const Vec3 home = c.transform.positionToSim(position);
        if (!cm::isFinite(home)) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "home position is not finite");
        c.server->setGpsHome(true, home);
        return AVQ_OK;
    });
}

AVQ_API int avq_portals_set(const avq_portal_link* links, unsigned count) {
    return initializedExport([&](GlobalContext& c) -> int { return setPortals(c, links, count); });
}

AVQ_API void avq_set_view(unsigned mode) {
    // Modes 4 and above fall back to mode 0.
    lockedExport([&](GlobalContext& c) { c.viewMode = mode < 4 ? mode : 0; });
}

AVQ_API void avq_sim_set_options(unsigned flags) {
    lockedExport([&](GlobalContext& c) {
        // Each flag turns a feature off, so the settings store the inverse of the bit.
        c.settings.batteryDrain = !(flags & AVQ_SIM_NO_BATTERY_DRAIN);
        c.settings.damage = !(flags & AVQ_SIM_NO_DAMAGE);
        pushSimOptions(c);
        // The options are always pushed, but saved only once initialised. Before that the change
        // lives in the context's settings only.
        if (c.initialized.load()) saveSettings(c);
    });
}

AVQ_API unsigned avq_sim_get_options(void) {
    unsigned flags = 0;
    lockedExport([&](GlobalContext& c) {
        // The inverse of avq_sim_set_options: a disabled setting sets its bit.
        if (!c.settings.batteryDrain) flags |= AVQ_SIM_NO_BATTERY_DRAIN;
        if (!c.settings.damage) flags |= AVQ_SIM_NO_DAMAGE;
    });
    return flags;
}

}  // extern "C"
