#pragma once
// The firmware's UART1..UART8 served as WebSocket servers on 127.0.0.1, one
// listener per UART at base port + UART number. One libwebsockets context
// carries every port (one virtual host each) so that a single service thread
// keeps all of them live and can be woken at once.
// Threads: everything here runs on the firmware's thread except
// wsServiceLoop (the service thread); the two share only the rings (one
// writer per position) and the connection fields.
#include <atomic>
#include <cstdint>

#include "firmware/base/serial.h"

struct lws;
struct lws_context;
struct lws_vhost;

namespace avq::fw {

constexpr uint32_t kWsRingSize = 1400;
constexpr int kWsPortCount = 8;

struct WebSocketSerialPort {
    SerialEndpoint endpoint;  // first: the serial layer sees only this
    uint8_t rxRing[kWsRingSize];
    uint8_t txRing[kWsRingSize];
    lws_context* context;          // the shared context while this port is started
    lws_vhost* vhost;              // this port's listener
    std::atomic<lws*> connection;  // the client that owns the port
    std::atomic<uint8_t> connected;
    std::atomic<uint16_t> connectionCount;
    std::atomic<uint8_t> writePending;
    uint8_t uartIndex;
    // Counts every change of the owning client; the firmware's thread compares
    // it with the count it last reported through the line-state callback.
    std::atomic<uint32_t> ownerChanges;
    uint32_t ownerChangesReported;
    SerialLineStateCallback lineStateCallback;
    void* lineStateArg;
};

bool startWebSocketPort(WebSocketSerialPort& port, uint8_t index);
// How a UART opens on the simulator: as a WebSocket port (see UartOpenFn).
SerialEndpoint* openWebSocketSerialPort(int32_t id, SerialRxCallback rxCallback, void* callbackArg, uint32_t baud,
                                        uint8_t mode, uint32_t options);
void startRequestedWebSocketPorts();
void serviceWebSocketPorts();
void wakeWebSocketPorts();
void destroyWebSocketPorts();

// The service thread's body: serves the ports while `running` is set, then
// clears `threadActive`.
void wsServiceLoop(const std::atomic<uint8_t>& running, std::atomic<uint8_t>& threadActive);

// The record of UART index 0..7 (null otherwise).
WebSocketSerialPort* webSocketSerialPort(int index);

// Whether a connection with this Origin header value is accepted (null: no
// header).
bool isWebSocketOriginAllowed(const char* origin);

// What the facade's WebSocket entries set and read (see facade.h).
void setWebSocketPortsEnabled(bool enabled);
void setWebSocketBasePort(int port);
int webSocketBasePort();
int webSocketClientCount();
int startedWebSocketPortCount();
void setWebSocketAllowedOrigins(const char* origins);

}  // namespace avq::fw
