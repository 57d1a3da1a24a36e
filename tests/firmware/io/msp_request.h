#pragma once
// One MSP request handled as the configurator's arrives over a port.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "firmware/io/msp.h"
#include "firmware/io/msp_commands.h"

namespace avq::fw::test {

// The reply's payload; the request must be answered.
inline std::vector<uint8_t> askMsp(int16_t command, std::vector<uint8_t> request = {}) {
    MspFrame in{};
    initStream(&in.data, request.data(), request.data() + request.size());
    in.command = command;
    uint8_t buffer[kMspReplyBufferSize];
    MspFrame out{};
    initStream(&out.data, buffer, buffer + sizeof buffer);
    MspPostReplyFn postReply = nullptr;
    EXPECT_EQ(processMspCommand(0, &in, &out, &postReply), kMspAnswered) << command;
    return std::vector<uint8_t>(buffer, out.data.cursor);
}

}  // namespace avq::fw::test
