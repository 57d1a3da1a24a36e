/*
 * Maps UART identifiers to names, baud-rate indexes and rows of the serial configuration group,
 * keeps a table of which ports are open and for which function, and wraps each port's operation
 * table with helpers for reading, writing and waiting. Every bounded wait goes through
 * waitForPort. It polls in 100 us pauses up to kSerialWaitLimitMs and remembers the last port that
 * ran out, so later waits on that port fail at once until it is ready again. setupSerialPortTable
 * fills the usage table's identifiers; until it runs, openSerialEndpoint finds no UART.
 */
#include "firmware/base/serial.h"

#include <strings.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "firmware/base/board_calls.h"
#include "firmware/base/param_group.h"

namespace avq::fw {

// Live storage of the groups declared with this module.
AVQ_PARAM_GROUP_STORAGE(SerialEndpointConfig, serialEndpointConfig)

const uint32_t kBaudRates[16] = {0,      9600,   19200,  38400,  57600,   115200,  230400,  250000,
                                 400000, 460800, 500000, 921600, 1000000, 1500000, 2000000, 2470000};

namespace {

// kPortNames and kPortIds are parallel: index i names UART i+1, whose identifier is 51+i.
const char* const kPortNames[kSerialPortCount] = {"UART1", "UART2", "UART3", "UART4",
                                                  "UART5", "UART6", "UART7", "UART8"};
const int32_t kPortIds[kSerialPortCount] = {51, 52, 53, 54, 55, 56, 57, 58};

// One slot per UART. A function of 0 marks the slot free, and an identifier of -1 marks it
// removed.
SerialPortUsage portUsage[kSerialPortCount];
// Shared by findPortConfigByFunction, which resets it, and findNextPortConfigByFunction, which
// advances it, so two interleaved searches disturb each other.
uint8_t configSearchCursor = 0;

// A port that let a bounded wait run out is not waited for again until it
// shows life, so one dead port costs one time limit, not one per write.
const SerialEndpoint* stalledPort = nullptr;

using Clock = std::chrono::steady_clock;
constexpr auto kPollPause = std::chrono::microseconds(100);
constexpr auto kBridgeIdleLimit = std::chrono::milliseconds(1000);

// Only one stalled port is remembered, so a second port that times out replaces the first. A
// stalled port that reports ready on entry is cleared and waited for normally again.
template <typename Ready>
bool waitForPort(const SerialEndpoint* port, Ready ready) {
    if (ready()) {
        if (stalledPort == port) stalledPort = nullptr;
        return true;
    }
    if (stalledPort == port) return false;
    auto deadline = Clock::now() + std::chrono::milliseconds(kSerialWaitLimitMs);
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(kPollPause);
        if (ready()) return true;
    }
    stalledPort = port;
    return false;
}

// classifySerialPort only yields 1 or -1, so only identifiers 51..58 pass this test.
bool isUartKind(int32_t kind) { return kind == 1 || kind == 2 || kind == 4; }

}  // namespace

// ---- wrappers ----

void serialPutByte(SerialEndpoint* port, uint8_t b) { port->ops->putByte(port, b); }

// Writes byte by byte until the terminating zero, without checking room.
void serialPutText(SerialEndpoint* port, const char* text) {
    while (*text) port->ops->putByte(port, uint8_t(*text++));
}

// A port's own putBytes slot takes the whole block; otherwise the bytes are split to fit the room
// the port reports.
void serialPutBytes(SerialEndpoint* port, const void* data, int32_t n) {
    if (port->ops->putBytes) {
        port->ops->putBytes(port, data, n);
        return;
    }
    // Hand the bytes over as room appears: a block larger than the port's ring
    // still goes out, and a port nobody drains drops the rest after the limit.
    const uint8_t* p = static_cast<const uint8_t*>(data);
    int32_t remaining = n;
    while (remaining > 0) {
        uint32_t room = serialTxRoom(port);
        if (room == 0) {
            // On a failed or skipped wait the unsent tail is dropped.
            if (!waitForPort(port, [port] { return serialTxRoom(port) > 0; })) return;
            continue;
        }
        // Example: with 64 bytes of room and 100 to send, 64 go now, then the loop waits for room
        // and sends the last 36.
        int32_t chunk = room < uint32_t(remaining) ? int32_t(room) : remaining;
        for (int32_t i = 0; i < chunk; i++) port->ops->putByte(port, p[i]);
        p += chunk;
        remaining -= chunk;
    }
}

