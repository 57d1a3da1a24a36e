/*
 * Frames each message as a WireHeader holding payload length and id, followed by the payload, and
 * moves it over a Socket, either blocking or against a deadline. sendMessageWithin can stream a
 * last piece that is still being written after announcing its full length. MessageReader keeps a
 * fixed buffer across calls, so all reads on a socket must go through one reader. Small messages
 * are cut from that buffer; larger ones go into their own string. WireReader reads payloads back,
 * and its ok flag turns false at the first overrun. FieldWriter and FieldReader share one
 * visitFields list per record.
 */
#include "core/wire.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "core/field_visit.h"
#include "core/sim_records.h"
#include "core/version.h"
#include "core/world_records.h"
#include "platform/socket.h"

namespace avq {

// The sizes checked here also appear in the text wireIdentity returns, so a layout change shows
// there once both are updated.
static_assert(sizeof(FlightModelSpec) == 260 && sizeof(WindSource) == 40 && sizeof(FlightSnapshot) == 912 &&
                  sizeof(ContactEvent) == 44 && sizeof(CollisionTriangle) == 40 && sizeof(SurfaceMaterial) == 12 &&
                  sizeof(PortalLink) == 72,
              "records that travel raw changed: change wireIdentity too");

// NaN, infinity, zero and negative requests all give kDefaultStepRate, never a bound. Finite
// positive ones are clamped, so a huge finite request gives kMaxStepRate.
float usableStepRate(float requested) {
    if (!std::isfinite(requested) || requested <= 0) return kDefaultStepRate;
    return std::clamp(requested, kMinStepRate, kMaxStepRate);
}

namespace {

// Payloads up to this size are copied behind the header into one stack buffer and leave in a
// single call.
constexpr uint64_t kSingleSendPayload = 256;
// A large payload arrives a chunk at a time, each touched just before its
// bytes land on it (so still in the cache). Its storage is reserved whole
// once the first chunk has come: no doubling and copying on the way, and an
// announcement alone allocates nothing large.
constexpr uint64_t kReceiveChunk = 256 * 1024;

// Receives the payload's bytes from payload.size() up to length through
// receive(destination, count).
template <class Receive>
bool receiveRest(std::string& payload, uint64_t length, Receive&& receive) {
    // Chunks end on multiples of kReceiveChunk (262144 bytes). Example: with 1000 bytes already
    // held and length 600000, the first chunk is 261144 bytes, reaching 262144. All 600000 are
    // then reserved, and 262144 more arrive, then the last 75712. On failure, payload keeps its
    // resized length.
    uint64_t have = payload.size();
    while (have < length) {
        if (have >= kReceiveChunk && payload.capacity() < length) payload.reserve(length);
        const uint64_t chunk = std::min(length - have, kReceiveChunk - have % kReceiveChunk);
        payload.resize(have + chunk);
        if (!receive(payload.data() + have, chunk)) return false;
        have += chunk;
    }
    return true;
}

}  // namespace

namespace {

bool sendBytes(Socket& socket, const void* data, uint64_t count, const SocketDeadline* deadline) {
    return deadline ? sendAllBefore(socket, data, count, *deadline) : sendAll(socket, data, count);
}

bool sendFramed(Socket& socket, MessageKind id, const void* payload, uint64_t length, const SocketDeadline* deadline) {
    // Checked before anything is sent, so a refused payload leaves the stream untouched.
    if (length > kMaxWirePayload) return false;
    WireHeader header{static_cast<uint32_t>(length), id};
    if (length <= kSingleSendPayload) {
        // Header and a small payload leave together in one send.
        char buffer[sizeof(WireHeader) + kSingleSendPayload];
        std::memcpy(buffer, &header, sizeof header);
        // payload may be null when length is 0, so the copy is skipped.
        if (length > 0) std::memcpy(buffer + sizeof header, payload, length);
        return sendBytes(socket, buffer, sizeof header + length, deadline);
    }
    // Header and payload share the one deadline, and sendBytes passes no renewal.
    return sendBytes(socket, &header, sizeof header, deadline) && sendBytes(socket, payload, length, deadline);
}

}  // namespace

bool sendMessage(Socket& socket, MessageKind id, const void* payload, uint64_t length) {
    return sendFramed(socket, id, payload, length, nullptr);
}

bool sendMessage(Socket& socket, MessageKind id, const std::string& payload) {
    return sendMessage(socket, id, payload.data(), payload.size());
}

bool sendMessageWithin(Socket& socket, MessageKind id, const std::string& payload, double timeoutSeconds) {
    const SocketDeadline deadline = socketDeadlineIn(timeoutSeconds);
    return sendFramed(socket, id, payload.data(), payload.size(), &deadline);
}

bool sendMessageWithin(Socket& socket, MessageKind id, const std::vector<WirePiece>& pieces, double timeoutSeconds) {
    return sendMessageWithin(socket, id, pieces, timeoutSeconds, nullptr);
}

bool sendMessageWithin(Socket& socket, MessageKind id, const std::vector<WirePiece>& pieces, double timeoutSeconds,
                       const std::function<uint64_t()>& writeMore, const SocketDeadlineRenewal& renew) {
    // The header announces the full total, including all of the growing piece, before any of that
    // piece has been written.
    uint64_t length = 0;
    for (const WirePiece& piece : pieces) length += piece.size;
    if (length > kMaxWirePayload) return false;
    // The piece still being written: the last one with bytes.
    size_t growing = pieces.size();
    // Example: sizes {8, 0, 1000, 0} with writeMore skip the empty tail and give growing = 2. If
    // every piece is empty, growing goes back to pieces.size() and nothing is streamed.
    if (writeMore) {
        while (growing > 0 && pieces[growing - 1].size == 0) --growing;
        growing = growing > 0 ? growing - 1 : pieces.size();
    }
    SocketDeadline deadline = socketDeadlineIn(timeoutSeconds);
    // The header and the small pieces before the first large one leave together.
    std::string head;
    const WireHeader header{static_cast<uint32_t>(length), id};
    head.append(reinterpret_cast<const char*>(&header), sizeof header);
    size_t next = 0;
    // Small pieces join the header only up to the first large one; later small pieces go out in
    // their own sends. In the example, the 8-byte and empty pieces join the header and the loop
    // stops at growing.
    while (next < growing && pieces[next].size <= kSingleSendPayload) {
        if (pieces[next].size > 0) head.append(static_cast<const char*>(pieces[next].data), pieces[next].size);
        ++next;
    }
    if (!sendAllBefore(socket, head.data(), head.size(), deadline, renew)) return false;
    for (; next < growing; ++next) {
        if (pieces[next].size > 0 && !sendAllBefore(socket, pieces[next].data, pieces[next].size, deadline, renew))
            return false;
    }
    // Without writeMore, or with no piece to grow, every byte has gone out by here.
    if (growing == pieces.size()) return true;
    const WirePiece& last = pieces[growing];
    for (uint64_t sent = 0; sent < last.size;) {
        // writeMore reports how many bytes of the growing piece are written so far, clamped to its
        // size. A report that does not pass what was already sent ends the send with false rather
        // than waiting. Reports of 300, then 1000, send bytes 0 to 300, then 300 to 1000.
        const uint64_t written = std::min(writeMore(), last.size);
        if (written <= sent) return false;
        // Each advance gets a fresh time-out, so a slow writer is timed per step, not over the
        // whole piece.
        deadline = socketDeadlineIn(timeoutSeconds);
        if (!sendAllBefore(socket, static_cast<const char*>(last.data) + sent, written - sent, deadline, renew))
            return false;
        sent = written;
    }
    return true;
}

namespace {

// Reads exactly count bytes, before the deadline when there is one.
bool receiveBytes(Socket& socket, void* data, uint64_t count, const SocketDeadline* deadline) {
    return deadline ? receiveAllBefore(socket, data, count, *deadline) : receiveAll(socket, data, count);
}

bool receiveFramed(Socket& socket, MessageKind& id, std::string& payload, uint64_t maxPayload,
                   const SocketDeadline* deadline) {
    WireHeader header{};
    // A failed header read leaves id and payload unchanged.
    if (!receiveBytes(socket, &header, sizeof header, deadline)) return false;
    id = header.id;
    uint64_t length = header.length;
    // Checked before payload is cleared or grown, so an oversized announcement allocates nothing.
    if (length > std::min(maxPayload, kMaxWirePayload)) return false;
    payload.clear();
    return receiveRest(payload, length,
                       [&](char* at, uint64_t count) { return receiveBytes(socket, at, count, deadline); });
}

}  // namespace

bool receiveMessage(Socket& socket, MessageKind& id, std::string& payload, uint64_t maxPayload) {
    return receiveFramed(socket, id, payload, maxPayload, nullptr);
}

bool receiveMessageWithin(Socket& socket, MessageKind& id, std::string& payload, uint64_t maxPayload,
                          double timeoutSeconds) {
    const SocketDeadline deadline = socketDeadlineIn(timeoutSeconds);
    return receiveFramed(socket, id, payload, maxPayload, &deadline);
}

void appendFramed(std::string& out, MessageKind id, const std::string& payload) {
    // Gives the same bytes sendMessage would send, so a string built by repeated calls holds
    // back-to-back messages.
    const WireHeader header{static_cast<uint32_t>(payload.size()), id};
    out.append(reinterpret_cast<const char*>(&header), sizeof header);
    out.append(payload);
}

namespace {

// Whole messages up to this size are taken from the buffer; larger payloads
// go straight into their own string.
constexpr size_t kReaderBuffer = 64 * 1024;

// A time-out in whole milliseconds, rounded up so that it never waits less.
int roundedUpMs(double seconds) {
    // Capped at 1e6 s so the int conversion cannot overflow. Zero, negative and NaN give 0; 0.0012
    // s gives 2 ms.
    const double ms = std::ceil(std::min(seconds, 1e6) * 1000.0);
    return ms > 0 ? static_cast<int>(ms) : 0;
}

}  // namespace

// The buffer's size is set here and never changes; start_ and end_ mark the unread bytes inside
// it.
MessageReader::MessageReader() : buffer_(kReaderBuffer, '\0') {}

bool MessageReader::hasMessage() const {
    if (buffered() < sizeof(WireHeader)) return false;
    WireHeader header{};
    std::memcpy(&header, buffer_.data() + start_, sizeof header);
    // Only a message wholly in the buffer counts; nothing is read from the socket.
    return buffered() - sizeof header >= header.length;
}

MessageKind MessageReader::nextId() const {
    if (!hasMessage()) return 0;
    WireHeader header{};
    std::memcpy(&header, buffer_.data() + start_, sizeof header);
    return header.id;
}

bool MessageReader::receive(Socket& socket, MessageKind& id, std::string& payload, uint64_t maxPayload,
                            double timeoutSeconds, double spinSeconds) {
    // One deadline covers the header, the payload and the direct reads of a large payload.
    const SocketDeadline deadline = socketDeadlineIn(timeoutSeconds);
    while (buffered() < sizeof(WireHeader)) {
        if (!fill(socket, timeoutSeconds, deadline, spinSeconds)) return false;
    }
    WireHeader header{};
    std::memcpy(&header, buffer_.data() + start_, sizeof header);
    id = header.id;
    const uint64_t length = header.length;
    if (length > std::min(maxPayload, kMaxWirePayload)) return false;
    // A payload that cannot fit in the buffer behind its header takes the large path. The header
    // is consumed first, and receiveLarge then takes whatever payload bytes came with it.
    if (length > buffer_.size() - sizeof header) {
        start_ += sizeof header;
        return receiveLarge(socket, payload, length, timeoutSeconds, deadline);
    }
    while (buffered() < sizeof header + length) {
        if (!fill(socket, timeoutSeconds, deadline, spinSeconds)) return false;
    }
    payload.assign(buffer_.data() + start_ + sizeof header, length);
    start_ += sizeof header + length;
    // Resetting both ends when empty lets the next fill use the whole buffer without a move.
    if (start_ == end_) start_ = end_ = 0;
    return true;
}

bool MessageReader::peekHeader(Socket& socket, MessageKind& id, uint64_t& length) {
    const SocketDeadline none{};
    while (buffered() < sizeof(WireHeader)) {
        // Waits without limit and leaves the header in the buffer, unconsumed.
        if (!fill(socket, -1, none, 0)) return false;
    }
    WireHeader header{};
    std::memcpy(&header, buffer_.data() + start_, sizeof header);
    id = header.id;
    length = header.length;
    return true;
}

bool MessageReader::receiveRecords(Socket& socket, uint64_t recordSize,
                                   const std::function<void*(uint32_t count)>& place, bool& whole,
                                   uint64_t maxPayload) {
    whole = false;
    MessageKind id = 0;
    uint64_t length = 0;
    // A refused length leaves the header buffered, since peekHeader never consumes it.
    if (!peekHeader(socket, id, length) || length > std::min(maxPayload, kMaxWirePayload)) return false;
    start_ += sizeof(WireHeader);
    uint32_t count = 0;
    // Too short to hold a count, so the payload is dropped whole and whole stays false. The result
    // reports only whether the bytes could be read, so the stream stays in step.
    if (length < sizeof count) return take(socket, nullptr, length);
    if (!take(socket, &count, sizeof count)) return false;
    const uint64_t rest = length - sizeof count;
    const uint64_t listBytes = uint64_t(count) * recordSize;
    // Example with recordSize 40 and length 132: a count of 3 gives 120 list bytes, which fit in
    // the 128 after the count, so place(3) gets them and the last 8 are dropped. A count of 5
    // needs 200 bytes, so all 128 are dropped and whole stays false.
    if (listBytes > rest) return take(socket, nullptr, rest);
    // place is called only once the list is known to fit. A null destination from it makes take
    // drop the list bytes.
    if (!take(socket, place(count), listBytes) || !take(socket, nullptr, rest - listBytes)) return false;
    whole = true;
    return true;
}

bool MessageReader::take(Socket& socket, void* dest, uint64_t count) {
    auto* at = static_cast<char*>(dest);
    // Buffered bytes are used first; a null dest only skips past them.
    const uint64_t fromBuffer = std::min<uint64_t>(count, buffered());
    if (at && fromBuffer > 0) std::memcpy(at, buffer_.data() + start_, fromBuffer);
    start_ += fromBuffer;
    if (start_ == end_) start_ = end_ = 0;
    uint64_t left = count - fromBuffer;
    if (left == 0) return true;
    // The rest is read blocking, with the same 0 receive time-out that fill sets when it waits
    // without limit.
    if (!receiveTimeout(socket.native(), 0)) return false;
    if (at) return receiveAll(socket, at + fromBuffer, left);
    // Dropped bytes pass through the buffer, which is empty by now.
    while (left > 0) {
        const uint64_t chunk = std::min<uint64_t>(left, buffer_.size());
        if (!receiveAll(socket, buffer_.data(), chunk)) return false;
        left -= chunk;
    }
    return true;
}

bool MessageReader::fill(Socket& socket, double timeoutSeconds, SocketDeadline deadline, double spinSeconds) {
    if (!socket.valid()) return false;
    // Moves the unread bytes to the front, so the free room is all of buffer_ past end_.
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, buffered());
        end_ -= start_;
        start_ = 0;
    }
    const int fd = socket.native();
    char* at = buffer_.data() + end_;
    const size_t room = buffer_.size() - end_;
    long n = platform::kSocketNothingYet;
    if (spinSeconds > 0) {
        // Between tries the processor is offered to others: on a busy machine
        // the peer may be waiting for this very one.
        const SocketDeadline spinEnd = socketDeadlineIn(spinSeconds);
        for (;;) {
            // Tries without blocking until bytes, an end or an error comes, or the spin time runs
            // out.
            n = platform::socketReceiveAvailable(fd, at, room);
            if (n != platform::kSocketNothingYet || std::chrono::steady_clock::now() >= spinEnd) break;
            std::this_thread::yield();
        }
    }
    // A negative time-out makes one blocking receive with no time limit; the deadline is not used.
    if (n == platform::kSocketNothingYet && timeoutSeconds < 0) {
        if (!receiveTimeout(fd, 0)) return false;
        n = platform::socketReceive(fd, at, room);
    } else if (n == platform::kSocketNothingYet) {
        // One blocking receive waits in the usual case. Its time-out is the
        // deadline rounded down to a power of two, so that it seldom changes;
        // a poll waits out the rest.
        const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        const int leftMs = roundedUpMs(left);
        if (leftMs >= 1) {
            // Finds the largest power of two not above leftMs: 300 ms left gives 256, so a
            // slightly later deadline reuses the same setting, and the poll below covers the
            // remaining 44.
            int quantum = 1;
            while (quantum <= leftMs / 2) quantum *= 2;
            if (!receiveTimeout(fd, quantum)) return false;
            n = platform::socketReceive(fd, at, room);
        }
        // Reached when the timed receive came back with nothing, or when under 1 ms was left; in
        // that case the poll waits 0 ms.
        if (n == platform::kSocketNothingYet) {
            const auto rest = deadline - std::chrono::steady_clock::now();
            const int ms = roundedUpMs(std::chrono::duration<double>(rest).count());
            if (platform::socketPollReadable(fd, ms) <= 0) return false;
            n = platform::socketReceiveAvailable(fd, at, room);
        }
    }
    // A closed peer (0) and errors both fail; end_ moves only past bytes really received.
    if (n <= 0) return false;
    end_ += static_cast<size_t>(n);
    return true;
}

