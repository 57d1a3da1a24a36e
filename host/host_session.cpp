/*
 * Runs one game connection against the drone library. handle sends each message by type to a
 * handler, and most handlers answer with a Result reply built in reply_. Spawn, respawn, remove
 * and disconnect manage a single drone handle. Whenever the drone changes they reset the retime,
 * the profile history, the ending and the last frame. Free helpers bridge to the library: surface
 * objects from mirrored meshes, warhead calls found by symbol name at run time, detonation polling
 * that adds a wind blast and starts an ending, and a raycast callback over the world mirror.
 */
#include "host/host_session.h"

#include <dlfcn.h>

#include <cstring>

#include "host/frame_layout.h"
#include "host/host_log.h"

namespace avq::host {

// The reply carries this record, so the frame layout and the protocol must agree on its size.
static_assert(frame_field::kRecordSize == kFrameRecordSize);

namespace {

// Glyph atlas file revisions start this far above the run's base.
constexpr uint32_t kAtlasRevisionOffset = 500;
constexpr float kBlastStrength = 4.0f;

avq_transform toTransform(const MirrorTransform& t) {
    // Copied field by field into the library's position, rotation (x, y, z, w) and scale arrays.
    return {{t.position.x, t.position.y, t.position.z},
            {t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w},
            {t.scale.x, t.scale.y, t.scale.z}};
}

}  // namespace

void clearFrameRecord(avq_frame& f) {
    // Every field starts at zero, and struct_size is the one field set, to the record's size.
    std::memset(&f, 0, sizeof f);
    f.struct_size = sizeof f;
}

bool LibrarySurfaceObjects::create(const MirrorMesh& m, const MirrorTransform& t, uint32_t& id) {
    avq_mesh mesh{};
    mesh.positions = m.positions;
    mesh.vertex_count = m.vertexCount;
    // 12 bytes means three packed floats per vertex.
    mesh.stride = 12;
    mesh.indices = m.indices;
    mesh.triangle_count = m.triangleCount;
    mesh.default_material = m.defaultMaterial;
    avq_transform transform = toTransform(t);
    unsigned out = 0;
    // The caller's id is written only on success.
    if (avq_surface_object_create(&mesh, &transform, &out) != AVQ_OK) return false;
    id = out;
    return true;
}

void LibrarySurfaceObjects::move(uint32_t id, const MirrorTransform& t) {
    avq_transform transform = toTransform(t);
    avq_surface_object_move(id, &transform);
}

void LibrarySurfaceObjects::remove(uint32_t id) { avq_surface_object_delete(id); }

WarheadCalls findWarheadCalls() {
    WarheadCalls w;
    auto find = [](auto& fn, const char* name) {
        // RTLD_DEFAULT searches the objects already loaded, and a missing name leaves the pointer
        // null.
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(RTLD_DEFAULT, name));
    };
    find(w.isInstalled, "avq_kamikaze_is_installed");
    find(w.setInstalled, "avq_kamikaze_set_installed");
    find(w.detonate, "avq_kamikaze_detonate");
    find(w.pollDetonation, "avq_kamikaze_poll_detonation");
    find(w.getConfig, "avq_kamikaze_get_config");
    find(w.setEndingSupport, "avq_kamikaze_set_ending_support");
    // Half a family is no family.
    if (!w.isInstalled || !w.setInstalled || !w.detonate || !w.pollDetonation || !w.getConfig) w = {};
    return w;
}

void testDetonation(const WarheadCalls& warhead, avq_drone* drone, HostLog& log) {
    if (!warhead.present()) {
        log.logf(LogLevel::Info, "test detonation: %s", "this aviqor has no warhead");
        return;
    }
    int r;
    // When no warhead is installed, it is installed only around the call and removed again
    // whatever detonate returned.
    if (warhead.isInstalled()) {
        r = warhead.detonate(drone, 1);
    } else {
        // Installed for the test only.
        warhead.setInstalled(1);
        r = warhead.detonate(drone, 1);
        warhead.setInstalled(0);
    }
    log.logf(LogLevel::Info, "test detonation: %s", avq_result_string(r));
}

