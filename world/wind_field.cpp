/*
 * Computes the wind velocity at a point from a mean wind, multi-octave Perlin turbulence, steady
 * jets and expanding blasts. advanceWind moves the noise offset and octave phases over time.
 * sampleWind reads them through turbulenceVector, adds each source's jet from windSourceFlow, and
 * adds a radial push from each blast. The permutation table and the noise's measured standard
 * deviation are each built once, on first use, and shared by every call.
 */
#include "world/wind_field.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/collision_math.h"

namespace avq {
using namespace cm;

// Noise cell sizes per octave, from coarse to fine.
const float kWindOctaveLengthsM[kWindOctaves] = {60, 20, 7.5f, 3, 1.2f};

namespace {

// 15360 m is 256 noise cells of every octave length, so wrapping by it is seamless.
constexpr float kOffsetWrapLimit = 61440;
constexpr float kOffsetWrapPeriod = 15360;

// Each velocity component samples the same noise at a shifted point, so the three components are
// decorrelated.
constexpr Vec3 kAxisOffsets[3] = {{0, 0, 0}, {31.7f, 47.3f, 11.9f}, {73.1f, 5.3f, 59.7f}};

uint32_t lcgNext(uint32_t s) { return s * 1664525u + 1013904223u; }

// Fisher-Yates shuffle of 0..255 with a fixed seed. It is duplicated to 512 entries so lookups
// such as p[A + 1], with A up to 510, need no wrap.
struct Permutation {
    int p[512];
    Permutation() {
        int base[256];
        for (int i = 0; i < 256; ++i) base[i] = i;
        uint32_t s = 0x9e3779b9u;
        for (int i = 255; i >= 1; --i) {
            s = lcgNext(s);
            int j = static_cast<int>((s >> 8) % static_cast<uint32_t>(i + 1));
            std::swap(base[i], base[j]);
        }
        for (int i = 0; i < 512; ++i) p[i] = base[i & 255];
    }
};

const int* permutation() {
    static const Permutation table;  // built once, thread-safely
    return table.p;
}

// Quintic 6t⁵ - 15t⁴ + 10t³, whose first and second derivatives vanish at 0 and 1.
float fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }
float lerp(float t, float a, float b) { return a + t * (b - a); }

// The low four hash bits pick one of twelve cube-edge gradients, four of them repeated, and return
// its dot product with the offset.
float grad(int hash, float x, float y, float z) {
    int h = hash & 15;
    float u = h < 8 ? x : y;
    float v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}

// Estimates the noise's standard deviation from 20000 points drawn with a fixed seed, so the value
// is identical on every run. A near-zero variance falls back to 0.001.
float measureSigma() {
    uint32_t s = 12345;
    double sum = 0, sumSq = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        uint32_t s1 = lcgNext(s);
        uint32_t s2 = lcgNext(s1);
        uint32_t s3 = lcgNext(s2);
        s = s3;
        float v = perlinNoise3(static_cast<float>(s3 >> 8) / 65536.0f, static_cast<float>(s2 >> 8) / 65536.0f,
                               static_cast<float>(s1 >> 8) / 65536.0f);
        sum += v;
        sumSq += static_cast<double>(v) * v;
    }
    double mean = sum / n;
    double var = sumSq / n - mean * mean;
    return var > 1e-6 ? static_cast<float>(std::sqrt(var)) : 0.001f;
}

// Normalised turbulence vector, about unit standard deviation per component.
Vec3 turbulenceVector(const WindSettings& ws, const WindField& field, Vec3 position) {
    Vec3 rel = position - field.noiseOffset;
    float scaleM = std::max(1.0f, ws.turbulenceScale);
    float g[3] = {0, 0, 0};
    float sumW2 = 0;
    for (int k = 0; k < kWindOctaves; ++k) {
        float len = kWindOctaveLengthsM[k];
        float d = len / scaleM;
        // The weight is cbrt(d)/sqrt(d² + 1) with d = length/scale. For a 20 m scale, the 60, 20
        // and 1.2 m octaves get about 0.46, 0.71 and 0.39.
        float w = std::cbrt(d) / std::sqrt(d * d + 1);
        for (int c = 0; c < 3; ++c) {
            Vec3 o = kAxisOffsets[c];
            // Octaves are offset by 17 cells in x and evolve through their own phase in y.
            g[c] += w * perlinNoise3(o.x + rel.x / len + 17.0f * static_cast<float>(k),
                                     o.y + rel.y / len + field.phases[k], o.z + rel.z / len);
        }
        sumW2 += w * w;
    }
    // Dividing by sigma times the root sum of squared weights gives unit standard deviation when
    // the octaves are independent.
    float norm = perlinNoiseSigma() * (sumW2 < 1e-6f ? 0.001f : std::sqrt(sumW2));
    return {g[0] / norm, g[1] / norm, g[2] / norm};
}

