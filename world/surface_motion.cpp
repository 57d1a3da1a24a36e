/*
 * Predicts a moving surface's pose from noisy, timestamped samples. addSample keeps a short
 * history relative to a reference point and fits a straight line in time over the latest samples,
 * giving position, velocity, orientation and angular velocity. It then blends from the old
 * prediction into the new fit over kBlendDuration. stateAt extrapolates that fit up to holdTime
 * and freezes after it. Each sample carries two candidate time bases; updateVote compares
 * quadratic-fit residuals under each and steers a shared TimeBaseVote, which picks the base later
 * fits use. A large jump, a time going backward, or a gap over 0.5 s resets the history.
 */
#include "world/surface_motion.h"

#include <algorithm>
#include <cmath>

#include "core/collision_math.h"
#include "core/log.h"

namespace avq {
using namespace cm;

// Converts a rotation vector (axis times angle) to a quaternion. For tiny angles the first-order
// quaternion is normalised instead of dividing by a near-zero angle. r = (0, pi/2, 0) gives (0,
// 0.707, 0, 0.707).
Quat quatFromRotationVector(Vec3 r) {
    const float angle = length(r);
    if (angle < 1e-9f) return normalizedOrIdentity(Quat{r.x * 0.5f, r.y * 0.5f, r.z * 0.5f, 1.0f});
    Vec3 axis = r * (1.0f / angle);
    const float len = length(axis);
    axis = len > 1e-12f ? axis * (1.0f / len) : Vec3{0, 1, 0};
    const float s = std::sin(angle * 0.5f);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f)};
}

Vec3 rotationVectorOf(Quat q) {
    // The sign flip picks the shorter arc, so the angle lies in [0, pi]; atan2 stays accurate near
    // both ends.
    if (q.w < 0) q = {-q.x, -q.y, -q.z, -q.w};
    const Vec3 v{q.x, q.y, q.z};
    const float s = length(v);
    if (s < 1e-9f) return v * 2.0f;
    return v * (2.0f * std::atan2(s, q.w) / s);
}

// Returns the summed squared residual of a least-squares quadratic fitted to each coordinate. It
// is solved by Cramer's rule from the power sums s[k] = sum of t^k; a near-singular system returns
// 0.
float quadraticFitResidual(const double* times, const Vec3* values, size_t count) {
    // Normal equations of y = c0 + c1 t + c2 t^2, shared by the three coordinates.
    double s[5] = {0, 0, 0, 0, 0};
    double r[3][3] = {};  // r[coord][power]
    for (size_t i = 0; i < count; ++i) {
        const double t = times[i];
        double p = 1;
        for (int k = 0; k < 5; ++k, p *= t) s[k] += p;
        const double y[3] = {values[i].x, values[i].y, values[i].z};
        for (int c = 0; c < 3; ++c) {
            r[c][0] += y[c];
            r[c][1] += y[c] * t;
            r[c][2] += y[c] * t * t;
        }
    }
    auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h, double i) {
        return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    };
    const double det = det3(s[0], s[1], s[2], s[1], s[2], s[3], s[2], s[3], s[4]);
    if (std::fabs(det) < 1e-30) return 0.0f;
    double total = 0;
    for (int c = 0; c < 3; ++c) {
        const double b0 = r[c][0], b1 = r[c][1], b2 = r[c][2];
        const double c0 = det3(b0, s[1], s[2], b1, s[2], s[3], b2, s[3], s[4]) / det;
        const double c1 = det3(s[0], b0, s[2], s[1], b1, s[3], s[2], b2, s[4]) / det;
        const double c2 = det3(s[0], s[1], b0, s[1], s[2], b1, s[2], s[3], b2) / det;
        for (size_t i = 0; i < count; ++i) {
            const double t = times[i];
            const double y = c == 0 ? values[i].x : (c == 1 ? values[i].y : values[i].z);
            const double e = y - (c0 + c1 * t + c2 * t * t);
            total += e * e;
        }
    }
    return static_cast<float>(total);
}

