#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/vec.h"

namespace avq {

// One jet of air, copied raw between the processes.
struct WindSource {
    Vec3 position;
    Vec3 direction;    // unit
    float speed = 0;   // m/s at the outlet
    float radius = 0;  // m
    int32_t kind = 0;  // 1 free jet, anything else impinging jet
    float range = 0;   // m to the surface the jet meets; <= 0 none
};
static_assert(sizeof(WindSource) == 40);
static_assert(offsetof(WindSource, direction) == 12 && offsetof(WindSource, speed) == 24 &&
              offsetof(WindSource, radius) == 28 && offsetof(WindSource, kind) == 32 &&
              offsetof(WindSource, range) == 36);

// The wind the game side pushes to the server.
struct WindSettings {
    uint8_t enabled = 0;
    Vec3 meanWind;
    Vec3 noiseDrift;
    float turbulence = 0;
    float turbulenceScale = 0;
    std::vector<WindSource> sources;
};

}  // namespace avq