// Centre-line width and speed of an impinging jet at distance u along its axis.
void impingingCore(float u, float r0, float speed, float& width, float& centreSpeed) {
    // Upstream, the speed ramps from 0 at u = -r0. Within r0 the core narrows to 0.71 r0 while its
    // speed doubles. Beyond that, the width grows 0.1 r0 per r0 and speed falls as 1.42 r0/width,
    // matching at u = r0.
    if (u < 0) {
        width = r0;
        centreSpeed = std::max(0.0f, u / r0 + 1) * speed;
    } else if (u < r0) {
        width = (1 - 0.29f * u / r0) * r0;
        centreSpeed = (u / r0 + 1) * speed;
    } else {
        width = ((u - r0) * 0.1f / r0 + 0.71f) * r0;
        centreSpeed = speed * 1.42f * r0 / width;
    }
}

}  // namespace

Vec3 windSourceFlow(const WindSource& src, Vec3 position) {
    Vec3 rel = position - src.position;
    float u = dot(rel, src.direction);
    Vec3 radial = rel - src.direction * u;
    float t = length(radial);
    // Kind 1 is a free jet: downstream only, out to 80 radii, widening 0.1 m per metre, and at
    // full speed until 6 radii. After that it decays as 6 r0/u, with a Gaussian cross-section.
    if (src.kind == 1) {
        if (u < 0) return {};
        float r0 = std::max(0.02f, src.radius);
        if (u > 80 * r0) return {};
        float width = 0.1f * u + r0;
        float a = src.speed;
        if (u >= 0.001f && 6 * r0 / u < 1) a *= 6 * r0 / u;
        return src.direction * (a * std::exp(-t * t / (width * width)));
    }
    // Other kinds are impinging jets, cut off one radius upstream, past 40 radii, or half a metre
    // past the surface at range.
    float r0 = std::max(0.05f, src.radius);
    const float range = src.range;
    if (u < -r0 || u > 40 * r0 || (range > 0 && u > range + 0.5f)) return {};
    float width, centre;
    impingingCore(u, r0, src.speed, width, centre);
    Vec3 flow = src.direction * (centre * std::exp(-2 * t * t / (width * width)));
    if (range > 0) {
        float wallWidth, wallSpeed;
        impingingCore(range, r0, src.speed, wallWidth, wallSpeed);
        float q = range - u;
        if (q > 0) {
            // The axial flow fades linearly over 1.5 wall-core widths before the surface and is
            // zero beyond it.
            flow = flow * std::min(1.0f, q / (1.5f * wallWidth));
        } else {
            flow = {};
            q = 0;
        }
        // The jet spreads out along the surface it meets.
        if (t > 0.001f && t < 12 * r0) {
            // Only within 12 radii. The wall jet's speed grows linearly inside the wall-core width
            // and falls as 1/t outside it. It then decays with distance from the surface.
            float ws = t < wallWidth ? wallSpeed * t / wallWidth : wallWidth * wallSpeed / t;
            ws *= std::exp(-q / (0.3f * r0 + 0.1f * t));
            flow += radial * (ws / t);
        }
    }
    return flow;
}

float perlinNoise3(float x, float y, float z) {
    const int* p = permutation();
    float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    // Cell coordinates wrap at 256, so the noise repeats every 256 cells.
    int X = static_cast<int>(fx) & 255, Y = static_cast<int>(fy) & 255, Z = static_cast<int>(fz) & 255;
    x -= fx;
    y -= fy;
    z -= fz;
    float u = fade(x), v = fade(y), w = fade(z);
    int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
    int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
    return lerp(w,
                lerp(v, lerp(u, grad(p[AA], x, y, z), grad(p[BA], x - 1, y, z)),
                     lerp(u, grad(p[AB], x, y - 1, z), grad(p[BB], x - 1, y - 1, z))),
                lerp(v, lerp(u, grad(p[AA + 1], x, y, z - 1), grad(p[BA + 1], x - 1, y, z - 1)),
                     lerp(u, grad(p[AB + 1], x, y - 1, z - 1), grad(p[BB + 1], x - 1, y - 1, z - 1))));
}