bool MessageReader::receiveTimeout(int fd, int timeoutMs) {
    // timeoutMs_ remembers the last value set, so repeating it costs no system call. A failed set
    // leaves timeoutMs_ unchanged.
    if (timeoutMs == timeoutMs_) return true;
    if (!platform::socketSetReceiveTimeout(fd, timeoutMs)) return false;
    timeoutMs_ = timeoutMs;
    return true;
}

bool MessageReader::receiveLarge(Socket& socket, std::string& payload, uint64_t length, double timeoutSeconds,
                                 SocketDeadline deadline) {
    // What came with the header, then the rest as it arrives.
    payload.assign(buffer_.data() + start_, buffered());
    // The buffer is empty afterwards, so the next message starts with all of its room.
    start_ = end_ = 0;
    // A negative time-out reads without limit; otherwise the deadline from receive still applies.
    const SocketDeadline* within = timeoutSeconds < 0 ? nullptr : &deadline;
    if (!within && !receiveTimeout(socket.native(), 0)) return false;
    return receiveRest(payload, length, [&](char* at, uint64_t count) {
        return within ? receiveAllBefore(socket, at, count, *within) : receiveAll(socket, at, count);
    });
}

void writeBytes(std::string& out, const void* data, size_t size) {
    // An empty append is skipped, so a null pointer with size 0 is never used. Values go in the
    // sender's native byte order and layout, which both processes must share.
    if (size) out.append(static_cast<const char*>(data), size);
}
void writeU8(std::string& out, uint8_t v) { out.push_back(static_cast<char>(v)); }
void writeBool(std::string& out, bool v) { writeU8(out, v ? 1 : 0); }
void writeI32(std::string& out, int32_t v) { writeBytes(out, &v, 4); }
void writeU32(std::string& out, uint32_t v) { writeBytes(out, &v, 4); }
void writeF32(std::string& out, float v) { writeBytes(out, &v, 4); }
void writeI64(std::string& out, int64_t v) { writeBytes(out, &v, 8); }
void writeU64(std::string& out, uint64_t v) { writeBytes(out, &v, 8); }
void writeF64(std::string& out, double v) { writeBytes(out, &v, 8); }
void writeVec3(std::string& out, const Vec3& v) { writeBytes(out, &v, sizeof v); }
void writeQuat(std::string& out, const Quat& v) { writeBytes(out, &v, sizeof v); }

