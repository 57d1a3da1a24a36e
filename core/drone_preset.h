/*
 * Plain data describing one simulated quad: its flight model, camera, video transmitter and
 * collision shape, gathered into DronePreset with defaults from member initializers. The
 * flight-model and collision blocks are copied raw between processes, so static_asserts pin their
 * size and every field offset. The camera and transmitter fields also decide the firmware's video
 * system through isNtscVideo. fitCanopy ties the collision canopy to the camera position.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/vec.h"

namespace avq {

// Flight-model block; it travels raw between the processes, so its layout
// (offsets, widths, padding) is fixed.
struct FlightModelSpec {
    float motorKV[4] = {0, 0, 0, 0};
    float motorR[4] = {0, 0, 0, 0};
    float motorI0[4] = {0, 0, 0, 0};
    float motorRth = 0;
    float motorCth = 0;
    float motorMaxT = 0;
    uint8_t bladeCount = 0;
    // Named, zeroed padding keeps propMaxRpm at offset 64 and means a raw copy carries no
    // indeterminate bytes.
    uint8_t padding0[3] = {0, 0, 0};
    float propMaxRpm = 0;
    float propAFactor = 0;
    float propTorqueFactor = 0;
    float propInertia = 0;
    Vec3 propThrustFactor;
    float propHarmonic1Amp = 0;
    float propHarmonic2Amp = 0;
    float propPitch = 0;     // m
    float propDiameter = 0;  // m
    float rotorDragFactor = 0;
    float ductThrustGain = 0;
    float electronicsPower = 5;
    float rotorTurbulence = 0;
    Vec3 frameDragArea;
    float frameDragConstant = 0;
    float mass = 0;  // kg
    Vec3 invInertia;
    Vec3 motorPos[4];  // m, y is up
    float motorDir[4] = {0, 0, 0, 0};
    float maxVoltageSag = 0;
    float internalResistance = 0;
    uint8_t batCellCount = 1;
    // Does the same job as padding0, holding batCapacityCharged at offset 232 after the one-byte
    // cell count.
    uint8_t padding1[3] = {0, 0, 0};
    float batCapacityCharged = 0;
    float batCapacity = 0;
    float minPropWashSpeed = 1;
    float maxPropWashSpeed = 18;
    float propWashAngleOfAttack = 0.5f;
    float propWashFactor = 1;
    float ambientTemp = 0;
};
// Any added, removed or resized field breaks these checks. They also require Vec3 to be exactly
// three floats: propThrustFactor at offset 80 is followed by propHarmonic1Amp at 92.
static_assert(sizeof(FlightModelSpec) == 260);
static_assert(offsetof(FlightModelSpec, motorKV) == 0);
static_assert(offsetof(FlightModelSpec, motorR) == 16);
static_assert(offsetof(FlightModelSpec, motorI0) == 32);
static_assert(offsetof(FlightModelSpec, motorRth) == 48);
static_assert(offsetof(FlightModelSpec, motorCth) == 52);
static_assert(offsetof(FlightModelSpec, motorMaxT) == 56);
static_assert(offsetof(FlightModelSpec, bladeCount) == 60);
static_assert(offsetof(FlightModelSpec, padding0) == 61);
static_assert(offsetof(FlightModelSpec, propMaxRpm) == 64);
static_assert(offsetof(FlightModelSpec, propAFactor) == 68);
static_assert(offsetof(FlightModelSpec, propTorqueFactor) == 72);
static_assert(offsetof(FlightModelSpec, propInertia) == 76);
static_assert(offsetof(FlightModelSpec, propThrustFactor) == 80);
static_assert(offsetof(FlightModelSpec, propHarmonic1Amp) == 92);
static_assert(offsetof(FlightModelSpec, propHarmonic2Amp) == 96);
static_assert(offsetof(FlightModelSpec, propPitch) == 100);
static_assert(offsetof(FlightModelSpec, propDiameter) == 104);
static_assert(offsetof(FlightModelSpec, rotorDragFactor) == 108);
static_assert(offsetof(FlightModelSpec, ductThrustGain) == 112);
static_assert(offsetof(FlightModelSpec, electronicsPower) == 116);
static_assert(offsetof(FlightModelSpec, rotorTurbulence) == 120);
static_assert(offsetof(FlightModelSpec, frameDragArea) == 124);
static_assert(offsetof(FlightModelSpec, frameDragConstant) == 136);
static_assert(offsetof(FlightModelSpec, mass) == 140);
static_assert(offsetof(FlightModelSpec, invInertia) == 144);
static_assert(offsetof(FlightModelSpec, motorPos) == 156);
static_assert(offsetof(FlightModelSpec, motorDir) == 204);
static_assert(offsetof(FlightModelSpec, maxVoltageSag) == 220);
static_assert(offsetof(FlightModelSpec, internalResistance) == 224);
static_assert(offsetof(FlightModelSpec, batCellCount) == 228);
static_assert(offsetof(FlightModelSpec, padding1) == 229);
static_assert(offsetof(FlightModelSpec, batCapacityCharged) == 232);
static_assert(offsetof(FlightModelSpec, batCapacity) == 236);
static_assert(offsetof(FlightModelSpec, minPropWashSpeed) == 240);
static_assert(offsetof(FlightModelSpec, maxPropWashSpeed) == 244);
static_assert(offsetof(FlightModelSpec, propWashAngleOfAttack) == 248);
static_assert(offsetof(FlightModelSpec, propWashFactor) == 252);
static_assert(offsetof(FlightModelSpec, ambientTemp) == 256);

struct CameraSpec {
    float uptiltDeg = 25;
    float fovYDeg = 100;
    float aspect = 4.0f / 3.0f;
    float displayAspect = 0;  // 0 = not given
    float k1 = 0;
    float k2 = 0;
    float zoom = 1;
    Vec3 offset{0, 0.02f, 0.03f};  // m on the frame
    std::string model;
    float tvl = 1000;
    // The value 0 alone does not make the video NTSC; isNtscVideo also needs an analog transmitter
    // and at most 15 OSD rows.
    uint32_t pal = 0;  // 1 PAL, 0 NTSC
    float sharpening = 0.5f;
    // A count of 15 or fewer makes an analog, non-PAL camera count as NTSC.
    int32_t osdRows = 16;
};

struct VideoTransmitterSpec {
    std::string name;
    // Non-zero means digital, which isNtscVideo never treats as NTSC.
    uint8_t digital = 0;
    float noiseFloor = 0.014f;
    float noiseFactor = 1.4f;
    float range = 1100;  // m
    float powerMw = 25;
    float powerNoise = 0.15f;
    float minCellVoltage = 0;
    int32_t height = 720;
    float fps = 60;
    uint8_t freezes = 0;
    float sensitivityDbm = -95;
};

// Collision shape; travels raw, 32 bytes.
struct CollisionSpec {
    float bodyRadius = 0.035f;
    float motorRadius = 0.018f;
    float propRadius = 0.065f;
    float propDurability = 11;
    Vec3 canopyOffset{0, 0.02f, 0.03f};
    float canopyRadius = 0;  // <= 0: not set
};
// Four floats, a 12-byte Vec3 and one more float make 32 bytes; the canopy radius is the last
// field.
static_assert(sizeof(CollisionSpec) == 32);
static_assert(offsetof(CollisionSpec, propDurability) == 12);
static_assert(offsetof(CollisionSpec, canopyOffset) == 16);
static_assert(offsetof(CollisionSpec, canopyRadius) == 28);

struct DronePreset {
    std::string name;
    std::string id;  // preset file stem; names the firmware configuration file
    std::string description;
    FlightModelSpec flightModel;
    float gyroBaseNoiseAmp = 0;
    float gyroBaseNoiseFreq = 0;
    float frameHarmonic1Amp = 0;
    float frameHarmonic1Freq = 0;
    float frameHarmonic2Amp = 0;
    float frameHarmonic2Freq = 0;
    Vec3 motorImbalance;
    float maxGroundEffectDist = 0.25f;
    float soundMaxRpm = 30000;
    float bladeCountF = 3;
    float windNoiseLevel = 1;
    float windNoiseCutoffHz = 750;
    float windNoiseBuffetDb = 2;
    CameraSpec camera;
    VideoTransmitterSpec videoTransmitter;
    float vtxAntennaShadowDb = 8;
    CollisionSpec collision;
    std::string diffText;
    float payloadMass = -1;  // negative: not set
    float payloadDrop = -1;  // negative: not set

    // Makes the canopy sphere hold the camera with 0.013 m to spare. True when
    // it already did or was unset; false when it had to grow.
    bool fitCanopy();
    // An analog NTSC picture (decides the firmware's video system and OSD).
    bool isNtscVideo() const;
};

// Builds a preset whose canopy is already fitted to the camera.
DronePreset builtinDefaultPreset();

}  // namespace avq
