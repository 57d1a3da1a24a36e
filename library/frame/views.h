#pragma once
// The three ready-made views of a frame: the drone's own camera, the chase
// camera and the pilot's eye. Built in the simulation frame from the tick's
// blended pose, handed to the game in its axes and units.
#include <vector>

#include "core/sim_records.h"
#include "core/vec.h"
#include "include/aviqor.h"
#include "library/coord_transform.h"

namespace avq {

struct CameraSpec;
class CollisionWorld;

// Fills the whole record: forward and upHint (simulation frame) need not be
// unit or orthogonal; degenerate ones fall back to fixed axes. The lens is
// (0, 0, 1).
void buildView(const CoordTransform& t, Vec3 position, Vec3 forward, Vec3 upHint, float fovDeg, float aspect,
               float nearMetres, avq_camera& out);

// Lens distortion of the onboard camera and the field of view that shows the
// same picture through it.
struct Lens {
    float k1 = 0, k2 = 0, scale = 1;
    float fovDeg = 0;
};

// fisheye: the setting (above 0 our own lens, else the camera's);
// gameDrawsNoLens: the game asked for a plain perspective.
Lens cameraLens(const CameraSpec& camera, float fovDeg, float fisheye, bool gameDrawsNoLens);

// What the drone's camera needs besides the pose.
struct OnboardCameraInput {
    float uptiltSetting = -1;  // degrees; below 0: the camera's
    float fovSetting = -1;     // degrees; 0 or less: the camera's
    float fisheye = 0;
    bool gameDrawsNoLens = false;
};

// The camera's position and axes after looking through a portal end that it
// has just passed while the drone has not.
struct CameraPose {
    Vec3 position, forward, up;
};
CameraPose lookThroughPortals(const std::vector<PortalLink>& portals, Vec3 dronePosition, CameraPose camera);

void onboardView(const CoordTransform& t, const CameraSpec& camera, const OnboardCameraInput& in,
                 const std::vector<PortalLink>& portals, Vec3 position, Quat orientation, avq_camera& out);

// Up against gravity; (0, 1, 0) without gravity.
Vec3 worldUp(Vec3 gravity);

struct ChaseCamera {
    Vec3 position;  // smoothed and unoccluded, simulation frame
    Vec3 heading;   // the last one, flat and unit
    bool initialised = false;
    bool hasHeading = false;
};

struct ChaseSettings {
    float distance = 1.3f;  // m
    float height = 0.45f;   // m
    float follow = 6;       // 1/s
    bool smoothing = true;
};

// Moves the chase camera toward its spot behind the drone and places the
// view short of whatever the local world has between it and the drone.
void chaseView(const CoordTransform& t, const ChaseSettings& settings, Vec3 gravity, CollisionWorld& world, double time,
               float dt, Vec3 position, Quat orientation, ChaseCamera& chase, avq_camera& out);

// What the pilot's view carries from frame to frame while it looks (nearly)
// straight up or down.
struct PilotBasis {
    Vec3 right;  // the last frame's, simulation frame
    bool valid = false;
};

// From the pilot's eye toward the drone; looking (nearly) straight up or down,
// the view keeps its basis rather than turning with every millimetre the
// drone drifts.
void pilotView(const CoordTransform& t, Vec3 pilotPosition, Vec3 gravity, Vec3 dronePosition, PilotBasis& basis,
               avq_camera& out);

}  // namespace avq
