/*
 * Writes the host's timing profile as one CSV row per drone frame, and logs five-second averages
 * of the frame-handling time. Each frame, frameStart opens or closes the file on a once-a-second
 * switch and flushes it. row then turns the retimed frame record into measured columns. Profile
 * keeps the previous frame and a ring of recent lag values as shared state, and resetPrevious
 * drops both so the next row starts afresh. TickStats sums host and tick times between summaries.
 */
#include "host/host_profile.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "host/bytes.h"
#include "host/frame_layout.h"
#include "host/host_log.h"
#include "host/retime.h"

namespace avq::host {

namespace {

constexpr size_t kCsvBuffer = 64 * 1024;
constexpr size_t kTextColumn = 32;

double length(const Vec3& v) { return std::sqrt(double{v.x} * v.x + double{v.y} * v.y + double{v.z} * v.z); }
Vec3 average(const Vec3& a, const Vec3& b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}; }
double distance(const Vec3& a, const Vec3& b) { return length({a.x - b.x, a.y - b.y, a.z - b.z}); }

// The columns that need the previous frame; left empty without one.
struct TextColumns {
    // Empty strings print as empty CSV fields, so rows without a previous frame keep all 19
    // columns.
    char simMs[kTextColumn] = "", step[kTextColumn] = "", expected[kTextColumn] = "";
    char judder[kTextColumn] = "", judderGame[kTextColumn] = "", rotationJudder[kTextColumn] = "";
};

}  // namespace

// Only the first character counts: "1", "t" and "true" turn it on, while null, empty or anything
// else leaves it off.
bool profileFromEnvironment(const char* value) { return value && (value[0] == '1' || value[0] == 't'); }

Profile::Profile(HostLog& log, std::string csvPath, std::string markerPath)
    : log_(log), csvPath_(std::move(csvPath)), markerPath_(std::move(markerPath)) {}

Profile::~Profile() {
    if (csv_) std::fclose(csv_);
}

void Profile::resetPrevious() {
    havePrevious_ = false;
    ringCount_ = ringNext_ = 0;
}

void Profile::openCsv(int64_t arrivalUs) {
    csv_ = std::fopen(csvPath_.c_str(), "w");
    if (!csv_) {
        log_.logf(LogLevel::Warning, "profile: can't write bngavq_profile.csv");
        enabled_ = false;  // the marker, while present, tries again next second
        return;
    }
    // Fully buffered, so rows reach the file on the flushes in frameStart or when the 64 KiB
    // buffer fills.
    std::setvbuf(csv_, nullptr, _IOFBF, kCsvBuffer);
    std::fputs(kProfileCsvHeader, csv_);
    std::fflush(csv_);
    // A new file must not measure its first row against a frame from before it.
    resetPrevious();
    startUs_ = arrivalUs;
    log_.logf(LogLevel::Info, "profile: writing bngavq_profile.csv");
}

void Profile::frameStart(uint64_t nowMs, int64_t arrivalUs) {
    // The checks come at least 1000 ms apart, and the first call after startup checks at once
    // because lastCheckMs_ starts at 0.
    if (nowMs - lastCheckMs_ > 999) {
        lastCheckMs_ = nowMs;
        std::error_code ec;
        // The flag wins, so the marker matters only while enabled_ is false. The error_code
        // overload reports a failed check as absent instead of throwing.
        bool on = enabled_ || std::filesystem::exists(markerPath_, ec);
        if (!on && csv_) {
            std::fclose(csv_);
            csv_ = nullptr;
            log_.logf(LogLevel::Info, "profile: stopped");
        } else if (on && !csv_) {
            openCsv(arrivalUs);
        }
    }
    if (csv_ && nowMs - lastFlushMs_ > 249) {
        std::fflush(csv_);
        lastFlushMs_ = nowMs;
    }
}

double Profile::lagMs(double arrivalS, double value) {
    ringArrival_[ringNext_] = arrivalS;
    ringValue_[ringNext_] = value;
    ringNext_ = (ringNext_ + 1) % kRingSize;
    ringCount_ = std::min(ringCount_ + 1, kRingSize);
    double smallest = value;
    for (size_t i = 0; i < ringCount_; ++i)
        if (ringArrival_[i] >= arrivalS - 2.0) smallest = std::min(smallest, ringValue_[i]);
    return (value - smallest) * 1000;
}