uint32_t takeDetonations(const WarheadCalls& warhead, WarheadEnding& ending, Vec3& position, HostLog& log) {
    if (!warhead.present()) return 0;
    uint32_t events = 0;
    // Drains every pending detonation until the poll stops returning 1. Each one adds a blast and
    // restarts the ending, and position keeps the last one's.
    for (;;) {
        avq_detonation d{};
        d.struct_size = sizeof d;
        if (warhead.pollDetonation(&d) != 1) break;
        events |= event_bit::kDetonated;
        position = {d.position[0], d.position[1], d.position[2]};
        avq_wind_add_blast(d.position, kBlastStrength);
        avq_kamikaze_config config{};
        config.struct_size = sizeof config;
        // The defaults fill the record before getConfig reads the warhead's settings into it.
        avq_kamikaze_config_defaults(&config);
        warhead.getConfig(&config);
        endingStart(ending, config.ending_duration, static_cast<uint32_t>(config.ending_then));
        log.logf(LogLevel::Info, "detonation (cause %d) at %.1f %.1f %.1f, object %u; ending: %.1f s, then %u", d.cause,
                 d.position[0], d.position[1], d.position[2], static_cast<unsigned>(d.surface_object),
                 config.ending_duration, static_cast<unsigned>(config.ending_then));
    }
    return events;
}

int mirrorRaycast(void* user, const float origin[3], const float direction[3], float maxDistance, float* outHit) {
    const WorldMirror* mirror = static_cast<const WorldMirror*>(user);
    RayHit hit;
    // A null mirror or output, or a miss, returns 0 and leaves outHit as it was. A hit writes the
    // distance, then the normal's x, y and z.
    if (!mirror || !outHit || !mirror->raycast(origin, direction, maxDistance, hit)) return 0;
    outHit[0] = hit.distance;
    outHit[1] = hit.normal.x;
    outHit[2] = hit.normal.y;
    outHit[3] = hit.normal.z;
    return 1;
}

HostSession::HostSession(HostLog& log, const SessionFiles& files, std::vector<std::string> textureRoots,
                         uint32_t textureSession, const WarheadCalls& warhead)
    : log_(log),
      files_(files),
      textureRoots_(std::move(textureRoots)),
      warhead_(warhead),
      mirror_(surfaces_, log),
      textures_(log, textureSession),
      profile_(log, files.profileCsv, files.profileMarker),
      stats_(log),
      input_(log, libraryInputSink(), "BeamNG.drive"),
      sound_(log, librarySoundSource()),
      nextAtlasRevision_(textureSession + kAtlasRevisionOffset) {
    clearFrameRecord(frame_);
    clearFrameRecord(lastFrame_);
    // Room for two reply blocks is reserved up front.
    reply_.reserve(2 * kFrameReplyBlockSize);
}

HostSession::~HostSession() {
    // Stops the sound and clears the mirror's objects along with the drone.
    if (drone_) deleteDrone();
}

HostSession::Outcome HostSession::handle(const HostHeader& h, const uint8_t* p, size_t n) {
    switch (static_cast<MessageType>(h.type)) {
    case MessageType::Hello:
        return hello(p, n);
    case MessageType::Spawn:
        return spawn(p, n);
    case MessageType::Remove:
        return remove();
    case MessageType::Respawn:
        return respawn(p, n);
    case MessageType::Frame:
        return frame(p, n);
    case MessageType::VehicleMesh:
        return mesh(p, n);
    default:
        // Unknown types get no reply, and the connection goes on.
        log_.logf(LogLevel::Warning, "unknown message type %u", unsigned{h.type});
        return Outcome::NoReply;
    }
}

HostSession::Outcome HostSession::result(int32_t code, const char* text) {
    // reply_ holds one reply at a time; each result replaces the last.
    reply_.clear();
    encodeResult(code, text, reply_);
    replyType_ = MessageType::Result;
    return Outcome::Reply;
}

HostSession::Outcome HostSession::hello(const uint8_t* p, size_t n) {
    atlas_.valid = false;
    std::string error;
    // On failure, -1 carries the texture error. On success, the text is the library's version
    // string.
    if (!textures_.hello(decodeHello(p, n), textureRoots_, error)) return result(-1, error.c_str());
    return result(0, avq_version_string());
}

