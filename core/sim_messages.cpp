/*
 * Builds a table of each command operation's name, run mode and whether it replies, checks its
 * size and id order at compile time, and looks rows up by id; it also encodes and decodes the
 * hello reply, whose clock epoch is present only when accepted.
 */
#include "core/sim_messages.h"

#include <iterator>

namespace avq {

namespace {

using R = RunMode;

// Indexed by id - kFirstCommandMessage.
constexpr CommandMessageInfo kCommandMessages[] = {
#define AVQ_OPERATION_INFO(Name, id, operation, run, Request, Reply) \
    {kMsg##Name, operation, R::run, Operation<id>::kReplies},
    AVQ_COMMAND_OPERATIONS(AVQ_OPERATION_INFO)
#undef AVQ_OPERATION_INFO
};
static_assert(std::size(kCommandMessages) == kLastCommandMessage - kFirstCommandMessage + 1);

// Lookup subtracts the first id, so row i must hold id kFirstCommandMessage + i; id 10 lands on
// row 7.
constexpr bool tableInIdOrder() {
    for (size_t i = 0; i < std::size(kCommandMessages); ++i) {
        if (kCommandMessages[i].id != kFirstCommandMessage + i) return false;
    }
    return true;
}
static_assert(tableInIdOrder());

}  // namespace

const CommandMessageInfo* commandMessageInfo(MessageKind id) {
    // Ids outside 3..50, hello and channel ids included, get null.
    if (id < kFirstCommandMessage || id > kLastCommandMessage) return nullptr;
    return &kCommandMessages[id - kFirstCommandMessage];
}

std::string encodeHelloReply(const HelloReply& reply) {
    std::string out;
    writeU8(out, reply.accepted);
    writeString(out, reply.reason);
    if (reply.accepted) writeI64(out, reply.clockEpoch);
    return out;
}

bool decodeHelloReply(const std::string& payload, HelloReply& reply) {
    WireReader in(payload);
    reply.accepted = in.readU8();
    in.readString(reply.reason);
    // An accepted reply lacking its epoch leaves in.ok false; a refused one reads zero.
    reply.clockEpoch = reply.accepted ? in.readI64() : 0;
    return in.ok;
}

}  // namespace avq
