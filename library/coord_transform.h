#pragma once
// The game's axes and units against the simulation frame (x right, y up,
// z forward, metres).
#include "core/vec.h"
#include "include/aviqor.h"

namespace avq {

using Matrix3 = float[3][3];

struct CoordTransform {
    // Rows: the game-space unit vectors of right, up and forward.
    float toSim[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float toGame[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    bool mirrored = false;  // toSim is a reflection
    float unitsPerMeter = 1;

    // M p / units.
    Vec3 positionToSim(const float p[3]) const;
    // M d.
    Vec3 directionToSim(const float d[3]) const;
    // transpose(M) p * units.
    Vec3 positionToGame(Vec3 p) const;
    Vec3 directionToGame(Vec3 d) const;
    // M R transpose(M) as a quaternion; a quaternion of no length (or not
    // finite) counts as the identity.
    Quat rotationToSim(const float q[4]) const;
    // transpose(M) R M for a simulation rotation matrix R / quaternion q, as a
    // quaternion; the fallbacks of rotationToSim.
    Quat matrixToGame(const Matrix3& r) const;
    Quat rotationToGame(Quat q) const;
};

// False when the axes do not name three different axes or the units are not
// positive and finite.
bool coordsValid(const avq_coords& coords);
CoordTransform makeCoordTransform(const avq_coords& coords);

// Quaternion (x, y, z, w) of a row-major rotation matrix, normalised; the
// identity when it degenerates.
Quat rotationMatrixToQuat(const Matrix3& m);

}  // namespace avq
