#pragma once
#include <cstdint>

namespace avq {

// Shared clock: seconds since an epoch on the machine's steady clock. The
// game side owns the epoch and hands it to the server in the link handshake.
int64_t clockEpoch();
void setClockEpoch(int64_t epochNs);
double nowSeconds();

}  // namespace avq