// The rejection is logged once per SurfaceMotion.
bool SurfaceMotion::acceptable(const SurfacePose& pose, double time, double offsetA, double offsetB) {
    if (isFinite(pose.position) && isFinite(pose.orientation) && std::isfinite(time) && std::isfinite(offsetA) &&
        std::isfinite(offsetB))
        return true;
    // One bad sample must not poison the model for good: drop it.
    if (!loggedRejection_) {
        loggedRejection_ = true;
        logMessage(kLogWarning, "surface motion: ignoring a pose sample with a non-finite value");
    }
    return false;
}

void SurfaceMotion::reset(const SurfacePose& pose, double time, double timeA, double timeB) {
    // No real query time equals -1e300, so this empties the cache.
    cacheTime = -1e300;
    history.clear();
    position = velocity = angularVelocity = {};
    positionOffset = velocityOffset = rotationOffset = angularVelocityOffset = {};
    if (!acceptable(pose, time, timeA, timeB)) {
        // No usable pose yet: the owner stays out of every query until one comes.
        referencePoint = {};
        fitTime = holdTime = blendStart = 0;
        baseOrientation = {};
        return;
    }
    referencePoint = pose.position;
    // The first sample sits at zero relative position because referencePoint is the pose itself.
    history.push_back(PoseSample{timeA, timeB, Vec3{}, pose.orientation});
    // With fitTime and holdTime equal to time and zero offsets, stateAt gives a still pose, with
    // moving false, until a second sample fits.
    fitTime = holdTime = blendStart = time;
    baseOrientation = pose.orientation;
}

const SurfaceState& SurfaceMotion::stateAt(double t) {
    // Repeated queries at one time, such as many contacts in one step, return the cached state.
    if (t == cacheTime) return cachedState;
    // h stops at holdTime, so past it the pose freezes and the velocities read zero.
    const float h = static_cast<float>(std::min(t, holdTime) - fitTime);
    Vec3 p = position + velocity * h;
    Quat q = quatFromRotationVector(angularVelocity * h) * baseOrientation;
    const bool moving = t < holdTime;
    Vec3 v = moving ? velocity : Vec3{};
    Vec3 av = moving ? angularVelocity : Vec3{};

    // Cubic Hermite blend of the offsets toward zero. g00 and g10 are the s-derivatives of h00 and
    // h10, rescaled by D into time derivatives. At s = 0 the offsets apply in full; at s = 1 they
    // vanish.
    const double d = t - blendStart;
    if (d >= 0 && d < kBlendDuration) {
        const float s = static_cast<float>(d / kBlendDuration);
        const float D = static_cast<float>(kBlendDuration);
        const float h00 = 2 * s * s * s - 3 * s * s + 1;
        const float h10 = s * s * s - 2 * s * s + s;
        const float g00 = 6 * s * s - 6 * s;
        const float g10 = 3 * s * s - 4 * s + 1;
        p += positionOffset * h00 + velocityOffset * (h10 * D);
        v += positionOffset * (g00 / D) + velocityOffset * g10;
        q = quatFromRotationVector(rotationOffset * h00 + angularVelocityOffset * (h10 * D)) * q;
        av += rotationOffset * (g00 / D) + angularVelocityOffset * g10;
    }
    q = normalizedOrIdentity(q);
    // The absolute position is stored first and the reference-relative one beside it, which
    // addSample uses.
    cachedState = SurfaceState{referencePoint + p, q, p, v, av, moving};
    cacheTime = t;
    return cachedState;
}

