#include "library/build_info.h"

#include "core/version.h"

// Filled by the build from the source tree; a tree without history builds
// with zero ids.
#ifndef AVQ_LIBRARY_COMMIT
#define AVQ_LIBRARY_COMMIT "0000000000000000000000000000000000000000"
#define AVQ_LIBRARY_DIRTY 1
#define AVQ_LIBRARY_DATE "1970-01-01"
#define AVQ_FIRMWARE_COMMIT AVQ_LIBRARY_COMMIT
#define AVQ_FIRMWARE_DIRTY 1
#define AVQ_FIRMWARE_DATE AVQ_LIBRARY_DATE
#define AVQ_TARGET_COMMIT AVQ_LIBRARY_COMMIT
#define AVQ_TARGET_DIRTY 1
#define AVQ_TARGET_DATE AVQ_LIBRARY_DATE
#define AVQ_BUILD_DATE AVQ_LIBRARY_DATE
#endif

namespace avq {

namespace {

// The firmware and its target layer are sources of this tree, not patched
// copies of another, so nothing is applied on top of them.
constexpr BuildInfo kBuildInfo{
    kVersionText,
    {AVQ_LIBRARY_COMMIT, AVQ_LIBRARY_DIRTY != 0, AVQ_LIBRARY_DATE},
    {AVQ_FIRMWARE_COMMIT, AVQ_FIRMWARE_DIRTY != 0, AVQ_FIRMWARE_DATE},
    {AVQ_TARGET_COMMIT, AVQ_TARGET_DIRTY != 0, AVQ_TARGET_DATE},
    0,
    0,
    AVQ_BUILD_DATE,
};

}  // namespace

const BuildInfo& buildInfo() { return kBuildInfo; }

}  // namespace avq