HostSession::Outcome HostSession::spawn(const uint8_t* p, size_t n) {
    std::optional<SpawnMsg> msg = decodeSpawn(p, n);
    if (!msg) return result(-1, "spawn message too short");
    // The old drone's ending is dropped before the drone is replaced.
    ending_ = {};
    if (drone_) deleteDrone();
    avq_drone_desc desc{};
    desc.struct_size = sizeof desc;
    avq_drone_desc_defaults(&desc);
    storeVec3(reinterpret_cast<uint8_t*>(desc.position), msg->position);
    storeQuat(reinterpret_cast<uint8_t*>(desc.orientation), msg->orientation);
    storeVec3(reinterpret_cast<uint8_t*>(desc.pilot_position), msg->pilot);
    avq_drone* drone = nullptr;
    const int r = avq_drone_create(&desc, &drone);
    if (r != AVQ_OK) {
        log_.logf(LogLevel::Error, "%s: %s (%s)", "avq_drone_create", avq_result_string(r), avq_last_error());
        drone_ = nullptr;
        // The old drone was already deleted above, so a failed spawn leaves none.
        haveLastFrame_ = false;
        return result(r, avq_last_error());
    }
    drone_ = drone;
    avq_gps_set_home(desc.pilot_position);
    firstSimTime_ = -1;
    // The new drone starts with the spawn's pilot: the next frame's is news.
    lastPilot_ = {1e30f, 0, 0};
    sound_.start();
    retimeReset(retime_);
    profile_.resetPrevious();
    log_.logf(LogLevel::Info, "drone created at %.2f %.2f %.2f", msg->position.x, msg->position.y, msg->position.z);
    return result(0, "");
}

HostSession::Outcome HostSession::remove() {
    ending_ = {};
    if (drone_) deleteDrone();
    return result(0, "");
}

HostSession::Outcome HostSession::respawn(const uint8_t* p, size_t n) {
    // Respawn repairs and moves the existing drone instead of creating one.
    if (!drone_) return result(-1, "no drone");
    std::optional<SpawnMsg> msg = decodeSpawn(p, n);
    if (!msg) return result(-1, "respawn message too short");
    ending_ = {};
    avq_drone_repair(drone_);
    const float pilot[3] = {msg->pilot.x, msg->pilot.y, msg->pilot.z};
    // An all-zero pilot keeps the current pilot position and GPS home.
    if (pilot[0] != 0 || pilot[1] != 0 || pilot[2] != 0) {
        avq_drone_set_pilot_position(drone_, pilot);
        avq_gps_set_home(pilot);
    }
    const float position[3] = {msg->position.x, msg->position.y, msg->position.z};
    const float rotation[4] = {msg->orientation.x, msg->orientation.y, msg->orientation.z, msg->orientation.w};
    // The repair and any pilot change stay in place even when the reset fails.
    const int r = avq_drone_reset(drone_, position, rotation);
    if (r != AVQ_OK) {
        log_.logf(LogLevel::Error, "%s: %s (%s)", "avq_drone_reset", avq_result_string(r), avq_last_error());
        return result(r, avq_last_error());
    }
    retimeReset(retime_);
    profile_.resetPrevious();
    log_.logf(LogLevel::Info, "drone respawned at %.2f %.2f %.2f", position[0], position[1], position[2]);
    return result(0, "");
}

HostSession::Outcome HostSession::mesh(const uint8_t* p, size_t n) {
    return mirror_.storeMesh(p, n) ? result(0, "") : result(-1, "bad mesh");
}

void HostSession::deleteDrone() {
    // The sound stops before the drone it plays from is deleted, and the mirror objects go
    // afterwards.
    sound_.stop();
    avq_drone_delete(drone_);
    drone_ = nullptr;
    haveLastFrame_ = false;
    mirror_.deleteObjects();
    log_.logf(LogLevel::Info, "drone removed");
    retimeReset(retime_);
    profile_.resetPrevious();
}

void HostSession::disconnected() {
    ending_ = {};
    if (drone_) deleteDrone();
    // Unlike remove, a disconnect also forgets stored meshes and planes, releases held input and
    // closes the overlay, so the next connection starts blank.
    mirror_.clearMeshes();
    mirror_.clearPlanes();
    input_.releaseAll();
    avq_overlay_set_open(0);
    events_ = 0;
    log_.logf(LogLevel::Info, "game disconnected, waiting again");
}

}  // namespace avq::host