namespace {

// A straight-line fit against time of the position and rotation of the
// samples from `first` on, relative to the last; flat where their times do
// not spread.
struct WindowFit {
    float slope[6], intercept[6];
    bool spread;
};

// tau is measured from the latest time, so the intercept is the fitted offset from the last sample
// at that time. For example, positions -0.2, -0.1 and 0 at tau -0.02, -0.01 and 0 give slope 10
// and intercept 0. W is zero when all times are equal, and then only the mean is kept.
WindowFit fitWindow(const std::vector<PoseSample>& history, size_t first, bool timeB) {
    auto timeOf = [timeB](const PoseSample& smp) { return timeB ? smp.timeB : smp.timeA; };
    const size_t n = history.size();
    const PoseSample& last = history.back();
    const double latest = timeOf(last);
    double S = 0, SS = 0, sy[6] = {}, sty[6] = {};
    const Quat lastInv = conjugate(last.orientation);
    for (size_t i = first; i < n; ++i) {
        const double tau = timeOf(history[i]) - latest;
        const Vec3 dp = history[i].position - last.position;
        const Vec3 dr = rotationVectorOf(history[i].orientation * lastInv);
        const double y[6] = {dp.x, dp.y, dp.z, dr.x, dr.y, dr.z};
        S += tau;
        SS += tau * tau;
        for (int c = 0; c < 6; ++c) {
            sy[c] += y[c];
            sty[c] += tau * y[c];
        }
    }
    const double md = static_cast<double>(n - first);
    const double W = md * SS - S * S;
    WindowFit fit;
    fit.spread = W > 1e-12;
    for (int c = 0; c < 6; ++c) {
        if (fit.spread) {
            const double sl = (md * sty[c] - S * sy[c]) / W;
            fit.slope[c] = static_cast<float>(sl);
            fit.intercept[c] = static_cast<float>((sy[c] - sl * S) / md);
        } else {
            fit.slope[c] = 0;
            fit.intercept[c] = static_cast<float>(sy[c] / md);
        }
    }
    return fit;
}

}  // namespace

void SurfaceMotion::addSample(const SurfacePose& pose, double t, double offsetA, double offsetB, float radius,
                              TimeBaseVote& vote) {
    if (!acceptable(pose, t, offsetA, offsetB)) return;
    // Offsets are clamped to [-0.1, 0.25] s.
    const double tA = t + std::clamp(offsetA, -0.1, 0.25);
    const double tB = t + std::clamp(offsetB, -0.1, 0.25);

    // Restarts on an empty history, a gap over 0.5 s in time A, or either time base going
    // backwards.
    if (history.empty() || tA - history.back().timeA > 0.5 || history.back().timeA > tA || history.back().timeB > tB) {
        reset(pose, t, tA, tB);
        return;
    }
    // s0 is the old prediction at arrival, used for the blend. s1 is the prediction at the
    // sample's own time under the chosen base. A miss beyond 1 m plus 0.2 s of speed (2 m at 5
    // m/s), or beyond 0.5 rad plus 0.2 s of spin, resets.
    SurfaceState s0 = stateAt(t);
    const SurfaceState s1 = stateAt(timeBase == 1 ? tB : tA);
    if (length(pose.position - s1.position) > 0.2f * length(s0.velocity) + 1.0f ||
        length(rotationVectorOf(pose.orientation * conjugate(s1.orientation))) >
            0.2f * length(s0.angularVelocity) + 0.5f) {
        reset(pose, t, tA, tB);
        return;
    }

    // Keep relative positions small so that f32 stays precise far from the origin.
    if (length(pose.position - referencePoint) > 50.0f) {
        const Vec3 shift = pose.position - referencePoint;
        referencePoint = pose.position;
        for (PoseSample& smp : history) smp.position -= shift;
        position -= shift;
        // s0 is shifted too, so the blend offsets computed below share the new frame.
        s0.relativePosition -= shift;
    }

    const Vec3 rel = pose.position - referencePoint;
    // A sample within 0.1 ms of the last one replaces it, which keeps the sample times distinct.
    if (tA - history.back().timeA < 1e-4) {
        history.back().position = rel;
        history.back().orientation = pose.orientation;
    } else {
        history.push_back(PoseSample{tA, tB, rel, pose.orientation});
        // This bound keeps n within the fixed arrays of updateVote.
        if (history.size() > kMaxHistory) history.erase(history.begin());
    }

    // The vote runs before the fit, because updateVote sets the timeBase the fit uses.
    updateVote(radius, vote);

    const size_t n = history.size();
    const PoseSample& last = history.back();
    auto timeOf = [this](const PoseSample& smp) { return timeBase == 1 ? smp.timeB : smp.timeA; };
    const double latest = timeOf(last);
    // The window holds the last two samples plus earlier ones within 0.06 s of the latest. At 25
    // ms spacing that is 3 samples.
    size_t o = n > 2 ? n - 2 : 0;
    while (o > 0 && latest - timeOf(history[o - 1]) <= 0.06) --o;
    const size_t m = n - o;

    const WindowFit fit = fitWindow(history, o, timeBase == 1);
    const float* slope = fit.slope;
    const float* intercept = fit.intercept;

    fitTime = latest;
    position = last.position + Vec3{intercept[0], intercept[1], intercept[2]};
    velocity = {slope[0], slope[1], slope[2]};
    angularVelocity = {slope[3], slope[4], slope[5]};
    baseOrientation =
        normalizedOrIdentity(quatFromRotationVector({intercept[3], intercept[4], intercept[5]}) * last.orientation);

    // Blend from the old prediction at t into the new fit.
    const float dt = static_cast<float>(t - fitTime);
    positionOffset = s0.relativePosition - (position + velocity * dt);
    velocityOffset = s0.velocity - velocity;
    rotationOffset =
        rotationVectorOf(s0.orientation * conjugate(quatFromRotationVector(angularVelocity * dt) * baseOrientation));
    angularVelocityOffset = s0.angularVelocity - angularVelocity;
    blendStart = t;

    // Extrapolates for four mean intervals past the later of t and latest, clamped to 0.1 to 0.3
    // s; a 20 ms interval gives 0.1 s. A flat fit freezes at t.
    if (fit.spread) {
        const double interval = (latest - timeOf(history[o])) / static_cast<double>(m - 1);
        holdTime = std::max(t, latest) + std::clamp(4.0 * interval, 0.1, 0.3);
    } else {
        holdTime = t;
    }
    // The fit changed, so the cached state is stale.
    cacheTime = -1e300;
}

