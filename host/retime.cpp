/*
 * Turns the game's uneven frame timing into a small time shift and moves the poses of one frame
 * record by it. retimeStep advances a game clock by each sanitized dt and compares it with the
 * host's arrival time. It tracks the difference slowly in an offset and returns the clamped
 * remainder. retimeFrame passes a non-zero shift to retimeApply, which extrapolates position,
 * rotation, cameras and cargo along their velocities. The Retime state carries over between
 * frames: a pause, stall, marker or non-finite value clears valid, and the next good frame
 * restarts the clock with no shift.
 */
#include "host/retime.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "host/bytes.h"
#include "host/frame_layout.h"
#include "host/host_log.h"

namespace avq::host {

float sanitizeDt(float dt) { return std::isfinite(dt) && dt > 0 ? dt : 0.0f; }

void retimeReset(Retime& r) {
    r.valid = false;
    r.shift = 0;
}

void retimeCheckMarker(Retime& r, uint64_t nowMs, const std::string& markerPath, HostLog& log) {
    // The filesystem is checked at most once per 1000 ms; with lastMarkerCheckMs starting at 0,
    // the first check waits until nowMs passes 999.
    if (nowMs - r.lastMarkerCheckMs <= 999) return;
    r.lastMarkerCheckMs = nowMs;
    std::error_code ec;
    // With the error_code overload, a failed check returns false, so an unreadable folder counts
    // as no marker and the retime stays on.
    bool off = std::filesystem::exists(markerPath, ec);
    if (off == r.off) return;
    r.off = off;
    log.logf(LogLevel::Info, "retime: %s", off ? "off (bngavq_retime.off)" : "on");
}

double retimeStep(Retime& r, float rawDt, bool gamePaused, uint32_t frameFlags, double hostNow) {
    r.shift = 0;
    double dt = sanitizeDt(rawDt);
    // Non-finite clock state forces a restart below, so a NaN cannot spread into later shifts.
    if (!std::isfinite(r.gameClock) || !std::isfinite(r.offset) || !std::isfinite(hostNow)) r.valid = false;
    if (gamePaused || (frameFlags & frame_field::kFlagPausedOrStalled) || r.off || dt <= 0 || !std::isfinite(hostNow)) {
        r.valid = false;
        return 0;
    }
    // The first good frame after a reset aligns the game clock to the host clock with zero offset,
    // so it yields no shift.
    if (!r.valid) {
        r.valid = true;
        r.offset = 0;
        r.gameClock = hostNow;
        return 0;
    }
    r.gameClock += dt;
    double err = hostNow - r.gameClock - r.offset;
    // An error beyond 50 ms (a hitch, say) snaps the game clock so that the error becomes 0 and
    // keeps the learned offset instead of easing toward it.
    if (std::fabs(err) > kRetimeResyncError) {
        r.gameClock = hostNow - r.offset;
        return 0;
    }
    // The offset follows 2% of the error per frame. Then shift = gameClock + offset - hostNow =
    // -0.98 * err. For err = 5 ms the shift is -4.9 ms; for err = 10 ms it is -9.8 ms, clamped to
    // -8 ms.
    r.offset += 0.02 * err;
    r.shift = std::clamp(r.gameClock + r.offset - hostNow, -kRetimeMaxShift, kRetimeMaxShift);
    return r.shift;
}

Quat quatMul(const Quat& a, const Quat& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

namespace {

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 scale(const Vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// The rotation over `shift` seconds at the angular velocity w.
Quat shiftRotation(const Vec3& w, double shift) {
    // The half angle is h = shift * |w| / 2, and the vector part is w * sin(h) / |w|. Near |w| = 0
    // this tends to w * shift / 2, which avoids dividing by zero. For w = (0, 0, pi) and shift =
    // 0.008, the result turns 0.008 * pi rad about z.
    double len = std::sqrt(double{w.x} * w.x + double{w.y} * w.y + double{w.z} * w.z);
    double h = shift * len / 2;
    double s = len > 1e-9 ? std::sin(h) / len : shift / 2;
    return {static_cast<float>(w.x * s), static_cast<float>(w.y * s), static_cast<float>(w.z * s),
            static_cast<float>(std::cos(h))};
}

void rotateField(uint8_t* p, const Quat& dq) { storeVec3(p, quatRotate(dq, loadVec3(p))); }

}  // namespace

// Uses v' = v + w*t + u x t with t = 2 u x v, which holds only for a unit q.
Vec3 quatRotate(const Quat& q, const Vec3& v) {
    Vec3 u{q.x, q.y, q.z};
    Vec3 t = scale(cross(u, v), 2.0f);
    return add(add(v, scale(t, q.w)), cross(u, t));
}

// Position moves linearly by velocity * shift. dq premultiplies the rotations, so it turns them in
// world axes. The onboard camera swings about the old vehicle position and then moves by the same
// d. The chase camera is only translated.
void retimeApply(uint8_t* frame, double shift) {
    using namespace frame_field;
    float s = static_cast<float>(shift);
    Vec3 d = scale(loadVec3(frame + kVelocity), s);
    Vec3 p0 = loadVec3(frame + kPosition);
    storeVec3(frame + kPosition, add(p0, d));

    Quat dq = shiftRotation(loadVec3(frame + kAngularVelocity), shift);
    storeQuat(frame + kRotation, quatMul(dq, loadQuat(frame + kRotation)));

    uint8_t* cam = frame + kOnboardCamera;
    Vec3 camPos = loadVec3(cam + kCameraPosition);
    storeVec3(cam + kCameraPosition, add(add(p0, quatRotate(dq, sub(camPos, p0))), d));
    rotateField(cam + kCameraForward, dq);
    rotateField(cam + kCameraUp, dq);
    rotateField(cam + kCameraRight, dq);
    storeQuat(cam + kCameraRotation, quatMul(dq, loadQuat(cam + kCameraRotation)));

    uint8_t* chase = frame + kChaseCamera + kCameraPosition;
    storeVec3(chase, add(loadVec3(chase), d));

    // Cargo is moved only when its flags word is non-zero.
    if (loadU32(frame + kCargoFlags) != 0) {
        Vec3 cargo = loadVec3(frame + kCargoPosition);
        storeVec3(frame + kCargoPosition, add(cargo, scale(loadVec3(frame + kCargoVelocity), s)));
    }
}

double retimeFrame(Retime& r, uint8_t* frame, float dt, bool gamePaused, double hostNow) {
    double shift = retimeStep(r, dt, gamePaused, loadU32(frame + frame_field::kFlags), hostNow);
    // A zero shift leaves the frame bytes untouched.
    if (shift != 0) retimeApply(frame, shift);
    return shift;
}

}  // namespace avq::host