// The batch calls are no-ops for ports without beginWrite and endWrite slots.
void serialSendBytes(SerialEndpoint* port, const void* data, int32_t n) {
    serialBeginBatch(port);
    serialPutBytes(port, data, n);
    serialEndBatch(port);
}

// The send happens whether or not the wait succeeded; if room is still short, serialPutBytes
// chunks the block.
void serialSendBytesWhenRoom(SerialEndpoint* port, const void* data, int32_t n) {
    // A drained port will never report more room than it does now.
    waitForPort(port, [port, n] { return serialTxRoom(port) >= uint32_t(n) || serialIsTxDrained(port); });
    serialSendBytes(port, data, n);
}

uint32_t serialBytesAvailable(const SerialEndpoint* port) { return port->ops->bytesWaiting(port); }

uint32_t serialTxRoom(const SerialEndpoint* port) { return port->ops->txRoom(port); }

uint8_t serialReadByte(SerialEndpoint* port) { return port->ops->readByte(port); }

// setBaud is optional; a port without it keeps its rate.
void serialChangeBaud(SerialEndpoint* port, uint32_t baud) {
    if (port->ops->setBaud) port->ops->setBaud(port, baud);
}

bool serialIsTxDrained(const SerialEndpoint* port) { return port->ops->isTxDrained(port); }

void serialChangeMode(SerialEndpoint* port, uint8_t mode) { port->ops->setMode(port, mode); }

void serialOnLineStateChange(SerialEndpoint* port, SerialLineStateCallback cb, void* arg) {
    if (port->ops->setLineStateCallback) port->ops->setLineStateCallback(port, cb, arg);
}

void serialOnBaudChange(SerialEndpoint* port, SerialBaudChangeCallback cb, void* arg) {
    if (port->ops->setBaudChangeCallback) port->ops->setBaudChangeCallback(port, cb, arg);
}

void serialBeginBatch(SerialEndpoint* port) {
    if (port->ops->beginWrite) port->ops->beginWrite(port);
}

void serialEndBatch(SerialEndpoint* port) {
    if (port->ops->endWrite) port->ops->endWrite(port);
}

uint32_t serialBaudRate(const SerialEndpoint* port) { return port->baudRate; }

// ---- identifiers and names ----

int32_t classifySerialPort(int32_t id) { return (id >= 51 && id <= 58) ? 1 : -1; }

// 51 gives 0 and 58 gives 7; any other identifier gives -1.
int32_t uartIndexOf(int32_t id) { return (id >= 51 && id <= 58) ? id - 51 : -1; }

// 51 gives UART number 1; non-UART identifiers give 0.
int32_t uartNumberOf(int32_t id) { return (id >= 51 && id <= 58) ? id - 50 : 0; }

int32_t uartResourceKind(int32_t id) { return (id >= 51 && id <= 58) ? 11 : 0; }

// Searches kPortIds, so with the current table it agrees with uartIndexOf.
int32_t uartIndexFromPortId(int32_t id) {
    for (int i = 0; i < kSerialPortCount; i++) {
        if (kPortIds[i] == id) return i;
    }
    return -1;
}

// A null compare falls back to strcasecmp, so "uart3" also finds 53.
int32_t portIdFromName(const char* name, TextCompareFn compare) {
    if (!compare) compare = strcasecmp;
    for (int i = 0; i < kSerialPortCount; i++) {
        if (compare(name, kPortNames[i]) == 0) return kPortIds[i];
    }
    return -1;
}

const char* portNameOrDefault(int32_t id, const char* fallback) {
    int32_t index = uartIndexFromPortId(id);
    return index >= 0 ? kPortNames[index] : fallback;
}

// A rate not in kBaudRates also returns 0, the index of the zero entry.
uint8_t baudIndexFromRate(uint32_t rate) {
    for (uint8_t i = 0; i < 16; i++) {
        if (kBaudRates[i] == rate) return i;
    }
    return 0;
}

// Reads the open-port table, so the result follows setupSerialPortTable and removeSerialPort, not
// the stored configuration.
bool isKnownPortId(int32_t id) {
    for (const auto& u : portUsage) {
        if (u.identifier == id) return true;
    }
    return false;
}