void Profile::row(const ProfileFrame& f, Retime& retime) {
    using namespace frame_field;
    if (!csv_) return;
    if (!f.simRunning) {
        retimeReset(retime);
        resetPrevious();
        return;
    }
    const uint8_t* fr = f.frame;
    Previous cur{f.arrivalUs,
                 loadVec3(fr + kPosition),
                 loadVec3(fr + kVelocity),
                 loadVec3(fr + kAngularVelocity),
                 loadQuat(fr + kRotation),
                 loadF64(fr + kSimTime)};
    uint32_t frameFlags = loadU32(fr + kFlags);
    // Taken before the reset below, so a paused row still reports its arrival interval.
    double arr = havePrevious_ ? static_cast<double>(f.arrivalUs - prev_.arrivalUs) / 1000 : 0;
    bool reset = f.gamePaused || (frameFlags & kFlagPausedOrStalled);
    // A reset row is still written, with flag bit 1, but its text columns stay empty.
    if (reset) {
        retimeReset(retime);
        resetPrevious();
    }
    double arrivalS = static_cast<double>(f.arrivalUs) / 1e6;
    double lag = lagMs(arrivalS, arrivalS - cur.simTime);
    double speed = length(cur.velocity);

    TextColumns t;
    if (havePrevious_) {
        double dt = sanitizeDt(f.dt);
        double step = distance(cur.position, prev_.position);
        double vAvg = length(average(cur.velocity, prev_.velocity));
        // The expected distance is the average speed times the arrival interval. For example, 20
        // m/s over 16.7 ms gives 0.334 m.
        double expected = vAvg * arr / 1000;
        std::snprintf(t.simMs, kTextColumn, "%.2f", (cur.simTime - prev_.simTime) * 1000);
        std::snprintf(t.step, kTextColumn, "%.4f", step);
        std::snprintf(t.expected, kTextColumn, "%.4f", expected);
        // A value of 1.0 means the drone moved as far as wall-clock time predicts. Slow drones and
        // tiny expectations are skipped so the ratio never divides by near-zero.
        if (speed > 2.0 && expected > 1e-4) std::snprintf(t.judder, kTextColumn, "%.3f", step / expected);
        // The same ratio, but over the game's dt instead of the measured arrival interval.
        if (dt * vAvg > 1e-4) std::snprintf(t.judderGame, kTextColumn, "%.3f", step / (dt * vAvg));
        double wAvg = length(average(cur.angularVelocity, prev_.angularVelocity));
        if (wAvg > 1.0 && dt > 0) {
            const Quat &q = cur.rotation, &p = prev_.rotation;
            // For unit quaternions, 2·acos|dot| is the angle turned between frames, and the abs
            // picks the shorter way. The min(1.0) clamp stops rounding from giving NaN. For
            // example, d = cos 0.01 gives 0.02 rad, which against 2 rad/s over 0.01 s makes 1.0.
            double d = std::fabs(double{q.x} * p.x + double{q.y} * p.y + double{q.z} * p.z + double{q.w} * p.w);
            std::snprintf(t.rotationJudder, kTextColumn, "%.3f", 2 * std::acos(std::min(1.0, d)) / (dt * wAvg));
        }
    }
    // For example, a paused frame with the overlay open writes 3.
    unsigned flags = (reset ? 1u : 0u) | (f.overlayOpen ? 2u : 0u) | ((frameFlags & kFlagArmed) ? 4u : 0u);
    std::fprintf(csv_, "%.3f,%.3f,%.3f,%.0f,%.0f,%.4f,%s,%.3f,%s,%s,%s,%.2f,%u,%u,%.3f,%.3f,%.3f,%s,%s\n",
                 static_cast<double>(f.arrivalUs - startUs_) / 1000, arr, double{f.dt} * 1000,
                 static_cast<double>(f.hostUs), static_cast<double>(f.droneUs), cur.simTime, t.simMs, lag, t.step,
                 t.expected, t.judder, speed, f.view, flags, double{loadF32(fr + kChannels + 8)},
                 double{loadF32(fr + kChannels)}, retime.shift * 1000, t.judderGame, t.rotationJudder);
    // Only frames that reach a row become the comparison for the next one.
    prev_ = cur;
    havePrevious_ = true;
}

void TickStats::frameDone(int64_t hostUs, uint64_t nowMs, size_t replyBytes) {
    double host = static_cast<double>(hostUs);
    hostSumUs_ += host;
    hostMaxUs_ = std::max(hostMaxUs_, host);
    ++frames_;
    // While periodStartMs_ is still 0, the first pass only starts a period and drops the sums
    // gathered before it. Tick sums added through addTick are cleared with the rest.
    if (frames_ <= 1 || nowMs - periodStartMs_ <= 5000) return;
    if (periodStartMs_ != 0)
        log_.logf(LogLevel::Info,
                  "host tick %.0f us average (avq_drone_tick %.0f), %.0f us max over %u frames, %u bytes",
                  hostSumUs_ / frames_, tickSumUs_ / frames_, hostMaxUs_, frames_, static_cast<unsigned>(replyBytes));
    hostSumUs_ = tickSumUs_ = hostMaxUs_ = 0;
    frames_ = 0;
    periodStartMs_ = nowMs;
}

}  // namespace avq::host
