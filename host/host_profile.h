#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/vec.h"

// The host's timing profile: a CSV row per frame (arrival intervals, host
// and tick times, lag, judder measures and the retime shift), switched by the
// command line, the environment or a marker file at run time; and a summary
// of the frame-handling time every five seconds.
namespace avq::host {

class HostLog;
struct Retime;

constexpr const char* kProfileCsvName = "bngavq_profile.csv";
constexpr const char* kProfileMarkerName = "bngavq_profile.on";
constexpr const char* kProfileCsvHeader =
    "t_ms,arr_ms,game_ms,host_us,drone_us,sim_t,sim_ms,lag_ms,step_m,exp_m,judder,speed,view,flags,thr,roll,"
    "retime_ms,jud_g,rot_jud\n";

// BNGAVQ_PROFILE turns the profile on when it begins with '1' or 't'.
bool profileFromEnvironment(const char* value);

// One profiled frame.
struct ProfileFrame {
    int64_t arrivalUs = 0;  // arrival on the high-resolution clock
    int64_t hostUs = 0;     // from arrival to the assembled reply
    int64_t droneUs = 0;    // the tick, the retime and the frame copy
    float dt = 0;           // as the game sent it
    bool gamePaused = false;
    uint32_t view = 0;
    bool simRunning = false;         // status bit 0x1
    bool overlayOpen = false;        // status bit 0x2
    const uint8_t* frame = nullptr;  // the 4632-byte record after the retime
};

class Profile {
public:
    Profile(HostLog& log, std::string csvPath, std::string markerPath);
    ~Profile();
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    void setEnabled(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }
    bool writing() const { return csv_ != nullptr; }

    // At each frame's arrival: once a second the switch (flag or marker
    // file) opens or closes the CSV; at most four times a second it flushes.
    void frameStart(uint64_t nowMs, int64_t arrivalUs);
    // A frame with a drone while the CSV is open. Resets the retime when the
    // simulation does not run or the game is paused.
    void row(const ProfileFrame& f, Retime& retime);
    // Spawn, respawn and drone removal: the next row starts afresh.
    void resetPrevious();

private:
    static constexpr size_t kRingSize = 512;
    struct Previous {
        int64_t arrivalUs;
        Vec3 position, velocity, angularVelocity;
        Quat rotation;
        double simTime;
    };
    void openCsv(int64_t arrivalUs);
    double lagMs(double arrivalS, double value);

    HostLog& log_;
    std::string csvPath_, markerPath_;
    bool enabled_ = false;
    FILE* csv_ = nullptr;
    uint64_t lastCheckMs_ = 0, lastFlushMs_ = 0;
    int64_t startUs_ = 0;
    bool havePrevious_ = false;
    Previous prev_{};
    double ringArrival_[kRingSize] = {}, ringValue_[kRingSize] = {};
    size_t ringCount_ = 0, ringNext_ = 0;
};

class TickStats {
public:
    explicit TickStats(HostLog& log) : log_(log) {}
    void addTick(int64_t tickUs) { tickSumUs_ += static_cast<double>(tickUs); }
    // Every frame with a drone; logs the summary every five seconds.
    void frameDone(int64_t hostUs, uint64_t nowMs, size_t replyBytes);

private:
    HostLog& log_;
    double hostSumUs_ = 0, tickSumUs_ = 0, hostMaxUs_ = 0;
    uint32_t frames_ = 0;
    uint64_t periodStartMs_ = 0;
};

}  // namespace avq::host