// ---- configuration ----

void resetSerialConfig(SerialEndpointConfig* config) {
    // Identifiers are stored as int8_t; 51..58 fit. Only the first port gets a function, MSP.
    memset(config, 0, sizeof(*config));
    for (int i = 0; i < kSerialPortCount; i++) {
        config->ports[i].identifier = int8_t(kPortIds[i]);
    }
    config->ports[0].functionMask = FUNCTION_MSP;
    config->serial_update_rate_hz = 100;
    config->reboot_character = 'R';
}

void resetSerialConfigGroup(void* storage) { resetSerialConfig(static_cast<SerialEndpointConfig*>(storage)); }

SerialPortEntry* findPortConfigById(int32_t id) {
    // The unsigned cast maps -1 and -2 to the two largest values, so those identifiers return null
    // without a search.
    if (uint32_t(id) > 0xFFFFFFFDu) return nullptr;
    SerialEndpointConfig& config = serialEndpointConfig();
    for (auto& entry : config.ports) {
        if (entry.identifier == id) return &entry;
    }
    return nullptr;
}

uint32_t* findPortConfigMaskById(int32_t id) {
    SerialPortEntry* entry = findPortConfigById(id);
    return entry ? &entry->functionMask : nullptr;
}

// The cursor moves past each examined row, so repeated calls return each matching row once and
// then null until findPortConfigByFunction restarts the search.
SerialPortEntry* findNextPortConfigByFunction(uint32_t mask) {
    SerialEndpointConfig& config = serialEndpointConfig();
    while (configSearchCursor < kSerialPortCount) {
        SerialPortEntry* entry = &config.ports[configSearchCursor++];
        if (entry->functionMask & mask) return entry;
    }
    return nullptr;
}

SerialPortEntry* findPortConfigByFunction(uint32_t mask) {
    configSearchCursor = 0;
    return findNextPortConfigByFunction(mask);
}

bool portHasFunctions(int32_t id) {
    SerialPortEntry* entry = findPortConfigById(id);
    return entry && entry->functionMask != 0;
}

// Returns 0 for no common bit, 1 for an identical mask and 2 for a partial overlap; an entry with
// MSP checked against MSP|GPS gives 2.
int32_t matchPortFunctions(const SerialPortEntry* entry, uint32_t mask) {
    if (!entry || !(entry->functionMask & mask)) return 0;
    return entry->functionMask == mask ? 1 : 2;
}

bool portSharesFunctions(const SerialPortEntry* entry, uint32_t functions, uint32_t shared) {
    // Only the low 16 bits of functions are tested, so bit 17, MSP_DISPLAYPORT, never counts
    // there.
    return (entry->functionMask & shared) && (entry->functionMask & (functions & 0xFFFF));
}

// Stops at the first row that shares functions, returning its open port or null even when a later
// row would match.
SerialEndpoint* findSharedOpenPort(uint32_t functions, uint32_t shared) {
    for (auto& entry : serialEndpointConfig().ports) {
        if (!portSharesFunctions(&entry, functions, shared)) continue;
        SerialPortUsage* usage = lookupPortUsage(entry.identifier);
        return usage ? usage->port : nullptr;
    }
    return nullptr;
}

// An MSP port may hold MSP alone, or up to three functions including blackbox or displayport; any
// other port holds at most one function and may not be the USB VCP identifier. MSP|GPS fails,
// MSP|BLACKBOX|GPS passes, and the whole configuration needs one to three MSP ports.
bool serialConfigIsSound(const SerialEndpointConfig* config) {
    int mspPorts = 0;
    for (const auto& entry : config->ports) {
        uint32_t mask = entry.functionMask;
        int functions = __builtin_popcount(mask);
        if (mask & FUNCTION_MSP) {
            mspPorts++;
            if (functions == 1) continue;
            if (functions > 3) return false;
            if (!(mask & (FUNCTION_BLACKBOX | FUNCTION_MSP_DISPLAYPORT))) return false;
        } else {
            if (entry.identifier == SERIAL_PORT_USB_VCP) return false;
            if (functions > 1) return false;
        }
    }
    return mspPorts >= 1 && mspPorts <= 3;
}

