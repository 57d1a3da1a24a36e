/*
 * Moves whole protocol messages over a socket. receiveMessage waits between messages without end,
 * in short slices that check a stop flag. It then reads the fixed-size header and the payload
 * under one deadline that starts at the first byte. sendMessage writes header and payload under
 * one deadline. Reads and writes loop over partial transfers, each step capped at 2^30 bytes and
 * bounded by the time left, and the header is checked before any payload is read.
 */
#include "host/host_connection.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "host/host_log.h"
#include "platform/socket.h"

namespace avq::host {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A passed deadline gives 0, so the next poll returns at once and a silent peer ends as
    // TimedOut. The cap keeps a far deadline within int.
    return left > 0 ? static_cast<int>(std::min<int64_t>(left, 1 << 30)) : 0;
}

enum class Read { Done, Closed, TimedOut };

// Exactly n bytes before the deadline.
Read receiveAll(int fd, uint8_t* p, size_t n, Clock::time_point deadline) {
    while (n > 0) {
        // Each wait uses only what is left of the shared deadline, so a peer sending one byte at a
        // time still cannot stretch it.
        int ready = platform::socketPollReadable(fd, msLeft(deadline));
        if (ready < 0) return Read::Closed;
        if (ready == 0) return Read::TimedOut;
        long got = platform::socketReceive(fd, p, std::min<size_t>(n, size_t{1} << 30));
        if (got <= 0) return Read::Closed;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return Read::Done;
}

ReceiveStatus toStatus(Read r) { return r == Read::Closed ? ReceiveStatus::Closed : ReceiveStatus::TimedOut; }

// Waits for the first byte of a message in slices, looking at `stop`.
ReceiveStatus awaitMessage(int fd, const ReceiveLimits& limits) {
    for (;;) {
        if (limits.stop && limits.stop->load()) return ReceiveStatus::Stopped;
        int ready = platform::socketPollReadable(fd, limits.idleSliceMs);
        if (ready < 0) return ReceiveStatus::Closed;
        // Readiness only means a read will not block; a peer that closed is found by the receive
        // that follows.
        if (ready > 0) return ReceiveStatus::Message;
    }
}

ReceiveStatus receivePayload(int fd, uint32_t length, Bytes& payload, Clock::time_point deadline) {
    constexpr size_t kFirstStep = 64 * 1024;
    size_t got = 0;
    try {
        // The buffer grows by doubling from 64 KiB. For a length of 200000 it is 65536, then
        // 131072, then 200000 bytes, each size filled before the next step, so an announced length
        // alone allocates little.
        payload.resize(std::min<size_t>(length, kFirstStep));
        while (got < length) {
            if (got == payload.size()) payload.resize(std::min<size_t>(length, 2 * got));
            Read r = receiveAll(fd, payload.data() + got, payload.size() - got, deadline);
            if (r != Read::Done) return toStatus(r);
            got = payload.size();
        }
    } catch (const std::bad_alloc&) {
        return ReceiveStatus::NoMemory;
    }
    return ReceiveStatus::Message;
}

}  // namespace

ReceiveStatus receiveMessage(int fd, HostHeader& header, Bytes& payload, const ReceiveLimits& limits) {
    // Cleared first, so every early return leaves no bytes of the previous message.
    payload.clear();
    ReceiveStatus s = awaitMessage(fd, limits);
    if (s != ReceiveStatus::Message) return s;
    // The whole message, header included, must arrive within messageTimeoutMs of its first byte.
    auto deadline = Clock::now() + std::chrono::milliseconds(limits.messageTimeoutMs);
    uint8_t raw[kHeaderSize];
    Read r = receiveAll(fd, raw, sizeof raw, deadline);
    if (r != Read::Done) return toStatus(r);
    // The header is filled in even when the check fails, so logReceiveFailure can report its
    // fields.
    header = decodeHeader(raw);
    switch (checkHeader(header)) {
    case HeaderCheck::WrongMagicOrVersion:
        return ReceiveStatus::WrongMagicOrVersion;
    case HeaderCheck::TooLong:
        return ReceiveStatus::TooLong;
    case HeaderCheck::Ok:
        break;
    }
    return receivePayload(fd, header.length, payload, deadline);
}

void logReceiveFailure(HostLog& log, ReceiveStatus status, const HostHeader& h) {
    switch (status) {
    case ReceiveStatus::WrongMagicOrVersion:
        log.logf(LogLevel::Error,
                 "bad message (magic %08x, version %u, want %u): the mod and bngavq_host.exe are from different builds",
                 h.magic, unsigned{h.version}, unsigned{kHostProtocolVersion});
        break;
    case ReceiveStatus::TooLong:
        log.logf(LogLevel::Error, "message type %u of %u bytes is over the limit of %u", unsigned{h.type}, h.length,
                 kMaxPayload);
        break;
    case ReceiveStatus::NoMemory:
        log.logf(LogLevel::Error, "no memory for message type %u of %u bytes", unsigned{h.type}, h.length);
        break;
    case ReceiveStatus::TimedOut:
        log.logf(LogLevel::Warning, "the mod stopped sending in the middle of a message");
        break;
    case ReceiveStatus::Message:
    case ReceiveStatus::Closed:
    case ReceiveStatus::Stopped:
        // No line here: a close or a stop is a normal end, and Message is not a failure.
        break;
    }
}

namespace {

bool sendAll(int fd, const uint8_t* p, size_t n, Clock::time_point deadline) {
    while (n > 0) {
        int ready = platform::socketPollWritable(fd, msLeft(deadline));
        if (ready <= 0) return false;
        long sent = platform::socketSendAvailable(fd, p, std::min<size_t>(n, size_t{1} << 30));
        if (sent < 0) return false;
        p += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace

bool sendMessage(int fd, MessageType type, uint32_t requestId, const uint8_t* payload, size_t length, int timeoutMs) {
    // Checked before anything is written, so a refused message leaves the stream untouched.
    if (length > kMaxPayload) return false;
    HostHeader h;
    h.length = static_cast<uint32_t>(length);
    h.type = static_cast<uint16_t>(type);
    h.requestId = requestId;
    uint8_t raw[kHeaderSize];
    encodeHeader(h, raw);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Header and payload share one deadline of timeoutMs.
    return sendAll(fd, raw, sizeof raw, deadline) && sendAll(fd, payload, length, deadline);
}

}  // namespace avq::host
