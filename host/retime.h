#pragma once
#include <cstdint>
#include <string>

#include "core/vec.h"

// Moves a frame's drawn poses by a small time shift: the difference between
// a smoothed game clock (advanced by the game's dt) and the frame's arrival
// on the host's clock, at most 8 ms either way, so that uneven game frame
// timing does not show as judder.
namespace avq::host {

class HostLog;

struct Retime {
    bool off = false;  // the marker file is present
    uint64_t lastMarkerCheckMs = 0;
    bool valid = false;
    double gameClock = 0;  // s
    double offset = 0;     // s
    double shift = 0;      // s, applied to the last frame
};

constexpr double kRetimeMaxShift = 0.008;
constexpr double kRetimeResyncError = 0.05;
constexpr const char* kRetimeMarkerName = "bngavq_retime.off";

// A dt that is not finite counts as 0; a negative one is clamped to 0.
float sanitizeDt(float dt);

void retimeReset(Retime& r);
// Once a second: the marker file turns the retime off; changes are logged.
void retimeCheckMarker(Retime& r, uint64_t nowMs, const std::string& markerPath, HostLog& log);
// Advances the clock for one successfully ticked frame and returns the shift
// (0 when this frame only (re)starts the clock or is skipped).
double retimeStep(Retime& r, float dt, bool gamePaused, uint32_t frameFlags, double hostNow);
// Moves the poses of the 4632-byte frame record by `shift` seconds.
void retimeApply(uint8_t* frame, double shift);
// Step and apply for one frame record; returns the shift.
double retimeFrame(Retime& r, uint8_t* frame, float dt, bool gamePaused, double hostNow);

// Hamilton product a (x) b and the rotation of v by the unit quaternion q.
Quat quatMul(const Quat& a, const Quat& b);
Vec3 quatRotate(const Quat& q, const Vec3& v);

}  // namespace avq::host
