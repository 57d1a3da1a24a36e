// Bytes from a configurator, as they may arrive on an MSP port: any mix of
// frames, broken frames and noise. Every complete request is answered by the
// command processor of the booted firmware and its reply encoded to a port;
// setters run on whatever payload came with them.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/drone_preset.h"
#include "core/log.h"
#include "firmware/base/serial.h"
#include "firmware/io/msp.h"
#include "firmware/io/msp_commands.h"
#include "firmware/sim_board/sim_board.h"
#include "firmware/tethra/facade.h"
#include "tests/fuzz/scratch_folder.h"

namespace {

using namespace avq;
using namespace avq::fw;

// A port that keeps what is written and has room for any reply.
struct SinkPort {
    SerialEndpoint base;
    std::vector<uint8_t> out;
};
const SerialEndpointOps kSinkOps = {
    [](SerialEndpoint* p, uint8_t b) { reinterpret_cast<SinkPort*>(p)->out.push_back(b); },
    [](const SerialEndpoint*) { return uint32_t(0); },
    [](const SerialEndpoint*) { return uint32_t(4096); },
    [](SerialEndpoint*) { return uint8_t(0); },
    nullptr,
    [](const SerialEndpoint*) { return true; },
    [](SerialEndpoint*, uint8_t) {},
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

struct Board {
    fuzz::ScratchFolder folder{"avq_fuzz_msp"};
    SimStateHead head = simHeadFromPreset(builtinDefaultPreset());
    Board() {
        setSimEepromPath(head, (folder.path / "fuzz.eeprom").c_str());
        setLogCallback([](void*, int, const char*) {}, nullptr, kLogError);
    }
};

void answer(MspPortState& record) {
    MspFrame request{};
    initStream(&request.data, record.input, record.input + record.dataSize);
    request.command = int16_t(record.command);
    request.flags = record.flags;
    uint8_t buffer[kMspReplyBufferSize];
    MspFrame reply{};
    initStream(&reply.data, buffer, buffer + sizeof buffer);
    reply.command = -1;
    MspPostReplyFn postReply = nullptr;  // reboots are not followed here
    const int32_t result = processMspCommand(0, &request, &reply, &postReply);
    if (result == kMspNoReply) return;
    reply.result = int16_t(result);
    switchStreamToReading(&reply.data, buffer);
    encodeMspFrame(&record, &reply, record.version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Board board;
    resetSimPlatform();
    resetFacadeState();
    initSimTarget(board.head);
    SinkPort port{};
    port.base.ops = &kSinkOps;
    MspPortState record{};
    record.port = &port.base;
    bool inFrame = false;
    for (size_t i = 0; i < size; ++i) {
        if (!inFrame) {
            inFrame = data[i] == '$';
            record.receiveState = 1;
            continue;
        }
        const MspByteOutcome outcome = feedMspByte(&record, data[i]);
        if (outcome == kMspByteTaken) continue;
        if (outcome == kMspFrameComplete && record.packetType == 0) answer(record);
        inFrame = false;
    }
    stopSimTarget();
    return 0;
}
