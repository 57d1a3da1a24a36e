#pragma once
// What this build of the library is: its version and the source revisions
// it was built from.
#include <cstdint>

namespace avq {

struct SourceRevision {
    const char* commit;  // 40 lower-case hexadecimal digits
    bool dirty;          // built with uncommitted changes
    const char* date;    // YYYY-MM-DD
};

struct BuildInfo {
    const char* version;
    SourceRevision library;
    SourceRevision firmware;
    SourceRevision target;
    uint32_t firmwarePatches;  // applied on top of the firmware's source
    uint32_t targetPatches;    // applied on top of the target layer's source
    const char* buildDate;
};

const BuildInfo& buildInfo();

}  // namespace avq
