#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/bytes.h"
#include "host/host_protocol.h"

// Reading and writing whole protocol messages on a connected socket, with
// the limits that keep a broken or hostile peer from hanging or crashing the
// host.
namespace avq::host {

class HostLog;

enum class ReceiveStatus {
    Message,              // header and payload are complete
    Closed,               // the peer closed or the socket failed
    WrongMagicOrVersion,  // the header names another build; nothing more was read
    TooLong,              // the announced length is over kMaxPayload
    NoMemory,             // the payload could not be stored
    TimedOut,             // a begun message did not complete in time
    Stopped,              // `stop` was raised while waiting for a message
};

struct ReceiveLimits {
    // Between messages the wait has no end (the game may idle in a menu) but
    // looks at `stop` this often.
    int idleSliceMs = 250;
    // Once a message has begun, all of it must arrive within this time.
    int messageTimeoutMs = 10000;
    const std::atomic<bool>* stop = nullptr;
};

// The payload buffer grows as bytes arrive (an announced length alone
// allocates nothing large) and keeps its capacity for the next message.
ReceiveStatus receiveMessage(int fd, HostHeader& header, Bytes& payload, const ReceiveLimits& limits);

// The log line for a status that ends the connection (none for a close or
// a stop).
void logReceiveFailure(HostLog& log, ReceiveStatus status, const HostHeader& header);

// Header and payload; false when the peer fails or stops reading for
// `timeoutMs`.
bool sendMessage(int fd, MessageType type, uint32_t requestId, const uint8_t* payload, size_t length,
                 int timeoutMs = 10000);

}  // namespace avq::host
