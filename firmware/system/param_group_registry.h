#pragma once

namespace avq::fw {

// Hands the registry of every parameter group to the group machinery.
void installParamGroupRegistry();

}  // namespace avq::fw
