// Least forms of the hooks whose modules do not exist yet: the in-flight
// adjustments and the board identity. Weak, so the modules' own definitions
// replace them.
#include "firmware/flight/flight_config_hooks.h"

#define AVQ_LEAST_FORM __attribute__((weak))

namespace avq {

AVQ_LEAST_FORM void invalidateAdjustmentRanges() {}

AVQ_LEAST_FORM bool isBoardIdentityFixed() { return false; }
AVQ_LEAST_FORM bool isBoardSignatureFixed() { return false; }
AVQ_LEAST_FORM const char* readManufacturerId() { return ""; }
AVQ_LEAST_FORM const char* readBoardName() { return ""; }
AVQ_LEAST_FORM const uint8_t* readBoardSignature()
{
    static const uint8_t kNone[32] = {};
    return kNone;
}

}  // namespace avq
