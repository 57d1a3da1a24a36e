#pragma once
#include <cstdint>

// Manufacturer id, board name and signature of the board: set at run time
// (command line, MSP), then committed into the stored board information
// where they stay fixed.

namespace avq::fw {

constexpr int kManufacturerIdLength = 4;
constexpr int kBoardNameLength = 20;
constexpr int kBoardSignatureBytes = 32;

// Takes the fixed identity and signature from the stored group (start-up).
void loadBoardIdentity();
// Whether manufacturer id and board name (the signature) may no longer change.
bool isBoardIdentityFixed();
bool isBoardSignatureFixed();
const char* readManufacturerId();
const char* readBoardName();
const uint8_t* readBoardSignature();  // 32 bytes
// Refused while fixed and not empty; at most 4 (20) characters are kept.
bool storeManufacturerId(const char* text);
bool storeBoardName(const char* text);
bool storeBoardSignature(const uint8_t* signature);
// Copies a changed identity (the signature) into the stored group and fixes it.
bool commitBoardIdentity();
bool commitBoardSignature();
void resetBoardIdentity();
// The stored group's reset: the identity and signature fixed so far stay.
void resetBoardInfoGroup(void* storage);

}  // namespace avq::fw
