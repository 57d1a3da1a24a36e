#pragma once

namespace avq {

struct GlobalContext;

// Every setting, radio mapping, control binding, shipped preset and firmware
// configuration back to the first launch; the overlay key survives. Returns 0,
// or AVQ_ERROR_IO when the server is gone (the library's own part is reset).
int resetEverything(GlobalContext& context);

}  // namespace avq
