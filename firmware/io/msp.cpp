/*
 * Runs the MSP serial ports. Each open port keeps an MspPortState whose receive state machine,
 * feedMspByte, parses version 1 ('M'), version 2 ('X') and version 2 frames carried inside version
 * 1 one byte at a time. serviceMspPorts is the per-pass entry point: each port is idle, inside a
 * frame, or handing its bytes to the command line, and an idle port watches for '$' or for the
 * command-line and bootloader triggers. A complete request goes to the caller's command processor,
 * and buildFrame and encodeMspFrame send the answer. All ports share one reply buffer, the
 * descriptor counter and the bound display serial id in the module state, and startMspPorts must
 * run before any servicing.
 */
#include "firmware/io/msp.h"

#include <cstring>

#include "core/assert.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/crc.h"
#include "firmware/base/serial.h"
#include "firmware/io/cli.h"
#include "firmware/io/io_groups.h"

namespace avq::fw {

namespace {

// What serviceMspPorts does with a port's bytes on each pass.
enum MspPortMode : uint32_t { kPortIdle = 0, kPortFrame = 1, kPortCliInteractive = 2, kPortCliScripted = 3 };
// A trigger seen on an idle port, acted on only once the port has been quiet for kCliQuietMs.
enum MspPendingRequest : uint32_t { kRequestNone = 0, kRequestBootloader = 1, kRequestCli = 2 };
// kRxStart is set after '$'; like kRxIdle, it makes the next byte be read as the version letter.
enum ReceiveState : uint32_t {
    kRxIdle = 0,
    kRxStart = 1,
    kRxV1Direction = 2,
    kRxV2Direction = 3,
    kRxV1Header = 4,
    kRxV1Payload = 5,
    kRxV1Checksum = 6,
    kRxV2InV1Header = 7,
    kRxV2InV1Payload = 8,
    kRxV2InV1Checksum = 9,
    kRxV2Header = 10,
    kRxV2Payload = 11,
    kRxV2Checksum = 12,
};

constexpr uint32_t kCliQuietMs = 100;
constexpr uint8_t kV2Crc = 0xD5;
// A version 1 command byte with this value marks a version 2 frame carried inside the version 1
// frame.
constexpr uint8_t kV2InV1Command = 255;
// Largest frame: a V2-in-V1 header with the extended length, the reply
// buffer, the CRC and the checksum.
constexpr int kMaxEncodedFrame = 12 + kMspReplyBufferSize + 2;

// Module state shared by all ports. displaySerial is -1 until a port is bound, and serveIdle
// compares it against each port's identifier.
struct MspModule {
    MspPortState ports[kMspPortCount];
    int32_t nextDescriptor;
    uint8_t replyBuffer[kMspReplyBufferSize];
    int32_t displaySerial = -1;
};
MspModule msp;

// Little-endian: the bytes 0x34, 0x12 give 0x1234.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Leaves offset and checksums as they are; startFrame clears them when the next frame begins.
void resetReceive(MspPortState& r) {
    r.receiveState = kRxIdle;
    r.portMode = kPortIdle;
}

// The V2 header (flags, command, size) at the front of `h`.
bool takeV2Header(MspPortState& r, const uint8_t* h) {
    // Flags are at byte 0, the command at bytes 1-2 and the size at bytes 3-4. A size above
    // kMspMaxPayload is refused so that the payload always fits in input.
    const uint16_t size = le16(h + 3);
    if (size > kMspMaxPayload) return false;
    r.flags = h[0];
    r.command = le16(h + 1);
    r.dataSize = size;
    r.offset = 0;
    return true;
}

// The size and command of a version 1 frame, or the mark of a version 2 frame carried inside one.
inline MspByteOutcome takeV1HeaderByte(MspPortState& r, uint8_t c) {
    r.input[r.offset++] = c;
    r.checksum1 ^= c;
    if (r.offset < 2) return kMspByteTaken;
    // The first byte is the version 1 size and the second is the command.
    if (r.input[0] > kMspMaxPayload) return kMspFrameBroken;
    if (r.input[1] == kV2InV1Command) {
        // An inner frame needs at least its 5-byte version 2 header plus the CRC byte, so a size
        // of 6 or more is required. buildFrame writes n + 6 here.
        if (r.input[0] <= 5) return kMspFrameBroken;
        r.version = kMspV2OverV1;
        // offset stays at 2, so the inner header lands in input[2..6], and takeV2Header reads it
        // from input + 2 once offset reaches 7.
        r.receiveState = kRxV2InV1Header;
        return kMspByteTaken;
    }
    r.dataSize = r.input[0];
    r.command = r.input[1];
    r.flags = 0;
    r.offset = 0;
    // A zero size skips the payload state and goes straight to the checksum byte.
    r.receiveState = r.dataSize == 0 ? kRxV1Checksum : kRxV1Payload;
    return kMspByteTaken;
}

// The letter that opens a frame names its version.
inline MspByteOutcome startFrame(MspPortState& r, uint8_t c) {
    // Both checksums start from zero for every frame.
    r.offset = 0;
    r.checksum1 = 0;
    r.checksum2 = 0;
    if (c == 'M') {
        r.version = kMspV1;
        r.receiveState = kRxV1Direction;
    } else if (c == 'X') {
        r.version = kMspV2;
        r.receiveState = kRxV2Direction;
    } else {
        return kMspFrameBroken;
    }
    return kMspByteTaken;
}

}  // namespace

// Advances one port's parse by one byte and reports whether the byte was taken, broke the frame,
// or completed it. On completion, input holds dataSize payload bytes from index 0.
MspByteOutcome feedMspByte(MspPortState* record, uint8_t c) {
    MspPortState& r = *record;
    switch (r.receiveState) {
    case kRxV1Direction:
    case kRxV2Direction:
        if (c != '<' && c != '>') return kMspFrameBroken;
        // '>' marks a reply (packetType 1), which handleFrame passes to the reply processor. Any
        // byte other than '<' or '>', including '!', breaks the frame.
        r.packetType = c == '>' ? 1 : 0;
        r.receiveState = r.receiveState == kRxV1Direction ? kRxV1Header : kRxV2Header;
        return kMspByteTaken;
    case kRxV1Header:
        return takeV1HeaderByte(r, c);
    case kRxV1Payload:
        r.input[r.offset++] = c;
        r.checksum1 ^= c;
        // dataSize is nonzero here, so equality is reached after exactly dataSize bytes.
        if (r.offset == r.dataSize) r.receiveState = kRxV1Checksum;
        return kMspByteTaken;
    case kRxV1Checksum:
        return c == r.checksum1 ? kMspFrameComplete : kMspFrameBroken;
    case kRxV2InV1Header:
        r.input[r.offset++] = c;
        r.checksum1 ^= c;
        // The inner header feeds both the outer XOR and the inner CRC.
        r.checksum2 = crc8Step(r.checksum2, c, kV2Crc);
        if (r.offset < 7) return kMspByteTaken;
        // takeV2Header resets offset to 0, so the inner payload overwrites input from the start.
        if (!takeV2Header(r, r.input + 2)) return kMspFrameBroken;
        r.receiveState = r.dataSize == 0 ? kRxV2InV1Checksum : kRxV2InV1Payload;
        return kMspByteTaken;
    case kRxV2InV1Payload:
        r.checksum2 = crc8Step(r.checksum2, c, kV2Crc);
        r.checksum1 ^= c;
        r.input[r.offset++] = c;
        if (r.offset == r.dataSize) r.receiveState = kRxV2InV1Checksum;
        return kMspByteTaken;
    case kRxV2InV1Checksum:
        // The inner CRC byte also counts in the outer XOR. After it matches, the outer checksum
        // byte is checked in kRxV1Checksum.
        r.checksum1 ^= c;
        if (c != r.checksum2) return kMspFrameBroken;
        r.receiveState = kRxV1Checksum;
        return kMspByteTaken;
    case kRxV2Header:
        r.input[r.offset++] = c;
        r.checksum2 = crc8Step(r.checksum2, c, kV2Crc);
        if (r.offset < 5) return kMspByteTaken;
        if (!takeV2Header(r, r.input)) return kMspFrameBroken;
        r.receiveState = r.dataSize == 0 ? kRxV2Checksum : kRxV2Payload;
        return kMspByteTaken;
    case kRxV2Payload:
        r.checksum2 = crc8Step(r.checksum2, c, kV2Crc);
        r.input[r.offset++] = c;
        if (r.offset == r.dataSize) r.receiveState = kRxV2Checksum;
        return kMspByteTaken;
    case kRxV2Checksum:
        return c == r.checksum2 ? kMspFrameComplete : kMspFrameBroken;
    default:  // 0, 1 and anything unknown: the header letter
        return startFrame(r, c);
    }
}

namespace {

// The encoded frame in `out`; its length.
int buildFrame(uint8_t* out, const MspFrame& frame, uint32_t version) {
    const uint8_t* payload = frame.data.cursor;
    const int n = int(frame.data.end - frame.data.cursor);
    AVQ_ASSERT(n >= 0 && n <= kMspReplyBufferSize);
    const uint16_t command = uint16_t(frame.command);
    int at = 0;
    out[at++] = '$';
    // The letter comes from the version number: the first two versions give 'M' and the third
    // gives 'X'. An error result is sent with '!' instead of '>'.
    out[at++] = "MMX"[version];
    out[at++] = frame.result == kMspError ? '!' : '>';
    auto put16 = [&](uint16_t v) {
        out[at++] = uint8_t(v);
        out[at++] = uint8_t(v >> 8);
    };
    auto putPayload = [&]() {
        if (n > 0) std::memcpy(out + at, payload, size_t(n));  // an empty reply may have no payload
        at += n;
    };
    auto putV2Header = [&]() {
        out[at++] = frame.flags;
        put16(command);
        put16(uint16_t(n));
    };
    auto putV2 = [&]() {  // header, payload and CRC of a V2 frame
        const int start = at;
        putV2Header();
        putPayload();
        // The version 2 CRC covers the flags, command, size and payload, starting at the flags
        // byte.
        out[at] = crc8Block(0, out + start, uint32_t(at - start), kV2Crc);
        ++at;
    };
    if (version == kMspV2) {
        putV2();
        return at;
    }
    // The version 1 XOR covers everything from the size byte to the end and excludes '$', the
    // letter and the direction.
    const int checksumFrom = at;
    if (version == kMspV1) {
        if (n < 255) {
            out[at++] = uint8_t(n);
            out[at++] = uint8_t(command);
        } else {
            out[at++] = 255;
            out[at++] = uint8_t(command);
            put16(uint16_t(n));
        }
        putPayload();
    } else if (n + 6 < 255) {
        out[at++] = uint8_t(n + 6);
        out[at++] = kV2InV1Command;
        putV2();
    } else {
        // The extended length follows the five V2 header bytes.
        out[at++] = 255;
        out[at++] = kV2InV1Command;
        // The extended length is placed after the inner header, and the CRC is computed over only
        // the 5 header bytes and the payload, so the two length bytes are left out of it.
        const int v2Start = at;
        putV2Header();
        put16(uint16_t(n + 6));
        putPayload();
        uint8_t crc = crc8Block(0, out + v2Start, 5, kV2Crc);
        crc = crc8Block(crc, payload, uint32_t(n), kV2Crc);
        out[at++] = crc;
    }
    // The trailing XOR byte is written at `at`, so the length is one more.
    out[at] = xorChecksum(0, out + checksumFrom, uint32_t(at - checksumFrom));
    return at + 1;
}

}  // namespace

// Returns 0 and sends nothing for a version above kMspV2, or when the transmit buffer is not
// drained and has less room than the frame. The frame is dropped in that case, not queued. A
// drained port takes the frame whatever its room.
int encodeMspFrame(MspPortState* record, MspFrame* frame, uint32_t version) {
    if (version > kMspV2) return 0;
    uint8_t out[kMaxEncodedFrame];
    const int size = buildFrame(out, *frame, version);
    SerialEndpoint* port = record->port;
    if (!serialIsTxDrained(port) && serialTxRoom(port) < uint32_t(size)) return 0;
    serialBeginBatch(port);
    serialPutBytes(port, out, size);
    serialEndBatch(port);
    return size;
}

namespace {

bool inCli(const MspPortState& r) { return r.portMode == kPortCliInteractive || r.portMode == kPortCliScripted; }

// While a port is in command-line mode its bytes belong to the command line.
void serveCli(MspPortState& record) {
    // When runCliInput answers false, the port goes back to idle.
    if (!runCliInput()) record.portMode = kPortIdle;
}

void handleFrame(MspPortState& r, MspCommandProcessorFn commands, MspReplyProcessorFn replies) {
    MspFrame request{};
    // The request reads its payload directly from the port's input bytes.
    initStream(&request.data, r.input, r.input + r.dataSize);
    request.command = int16_t(r.command);
    request.flags = r.flags;
    const uint32_t version = r.version;
    // The port is set back to idle before dispatch, so the next pass waits for a fresh '$'.
    resetReceive(r);
    if (r.packetType == 1) {
        if (replies) replies(&request);
        return;
    }
    if (!commands) return;
    MspFrame reply{};
    // Every port's reply is built in the same module buffer.
    initStream(&reply.data, msp.replyBuffer, msp.replyBuffer + sizeof msp.replyBuffer);
    reply.command = -1;
    reply.flags = request.flags;
    MspPostReplyFn postReply = nullptr;
    const int32_t result = commands(r.descriptor, &request, &reply, &postReply);
    // kMspNoReply suppresses the answer. Otherwise, switchStreamToReading turns the written bytes
    // into the frame's payload.
    if (result != kMspNoReply) {
        reply.result = int16_t(result);
        switchStreamToReading(&reply.data, msp.replyBuffer);
        encodeMspFrame(&r, &reply, version);
    }
    if (postReply) {
        // postReply runs only after the transmit buffer has drained, so the reply has left before
        // the callback acts on the port.
        waitForSerialTxDrain(r.port);
        postReply(r.port);
    }
}

// Feeds waiting bytes to the frame in progress; at most one frame a pass.
void serveFrame(MspPortState& r, MspCommandProcessorFn commands, MspReplyProcessorFn replies) {
    // Returns after one completed or broken frame and leaves the remaining bytes for the next
    // pass.
    while (serialBytesAvailable(r.port)) {
        switch (feedMspByte(&r, serialReadByte(r.port))) {
        case kMspByteTaken:
            break;
        case kMspFrameBroken:
            resetReceive(r);
            return;
        case kMspFrameComplete:
            handleFrame(r, commands, replies);
            return;
        }
    }
}

// An idle port: "$" starts a frame; while disarmed a quiet "#" opens the
// interactive command line, 0x02 the scripted one at once, and a quiet
// reboot character restarts into the bootloader.
void serveIdle(MspPortState& record, bool armed, MspCommandProcessorFn commands, MspReplyProcessorFn replies) {
    SerialEndpoint* port = record.port;
    // On the port bound as the display serial, only '$' is acted upon.
    const bool displayPort = port->identifier == readMspDisplaySerial();
    while (serialBytesAvailable(port)) {
        const uint8_t c = serialReadByte(port);
        record.lastByteMs = getSimMillis();
        // Every byte clears a pending trigger, so a trigger must be the last byte before the quiet
        // period.
        record.pendingRequest = kRequestNone;
        if (c == '$') {
            record.portMode = kPortFrame;
            // The byte after '$' is parsed in the same pass as the version letter.
            record.receiveState = kRxStart;
            serveFrame(record, commands, replies);
            return;
        }
        if (armed || displayPort) continue;
        if (c == serialEndpointConfig().reboot_character) {
            record.pendingRequest = kRequestBootloader;
        } else if (c == '#') {
            record.pendingRequest = kRequestCli;
        } else if (c == 0x02) {
            record.portMode = kPortCliScripted;
            openCliSession(port, false);
            serveCli(record);
            return;
        }
    }
    // Acts only after 100 ms without bytes. For example, a '#' at 1000 ms with nothing after it
    // opens the command line on a pass at or after 1100 ms.
    if (record.pendingRequest == kRequestNone || getSimMillis() - record.lastByteMs < kCliQuietMs) return;
    if (record.pendingRequest == kRequestBootloader) {
        record.pendingRequest = kRequestNone;
        // The restart happens only when the board supplies a bootloader hook.
        if (board().resetSystemToBootloader) board().resetSystemToBootloader();
        return;
    }
    record.pendingRequest = kRequestNone;
    record.portMode = kPortCliInteractive;
    openCliSession(port, true);
}

}  // namespace

void startMspPorts() {
    // All slots are zeroed so that openMspPorts sees every slot as free.
    std::memset(msp.ports, 0, sizeof msp.ports);
    openMspPorts();
}

void openMspPorts() {
    SerialPortEntry* entry = findPortConfigByFunction(FUNCTION_MSP);
    for (; entry; entry = findNextPortConfigByFunction(FUNCTION_MSP)) {
        MspPortState* free = nullptr;
        for (MspPortState& r : msp.ports)
            if (!r.port && !free) free = &r;
        // With no free slot, the remaining configured ports stay closed.
        if (!free) return;
        // The options depend on the half-duplex setting and on whether the identifier maps to a
        // UART.
        uint32_t options = 0;
        if (mspConfig().serialmsp_halfduplex)
            options = 0x08;
        else if (uartIndexOf(entry->identifier) >= 0)
            options = 0x80;
        // The masked index stays within 0..15.
        const uint32_t baud = kBaudRates[entry->baudIndexes[0] & 15];
        SerialEndpoint* port =
            openSerialEndpoint(entry->identifier, FUNCTION_MSP, nullptr, nullptr, baud, SERIAL_MODE_RXTX, options);
        // A failed open leaves the slot free for the next configured port.
        if (!port) continue;
        std::memset(free, 0, sizeof *free);
        free->port = port;
        free->shared = portSharesFunctions(entry, FUNCTION_MSP, FUNCTION_MSP) ? 1 : 0;
        // Descriptors only increase and are not reused until resetMsp.
        free->descriptor = msp.nextDescriptor++;
    }
}

// Closes the endpoint and zeroes its slot, so the slot counts as free again.
void releaseMspPort(SerialEndpoint* port) {
    for (MspPortState& r : msp.ports) {
        if (r.port != port) continue;
        releaseSerialEndpoint(port);
        std::memset(&r, 0, sizeof r);
    }
}

int32_t findMspPortDescriptor(int32_t serialId) {
    for (const MspPortState& r : msp.ports)
        if (r.port && r.port->identifier == serialId) return r.descriptor;
    return -1;
}

bool mspPortsHaveInput() {
    for (const MspPortState& r : msp.ports)
        if (r.port && serialBytesAvailable(r.port)) return true;
    return false;
}

void serviceMspPorts(bool armed, MspCommandProcessorFn commands, MspReplyProcessorFn replies) {
    for (MspPortState& record : msp.ports) {
        // Slots with no port are skipped.
        if (!record.port) continue;
        if (inCli(record))
            serveCli(record);
        else if (record.portMode == kPortFrame)
            serveFrame(record, commands, replies);
        else
            serveIdle(record, armed, commands, replies);
    }
}

// Pushes an unsolicited frame to one port, or to every port when serialId is kMspAllPorts. USB VCP
// ports and ports in command-line mode are skipped. The payload is only read, despite the
// const_cast.
void sendMspFrame(int32_t serialId, int16_t command, const uint8_t* payload, int length, uint8_t flags,
                  uint32_t version) {
    AVQ_ASSERT(length >= 0 && length <= kMspReplyBufferSize);
    MspFrame frame{};
    uint8_t* bytes = const_cast<uint8_t*>(payload);
    initStream(&frame.data, bytes, bytes + length);
    frame.command = command;
    frame.result = kMspAnswered;
    frame.flags = flags;
    for (MspPortState& r : msp.ports) {
        if (!r.port || r.port->identifier == SERIAL_PORT_USB_VCP || inCli(r)) continue;
        if (serialId != kMspAllPorts && r.port->identifier != serialId) continue;
        encodeMspFrame(&r, &frame, version);
    }
}

// The smallest transmit room among open non-USB ports, or UINT32_MAX when there is none.
uint32_t mspPortsMinTxRoom() {
    uint32_t least = UINT32_MAX;
    for (const MspPortState& r : msp.ports) {
        if (!r.port || r.port->identifier == SERIAL_PORT_USB_VCP) continue;
        const uint32_t room = serialTxRoom(r.port);
        if (room < least) least = room;
    }
    return least;
}

// Null for an out-of-range index or an empty slot.
SerialEndpoint* mspPort(int index) { return index >= 0 && index < kMspPortCount ? msp.ports[index].port : nullptr; }

void bindMspDisplaySerial(int32_t portId) { msp.displaySerial = portId; }

int32_t readMspDisplaySerial() { return msp.displaySerial; }

// Restores the defaults, including displaySerial = -1 and descriptors starting again from 0.
void resetMsp() { msp = MspModule{}; }

}  // namespace avq::fw
