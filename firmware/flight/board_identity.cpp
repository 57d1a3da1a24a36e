// First form: an empty identity that is never fixed.
#include "firmware/flight/board_identity.h"

namespace avq::fw {

bool isBoardIdentityFixed() { return false; }
bool isBoardSignatureFixed() { return false; }
const char* readManufacturerId() { return ""; }
const char* readBoardName() { return ""; }

const uint8_t* readBoardSignature()
{
    static const uint8_t kNone[32] = {};
    return kNone;
}

}  // namespace avq::fw
