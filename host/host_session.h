#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/bytes.h"
#include "host/draw_lists.h"
#include "host/frame_rules.h"
#include "host/game_input.h"
#include "host/host_profile.h"
#include "host/host_protocol.h"
#include "host/motor_sound.h"
#include "host/retime.h"
#include "host/texture_files.h"
#include "host/world_mirror.h"
#include "include/aviqor.h"

// What bngavq_host does with each message of the mod, on the library's
// exported interface: the texture folder, the drone's life cycle, vehicle
// meshes and the frame with its reply.
namespace avq::host {

class HostLog;

// The library's surface objects behind the world mirror.
class LibrarySurfaceObjects final : public SurfaceObjects {
public:
    bool create(const MirrorMesh& mesh, const MirrorTransform& transform, uint32_t& id) override;
    void move(uint32_t id, const MirrorTransform& transform) override;
    void remove(uint32_t id) override;
};

// The warhead family exists only in the library's warhead build; the host
// looks its exports up when it starts and goes without them otherwise.
struct WarheadCalls {
    int (*isInstalled)() = nullptr;
    int (*setInstalled)(int) = nullptr;
    int (*detonate)(avq_drone*, int) = nullptr;
    int (*pollDetonation)(avq_detonation*) = nullptr;
    int (*getConfig)(avq_kamikaze_config*) = nullptr;
    int (*setEndingSupport)(unsigned, unsigned, unsigned, unsigned) = nullptr;
    bool present() const { return pollDetonation != nullptr; }
};
WarheadCalls findWarheadCalls();

// The mod's test detonation: a warhead is installed for it when none is.
void testDetonation(const WarheadCalls& warhead, avq_drone* drone, HostLog& log);
// Every detonation queued since the last frame: the event, the position (of
// the last one), a blast in the wind and the ending the settings ask for.
uint32_t takeDetonations(const WarheadCalls& warhead, WarheadEnding& ending, Vec3& position, HostLog& log);

// The library's raycast callback answered from the frame's planes; `user` is
// the WorldMirror.
int mirrorRaycast(void* user, const float origin[3], const float direction[3], float maxDistance, float* outHit);

// All zero but its size, as a reply without a tick carries it.
void clearFrameRecord(avq_frame& f);

struct SessionFiles {
    std::string profileCsv, profileMarker, retimeMarker;
};

class HostSession {
public:
    HostSession(HostLog& log, const SessionFiles& files, std::vector<std::string> textureRoots, uint32_t textureSession,
                const WarheadCalls& warhead);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    WorldMirror& mirror() { return mirror_; }
    Profile& profile() { return profile_; }

    enum class Outcome { Reply, NoReply, Close };
    // One request; with Reply, replyType() and reply() hold the answer.
    Outcome handle(const HostHeader& header, const uint8_t* payload, size_t length);
    MessageType replyType() const { return replyType_; }
    const Bytes& reply() const { return reply_; }

    // The mod went away: the drone, its objects and the meshes go, keys are
    // released and the overlay closes. The texture folder stays.
    void disconnected();

private:
    Outcome result(int32_t code, const char* text);
    Outcome hello(const uint8_t* p, size_t n);
    Outcome spawn(const uint8_t* p, size_t n);
    Outcome remove();
    Outcome respawn(const uint8_t* p, size_t n);
    Outcome mesh(const uint8_t* p, size_t n);
    Outcome frame(const uint8_t* p, size_t n);
    void deleteDrone();

    // Frame steps.
    void feedInputs(const FrameView& view, float width, float height);
    int32_t tickDrone(const FrameView& view, float dt, int64_t& droneUs);
    void pushOutOfWater(float waterHeight, float dt);
    void appendOsdGlyphs(float width, float height);
    void appendOverlay(float dt);
    uint32_t statusBits(uint64_t nowMs);
    uint32_t textureSync(uint32_t id);

    HostLog& log_;
    SessionFiles files_;
    std::vector<std::string> textureRoots_;
    WarheadCalls warhead_;
    LibrarySurfaceObjects surfaces_;
    WorldMirror mirror_;
    TextureFiles textures_;
    Profile profile_;
    TickStats stats_;
    Retime retime_;
    GameInput input_;
    MotorSound sound_;

    avq_drone* drone_ = nullptr;
    WarheadEnding ending_;
    uint32_t events_ = 0;
    avq_frame frame_{};
    avq_frame lastFrame_{};
    bool haveLastFrame_ = false;
    double firstSimTime_ = -1;
    Vec3 lastPilot_{1e30f, 0, 0};
    uint64_t overlayOpenMs_ = 0;

    // The glyph atlas written as texture 3.
    struct GlyphAtlas {
        bool valid = false;
        int gw = 0, gh = 0, style = 0;
        uint32_t sheetRevision = 0, fileRevision = 0;
    } atlas_;
    uint32_t nextAtlasRevision_;
    TextureUScales uScales_;

    // Buffers kept between frames.
    MessageType replyType_ = MessageType::Result;
    Bytes reply_;
    ListBuffers lists_;
    uint32_t listCount_ = 0;
};

}  // namespace avq::host