// Needs four samples, since a quadratic has three unknowns. The rotation is scaled by the radius
// (at least 0.1 m) so it is comparable with positions. Each call adds log(RA/RB), clamped to plus
// or minus 2; positive means base B fits better. From 0 evidence, three samples with RA ten times
// RB reach exactly 6, and a fourth switches to B.
void SurfaceMotion::updateVote(float radius, TimeBaseVote& vote) {
    const size_t n = history.size();
    if (n >= 4) {
        const PoseSample& last = history.back();
        const Quat lastInv = conjugate(last.orientation);
        const float scale = std::max(radius, 0.1f);
        double dA[kMaxHistory], dB[kMaxHistory];
        Vec3 p[kMaxHistory], r[kMaxHistory];
        for (size_t i = 0; i < n; ++i) {
            dA[i] = history[i].timeA - last.timeA;
            dB[i] = history[i].timeB - last.timeB;
            p[i] = history[i].position - last.position;
            r[i] = rotationVectorOf(history[i].orientation * lastInv) * scale;
        }
        const float RA = quadraticFitResidual(dA, p, n) + quadraticFitResidual(dA, r, n);
        const float RB = quadraticFitResidual(dB, p, n) + quadraticFitResidual(dB, r, n);
        // When both residuals are negligible nothing tells the bases apart, so the evidence stays
        // unchanged.
        if (std::max(RA, RB) > 1e-10f) {
            const float e = std::clamp(std::log((RA + 1e-12f) / (RB + 1e-12f)), -2.0f, 2.0f);
            vote.evidence = std::clamp(vote.evidence + e, -30.0f, 30.0f);
            if (vote.evidence > 6.0f)
                vote.choice = 1;
            else if (vote.evidence < -6.0f)
                vote.choice = 0;
        }
    }
    // timeBase follows the shared vote even without new evidence.
    timeBase = vote.choice;
}

}  // namespace avq
