#pragma once
// Smooth motion model of one moving object from its stream of timed poses:
// least-squares velocity fit, limited extrapolation, short cubic blend between
// successive fits, restart when a sample does not fit.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/vec.h"
#include "core/world_records.h"

namespace avq {

struct PoseSample {
    double timeA = 0;
    double timeB = 0;
    Vec3 position;  // relative to the reference point
    Quat orientation;
};

struct SurfaceState {
    Vec3 position;  // world frame
    Quat orientation;
    Vec3 relativePosition;
    Vec3 velocity;
    Vec3 angularVelocity;
    bool moving = false;
};

// Learns, over all objects of a world, which of two time offsets makes their
// motion smoother.
struct TimeBaseVote {
    uint8_t choice = 0;  // 0: time A, 1: time B
    float evidence = 0;  // kept within -30..30
};

class SurfaceMotion {
public:
    static constexpr size_t kMaxHistory = 12;
    static constexpr double kBlendDuration = 0.05;

    void reset(const SurfacePose& pose, double time, double timeA, double timeB);
    void addSample(const SurfacePose& pose, double time, double offsetA, double offsetB, float radius,
                   TimeBaseVote& vote);
    const SurfaceState& stateAt(double time);

    // False until a usable pose has been given.
    bool hasPose() const { return !history.empty(); }

    Vec3 referencePoint;
    std::vector<PoseSample> history;  // oldest first
    uint8_t timeBase = 0;
    double fitTime = 0;
    double holdTime = 0;
    double blendStart = 0;
    Vec3 position;
    Vec3 velocity;
    Vec3 angularVelocity;
    Quat baseOrientation;
    Vec3 positionOffset, velocityOffset;
    Vec3 rotationOffset, angularVelocityOffset;
    double cacheTime = -1e300;
    SurfaceState cachedState;

private:
    bool acceptable(const SurfacePose& pose, double time, double offsetA, double offsetB);
    void updateVote(float radius, TimeBaseVote& vote);
    bool loggedRejection_ = false;
};

Quat quatFromRotationVector(Vec3 r);
Vec3 rotationVectorOf(Quat q);
// Sum of squared residuals of a per-coordinate quadratic least-squares fit;
// 0 for a singular system.
float quadraticFitResidual(const double* times, const Vec3* values, size_t count);

}  // namespace avq