// A u32 length, then the bytes with no terminator, as readString expects.
void writeString(std::string& out, const std::string& s) {
    writeU32(out, static_cast<uint32_t>(s.size()));
    writeBytes(out, s.data(), s.size());
}

// A u32 count, then each string as writeString writes it.
void writeStringVector(std::string& out, const std::vector<std::string>& strings) {
    writeU32(out, static_cast<uint32_t>(strings.size()));
    for (const std::string& s : strings) writeString(out, s);
}

namespace {

// Each record that travels, its fields in wire order, listed once for the
// writer and the reader.
template <RecordOf<CameraSpec> R, class F>
void visitFields(R& c, F& f) {
    each(f, c.uptiltDeg, c.fovYDeg, c.aspect, c.k1, c.k2, c.zoom, c.offset, c.model, c.tvl, c.pal, c.sharpening);
    f(c.displayAspect);  // travels here, out of field order
    f(c.osdRows);
}

template <RecordOf<VideoTransmitterSpec> R, class F>
void visitFields(R& v, F& f) {
    each(f, v.name, v.digital, v.noiseFloor, v.noiseFactor, v.range, v.powerMw, v.powerNoise, v.minCellVoltage,
         v.height, v.fps, v.freezes, v.sensitivityDbm);
}

// The flight model and the collision shape travel as laid out.
template <RecordOf<DronePreset> R, class F>
void visitFields(R& p, F& f) {
    each(f, p.name, p.id, p.description, p.flightModel, p.gyroBaseNoiseAmp, p.gyroBaseNoiseFreq, p.frameHarmonic1Amp,
         p.frameHarmonic1Freq, p.frameHarmonic2Amp, p.frameHarmonic2Freq, p.motorImbalance, p.maxGroundEffectDist,
         p.soundMaxRpm, p.bladeCountF, p.windNoiseLevel, p.windNoiseCutoffHz, p.windNoiseBuffetDb, p.camera,
         p.videoTransmitter, p.vtxAntennaShadowDb, p.collision, p.diffText, p.payloadMass, p.payloadDrop);
}

template <RecordOf<StartConfig> R, class F>
void visitFields(R& c, F& f) {
    each(f, c.eepromFolder, c.preset, c.defaultDiff, c.configuratorEnabled, c.configuratorPort, c.threaded,
         c.stepRateHz, c.stallTimeout);
}

template <RecordOf<WindSettings> R, class F>
void visitFields(R& w, F& f) {
    each(f, w.enabled, w.meanWind, w.noiseDrift, w.turbulence, w.turbulenceScale, w.sources);
}

template <RecordOf<ChannelSettings> R, class F>
void visitFields(R& s, F& f) {
    each(f, s.presetId, s.verticalSpeed, s.upAxisVertical, s.airborne);
}

// True only for std::vector, so FieldWriter and FieldReader send any vector as a record list.
template <class T>
constexpr bool kIsVector = false;
template <class T>
constexpr bool kIsVector<std::vector<T>> = true;

// Fixed-size values go as laid out, lists of them as record lists.
struct FieldWriter {
    std::string& out;
    template <class T>
    void operator()(const T& v) {
        // Strings and vectors are tested before the trivially copyable case. Any other type must
        // have a visitFields overload here, or this fails to compile.
        if constexpr (std::is_same_v<T, std::string>) {
            writeString(out, v);
        } else if constexpr (kIsVector<T>) {
            writeRecordVector(out, v);
        } else if constexpr (std::is_trivially_copyable_v<T>) {
            writeBytes(out, &v, sizeof v);
        } else {
            visitFields(v, *this);
        }
    }
};

struct FieldReader {
    WireReader& in;
    template <class T>
    void operator()(T& v) {
        if constexpr (std::is_same_v<T, std::string>) {
            in.readString(v);
        } else if constexpr (kIsVector<T>) {
            in.readRecordVector(v);
        } else if constexpr (std::is_trivially_copyable_v<T>) {
            // On overrun, readBytes zeroes the field and clears ok, so a short payload leaves
            // every later field zero.
            in.readBytes(&v, sizeof v);
        } else {
            visitFields(v, *this);
        }
    }
};

template <class Record>
void writeFields(std::string& out, const Record& r) {
    FieldWriter writer{out};
    writer(r);
}

template <class Record>
void readFields(WireReader& in, Record& r) {
    FieldReader reader{in};
    reader(r);
}

}  // namespace