// Measured on the first call only; later calls return the stored value.
float perlinNoiseSigma() {
    static const float sigma = measureSigma();
    return sigma;
}

void advanceWind(WindField& field, const WindSettings& ws, double dt) {
    // Zero, negative and NaN steps change nothing.
    if (!(dt > 0)) return;
    field.noiseOffset.x += static_cast<float>(dt * ws.noiseDrift.x);
    field.noiseOffset.y += static_cast<float>(dt * ws.noiseDrift.y);
    field.noiseOffset.z += static_cast<float>(dt * ws.noiseDrift.z);
    // Phases advance by half the turbulence (at least 0.3) divided by the octave length, so fine
    // octaves change fastest. With dt 0.1 s and turbulence 1, the 1.2 m octave moves about 0.042.
    float r = static_cast<float>(dt * 0.5 * std::max(0.3f, ws.turbulence));
    for (int k = 0; k < kWindOctaves; ++k)
        field.phases[k] = std::fmod(field.phases[k] + r / kWindOctaveLengthsM[k], 256.0f);
    for (float* c : {&field.noiseOffset.x, &field.noiseOffset.y, &field.noiseOffset.z})
        if (std::fabs(*c) > kOffsetWrapLimit) *c = std::fmod(*c, kOffsetWrapPeriod);
}

bool windBlastExpired(const WindBlast& blast, double now) {
    double reach = blast.size < 0.1f ? 31.56 : 15.6 * blast.size + 30;
    // The front travels at 100 m/s; a size-1 blast expires after 0.456 s, once the front has moved
    // 45.6 m.
    return (now - blast.startTime) * 100 > reach;
}

void sampleWind(Vec3& out, const WindSettings& ws, const WindField& field, const std::vector<WindBlast>& blasts,
                Vec3 position, double now) {
    Vec3 result{};
    if (ws.enabled) {
        // Mean wind alone when there is neither turbulence nor a source.
        if (ws.turbulence <= 0 && ws.sources.empty()) {
            result = ws.meanWind;
        } else {
            Vec3 g = turbulenceVector(ws, field, position);
            result = ws.meanWind;
            if (ws.turbulence > 0) {
                const float s = ws.turbulence;
                // Gusts along, across and up the mean wind's horizontal direction.
                Vec3 h{ws.meanWind.x, 0, ws.meanWind.z};
                float hl = length(h);
                // Without a horizontal mean wind, gusts treat +z as along-wind.
                h = hl > 1e-12f ? h * (1 / hl) : Vec3{0, 0, 1};
                float a = g.x * s, b = 0.8f * g.z * s, v = 0.55f * g.y * s;
                result.x += h.x * a + h.z * b;
                result.z += h.z * a - h.x * b;
                result.y += v;
            }
            for (const WindSource& src : ws.sources) {
                Vec3 f = windSourceFlow(src, position);
                float mag = length(f);
                result += f;
                // Each source adds turbulence proportional to its local flow speed.
                result += g * (0.25f * mag);
            }
        }
    }
    // Blasts apply even when the wind settings are disabled.
    for (const WindBlast& blast : blasts) {
        double ageD = now - blast.startTime;
        if (ageD < 0) continue;
        float age = static_cast<float>(ageD);
        float b = blast.size, reach;
        if (b < 0.1f) {
            b = 0.1f;
            reach = 1.2f;
        } else {
            reach = 12 * b;
        }
        Vec3 rel = position - blast.position;
        float d = length(rel);
        // Only points within reach, off the centre, and already passed by the 100 m/s front are
        // pushed.
        if (d > reach || d < 0.001f || d > 100 * age) continue;
        // Speed falls as distance^-1.5, with distances below half the size counted as half the
        // size, and decays behind the front. Size 1, age 0.05 s and 2 m give 40·0.354·e^-0.706,
        // about 7 m/s outward.
        float speed = 40 * std::pow(b / std::max(0.5f * b, d), 1.5f) * std::exp(-(100 * age - d) / (25 * age + 3));
        result += rel * (speed / d);
    }
    out = result;
}

}  // namespace avq
