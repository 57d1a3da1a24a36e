// The frame message: the game's state into the library, the tick, and the
// reply with the frame record, the events and the encoded lists.
#include <time.h>

#include <cmath>
#include <cstring>

#include "host/frame_layout.h"
#include "host/host_log.h"
#include "host/host_session.h"
#include "host/png_writer.h"

namespace avq::host {

namespace {

// Byte offsets inside the frame record, read through the load helpers since the record is handled
// as bytes.
constexpr size_t kVideoSystem = frame_field::kVideoLink + 4;
constexpr size_t kOsdStyle = frame_field::kVideoLink + 88;
constexpr size_t kOsdRowCount = frame_field::kVideoLink + 2676;

// The simulation counts as running once frame_.time has advanced 0.05 s past the time of the first
// successful tick.
constexpr double kSimRunningAfter = 0.05;  // s of simulation since the first frame
constexpr uint64_t kEscapeHoldMs = 299;    // an Escape that closed the overlay stays its own this long
constexpr int kMaxActionsPerFrame = 256;   // bounds the drain of the action queue
// Per frame the push is k = -(1 - exp(-6 dt)) times the last velocity. At dt = 1/60, k is about
// -0.095, so about 9.5% of the velocity is removed.
constexpr float kWaterDrag = 6.0f;         // 1/s

// A monotonic clock, so the measured intervals do not jump when the wall clock is set.
int64_t nowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

// The frame record is read field by field through frame_field offsets and the load helpers, never
// through the struct's own layout.
uint8_t* bytesOf(avq_frame& f) { return reinterpret_cast<uint8_t*>(&f); }

struct Control {
    int id;
    uint32_t event;
};
// Any press of these controls since the last poll sets the matching event bit for this frame.
constexpr Control kControls[] = {{game_control::kRespawn, event_bit::kRespawn},
                                 {game_control::kView, event_bit::kView},
                                 {game_control::kReplayPause, event_bit::kReplayPause}};

}  // namespace

HostSession::Outcome HostSession::frame(const uint8_t* p, size_t n) {
    // A short message or one that fails to decode closes the session rather than producing a
    // reply.
    if (n < kFrameMsgSize) return Outcome::Close;
    const int64_t arrivalUs = nowUs();
    const uint64_t nowMs = static_cast<uint64_t>(arrivalUs / 1000);
    profile_.frameStart(nowMs, arrivalUs);
    retimeCheckMarker(retime_, nowMs, files_.retimeMarker, log_);
    std::optional<FrameView> view = decodeFrame(p, n);
    if (!view) return Outcome::Close;
    const FrameMsg& f = view->head;
    mirror_.setPlanes(*view);
    const float dt = sanitizeDt(f.dt);
    const float width = clampDisplaySide(f.displayWidth), height = clampDisplaySide(f.displayHeight);
    const bool paused = (f.flags & frame_flag::kPaused) != 0;

    feedInputs(*view, width, height);

    // The reply starts as a zeroed block that reserves room for the head and the frame record.
    // Lists are appended after it, and the block is filled in at the end. With no drone, the frame
    // record stays cleared.
    reply_.assign(kFrameReplyBlockSize, 0);
    listCount_ = 0;
    clearFrameRecord(frame_);
    FrameReplyHead head;
    int64_t droneUs = 0;
    if (drone_) {
        head.tickResult = tickDrone(*view, dt, droneUs);
        events_ |= takeDetonations(warhead_, ending_, head.detonation, log_);
        events_ |= endingStep(ending_, dt, paused);
        if (head.tickResult == AVQ_OK) {
            // firstSimTime_ below 0 marks that no tick has succeeded yet, so the first successful
            // tick fixes the reference time.
            if (firstSimTime_ < 0) firstSimTime_ = frame_.time;
            if (frame_.time - firstSimTime_ >= kSimRunningAfter) head.status |= status_bit::kSimRunning;
        }
        // The OSD goes only into view 0 of a running simulation, and it is appended before the
        // overlay so its list comes first.
        if ((head.status & status_bit::kSimRunning) && f.view == 0 && !(f.flags & frame_flag::kNoOsd))
            appendOsdGlyphs(width, height);
    }
    if (f.flags & frame_flag::kRenderOverlay) appendOverlay(dt);
    head.status |= statusBits(nowMs);

    // events_ collects bits from input, detonations and the ending. It is reset once copied, so
    // each event is reported in one reply.
    head.events = events_;
    events_ = 0;
    head.osdSheetRevision = textureSync(2);
    if (listCount_ > 0) {
        // The font and atlas revisions are reported only when lists were encoded. The atlas
        // revision stays 0 unless the atlas is valid and file 3 is written.
        head.overlayFontRevision = textureSync(1);
        head.glyphAtlasRevision = atlas_.valid && textures_.written(3) ? atlas_.fileRevision : 0;
    }
    head.listCount = listCount_;
    encodeFrameReplyHead(head, reply_.data());
    std::memcpy(reply_.data() + kFrameReplyHeadSize, &frame_, kFrameRecordSize);

    if (drone_) {
        // hostUs covers the whole handling, from arrival until the reply is built.
        const int64_t hostUs = nowUs() - arrivalUs;
        if (profile_.writing()) {
            ProfileFrame pf;
            pf.arrivalUs = arrivalUs;
            pf.hostUs = hostUs;
            pf.droneUs = droneUs;
            pf.dt = f.dt;
            pf.gamePaused = paused;
            pf.view = f.view;
            pf.simRunning = head.status & status_bit::kSimRunning;
            pf.overlayOpen = head.status & status_bit::kOverlayOpen;
            pf.frame = bytesOf(frame_);
            profile_.row(pf, retime_);
        }
        stats_.frameDone(hostUs, nowMs, reply_.size());
    }
    replyType_ = MessageType::FrameReply;
    return Outcome::Reply;
}

// Pause, keys and mouse, controls and actions, display, view, wind and the
// listener: everything the library takes with or without a drone.
void HostSession::feedInputs(const FrameView& view, float width, float height) {
    const FrameMsg& f = view.head;
    avq_set_paused(f.flags & frame_flag::kPaused ? 1 : 0);
    // The mouse is polled only when input_.poll returns true.
    if (input_.poll(avq_overlay_wants_input() != 0, events_)) input_.pollMouse();
    for (const Control& c : kControls) {
        int presses = 0;
        if (avq_control_poll(c.id, &presses) == AVQ_OK && presses > 0) events_ |= c.event;
    }
    // Actions are drained until the queue returns 0, capped at 256 per frame.
    for (int i = 0; i < kMaxActionsPerFrame; ++i) {
        const int action = avq_overlay_poll_action();
        if (action == 0) break;
        events_ |= actionEvent(action);
    }
    avq_overlay_set_display(width, height, 1.0f);
    avq_set_view(f.view);
    if (f.flags & frame_flag::kOpenOverlay) avq_overlay_set_open(1);

    avq_wind wind{};
    wind.struct_size = sizeof wind;
    // Defaults are filled in first so that only the velocity comes from the game.
    avq_wind_defaults(&wind);
    const Vec3 w = windForFrame(f.windX, f.windY);
    wind.velocity[0] = w.x;
    wind.velocity[1] = w.y;
    wind.velocity[2] = w.z;
    avq_wind_set(&wind);

    if (f.flags & frame_flag::kListenerValid) {
        const float position[3] = {f.listenerPosition.x, f.listenerPosition.y, f.listenerPosition.z};
        const float rotation[4] = {f.listenerOrientation.x, f.listenerOrientation.y, f.listenerOrientation.z,
                                   f.listenerOrientation.w};
        avq_audio_set_listener(position, rotation);
    } else {
        // Without a valid listener the library receives null position and rotation.
        avq_audio_set_listener(nullptr, nullptr);
    }
}

int32_t HostSession::tickDrone(const FrameView& view, float dt, int64_t& droneUs) {
    const FrameMsg& f = view.head;
    mirror_.mirrorObjects(view);
    // The pilot position is sent only when it has moved from the last one sent.
    if ((f.flags & frame_flag::kPilotValid) && pilotMoved(f.pilot, lastPilot_)) {
        const float pilot[3] = {f.pilot.x, f.pilot.y, f.pilot.z};
        avq_drone_set_pilot_position(drone_, pilot);
        lastPilot_ = f.pilot;
    }
    // Water handling reads lastFrame_, so it needs a successful previous tick and a positive dt.
    if ((f.flags & frame_flag::kWaterValid) && haveLastFrame_ && dt > 0) pushOutOfWater(f.waterHeight, dt);
    if (f.flags & frame_flag::kChannelsValid) avq_input_set_channels(f.channels, kFrameChannels);
    if (f.flags & frame_flag::kDetonate) testDetonation(warhead_, drone_, log_);

    const int64_t tickStart = nowUs();
    const int32_t r = avq_drone_tick(drone_, dt, &frame_);
    if (r == AVQ_OK) retimeFrame(retime_, bytesOf(frame_), dt, f.flags & frame_flag::kPaused, tickStart / 1e6);
    lastFrame_ = frame_;
    // lastFrame_ is overwritten even after a failed tick, but the flag then stops it from being
    // used.
    haveLastFrame_ = r == AVQ_OK;
    droneUs = nowUs() - tickStart;
    stats_.addTick(droneUs);
    return r;
}

// Water slows the drone and drowns the propellers that dip into it.
void HostSession::pushOutOfWater(float waterHeight, float dt) {
    const uint8_t* last = bytesOf(lastFrame_);
    const Vec3 position = loadVec3(last + frame_field::kPosition);
    // The body is slowed only while the last frame's centre is below the water height.
    if (waterHeight > position.z) {
        const Vec3 v = loadVec3(last + frame_field::kVelocity);
        const float k = -(1.0f - std::exp(-kWaterDrag * dt));
        const float push[3] = {v.x * k, v.y * k, v.z * k};
        avq_drone_push(drone_, push, 0);
    }
    const Quat q = loadQuat(last + frame_field::kRotation);
    for (int i = 0; i < 4; ++i) {
        const size_t at = frame_field::kMotors + frame_field::kMotorSize * i + frame_field::kMotorPosition;
        const Vec3 prop = quatRotate(q, loadVec3(last + at));
        // Each motor's position is rotated into the world to decide if its propeller is submerged.
        // With the centre at z 1, a propeller at -0.1 and the water at 0.95, only that propeller
        // is damaged.
        if (waterHeight > position.z + prop.z) avq_drone_damage_props(drone_, i, dt);
    }
}

void HostSession::appendOsdGlyphs(float width, float height) {
    const uint8_t* fr = bytesOf(frame_);
    // Any style other than 1 is drawn with the analog font.
    const int style = loadI32(fr + kOsdStyle) == 1 ? 1 : 0;
    std::optional<OsdLayout> layout =
        osdLayout(width, height, style, loadU32(fr + kVideoSystem), loadU32(fr + kOsdRowCount));
    if (!layout || !textures_.hasFolder()) return;
    avq_texture sheet{};
    if (avq_texture_get(2, &sheet) != AVQ_OK || !sheet.pixels) return;
    const int gw = layout->atlasGw, gh = layout->atlasGh;
    // The atlas file is reused only while its size, style and sheet revision still match and file
    // 3 is still written.
    const bool reuse = atlas_.valid && atlas_.gw == gw && atlas_.gh == gh && atlas_.style == style &&
                       atlas_.sheetRevision == sheet.revision && textures_.written(3);
    if (!reuse) {
        // Cleared before writing, so a failed write leaves no valid atlas and a glyph revision of
        // 0 in the reply. The revision number is still used up.
        atlas_.valid = false;
        const uint32_t revision = nextAtlasRevision_++;
        const uint32_t atlasWidth = 16 * static_cast<uint32_t>(gw);
        // The superseded atlas goes once the new one is in place.
        if (!textures_.writeRows(3, revision, atlasWidth, 16 * static_cast<uint32_t>(gh),
                                 glyphAtlasRows({sheet.pixels, sheet.width, sheet.height}, gw, gh, style), true))
            return;
        atlas_ = {true, gw, gh, style, sheet.revision, revision};
        // The u scale follows the new atlas width, since the file may be wider than the glyphs.
        uScales_.s[3] = textureUScale(atlasWidth);
        log_.logf(LogLevel::Info, "OSD glyphs %dx%d (%s font), revision %u", gw, gh, style == 1 ? "HD" : "analog",
                  revision);
    }
    encodeOsdGlyphs(frame_.osd, *layout, uScales_.s[3], lists_, reply_, listCount_);
}

void HostSession::appendOverlay(float dt) {
    const avq_draw_data* data = avq_overlay_render(dt);
    if (!data || data->list_count <= 0) return;
    for (uint32_t id = 1; id <= 2; ++id) {
        avq_texture t{};
        // If a texture cannot be read, its previous u scale is kept.
        if (avq_texture_get(id, &t) == AVQ_OK) uScales_.s[id] = textureUScale(t.width);
    }
    encodeOverlayLists(data, uScales_, lists_, reply_, listCount_);
}

uint32_t HostSession::statusBits(uint64_t nowMs) {
    uint32_t status = 0;
    if (avq_overlay_is_open()) {
        status |= status_bit::kOverlayOpen;
        overlayOpenMs_ = nowMs;
    }
    if (avq_overlay_wants_input()) status |= status_bit::kOverlayWantsInput;
    // overlayOpenMs_ is refreshed on every frame the overlay is open. An Escape held within 299 ms
    // of that refreshes it again, so a held Escape keeps the bit while frames arrive less than 299
    // ms apart.
    if (input_.escapeDown() && nowMs - overlayOpenMs_ <= kEscapeHoldMs) {
        status |= status_bit::kEscapeToOverlay;
        overlayOpenMs_ = nowMs;
    }
    return status;
}

uint32_t HostSession::textureSync(uint32_t id) {
    // Returns 0 when there is no texture folder or no pixels to sync; otherwise returns what
    // textures_.sync reports.
    if (!textures_.hasFolder()) return 0;
    avq_texture t{};
    if (avq_texture_get(id, &t) != AVQ_OK || !t.pixels) return 0;
    const TextureImage image{t.width, t.height, t.pixels, t.revision};
    return textures_.sync(id, &image);
}

}  // namespace avq::host
