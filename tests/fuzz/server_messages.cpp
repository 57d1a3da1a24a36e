// The command link's dispatcher against arbitrary message sequences. An
// input is a series of [u16 id][u16 length][payload] frames, all served by
// one fresh server, so that later messages meet the state earlier ones left.
// Beyond not crashing, a reply is sent exactly when one is due, always on the
// request's id.
//
// A start runs as the game library would send it on this machine: its
// configuration files go to a private folder, with no configurator ports,
// in manual timing; an advance covers at most 50 ms, so that one input stays
// quick.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/sim_messages.h"
#include "server/dispatcher.h"
#include "server/sim_server.h"
#include "tests/fuzz/scratch_folder.h"

namespace {

// The game side's devices, answered at once.
struct LocalChannels final : avq::ChannelSource {
    bool startDevices(std::string& error) override {
        error.clear();
        return true;
    }
    void stopDevices() override {}
    void configureChannels(const avq::ChannelSettings&) override {}
    void pollChannels(double, float, avq::ChannelFrame& out, uint8_t& disconnected) override {
        out = {};
        disconnected = 1;
    }
    void clearDisconnected() override {}
};

void dropLogLine(void*, int, const char*) {}

void check(bool condition) {
    if (!condition) __builtin_trap();
}

constexpr float kMaxAdvance = 0.05f;

// The payload as this harness serves it: whole starts and advances are
// rewritten, anything malformed passes unchanged.
std::string served(avq::MessageKind id, std::string payload, const std::filesystem::path& folder) {
    if (id == avq::kMsgStart) {
        avq::StartRequest start;
        if (!avq::decodeMessage(payload, start)) return payload;
        start.config.eepromFolder = folder.string();
        start.config.configuratorEnabled = 0;
        start.config.threaded = 0;
        return avq::encodeMessage(start);
    }
    if (id == avq::kMsgAdvance) {
        avq::F32Message advance;
        if (!avq::decodeMessage(payload, advance) || !(advance.value > kMaxAdvance)) return payload;
        return avq::encodeMessage(avq::F32Message{kMaxAdvance});
    }
    return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    avq::setLogCallback(dropLogLine, nullptr, avq::kLogDetail);
    static avq::fuzz::ScratchFolder folder{"avq_fuzz_server"};
    LocalChannels channels;
    avq::SimServer server(&channels);
    int replies = 0;
    avq::MessageKind lastId = 0;
    avq::DispatchContext context{server,
                                 [&](avq::MessageKind id, const std::string&) {
                                     ++replies;
                                     lastId = id;
                                     return true;
                                 },
                                 dropLogLine};

    while (size >= 4) {
        uint16_t id = 0, length = 0;
        std::memcpy(&id, data, 2);
        std::memcpy(&length, data + 2, 2);
        data += 4;
        size -= 4;
        const size_t take = length < size ? length : size;
        const std::string payload = served(id, std::string(reinterpret_cast<const char*>(data), take), folder.path);
        data += take;
        size -= take;

        replies = 0;
        check(avq::handleMessage(context, id, payload));
        const avq::CommandMessageInfo* info = avq::commandMessageInfo(id);
        const bool due = info && info->replies;
        check(replies == (due ? 1 : 0));
        check(!due || lastId == id);
    }
    return 0;
}
