#pragma once
// The default drone's firmware booted through the facade on an EEPROM file of
// its own, and an in-memory port for a command-line session.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/base/serial.h"
#include "firmware/io/cli.h"
#include "tests/firmware/tethra/booted_drone_fixture.h"

namespace avq::fw::test {

// Command text goes in the way the server sends it.
class CliFixture : public BootedDroneTest {
protected:
    // The answer to one text; the session must have ended.
    std::string run(const std::string& text) {
        char* out = nullptr;
        EXPECT_EQ(runFirmwareCli(text.c_str(), &out), kFirmwareCliDone) << text;
        std::string answer = out ? out : "";
        freeFirmwareCliOutput(out);
        return answer;
    }
};

// An in-memory port for a command-line session: bytes in, bytes out.
struct MemoryPort {
    SerialEndpoint base;
    std::vector<uint8_t> in, out;

    void type(const std::string& text) { in.insert(in.end(), text.begin(), text.end()); }
    std::string take() {
        std::string s(out.begin(), out.end());
        out.clear();
        return s;
    }
};
inline MemoryPort* memoryPortOf(const SerialEndpoint* p) {
    return reinterpret_cast<MemoryPort*>(const_cast<SerialEndpoint*>(p));
}
inline const SerialEndpointOps kMemoryOps = {
    [](SerialEndpoint* p, uint8_t b) { memoryPortOf(p)->out.push_back(b); },
    [](const SerialEndpoint* p) { return uint32_t(memoryPortOf(p)->in.size()); },
    [](const SerialEndpoint*) { return uint32_t(1000); },
    [](SerialEndpoint* p) {
        uint8_t b = memoryPortOf(p)->in.front();
        memoryPortOf(p)->in.erase(memoryPortOf(p)->in.begin());
        return b;
    },
    nullptr,
    [](const SerialEndpoint*) { return true; },
    [](SerialEndpoint*, uint8_t) {},
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

inline int countOf(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

}  // namespace avq::fw::test
