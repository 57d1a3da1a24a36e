// A configuration file as it may lie on the disk: damaged, hand-edited or
// written by another version. The firmware boots from it and runs for a
// moment with the sticks moving. The input is the start of the image (the rest
// reads as zeros); when its record chain holds together the checksum is set,
// so that the stored values are loaded rather than refused.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/drone_preset.h"
#include "core/log.h"
#include "firmware/base/crc.h"
#include "firmware/base/eeprom_image.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/tethra/facade.h"
#include "tests/fuzz/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace avq;
using namespace avq::fw;

struct Board {
    fuzz::ScratchFolder folder{"avq_fuzz_eeprom"};
    fs::path file = folder.path / "fuzz.eeprom";
    SimStateHead head = simHeadFromPreset(builtinDefaultPreset());
    Board() {
        setSimEepromPath(head, file.c_str());
        setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
    }
};

// Seals the image the way the firmware writes it: the CRC over the header,
// the records and the end marker follows the end marker, high byte first.
void sealImage(std::vector<uint8_t>& image) {
    uint32_t offset = 2;
    for (;;) {
        if (offset + 2 > image.size()) return;
        const uint16_t size = uint16_t(image[offset] | (image[offset + 1] << 8));
        if (size == 0) break;
        if (offset + size >= image.size() || size <= 5) return;
        offset += size;
    }
    if (offset + 4 > image.size()) return;
    const uint16_t stored = uint16_t(~crc16Ccitt(0xFFFF, image.data(), offset + 2));
    image[offset + 2] = uint8_t(stored >> 8);
    image[offset + 3] = uint8_t(stored);
}

SimInput stickInput(float throttle) {
    SimInput in;
    std::memset(static_cast<void*>(&in), 0, sizeof in);
    in.dt = 0.01f;
    for (float& c : in.rcChannels) c = -1.0f;
    in.rcChannels[0] = in.rcChannels[1] = in.rcChannels[3] = 0.0f;
    in.rcChannels[2] = throttle;
    for (float& c : in.directMotorCommands) c = -1.0f;
    in.orientation[0] = in.orientation[4] = in.orientation[8] = 1.0f;
    in.gravity = Vec3{0.0f, -9.81f, 0.0f};
    return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Board board;
    std::vector<uint8_t> image(kConfigStorageBytes, 0);
    std::memcpy(image.data(), data, std::min<size_t>(size, image.size()));
    sealImage(image);
    {
        std::ofstream out(board.file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }

    resetSimPlatform();
    resetFacadeState();
    initSimTarget(board.head);
    // The start-up beeps' pause is skipped: the runs are what is looked at,
    // with the throttle from bottom to top.
    setPendingSimDelayMicros(0);
    for (int step = 0; step < 4; ++step) stepSimTarget(stickInput(-1.0f + 0.6f * float(step)));
    stopSimTarget();
    return 0;
}
