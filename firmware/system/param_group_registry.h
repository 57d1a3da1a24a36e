#pragma once

namespace avq::fw {

// Hands the registry of every parameter group to the group machinery.
void installParamGroupRegistry();
// The command line's copy buffers and the load hashes back to zero.
void resetParamGroupCopies();

}  // namespace avq::fw
