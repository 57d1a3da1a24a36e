#pragma once
#include <cstdint>

namespace avq::fw {

struct SerialEndpoint;

using SerialRxCallback = void (*)(uint16_t byte, void* arg);
using SerialLineStateCallback = void (*)(void* arg, uint16_t state);
using SerialBaudChangeCallback = void (*)(void* arg, uint32_t baud);

// Operation table every port implementation fills in, slots in fixed order.
// Slots 4 and 7..11 may be null.
struct SerialEndpointOps {
    void (*putByte)(SerialEndpoint* port, uint8_t byte);                                          // 0
    uint32_t (*bytesWaiting)(const SerialEndpoint* port);                                         // 1
    uint32_t (*txRoom)(const SerialEndpoint* port);                                               // 2
    uint8_t (*readByte)(SerialEndpoint* port);                                                    // 3
    void (*setBaud)(SerialEndpoint* port, uint32_t baud);                                         // 4
    bool (*isTxDrained)(const SerialEndpoint* port);                                              // 5
    void (*setMode)(SerialEndpoint* port, uint8_t mode);                                          // 6
    void (*setLineStateCallback)(SerialEndpoint* port, SerialLineStateCallback cb, void* arg);    // 7
    void (*setBaudChangeCallback)(SerialEndpoint* port, SerialBaudChangeCallback cb, void* arg);  // 8
    void (*putBytes)(SerialEndpoint* port, const void* data, int32_t count);                      // 9
    void (*beginWrite)(SerialEndpoint* port);                                                     // 10
    void (*endWrite)(SerialEndpoint* port);                                                       // 11
};

// Line-state bits: DTR is up while a peer holds the port.
constexpr uint16_t SERIAL_LINE_STATE_DTR = 1;

// Mode bits.
constexpr uint8_t SERIAL_MODE_RX = 1;
constexpr uint8_t SERIAL_MODE_TX = 2;
constexpr uint8_t SERIAL_MODE_RXTX = 3;

// The record every port implementation starts with. The rings belong to the
// implementation; this layer reads none of their fields.
struct SerialEndpoint {
    const SerialEndpointOps* ops;
    uint8_t mode;
    uint32_t options;
    uint32_t baudRate;
    uint32_t rxBufferSize;
    uint32_t txBufferSize;
    volatile uint8_t* rxBuffer;
    volatile uint8_t* txBuffer;
    volatile uint32_t rxHead;  // head = write position, tail = read/send position
    volatile uint32_t rxTail;
    volatile uint32_t txHead;
    volatile uint32_t txTail;
    SerialRxCallback rxCallback;
    void* rxCallbackArg;
    int32_t identifier;
};

// Port identifiers: 51..58 are UART1..UART8.
constexpr int32_t SERIAL_PORT_NONE = -1;
constexpr int32_t SERIAL_PORT_USB_VCP = 20;
constexpr int32_t SERIAL_PORT_UART1 = 51;
constexpr int kSerialPortCount = 8;

// Function mask bits.
constexpr uint32_t FUNCTION_MSP = 1u << 0;
constexpr uint32_t FUNCTION_GPS = 1u << 1;
constexpr uint32_t FUNCTION_ESC_SENSOR = 1u << 10;
constexpr uint32_t FUNCTION_BLACKBOX = 1u << 7;
constexpr uint32_t FUNCTION_MSP_DISPLAYPORT = 1u << 17;

struct SerialPortEntry {
    uint32_t functionMask;
    int8_t identifier;
    uint8_t baudIndexes[4];  // MSP, GPS, telemetry, recorder
    uint8_t unused[3];
};
static_assert(sizeof(SerialPortEntry) == 12);

// Parameter group 13; this is also its layout in the EEPROM image.
struct SerialEndpointConfig {
    SerialPortEntry ports[kSerialPortCount];
    uint16_t serial_update_rate_hz;
    uint8_t reboot_character;
    uint8_t pad;
};
static_assert(sizeof(SerialEndpointConfig) == 100);
static_assert(__builtin_offsetof(SerialEndpointConfig, serial_update_rate_hz) == 96);
static_assert(__builtin_offsetof(SerialEndpointConfig, reboot_character) == 98);

// Live storage of group 13 (kept by the parameter-group registry).
SerialEndpointConfig& serialEndpointConfig();
void resetSerialConfig(SerialEndpointConfig* config);
void resetSerialConfigGroup(void* storage);

// Slot of the open-port table.
struct SerialPortUsage {
    SerialEndpoint* port;
    uint32_t function;   // 0 = free
    int32_t identifier;  // -1 = unusable
};

// Wrappers.
void serialPutByte(SerialEndpoint* port, uint8_t b);
void serialPutText(SerialEndpoint* port, const char* text);
void serialPutBytes(SerialEndpoint* port, const void* data, int32_t n);
void serialSendBytes(SerialEndpoint* port, const void* data, int32_t n);
void serialSendBytesWhenRoom(SerialEndpoint* port, const void* data, int32_t n);
uint32_t serialBytesAvailable(const SerialEndpoint* port);
uint32_t serialTxRoom(const SerialEndpoint* port);
uint8_t serialReadByte(SerialEndpoint* port);
void serialChangeBaud(SerialEndpoint* port, uint32_t baud);
bool serialIsTxDrained(const SerialEndpoint* port);
void serialChangeMode(SerialEndpoint* port, uint8_t mode);
void serialOnLineStateChange(SerialEndpoint* port, SerialLineStateCallback cb, void* arg);
void serialOnBaudChange(SerialEndpoint* port, SerialBaudChangeCallback cb, void* arg);
void serialBeginBatch(SerialEndpoint* port);
void serialEndBatch(SerialEndpoint* port);
uint32_t serialBaudRate(const SerialEndpoint* port);

// Identifiers and names.
int32_t classifySerialPort(int32_t id);
int32_t uartIndexOf(int32_t id);
int32_t uartNumberOf(int32_t id);
int32_t uartResourceKind(int32_t id);
int32_t uartIndexFromPortId(int32_t id);
using TextCompareFn = int (*)(const char* a, const char* b);
int32_t portIdFromName(const char* name, TextCompareFn compare);
const char* portNameOrDefault(int32_t id, const char* fallback);
uint8_t baudIndexFromRate(uint32_t rate);
bool isKnownPortId(int32_t id);
extern const uint32_t kBaudRates[16];

// Configuration.
SerialPortEntry* findPortConfigById(int32_t id);
uint32_t* findPortConfigMaskById(int32_t id);
SerialPortEntry* findPortConfigByFunction(uint32_t mask);
SerialPortEntry* findNextPortConfigByFunction(uint32_t mask);
bool portHasFunctions(int32_t id);
int32_t matchPortFunctions(const SerialPortEntry* entry, uint32_t mask);
bool portSharesFunctions(const SerialPortEntry* entry, uint32_t functions, uint32_t shared);
SerialEndpoint* findSharedOpenPort(uint32_t functions, uint32_t shared);
bool serialConfigIsSound(const SerialEndpointConfig* config);

// Open ports.
void setupSerialPortTable(bool softSerialEnabled);
SerialPortUsage* lookupPortUsage(int32_t id);
SerialEndpoint* openSerialEndpoint(int32_t id, uint32_t function, SerialRxCallback rxCallback, void* callbackArg,
                                   uint32_t baud, uint8_t mode, uint32_t options);
void releaseSerialEndpoint(SerialEndpoint* port);
void removeSerialPort(int32_t id);
void waitForSerialTxDrain(SerialEndpoint* port);
// The same wait without recording firmware delays; false when it ran out.
bool awaitSerialTxDrained(SerialEndpoint* port);
using SerialByteHook = void (*)(uint8_t byte);
void ignoreByte(uint8_t byte);
// Copies bytes both ways until both sides have been idle for a while.
void bridgeSerialEndpoints(SerialEndpoint* a, SerialEndpoint* b, SerialByteHook onByteAtoB, SerialByteHook onByteBtoA);
uint32_t returnZeroForAny(const void* ptr);

// Waits for a port to make room or drain are bounded in real time, because
// nothing guarantees that anybody drains the port.
constexpr uint32_t kSerialWaitLimitMs = 250;

}  // namespace avq::fw
