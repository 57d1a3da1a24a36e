#pragma once
#include <cstdint>

// The mode boxes as the outside sees them: each firmware box id with its
// name and the permanent id that MSP and the command line's aux lines use,
// the set of boxes offered to the configurator, and the MSP box lists.

namespace avq::fw {
struct ByteStream;
}  // namespace avq::fw

namespace avq::fw {

struct ModeBoxEntry {
    const char* name;
    uint8_t boxId;
    uint8_t permanentId;
};
static_assert(sizeof(ModeBoxEntry) == 16);

constexpr int kModeBoxTableRows = 48;
constexpr int kBoxesPerPage = 32;

const ModeBoxEntry* findBoxById(int32_t boxId);
const ModeBoxEntry* findBoxByPermanentId(int32_t permanentId);

// Rebuilds the set of boxes offered from the features, sensors, mixer and
// settings.
void collectActiveBoxes();
void setupActiveBoxes();
uint64_t activeBoxSet();

// A box writer puts one row into an MSP reply: the bytes written, or -1 when
// the reply has no room.
using BoxWriter = int (*)(ByteStream* reply, const ModeBoxEntry& row);
int writeBoxName(ByteStream* reply, const ModeBoxEntry& row);
int writeBoxPermanentId(ByteStream* reply, const ModeBoxEntry& row);
// The active boxes page x 32 .. page x 32 + 31 in ascending box id; stops at
// the first refusal. Returns the last writer result (0 for an empty page).
int writeBoxPage(ByteStream* reply, int page, BoxWriter writer);

bool isBoxModeActive(int32_t boxId);
// Bit n set when the n-th active box (ascending box id) is on; returns the
// number of active boxes.
int packActiveModes(uint64_t* out);

void resetModeBoxes();

}  // namespace avq::fw
