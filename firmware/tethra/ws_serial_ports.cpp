#include "firmware/tethra/ws_serial_ports.h"

#include <libwebsockets.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "core/assert.h"
#include "core/log.h"

namespace avq::fw {
namespace {

// portOf casts an endpoint pointer straight back to its port record, which needs a standard-layout
// record with the endpoint as its first member.
static_assert(std::is_standard_layout_v<WebSocketSerialPort>, "the endpoint must sit at the start of the port record");

// Identifier 51 is port index 0. Identifier 53 is index 2, which listens on base + 3 (5763 with
// the default base).
constexpr int kFirstUartId = 51;
constexpr uint64_t kVhostOptions =
    LWS_SERVER_OPTION_HTTP_HEADERS_SECURITY_BEST_PRACTICES_ENFORCE | LWS_SERVER_OPTION_DISABLE_IPV6;

WebSocketSerialPort gPorts[kWsPortCount];
// One protocol per port plus a zeroed entry, which ends the list libwebsockets reads.
lws_protocols gProtocols[kWsPortCount][2];
std::atomic<bool> gPortsEnabled{false};
std::atomic<int> gBasePort{5760};
// gRequested records that a port was opened; gStarted records that its listener exists. A port
// that is requested but not started is retried by startRequestedWebSocketPorts.
std::atomic<bool> gRequested[kWsPortCount];
std::atomic<bool> gStarted[kWsPortCount];

// libwebsockets is not thread-safe apart from lws_cancel_service: the service
// thread owns the context while it is inside the library, and anyone else who
// must touch the context (creating a listener, destroying) first waits until
// the service thread is out, with the thread held back meanwhile.
std::mutex gLwsMutex;
std::condition_variable gLwsCv;
// gServiceInLws is true while the service thread is inside lws_service. gLwsWaiters counts the
// gates that are waiting or held; while it is nonzero, the service loop does not re-enter.
bool gServiceInLws = false;
int gLwsWaiters = 0;
std::atomic<lws_context*> gContext{nullptr};

std::mutex gOriginMutex;
std::vector<std::string> gAllowedOrigins;

// Space in front of the payload that lws_write needs; the ring itself is
// copied out so that its neighbours are never written.
uint8_t gSendBuffer[LWS_PRE + kWsRingSize];

// Allocated zeroed by libwebsockets for each vhost and protocol, and filled during protocol init.
struct VhostData {
    lws_context* context;
    lws_vhost* vhost;
    const lws_protocols* protocol;
};

class LwsGate {
public:
    // The waiter count goes up first, so the service loop cannot start another round.
    // lws_cancel_service kicks it out of its wait. The 20 ms timeout re-checks in case a notify is
    // missed. The mutex stays held for the gate's whole lifetime.
    LwsGate() : lock_(gLwsMutex) {
        ++gLwsWaiters;
        while (gServiceInLws) {
            if (lws_context* ctx = gContext.load()) lws_cancel_service(ctx);
            gLwsCv.wait_for(lock_, std::chrono::milliseconds(20));
        }
    }
    ~LwsGate() {
        // The count is lowered before unlocking and notifying, so the service loop's wait
        // predicate sees zero.
        --gLwsWaiters;
        lock_.unlock();
        gLwsCv.notify_all();
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// Ring positions are shared between the firmware thread and the service
// thread: each has exactly one writer, and the ring bytes are published by
// release stores of the positions. The record declares them as volatile words,
// which std::atomic_ref cannot take, so the compiler's atomic builtins (the
// ones std::atomic is made of) do the accesses.
class Pos {
public:
    explicit Pos(volatile uint32_t& field) : field_(field) {}
    uint32_t load(int order = __ATOMIC_SEQ_CST) const { return __atomic_load_n(&field_, order); }
    void store(uint32_t v, int order = __ATOMIC_SEQ_CST) { __atomic_store_n(&field_, v, order); }

private:
    volatile uint32_t& field_;
};
inline Pos pos(volatile uint32_t& field) { return Pos(field); }

inline uint32_t ringUsed(uint32_t head, uint32_t tail) {
    AVQ_ASSERT(head < kWsRingSize && tail < kWsRingSize);
    // One slot always stays empty, so head == tail means empty and capacity is size - 1. With ring
    // size N, head 2 and tail N - 3 give 5 bytes used.
    return head >= tail ? head - tail : head + kWsRingSize - tail;
}

inline WebSocketSerialPort& portOf(SerialEndpoint* ep) { return *reinterpret_cast<WebSocketSerialPort*>(ep); }
inline WebSocketSerialPort& portOf(const SerialEndpoint* ep) {
    return *reinterpret_cast<WebSocketSerialPort*>(const_cast<SerialEndpoint*>(ep));
}

// The log level argument is ignored; every line goes to the firmware log.
void logLws(int, const char* line) { firmwarePrintf("[lws] %s", line); }

// Serial operations, on the firmware's thread.

void wsPutByte(SerialEndpoint* ep, uint8_t byte) {
    WebSocketSerialPort& p = portOf(ep);
    // Bytes written while no client is connected are discarded.
    if (p.connection.load() == nullptr) return;
    const uint32_t head = pos(p.endpoint.txHead).load(__ATOMIC_RELAXED);
    AVQ_ASSERT(head < kWsRingSize);
    const uint32_t next = head + 1 == kWsRingSize ? 0 : head + 1;
    // A full ring keeps its unsent bytes: the new one is dropped.
    if (next == pos(p.endpoint.txTail).load(__ATOMIC_ACQUIRE)) return;
    p.txRing[head] = byte;
    // The sequentially consistent store publishes the byte before the service thread can see the
    // new head.
    pos(p.endpoint.txHead).store(next);
    // writePending makes only the first byte after a wake-up cancel the service wait.
    // EVENT_WAIT_CANCELLED clears the flag and asks for a writable callback, so a burst of bytes
    // costs one wake-up.
    if (p.writePending.load() == 0 && gStarted[p.uartIndex].load() && p.context != nullptr &&
        p.connection.load() != nullptr) {
        p.writePending.store(1);
        lws_cancel_service(p.context);
    }
}

// A client that left or was replaced drops DTR for whoever listens; told on
// the firmware's thread, the next time it looks for input.
void reportOwnerChange(WebSocketSerialPort& p) {
    // ownerChanges is bumped on the service thread. Several changes between two checks produce a
    // single callback with line state 0.
    const uint32_t changes = p.ownerChanges.load();
    if (changes == p.ownerChangesReported) return;
    p.ownerChangesReported = changes;
    if (p.lineStateCallback) p.lineStateCallback(p.lineStateArg, 0);
}

uint32_t wsBytesWaiting(const SerialEndpoint* ep) {
    WebSocketSerialPort& p = portOf(ep);
    reportOwnerChange(p);
    // The acquire load of rxHead makes the bytes written before the service thread's release store
    // visible here.
    return ringUsed(pos(p.endpoint.rxHead).load(__ATOMIC_ACQUIRE), pos(p.endpoint.rxTail).load(__ATOMIC_RELAXED));
}

uint32_t wsTxRoom(const SerialEndpoint* ep) {
    WebSocketSerialPort& p = portOf(ep);
    // With no client connected, the ring is reported as empty.
    if (p.connection.load() == nullptr) return kWsRingSize - 1;
    return kWsRingSize - 1 -
           ringUsed(pos(p.endpoint.txHead).load(__ATOMIC_RELAXED), pos(p.endpoint.txTail).load(__ATOMIC_ACQUIRE));
}

uint8_t wsReadByte(SerialEndpoint* ep) {
    WebSocketSerialPort& p = portOf(ep);
    const uint32_t tail = pos(p.endpoint.rxTail).load(__ATOMIC_RELAXED);
    // An empty ring returns 0, which looks the same as a received zero byte, so callers check
    // bytesWaiting first.
    if (tail == pos(p.endpoint.rxHead).load(__ATOMIC_ACQUIRE)) return 0;
    const uint8_t byte = p.rxRing[tail];
    // The release store hands the slot back to receiveBytes on the service thread.
    pos(p.endpoint.rxTail).store(tail + 1 == kWsRingSize ? 0 : tail + 1, __ATOMIC_RELEASE);
    return byte;
}

bool wsIsTxDrained(const SerialEndpoint* ep) {
    WebSocketSerialPort& p = portOf(ep);
    return pos(p.endpoint.txHead).load(__ATOMIC_RELAXED) == pos(p.endpoint.txTail).load(__ATOMIC_ACQUIRE);
}

void wsSetMode(SerialEndpoint* ep, uint8_t mode) { ep->mode = mode; }

void wsSetLineStateCallback(SerialEndpoint* ep, SerialLineStateCallback cb, void* arg) {
    WebSocketSerialPort& p = portOf(ep);
    p.lineStateCallback = cb;
    p.lineStateArg = arg;
    // Syncing the reported count means changes that happened before registration are never
    // reported.
    p.ownerChangesReported = p.ownerChanges.load();
}

const SerialEndpointOps kWsOps = [] {
    // Operations not assigned here stay null from value-initialisation.
    SerialEndpointOps ops{};
    ops.putByte = wsPutByte;
    ops.bytesWaiting = wsBytesWaiting;
    ops.txRoom = wsTxRoom;
    ops.readByte = wsReadByte;
    ops.isTxDrained = wsIsTxDrained;
    ops.setMode = wsSetMode;
    ops.setLineStateCallback = wsSetLineStateCallback;
    return ops;
}();

// Service-thread side.

WebSocketSerialPort* portOfProtocol(lws* wsi) {
    // startWebSocketPort sets each protocol's user pointer to its port. Callbacks without a
    // protocol, or for an unknown one, get null and are ignored.
    const lws_protocols* proto = lws_get_protocol(wsi);
    if (proto == nullptr) return nullptr;
    for (auto& p : gPorts) {
        if (proto->user == &p) return &p;
    }
    return nullptr;
}

// Moves everything between txTail and txHead into one binary frame (one
// write per writable callback, as the library wants).
void sendTransmitRing(WebSocketSerialPort& p, lws* wsi) {
    const uint32_t head = pos(p.endpoint.txHead).load(__ATOMIC_ACQUIRE);
    const uint32_t tail = pos(p.endpoint.txTail).load(__ATOMIC_RELAXED);
    if (head == tail) return;
    uint8_t* out = gSendBuffer + LWS_PRE;
    uint32_t n = 0;
    // In the wrapped case the data is copied in two pieces. With ring size N, tail N - 2 and head
    // 3, two bytes come from the end and three from the start, so n = 5.
    if (head < tail) {
        std::memcpy(out, p.txRing + tail, kWsRingSize - tail);
        n = kWsRingSize - tail;
        std::memcpy(out + n, p.txRing, head);
        n += head;
    } else {
        std::memcpy(out, p.txRing + tail, head - tail);
        n = head - tail;
    }
    const int sent = lws_write(wsi, out, n, LWS_WRITE_BINARY);
    // On a failed write the tail stays put, so the bytes remain for the next writable callback.
    if (sent < 0) {
        lwsl_err("ERROR %d writing to ws\n", sent);
        return;
    }
    // A partial write advances the tail only by what was sent, then asks for another writable
    // callback to send the rest.
    const uint32_t done = std::min<uint32_t>(static_cast<uint32_t>(sent), n);
    pos(p.endpoint.txTail).store((tail + done) % kWsRingSize, __ATOMIC_RELEASE);
    if (done < n) lws_callback_on_writable(wsi);
}

// Appends what fits; bytes beyond the free space are dropped, never written
// over unread ones.
void receiveBytes(WebSocketSerialPort& p, const uint8_t* data, size_t len) {
    uint32_t head = pos(p.endpoint.rxHead).load(__ATOMIC_RELAXED);
    const uint32_t tail = pos(p.endpoint.rxTail).load(__ATOMIC_ACQUIRE);
    // Bytes beyond room are lost. The head is published once, after all copied bytes are in place.
    const size_t room = kWsRingSize - 1 - ringUsed(head, tail);
    const size_t n = std::min(len, room);
    for (size_t i = 0; i < n; ++i) {
        p.rxRing[head] = data[i];
        head = head + 1 == kWsRingSize ? 0 : head + 1;
    }
    pos(p.endpoint.rxHead).store(head, __ATOMIC_RELEASE);
}

// Trims whitespace at both ends, removes trailing slashes and lowercases the text, so ' Foo/ '
// becomes 'foo'. Origins are compared in this form on both sides.
std::string lowerTrimmed(const char* text) {
    std::string s(text);
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    while (!s.empty() && s.back() == '/') s.pop_back();
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Per connection: whether it got as far as established (a refused handshake
// also ends in a close, which must not count).
struct SessionData {
    // libwebsockets allocates this per connection, using the size given in the protocol entry.
    uint8_t established;
};

int handleWebSocketEvent(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    WebSocketSerialPort* port = portOfProtocol(wsi);
    if (port == nullptr) return 0;
    WebSocketSerialPort& p = *port;
    const unsigned uart = p.uartIndex + 1u;
    switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
        const int n = lws_hdr_total_length(wsi, WSI_TOKEN_ORIGIN);
        // A connection without an Origin header is accepted. A nonzero return refuses the
        // connection, as does a failure to copy the header.
        if (n <= 0) return 0;
        std::vector<char> origin(static_cast<size_t>(n) + 1);
        if (lws_hdr_copy(wsi, origin.data(), n + 1, WSI_TOKEN_ORIGIN) < 0) return 1;
        if (isWebSocketOriginAllowed(origin.data())) return 0;
        firmwareFprintf(stderr, "[ws-serial] UART%u refused a client from origin %s\n", uart, origin.data());
        return 1;
    }
    case LWS_CALLBACK_ESTABLISHED: {
        if (user != nullptr) static_cast<SessionData*>(user)->established = 1;
        firmwareFprintf(stderr, "LWS_CALLBACK_ESTABLISHED\n");
        firmwareFprintf(stderr, "New connection on UART%u, %d\n", uart, static_cast<int>(p.connectionCount.load()));
        // The newest client becomes the port's owner. The ownerChanges bump makes the firmware see
        // DTR drop. Moving the tail to the head discards unsent bytes, and this thread is the only
        // writer of the tail.
        p.connection.store(wsi);
        p.ownerChanges.fetch_add(1);
        p.connected.store(1);
        pos(p.endpoint.txTail).store(pos(p.endpoint.txHead).load());  // unsent bytes go
        const int count = p.connectionCount.fetch_add(1) + 1;
        firmwareFprintf(stderr, "[NEW]UART%u: %d,%d\n", uart, 1, count);
        return 0;
    }
    case LWS_CALLBACK_CLOSED: {
        // A connection that never reached established is not counted and not reported.
        if (user == nullptr || static_cast<SessionData*>(user)->established == 0) return -1;
        firmwareFprintf(stderr, "LWS_CALLBACK_CLOSED\n");
        if (p.connectionCount.load() > 0) p.connectionCount.fetch_sub(1);
        // Only the owner's close clears the owner. A client that was already replaced only lowers
        // the count. connected drops to 0 only when the count reaches zero.
        if (p.connection.load() == wsi) {
            p.connection.store(nullptr);
            p.ownerChanges.fetch_add(1);
            pos(p.endpoint.txTail).store(pos(p.endpoint.txHead).load());
        }
        const int count = p.connectionCount.load();
        firmwareFprintf(stderr, "[CLS]UART%u: %d,%d\n", uart, static_cast<int>(p.connected.load()), count);
        if (count == 0) p.connected.store(0);
        lwsl_notice("WebSocket closed\n");
        return -1;
    }
    case LWS_CALLBACK_RECEIVE:
    case LWS_CALLBACK_SERVER_WRITEABLE: {
        lws* owner = p.connection.load();
        if (owner == nullptr) {
            firmwareFprintf(stderr, "wsPort->wsi == NULL\n");
            return 0;
        }
        // Traffic from any connection other than the current owner is ignored.
        if (owner != wsi) {
            firmwareFprintf(stderr, "wsPort->wsi != wsi\n");
            return 0;
        }
        if (reason == LWS_CALLBACK_RECEIVE)
            receiveBytes(p, static_cast<const uint8_t*>(in), len);
        else
            sendTransmitRing(p, wsi);
        return 0;
    }
    case LWS_CALLBACK_PROTOCOL_INIT: {
        firmwareFprintf(stderr, "LWS_CALLBACK_PROTOCOL_INIT\n");
        lws_vhost* vh = lws_get_vhost(wsi);
        const lws_protocols* proto = lws_get_protocol(wsi);
        auto* data = static_cast<VhostData*>(lws_protocol_vh_priv_zalloc(vh, proto, sizeof(VhostData)));
        if (data != nullptr) *data = VhostData{lws_get_context(wsi), vh, proto};
        return 0;
    }
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED: {
        // Reached after lws_cancel_service, which wsPutByte calls. Clearing the flag lets the next
        // byte wake the service again, and the writable request leads to sendTransmitRing.
        p.writePending.store(0);
        if (lws* conn = p.connection.load()) lws_callback_on_writable(conn);
        return 0;
    }
    default:
        return 0;
    }
}

lws_context* ensureContext() {
    // The context has no listener of its own; each port adds its vhost. A failed creation stores
    // null, so the next call tries again. Callers hold an LwsGate.
    if (lws_context* ctx = gContext.load()) return ctx;
    lws_context_creation_info info;
    std::memset(&info, 0, sizeof info);
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.options = LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
    info.gid = -1;
    info.uid = -1;
    lws_context* ctx = lws_create_context(&info);
    gContext.store(ctx);
    return ctx;
}

void sleep10ms() {
    timespec left{0, 10 * 1000 * 1000};
    // If a signal interrupts the sleep, it resumes with the time that remains.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

SerialEndpoint* openWebSocketSerialPort(int32_t identifier, SerialRxCallback callback, void* callbackData,
                                        uint32_t baud, uint8_t mode, uint32_t options) {
    // Identifiers outside [51, 51 + kWsPortCount) give index -1 and return null.
    const int index =
        identifier >= kFirstUartId && identifier < kFirstUartId + kWsPortCount ? identifier - kFirstUartId : -1;
    firmwareFprintf(stderr, "[ws-serial] opening websocket '%i'...\n", index);
    if (index < 0) return nullptr;
    WebSocketSerialPort& p = gPorts[index];
    SerialEndpoint& ep = p.endpoint;
    ep.ops = &kWsOps;
    ep.rxBufferSize = kWsRingSize;
    ep.txBufferSize = kWsRingSize;
    ep.rxBuffer = p.rxRing;
    ep.txBuffer = p.txRing;
    // For a started port, uartIndex and the transmit positions are kept, because the service
    // thread owns txTail.
    if (gStarted[index].load()) {
        // The service thread may be writing this port: empty the receive
        // side from the reader's end and leave the sender's positions alone.
        pos(ep.rxTail).store(pos(ep.rxHead).load());
    } else {
        p.uartIndex = static_cast<uint8_t>(index);
        pos(ep.rxHead).store(0);
        pos(ep.rxTail).store(0);
        pos(ep.txHead).store(0);
        pos(ep.txTail).store(0);
    }
    ep.rxCallback = callback;
    ep.rxCallbackArg = callbackData;
    ep.mode = mode;
    ep.baudRate = baud;
    ep.options = options;

    // There are three cases: ports not yet enabled are only marked as requested, a started port is
    // left running, and otherwise the listener is started now.
    if (!gPortsEnabled.load()) {
        gRequested[index].store(true);
    } else if (gStarted[index].load()) {
        firmwareFprintf(stderr, "port is already initialized!\n");
    } else {
        startWebSocketPort(p, static_cast<uint8_t>(index));
    }
    return &ep;
}

bool startWebSocketPort(WebSocketSerialPort& port, uint8_t index) {
    port.connectionCount.store(0);
    port.connected.store(0);
    port.uartIndex = index;
    // Base 5760 and index 0 give 5761.
    const unsigned listenPort = static_cast<unsigned>(gBasePort.load() + index + 1);

    lws_vhost* vh = nullptr;
    lws_context* ctx = nullptr;
    {
        LwsGate gate;
        lws_set_log_level(LLL_ERR | LLL_WARN, logLws);
        // The per-session size makes libwebsockets allocate SessionData for each connection. The
        // user pointer is how portOfProtocol finds this port.
        gProtocols[index][0] = lws_protocols{"binary", handleWebSocketEvent, sizeof(SessionData), 0, 0, &port, 0};
        gProtocols[index][1] = lws_protocols{};
        ctx = ensureContext();
        if (ctx != nullptr) {
            lws_context_creation_info info;
            std::memset(&info, 0, sizeof info);
            info.iface = "127.0.0.1";
            info.port = static_cast<int>(listenPort);
            info.protocols = gProtocols[index];
            info.options = kVhostOptions;
            info.vhost_name = "localhost";
            info.user = &port;
            vh = lws_create_vhost(ctx, &info);
        }
        if (vh == nullptr) {
            lwsl_err("lws init failed\n");
            firmwareFprintf(stderr, "init port %u for UART%u failed!!\n", listenPort, index + 1u);
        }
        port.vhost = vh;
        port.context = vh != nullptr ? ctx : nullptr;
        // Requested is set even when creation fails, so startRequestedWebSocketPorts tries the
        // port again on its next call.
        gRequested[index].store(true);
        gStarted[index].store(vh != nullptr);
    }
    firmwareFprintf(stderr, "init port %u for UART%u\n", listenPort, index + 1u);
    return vh != nullptr;
}

void startRequestedWebSocketPorts() {
    for (int i = 0; i < kWsPortCount; ++i) {
        if (gRequested[i].load() && !gStarted[i].load() && gPortsEnabled.load())
            startWebSocketPort(gPorts[i], static_cast<uint8_t>(i));
    }
}

void serviceWebSocketPorts() {
    lws_context* ctx = nullptr;
    {
        std::unique_lock<std::mutex> lock(gLwsMutex);
        // Waits until no gate is pending. The early returns below leave gServiceInLws false.
        gLwsCv.wait(lock, [] { return gLwsWaiters == 0; });
        if (startedWebSocketPortCount() == 0) return;
        ctx = gContext.load();
        if (ctx == nullptr) return;
        // While this flag is set, every LwsGate waits, so only this thread touches the context
        // until it is cleared below.
        gServiceInLws = true;
    }
    // One context serves every port, so this waits for any port's traffic
    // (the library keeps its own timers; lws_cancel_service wakes it).
    const int result = lws_service(ctx, 50);
    for (int i = 0; i < kWsPortCount; ++i) {
        if (!gStarted[i].load()) continue;
        WebSocketSerialPort& p = gPorts[i];
        if (result < 0)
            firmwareFprintf(stderr, "timeout port %u for UART%u failed!!\n",
                            static_cast<unsigned>(gBasePort.load() + i + 1), i + 1u);
        // Only with bytes to send: a standing request would spin the thread.
        lws* conn = p.connection.load();
        if (conn == nullptr || wsIsTxDrained(&p.endpoint)) continue;
        for (int k = 0; k < 3; ++k) {
            if (lws_callback_on_writable(conn) <= 0) break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(gLwsMutex);
        // Clearing the flag and notifying lets pending gates proceed; until then they keep
        // waiting.
        gServiceInLws = false;
    }
    gLwsCv.notify_all();
}

void wakeWebSocketPorts() {
    if (lws_context* ctx = gContext.load()) lws_cancel_service(ctx);
}

void destroyWebSocketPorts() {
    // Started flags are cleared under the gate, so once the gate is released the service loop
    // finds no started port and returns without touching the context. gRequested is not cleared.
    LwsGate gate;
    for (int i = 0; i < kWsPortCount; ++i) gStarted[i].store(false);
    // Every listener lives in the one context: destroying it closes them all
    // (the clients' close callbacks run here).
    if (lws_context* ctx = gContext.exchange(nullptr)) lws_context_destroy(ctx);
    for (auto& p : gPorts) {
        p.context = nullptr;
        p.vhost = nullptr;
        // The bump lets the firmware report DTR drop for a client that disappeared along with the
        // context.
        if (p.connection.exchange(nullptr)) p.ownerChanges.fetch_add(1);
        p.connected.store(0);
        p.connectionCount.store(0);
        p.writePending.store(0);
    }
}

void wsServiceLoop(const std::atomic<uint8_t>& running, std::atomic<uint8_t>& threadActive) {
    while (running.load()) {
        serviceWebSocketPorts();
        // serviceWebSocketPorts returns at once when nothing is started, so this sleep keeps the
        // loop from spinning.
        if (startedWebSocketPortCount() == 0) sleep10ms();
    }
    // Cleared only after the loop has ended.
    threadActive.store(0);
    firmwareFprintf(stderr, "wsThread end!!\n");
}

WebSocketSerialPort* webSocketSerialPort(int index) {
    return index >= 0 && index < kWsPortCount ? &gPorts[index] : nullptr;
}

bool isWebSocketOriginAllowed(const char* origin) {
    // No Origin, the literal 'null' and file: origins are allowed.
    if (origin == nullptr) return true;  // native programs send none
    const std::string o = lowerTrimmed(origin);
    if (o == "null" || o.rfind("file:", 0) == 0) return true;
    const size_t sep = o.find("://");
    // With a scheme, the host is the part before the first '/' and before any port.
    if (sep != std::string::npos) {
        const std::string scheme = o.substr(0, sep);
        std::string host = o.substr(sep + 3);
        host = host.substr(0, host.find('/'));
        // IPv6 literals are cut at ']' so their colons stay. An unclosed '[' leaves an empty host,
        // because npos + 1 wraps to 0.
        if (!host.empty() && host[0] == '[')
            host = host.substr(0, host.find(']') + 1);
        else
            host = host.substr(0, host.find(':'));
        if (host == "localhost" || host == "127.0.0.1" || host == "[::1]") return true;
        // Only web pages are a danger here; an app's own scheme is not a site.
        if (scheme != "http" && scheme != "https") return true;
    }
    // Anything else must equal a configured entry exactly, after normalisation.
    std::lock_guard<std::mutex> lock(gOriginMutex);
    return std::find(gAllowedOrigins.begin(), gAllowedOrigins.end(), o) != gAllowedOrigins.end();
}

int startedWebSocketPortCount() {
    int n = 0;
    for (auto& s : gStarted) n += s.load() ? 1 : 0;
    return n;
}

void setWebSocketPortsEnabled(bool enabled) { gPortsEnabled.store(enabled); }

void setWebSocketBasePort(int port) { gBasePort.store(port); }

int webSocketBasePort() { return gBasePort.load(); }

int webSocketClientCount() {
    int n = 0;
    for (int i = 0; i < kWsPortCount; ++i) {
        // Counts connections only on started ports whose connected flag is set.
        if (gStarted[i].load() && gPorts[i].connected.load() != 0) n += gPorts[i].connectionCount.load();
    }
    return n;
}

void setWebSocketAllowedOrigins(const char* origins) {
    std::vector<std::string> list;
    if (origins != nullptr) {
        std::string word;
        for (const char* c = origins;; ++c) {
            // Commas and whitespace both separate entries, and empty entries are skipped. 'A/, b'
            // becomes ['a', 'b']. A null argument clears the list.
            if (*c == '\0' || *c == ',' || std::isspace(static_cast<unsigned char>(*c))) {
                if (!word.empty()) list.push_back(lowerTrimmed(word.c_str()));
                word.clear();
                if (*c == '\0') break;
            } else {
                word.push_back(*c);
            }
        }
    }
    std::lock_guard<std::mutex> lock(gOriginMutex);
    // The whole list is replaced at once under the mutex, so concurrent checks see either the old
    // list or the new one.
    gAllowedOrigins = std::move(list);
}

}  // namespace avq::fw
