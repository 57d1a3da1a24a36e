#pragma once
#include <cstdint>

// Manufacturer id, board name and signature of the board.

namespace avq::fw {

// Whether manufacturer id and board name (the signature) may no longer change.
bool isBoardIdentityFixed();
bool isBoardSignatureFixed();
const char* readManufacturerId();
const char* readBoardName();
const uint8_t* readBoardSignature();  // 32 bytes

}  // namespace avq::fw