void writeCameraSpec(std::string& out, const CameraSpec& c) { writeFields(out, c); }
void writeVideoTransmitterSpec(std::string& out, const VideoTransmitterSpec& v) { writeFields(out, v); }
void writeDronePreset(std::string& out, const DronePreset& p) { writeFields(out, p); }
void writeStartConfig(std::string& out, const StartConfig& c) { writeFields(out, c); }
void writeWindSettings(std::string& out, const WindSettings& w) { writeFields(out, w); }
void writeChannelSettings(std::string& out, const ChannelSettings& s) { writeFields(out, s); }

void WireReader::readBytes(void* dest, uint64_t n) {
    // A zero-byte read never fails, even after ok has turned false.
    if (n == 0) return;
    if (ok && remaining >= n) {
        std::memcpy(dest, cursor, n);
        cursor += n;
        remaining -= n;
        return;
    }
    // Once false, ok stays false and every later read zero-fills, so a caller may check ok once
    // after a whole record.
    ok = false;
    std::memset(dest, 0, n);
}

namespace {

// One fixed-size value as laid out; zero past the end of the payload.
template <class T>
T readRaw(WireReader& reader) {
    T v;
    reader.readBytes(&v, sizeof v);
    return v;
}

}  // namespace

uint8_t WireReader::readU8() { return readRaw<uint8_t>(*this); }
bool WireReader::readBool() { return readU8() != 0; }
int32_t WireReader::readI32() { return readRaw<int32_t>(*this); }
uint32_t WireReader::readU32() { return readRaw<uint32_t>(*this); }
float WireReader::readF32() { return readRaw<float>(*this); }
int64_t WireReader::readI64() { return readRaw<int64_t>(*this); }
uint64_t WireReader::readU64() { return readRaw<uint64_t>(*this); }
double WireReader::readF64() { return readRaw<double>(*this); }
Vec3 WireReader::readVec3() { return readRaw<Vec3>(*this); }
Quat WireReader::readQuat() { return readRaw<Quat>(*this); }

