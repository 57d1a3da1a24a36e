#pragma once
// One MSP request handled as the configurator's arrives over a port.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "firmware/io/msp.h"
#include "firmware/io/msp_commands.h"

namespace avq::fw::test {

// What the firmware made of a request.
struct MspAnswer {
    int32_t result;
    int16_t command;  // the reply's, -1 when it set none
    std::vector<uint8_t> payload;
    MspPostReplyFn postReply;
};

inline MspAnswer exchangeMsp(int16_t command, std::vector<uint8_t> request = {}) {
    MspFrame in{};
    initStream(&in.data, request.data(), request.data() + request.size());
    in.command = command;
    uint8_t buffer[kMspReplyBufferSize];
    MspFrame out{};
    initStream(&out.data, buffer, buffer + sizeof buffer);
    out.command = -1;
    MspAnswer a{};
    a.result = processMspCommand(0, &in, &out, &a.postReply);
    a.command = out.command;
    a.payload.assign(buffer, out.data.cursor);
    return a;
}

// The reply's payload; the request must be answered.
inline std::vector<uint8_t> askMsp(int16_t command, std::vector<uint8_t> request = {}) {
    const MspAnswer a = exchangeMsp(command, std::move(request));
    EXPECT_EQ(a.result, kMspAnswered) << command;
    return a.payload;
}

}  // namespace avq::fw::test
