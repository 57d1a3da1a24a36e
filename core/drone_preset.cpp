/*
 * Holds the behaviour of DronePreset and the built-in default preset. fitCanopy keeps the canopy
 * collision sphere around the camera position. isNtscVideo decides from the camera and transmitter
 * whether the picture is analog NTSC. builtinDefaultPreset fills every block of a preset with
 * fixed values and derives the antenna shadow from the arm length. It fits the canopy last, after
 * the camera offset is final.
 */
#include "core/drone_preset.h"

#include <cmath>

namespace avq {

namespace {
// Clearance, in metres, between the camera point and the canopy sphere's surface.
constexpr float kCanopyMargin = 0.013f;
}

bool DronePreset::fitCanopy() {
    CollisionSpec& c = collision;
    // An unset canopy is centred on the camera, with the margin as its radius.
    if (c.canopyRadius <= 0) {
        c.canopyOffset = camera.offset;
        c.canopyRadius = kCanopyMargin;
        return true;
    }
    float dx = camera.offset.x - c.canopyOffset.x;
    float dy = camera.offset.y - c.canopyOffset.y;
    float dz = camera.offset.z - c.canopyOffset.z;
    // The distance from the canopy centre to the camera, plus the margin. With the default offsets
    // of (0, 0.02, 0.03) for both, the distance is 0, so need is 0.013 m.
    float need = std::sqrt(dx * dx + dy * dy + dz * dz) + kCanopyMargin;
    // Written so that a radius that is not a number also grows.
    if (c.canopyRadius >= need - 1e-6f) return true;
    c.canopyRadius = need;
    return false;
}

bool DronePreset::isNtscVideo() const {
    // Digital video and a non-zero pal flag both rule NTSC out. Otherwise the OSD row count
    // decides, so the default of 16 rows counts as not NTSC.
    if (videoTransmitter.digital) return false;
    if (camera.pal != 0) return false;
    return camera.osdRows <= 15;
}

// Returns a complete preset; fields not assigned here keep the defaults from the header.
DronePreset builtinDefaultPreset() {
    DronePreset p;
    p.name = "Freestyler (5\" 6S)";
    p.id = "builtin-default";

    FlightModelSpec& f = p.flightModel;
    const float kv[4] = {1920.75f, 1940.25f, 1930.5f, 1950.0f};
    for (int i = 0; i < 4; ++i) {
        f.motorKV[i] = kv[i];
        f.motorR[i] = 0.125f;
        f.motorI0[i] = 1.4f;
    }
    f.motorRth = 7;
    f.motorCth = 18;
    f.motorMaxT = 128;
    f.bladeCount = 3;
    f.propMaxRpm = 33000;
    f.propAFactor = 1.423e-8f;
    f.propTorqueFactor = 0.0095f;
    f.propInertia = 7.5e-6f;
    f.propThrustFactor = {0, 0, 15.5f};
    f.propHarmonic1Amp = 0.02f;
    f.propHarmonic2Amp = 0.04f;
    f.propPitch = 0.0762f;
    f.propDiameter = 0.12954f;
    f.rotorDragFactor = 0.6f;
    f.frameDragArea = {0.0095f, 0.0085f, 0.0095f};
    f.frameDragConstant = 1.2f;
    f.mass = 0.5522f;
    f.invInertia = {620, -340, 620};
    f.motorPos[0] = {0.0795f, 0.005f, -0.0795f};
    f.motorPos[1] = {0.0795f, 0.005f, 0.0795f};
    f.motorPos[2] = {-0.0795f, 0.005f, -0.0795f};
    f.motorPos[3] = {-0.0795f, 0.005f, 0.0795f};
    // Motors 0 and 3 sit on one diagonal and spin one way, while motors 1 and 2 on the other
    // diagonal spin the opposite way.
    const float dir[4] = {-1, 1, 1, -1};
    for (int i = 0; i < 4; ++i) f.motorDir[i] = dir[i];
    f.maxVoltageSag = 3;
    f.batCellCount = 6;
    f.batCapacityCharged = 1100;
    f.batCapacity = 1100;
    f.minPropWashSpeed = 1;
    f.maxPropWashSpeed = 20;
    f.propWashAngleOfAttack = 0.1f;
    f.propWashFactor = 1.1f;
    f.ambientTemp = 25;

    p.gyroBaseNoiseAmp = 0.005f;
    p.gyroBaseNoiseFreq = 233;
    p.frameHarmonic1Amp = 0.0175f;
    p.frameHarmonic1Freq = 210;
    p.frameHarmonic2Amp = 0.004f;
    p.frameHarmonic2Freq = 420;
    p.motorImbalance = {8, 5, 4};
    p.maxGroundEffectDist = 0.33f;
    p.soundMaxRpm = 33000;

    p.camera.model = "Caddx Ratel 2";
    p.camera.aspect = 4.0f / 3.0f;
    p.camera.tvl = 1200;
    p.camera.sharpening = 0.55f;

    p.videoTransmitter.name = "TBS Unify Pro32 HV";
    p.videoTransmitter.digital = 0;
    p.videoTransmitter.powerMw = 400;
    p.videoTransmitter.powerNoise = 0.12f;

    p.collision.propRadius = 0.06477f;
    // Same rule as a preset file that gives no shadow: 2 dB plus 50 per metre of arm.
    const Vec3& m1 = f.motorPos[0];
    // The horizontal distance of motor 0 from the centre: √(0.0795² + 0.0795²) ≈ 0.1124 m, which
    // gives about 2 + 5.62 = 7.62 dB.
    float arm = std::sqrt(m1.x * m1.x + m1.z * m1.z);
    p.vtxAntennaShadowDb = 2.0f + 50.0f * arm;

    // canopyRadius is still 0 here, so the sphere is centred on the camera offset and the result
    // is always true.
    p.fitCanopy();
    return p;
}

}  // namespace avq