// ---- open ports ----

void setupSerialPortTable(bool softSerialEnabled) {
    (void)softSerialEnabled;  // no soft serial ports on this board
    // Restoring every identifier also brings back ports taken out by removeSerialPort; the search
    // cursor and stalled port are reset too.
    memset(portUsage, 0, sizeof(portUsage));
    for (int i = 0; i < kSerialPortCount; i++) {
        portUsage[i].identifier = kPortIds[i];
    }
    configSearchCursor = 0;
    stalledPort = nullptr;
}

SerialPortUsage* lookupPortUsage(int32_t id) {
    for (auto& u : portUsage) {
        if (u.identifier == id) return &u;
    }
    return nullptr;
}

SerialEndpoint* openSerialEndpoint(int32_t id, uint32_t function, SerialRxCallback rxCallback, void* callbackArg,
                                   uint32_t baud, uint8_t mode, uint32_t options) {
    // Fails for unknown or removed identifiers, for a slot that already holds a function, and when
    // the device layer opens nothing.
    SerialPortUsage* usage = lookupPortUsage(id);
    if (!usage || usage->function != 0) return nullptr;
    if (!isUartKind(classifySerialPort(id))) return nullptr;
    SerialEndpoint* port = openUartDevice(id, rxCallback, callbackArg, baud, mode, options);
    if (!port) return nullptr;
    port->identifier = id;
    usage->function = function;
    usage->port = port;
    return port;
}

// Matches by pointer and does nothing for null or a port not in the table; the endpoint itself is
// not closed, only its receive callback and slot are cleared.
void releaseSerialEndpoint(SerialEndpoint* port) {
    for (auto& u : portUsage) {
        if (u.port == port && port) {
            port->rxCallback = nullptr;
            u.function = 0;
            u.port = nullptr;
            return;
        }
    }
}

// Every slot carrying the identifier is marked -1, so lookups and opens for it fail until
// setupSerialPortTable runs again.
void removeSerialPort(int32_t id) {
    SerialPortUsage* usage;
    while ((usage = lookupPortUsage(id)) != nullptr) {
        usage->identifier = -1;
    }
}

// Each failed check also requests a 10 ms delay, but the whole wait still ends at
// kSerialWaitLimitMs.
void waitForSerialTxDrain(SerialEndpoint* port) {
    waitForPort(port, [port] {
        if (serialIsTxDrained(port)) return true;
        requestDelayMs(10);
        return false;
    });
}

bool awaitSerialTxDrained(SerialEndpoint* port) {
    return waitForPort(port, [port] { return serialIsTxDrained(port); });
}

void ignoreByte(uint8_t) {}

// Null hooks become ignoreByte so the loop can call them unconditionally; both sides are drained
// first.
void bridgeSerialEndpoints(SerialEndpoint* a, SerialEndpoint* b, SerialByteHook onByteAtoB, SerialByteHook onByteBtoA) {
    if (!onByteAtoB) onByteAtoB = ignoreByte;
    if (!onByteBtoA) onByteBtoA = ignoreByte;
    awaitSerialTxDrained(a);
    awaitSerialTxDrained(b);
    // On hardware only a reset ends a bridge; here it ends once both sides
    // stay quiet, so the firmware's thread is never held for good.
    auto lastTraffic = Clock::now();
    // At most one byte moves each way per iteration, only when the receiving side has room; any
    // movement restarts the 1000 ms idle limit, and only idle iterations sleep.
    while (Clock::now() - lastTraffic < kBridgeIdleLimit) {
        bool moved = false;
        if (serialBytesAvailable(a) && serialTxRoom(b) > 0) {
            uint8_t c = serialReadByte(a);
            serialPutByte(b, c);
            onByteAtoB(c);
            moved = true;
        }
        if (serialBytesAvailable(b) && serialTxRoom(a) > 0) {
            uint8_t c = serialReadByte(b);
            serialPutByte(a, c);
            onByteBtoA(c);
            moved = true;
        }
        if (moved) {
            lastTraffic = Clock::now();
        } else {
            std::this_thread::sleep_for(kPollPause);
        }
    }
}

// Ignores its argument, null included.
uint32_t returnZeroForAny(const void*) { return 0; }

}  // namespace avq::fw
