// A preset file and the component files it names, as a user may have edited
// them. The input holds up to seven files separated by lines of "====": the
// preset (quad/q.json), its motor (motor/m.json), propeller (propeller/p.json),
// battery (battery/b.json), video transmitter (vtx/v.json), camera
// (camera/c.json) and firmware diff (quad/q.diff.txt). Reading either fails
// with an exception or gives a preset the flight model can fly: finite values
// inside the physical bounds, and one that crosses the server link unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/log.h"
#include "core/preset_json.h"
#include "core/wire.h"
#include "tests/fuzz/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace avq;

const char* const kFiles[] = {"quad/q.json", "motor/m.json",  "propeller/p.json", "battery/b.json",
                              "vtx/v.json",  "camera/c.json", "quad/q.diff.txt"};

struct Root {
    fuzz::ScratchFolder folder{"avq_fuzz_preset"};
    const fs::path& path = folder.path;
    Root() {
        for (const char* name : {"quad", "motor", "propeller", "battery", "vtx", "camera"}) {
            fs::create_directories(path / name);
        }
        setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
    }
};

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void checkFlightModel(const DronePreset& p) {
    const FlightModelSpec& f = p.flightModel;
    // Every float of the block, laid out as it travels.
    const auto* words = reinterpret_cast<const uint8_t*>(&f);
    for (size_t at = 0; at + 4 <= sizeof f; at += 4) {
        if (at == offsetof(FlightModelSpec, bladeCount) || at == offsetof(FlightModelSpec, batCellCount)) continue;
        float value;
        std::memcpy(&value, words + at, 4);
        if (!std::isfinite(value)) std::abort();
    }
    for (int i = 0; i < 4; ++i) {
        if (!(f.motorKV[i] > 0) || !(f.motorR[i] >= 0) || !(f.motorI0[i] >= 0)) std::abort();
    }
    if (!(f.propMaxRpm > 0) || !(f.propInertia > 0) || !(f.mass > 0) || !(f.batCapacity > 0) ||
        !(f.batCapacityCharged > 0) || !(f.motorRth > 0) || !(f.motorCth > 0) || !(f.electronicsPower >= 0) ||
        !(f.internalResistance >= 0) || f.batCellCount < 1) {
        std::abort();
    }
    if (!(f.invInertia.x != 0 && f.invInertia.y != 0 && f.invInertia.z != 0)) std::abort();
    if (!finite(p.motorImbalance) || !finite(p.camera.offset) || !finite(p.collision.canopyOffset)) std::abort();
}

void checkCrossesTheLink(const DronePreset& p) {
    std::string bytes;
    writeDronePreset(bytes, p);
    WireReader reader(bytes);
    DronePreset copy;
    reader.readDronePreset(copy);
    std::string again;
    writeDronePreset(again, copy);
    if (!reader.ok || reader.remaining != 0 || again != bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Root root;
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    for (const char* name : kFiles) {
        size_t end = at <= input.size() ? input.find("\n====\n", at) : std::string::npos;
        const std::string part = at <= input.size() ? input.substr(at, end == std::string::npos ? end : end - at) : "";
        writeFile(root.path / name, part);
        at = end == std::string::npos ? input.size() + 1 : end + 6;
    }
    try {
        const DronePreset preset = readDronePreset((root.path / "quad/q.json").string());
        checkFlightModel(preset);
        checkCrossesTheLink(preset);
    } catch (const std::exception&) {
        // Refused with a message naming the file: the normal way to fail.
    }
    return 0;
}
