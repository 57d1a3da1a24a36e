/*
 * Keeps a working copy of the board's manufacturer id, board name and signature, loaded from the
 * stored board-information group and written back to it on commit. loadBoardIdentity copies the
 * stored text and signature only where the group's set flags are on, and copies those flags into
 * the fixed bits. The store functions change only the working copy and are refused once fixed,
 * though fixed text that is empty can still be written. The commit functions write into the group
 * and then reload, so the fixed bits follow the stored flags. resetBoardInfoGroup carries whatever
 * is fixed into a freshly reset group.
 */
#include "firmware/flight/board_identity.h"

#include <cstring>

#include "firmware/flight/control_groups.h"

namespace avq::fw {

namespace {

// The working copy; each text field has one extra byte so that copyText's terminator always fits.
struct BoardIdentity {
    uint8_t signature[kBoardSignatureBytes];
    uint8_t signatureFixed;
    char manufacturerId[kManufacturerIdLength + 1];
    char boardName[kBoardNameLength + 1];
    uint8_t identityFixed;
    // Only the two text stores set this, and the signature store does not, so commitBoardIdentity
    // writes only after a text change.
    uint8_t changed;
};
BoardIdentity identity;

// At most `length` characters and a terminator.
void copyText(char* to, const char* from, size_t length) {
    // strnlen stops at length, so a longer source is cut: "ABCDEF" with length 4 keeps "ABCD".
    const size_t n = strnlen(from, length);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

}  // namespace

void loadBoardIdentity() {
    const BoardInfoConfig& stored = boardInfoConfig();
    identity.identityFixed = stored.identitySet;
    if (identity.identityFixed) {
        copyText(identity.manufacturerId, stored.manufacturerId, kManufacturerIdLength);
        copyText(identity.boardName, stored.boardName, kBoardNameLength);
    }
    identity.signatureFixed = stored.signatureSet;
    if (identity.signatureFixed) std::memcpy(identity.signature, stored.signature, kBoardSignatureBytes);
}

bool isBoardIdentityFixed() { return identity.identityFixed != 0; }
bool isBoardSignatureFixed() { return identity.signatureFixed != 0; }
const char* readManufacturerId() { return identity.manufacturerId; }
const char* readBoardName() { return identity.boardName; }
const uint8_t* readBoardSignature() { return identity.signature; }

bool storeManufacturerId(const char* text) {
    // A fixed field that is empty can still be written, so an identity committed blank can take
    // one value.
    if (identity.identityFixed && identity.manufacturerId[0] != '\0') return false;
    copyText(identity.manufacturerId, text, kManufacturerIdLength);
    identity.changed = 1;
    return true;
}

bool storeBoardName(const char* text) {
    if (identity.identityFixed && identity.boardName[0] != '\0') return false;
    copyText(identity.boardName, text, kBoardNameLength);
    identity.changed = 1;
    return true;
}

bool storeBoardSignature(const uint8_t* signature) {
    if (identity.signatureFixed) return false;
    std::memcpy(identity.signature, signature, kBoardSignatureBytes);
    return true;
}

bool commitBoardIdentity() {
    if (!identity.changed) return false;
    BoardInfoConfig& stored = boardInfoConfig();
    copyText(stored.manufacturerId, identity.manufacturerId, kManufacturerIdLength);
    copyText(stored.boardName, identity.boardName, kBoardNameLength);
    stored.identitySet = 1;
    // Reloading sets identityFixed from identitySet, so later stores into non-empty fields are
    // refused.
    loadBoardIdentity();
    return true;
}

bool commitBoardSignature() {
    if (identity.signatureFixed) return false;
    BoardInfoConfig& stored = boardInfoConfig();
    stored.signatureSet = 1;
    std::memcpy(stored.signature, identity.signature, kBoardSignatureBytes);
    loadBoardIdentity();
    identity.signatureFixed = 1;
    return true;
}

void resetBoardIdentity() { identity = {}; }

void resetBoardInfoGroup(void* storage) {
    auto* b = static_cast<BoardInfoConfig*>(storage);
    if (isBoardIdentityFixed()) {
        // The strncpy counts and terminator indexes match kManufacturerIdLength and
        // kBoardNameLength, and the group's 5- and 21-byte arrays.
        std::strncpy(b->manufacturerId, readManufacturerId(), 4);
        b->manufacturerId[4] = 0;
        std::strncpy(b->boardName, readBoardName(), 20);
        b->boardName[20] = 0;
        b->identitySet = 1;
    } else {
        b->identitySet = 0;
    }
    if (isBoardSignatureFixed()) {
        std::memcpy(b->signature, readBoardSignature(), sizeof(b->signature));
        b->signatureSet = 1;
    } else {
        b->signatureSet = 0;
    }
}

}  // namespace avq::fw