// A string is a list of one-byte records.
void WireReader::readString(std::string& out) {
    out.clear();
    uint32_t count = 0;
    // beginRecordList has checked that count bytes remain, so the copy stays in bounds. On
    // failure, out stays empty.
    if (!beginRecordList(count, 1)) return;
    out.assign(reinterpret_cast<const char*>(cursor), count);
    cursor += count;
    remaining -= count;
}

void WireReader::readStringVector(std::vector<std::string>& out) {
    out.clear();
    uint32_t count = 0;
    // Each string takes at least its 4-byte length.
    if (!beginRecordList(count, 4)) return;
    // A claimed count of 1000000 with 100 bytes left is refused before this resize allocates
    // anything.
    out.resize(count);
    for (std::string& s : out) readString(s);
    // A string that fails part-way leaves an empty vector, not a partial one.
    if (!ok) out.clear();
}

bool WireReader::beginRecordList(uint32_t& count, uint64_t minRecordBytes) {
    count = readU32();
    if (!ok) return false;
    // The product is taken in 64 bits, so a count near 2^32 cannot wrap.
    if (uint64_t(count) * minRecordBytes > remaining) {
        ok = false;
        count = 0;
        return false;
    }
    return true;
}

void WireReader::readCameraSpec(CameraSpec& c) { readFields(*this, c); }
void WireReader::readVideoTransmitterSpec(VideoTransmitterSpec& v) { readFields(*this, v); }
void WireReader::readDronePreset(DronePreset& p) { readFields(*this, p); }
void WireReader::readStartConfig(StartConfig& c) { readFields(*this, c); }
void WireReader::readWindSettings(WindSettings& w) { readFields(*this, w); }
void WireReader::readChannelSettings(ChannelSettings& s) { readFields(*this, s); }

// Joins kVersionText with the raw record sizes, so builds whose release text or record layouts
// differ give different identities.
std::string wireIdentity() { return std::string("aviqor-wire 3 ") + kVersionText + " k 912/44/260/40/12/72/12"; }

}  // namespace avq
