// RemoteServer's operations: each is one request on the command link and,
// when it returns something, its reply, under the link mutex. A link that
// fails (or a reply that misses its deadline) loses the server for good.
#include "library/remote_server.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/assert.h"
#include "core/log.h"

namespace avq {

namespace {

constexpr size_t kSnapshotsReplySize = 2 * (sizeof(FlightSnapshot) + sizeof(double));
constexpr size_t kDetonationReplySize = 1 + sizeof(WarheadDetonation);
constexpr double kReplySpinSeconds = 50e-6;

// The message of each Query, in the enum's order.
constexpr MessageKind kQueryMessages[] = {kMsgSimTime, kMsgPausedState, kMsgLatestSnapshots, kMsgContactEvents};
static_assert(std::size(kQueryMessages) == static_cast<size_t>(Query::ContactEvents) + 1);

}  // namespace

RemoteServer::RemoteServer(ChannelSource& channels, const RemoteServerTiming& timing)
    : channels_(channels), timing_(timing) {}

// A failed start has already ended its child; links accepted before the
// failure close with their sockets. Nothing is sent.
RemoteServer::~RemoteServer() { tearDown(); }

std::unique_ptr<Server> makeRemoteServer(ChannelSource& channels) { return std::make_unique<RemoteServer>(channels); }

int RemoteServer::serverProcessId() {
    std::lock_guard<std::mutex> lock(linkMutex_);
    return process_.id();
}

// ---- the common pattern ----

bool RemoteServer::linked() {
    if (connected_.load()) return true;
    // After a loss a new server would get nothing delivered: start none.
    if (!alive_.load()) return false;
    std::string scratch;
    return connect(scratch);
}

void RemoteServer::loseServer() {
    if (!stopReported_.exchange(true)) {
        logMessage(kLogError, "aviqor-server stopped: the simulation is gone until the game restarts");
    }
    alive_.exchange(false);
    progress_.advancing.store(false);
    outgoing_.clear();
    pending_.clear();
    process_.ended();  // reaps it when it is already gone
}

double RemoteServer::baseDeadline(Reply wait) const {
    return wait == Reply::Slow || slowReplyDue_ ? timing_.slowReplyWait : timing_.replyWait;
}

void RemoteServer::queueLocked(MessageKind id, const std::string& payload, Reply wait, bool replyDue, bool ahead,
                               double advanceSeconds) {
    appendFramed(outgoing_, id, payload);
    if (replyDue) {
        Pending& entry = pending_.emplace_back();
        entry.id = id;
        entry.ahead = ahead;
        entry.advanceMark = advanceSent_;
    }
    if (wait == Reply::Warming) slowReplyDue_ = true;
    if (advanceSeconds > 0) {
        advanceSent_ += advanceSeconds;
        progress_.advancing.store(true);
    }
}

SocketDeadlineRenewal RemoteServer::renewalWhileAdvancing(double seconds) const {
    if (advanceDone_ >= advanceSent_) return nullptr;
    const SocketDeadline since = std::chrono::steady_clock::now();
    return [this, since, seconds] { return progress_.deadlineAfter(since, seconds); };
}

// However long the advance takes on a busy machine, the server lives while
// its steps go on; one that stops stepping is found out within the usual
// deadline after its last step.
bool RemoteServer::awaitAdvanceRun(double seconds) {
    const SocketDeadline since = std::chrono::steady_clock::now();
    while (!replies_.hasMessage()) {
        const auto left = progress_.deadlineAfter(since, seconds) - std::chrono::steady_clock::now();
        if (left <= SocketDeadline::duration::zero()) return false;
        if (waitReadable(command_, std::chrono::duration<double>(left).count())) return true;
    }
    return true;
}

// A server that stops reading cannot hold the caller once the buffers fill.
bool RemoteServer::flushLocked(Reply wait) {
    if (outgoing_.empty()) return true;
    const double seconds = baseDeadline(wait);
    const bool sent = sendAllBefore(command_, outgoing_.data(), outgoing_.size(), socketDeadlineIn(seconds),
                                    renewalWhileAdvancing(seconds));
    outgoing_.clear();
    if (!sent) loseServer();
    return sent;
}

// The server answers in order, so each reply belongs to the oldest request
// still without one, and proves done everything sent before that request.
bool RemoteServer::awaitLocked(Pending& entry, Reply wait, std::string& reply) {
    if (!flushLocked(wait)) return false;
    while (!entry.arrived) {
        Pending& next = *std::find_if(pending_.begin(), pending_.end(), [](const Pending& p) { return !p.arrived; });
        const double seconds = baseDeadline(wait);
        slowReplyDue_ = false;
        MessageKind got = 0;
        // A reply that waits on no advance comes within a round trip: a short
        // spin saves this thread a sleep and a wake-up.
        const bool afterAdvance = next.advanceMark > advanceDone_;
        const double spin = afterAdvance ? 0.0 : kReplySpinSeconds;
        if ((afterAdvance && !awaitAdvanceRun(seconds)) ||
            !replies_.receive(command_, got, next.reply, kMaxWirePayload, seconds, spin) || got != next.id) {
            loseServer();
            return false;
        }
        next.arrived = true;
        advanceDone_ = next.advanceMark;
        if (advanceDone_ >= advanceSent_) progress_.advancing.store(false);
    }
    reply = std::move(entry.reply);
    entry.taken = true;
    while (!pending_.empty() && pending_.front().taken) pending_.pop_front();
    return true;
}

RemoteServer::Pending* RemoteServer::aheadFor(MessageKind id) {
    for (Pending& p : pending_) {
        if (p.ahead && !p.taken && p.id == id) return &p;
    }
    return nullptr;
}

bool RemoteServer::exchange(MessageKind id, const std::string& payload, Reply wait, std::string* reply,
                            double advanceSeconds) {
    // A batch already holds the link, and started the server when it began.
    const bool batched = batchHere();
    if (!batched && !linked()) return false;
    std::unique_lock<std::mutex> lock(linkMutex_, std::defer_lock);
    if (!batched) lock.lock();
    if (!connected_.load() || !alive_.load()) return false;
    if (reply) {
        if (Pending* ahead = aheadFor(id)) return awaitLocked(*ahead, wait, *reply);
    }
    queueLocked(id, payload, wait, reply != nullptr, false, advanceSeconds);
    if (!reply) return batched || flushLocked(wait);
    return awaitLocked(pending_.back(), wait, *reply);
}

void RemoteServer::post(MessageKind id, const std::string& payload, Reply kind) {
    exchange(id, payload, kind, nullptr);
}

// A large payload leaves from the caller's own memory, after whatever was
// queued before it.
bool RemoteServer::postPieces(MessageKind id, const PayloadPieces& payload, Reply kind,
                              const std::function<uint64_t()>& writeMore) {
    const bool batched = batchHere();
    if (!batched && !linked()) return false;
    std::unique_lock<std::mutex> lock(linkMutex_, std::defer_lock);
    if (!batched) lock.lock();
    if (!connected_.load() || !alive_.load() || !flushLocked(Reply::Normal)) return false;
    const double seconds = baseDeadline(Reply::Normal);
    if (!sendMessageWithin(command_, id, payload.pieces(), seconds, writeMore, renewalWhileAdvancing(seconds))) {
        loseServer();
        return false;
    }
    if (kind == Reply::Warming) slowReplyDue_ = true;
    return true;
}

bool RemoteServer::ask(MessageKind id, std::string& reply, const std::string& payload, Reply wait) {
    return exchange(id, payload, wait, &reply);
}

void RemoteServer::beginBatch() {
    if (batchHere()) {
        ++batchDepth_;
        return;
    }
    linked();  // a start takes the link itself, so it comes first
    batchSnapshotLock_ = std::unique_lock<std::mutex>(snapshotMutex_);
    batchLinkLock_ = std::unique_lock<std::mutex>(linkMutex_);
    batchOwner_.store(std::this_thread::get_id());
    batchDepth_ = 1;
}

// What the batch queued leaves now, and replies nobody took are read and
// dropped, so that the next holder of the link finds it in step.
void RemoteServer::endBatch() {
    if (!batchHere() || --batchDepth_ > 0) return;
    if (connected_.load() && alive_.load() && flushLocked(Reply::Normal)) {
        std::string dropped;
        while (!pending_.empty() && awaitLocked(pending_.front(), Reply::Normal, dropped)) {
        }
    }
    batchOwner_.store(std::thread::id());
    batchLinkLock_.unlock();
    batchSnapshotLock_.unlock();
}

// Queries with empty requests, sent now with what the batch queued before
// them, so that the server answers while the caller works; each reply is
// read when its query is made.
void RemoteServer::sendAhead(std::initializer_list<Query> queries) {
    if (!batchHere() || !connected_.load() || !alive_.load()) return;
    for (Query query : queries) queueLocked(kQueryMessages[static_cast<size_t>(query)], {}, Reply::Normal, true, true);
    flushLocked(Reply::Normal);
}

// ---- life and firmware configuration ----

bool RemoteServer::start(const StartConfig& config, std::string& error) {
    if (alive_.load() && !connect(error)) return false;
    threaded_.store(config.threaded != 0);
    // The server steps at the usable rate, whatever was asked for.
    stepInterval_.store(1.0f / usableStepRate(config.stepRateHz));

    std::string reply;
    bool delivered = false;
    {
        // From the log level on, the server forwards its lines at that level.
        ServerBatch batch(*this);
        post<kMsgLogLevel>({logLevel()}, Reply::Slow);
        delivered = ask<kMsgStart>(reply, {config}, Reply::Slow);
    }
    if (!delivered) {
        error = "aviqor-server stopped";
        return false;
    }
    OkTextReply answer;
    decodeMessage(reply, answer);
    if (!answer.ok) error = answer.text;
    return answer.ok != 0;
}

void RemoteServer::stop() {
    std::string reply;
    ask<kMsgStop>(reply);
}

void RemoteServer::stopForExit() {
    if (!connected_.load()) return;
    {
        std::lock_guard<std::mutex> lock(linkMutex_);
        if (connected_.load() && alive_.load()) {
            queueLocked(kMsgStopForExit, {}, Reply::Normal, false, false);
            if (flushLocked(Reply::Normal) &&
                (replies_.hasMessage() || waitReadable(command_, timing_.exitReplyWait))) {
                // Silence is no failure; a broken answer is.
                MessageKind id = 0;
                std::string reply;
                if (!replies_.receive(command_, id, reply, kMaxWirePayload, timing_.exitReplyWait) ||
                    id != kMsgStopForExit) {
                    loseServer();
                }
            }
        }
    }
    tearDown();
}

// Held under the link mutex throughout, so that no operation can start a new
// server while the old links are still open.
void RemoteServer::tearDown() {
    std::lock_guard<std::mutex> lock(linkMutex_);
    if (!connected_.exchange(false)) return;
    shutdownSocket(command_);
    shutdownSocket(channel_);
    // The shutdown ends the reader's receive; it never takes the link mutex.
    if (reader_.joinable()) reader_.join();
    closeSocket(command_);
    closeSocket(channel_);
    // The server leaves by itself once its links break.
    process_.waitEnded(timing_.processEndWait);
    process_.forget();
}

bool RemoteServer::startInput(std::string& error) {
    std::string reply;
    if (!ask<kMsgStartInput>(reply)) {
        error = "aviqor-server stopped";
        return false;
    }
    OkTextReply answer;
    decodeMessage(reply, answer);
    error = answer.text;
    return answer.ok != 0;
}

int32_t RemoteServer::cli(const std::string& text, std::string& output) {
    output.clear();
    std::string reply;
    // "save", "defaults" and "exit" restart the firmware before the answer.
    if (!ask<kMsgCli>(reply, {text}, Reply::Slow)) return 2;
    CliReply answer;
    decodeMessage(reply, answer);
    output = std::move(answer.output);
    return answer.result;
}

void RemoteServer::setDefaultDiff(const std::string& diff) { post<kMsgSetDefaultDiff>({diff}); }

void RemoteServer::selectPreset(const DronePreset& preset) { post<kMsgSelectPreset>({preset}, Reply::Warming); }

void RemoteServer::resetEeproms(bool all, const DronePreset& preset) {
    post<kMsgResetEeproms>({all ? uint8_t(1) : uint8_t(0), preset}, Reply::Warming);
}

void RemoteServer::finishImport(const DronePreset& preset) { post<kMsgFinishImport>({preset}, Reply::Warming); }

void RemoteServer::reboot() { post<kMsgReboot>({}, Reply::Warming); }

// A request with a reply proves that the server read everything before it.
bool RemoteServer::reachable() {
    if (!alive_.load()) return false;
    std::string reply;
    return ask<kMsgSimTime>(reply);
}

std::vector<std::string> RemoteServer::armingBlockerNames() {
    std::string reply;
    StringListReply answer;
    if (ask<kMsgArmingBlockerNames>(reply)) decodeMessage(reply, answer);
    return answer.strings;
}

std::vector<int16_t> RemoteServer::debugValues() {
    std::string reply;
    if (!ask<kMsgDebugValues>(reply)) return {};
    WireReader in(reply);
    const uint32_t count = in.readU32();
    if (!in.ok || count == 0 || count > in.remaining) return {};
    // Values cut short read as zeros.
    std::vector<int16_t> values(count);
    in.readBytes(values.data(), uint64_t(count) * sizeof(int16_t));
    return values;
}

uint64_t RemoteServer::configuratorPortAndClients() {
    std::string reply;
    U64Reply answer;
    if (ask<kMsgConfiguratorPort>(reply)) decodeMessage(reply, answer);
    return answer.value;
}

// The configurator is served by the server; the library has nothing to open.
ConfiguratorInfo RemoteServer::configuratorInfo() { return ConfiguratorInfo{}; }

bool RemoteServer::setConfiguratorOpen(bool) { return false; }

// ---- the drone ----

void RemoteServer::spawn(const DronePreset& preset, Vec3 position, Quat orientation, Vec3 pilotPosition) {
    post<kMsgSpawn>({preset, position, orientation, pilotPosition}, Reply::Warming);
}

void RemoteServer::despawn() { post<kMsgDespawn>(); }

void RemoteServer::reset(Vec3 position, Quat orientation) { post<kMsgReset>({position, orientation}); }

void RemoteServer::repair() { post<kMsgRepair>(); }

void RemoteServer::replaceProps() { post<kMsgReplaceProps>(); }

void RemoteServer::damageProps(int32_t prop, float amount) { post<kMsgDamageProps>({prop, amount}); }

void RemoteServer::setPilotPosition(Vec3 position) { post<kMsgSetPilotPosition>({position}); }

void RemoteServer::push(Vec3 velocityChange, bool replace) {
    post<kMsgPush>({velocityChange, replace ? uint8_t(1) : uint8_t(0)});
}

void RemoteServer::setGravity(Vec3 gravity) { post<kMsgSetGravity>({gravity}); }

void RemoteServer::setCargo(const Cargo& cargo) { post<kMsgSetCargo>({cargo}); }

void RemoteServer::setPortals(std::vector<PortalLink> portals) { post<kMsgSetPortals>({std::move(portals)}); }

void RemoteServer::setGpsHome(bool present, Vec3 home) {
    post<kMsgSetGpsHome>({present ? uint8_t(1) : uint8_t(0), home});
}

void RemoteServer::setWind(const WindSettings& wind) { post<kMsgSetWind>({wind}); }

void RemoteServer::addWindBlast(Vec3 position, float strength) { post<kMsgAddWindBlast>({position, strength}); }

void RemoteServer::setSimOptions(bool batteryDrain, bool damage, const RcLinkConfig& rcLink) {
    post<kMsgSetSimOptions>({batteryDrain ? uint8_t(1) : uint8_t(0), damage ? uint8_t(1) : uint8_t(0), rcLink});
}

void RemoteServer::setBootLogoOnSpawn(bool on) { post<kMsgSetBootLogo>({on ? uint8_t(1) : uint8_t(0)}); }

void RemoteServer::setRcLinkObstruction(float a, float b, float c) { post<kMsgSetRcLinkObstruction>({a, b, c}); }

// ---- the collision world ----

void RemoteServer::setMaterial(uint8_t id, const SurfaceMaterial& material) { post<kMsgSetMaterial>({id, material}); }

// Meshes leave from the caller's list: no copy into one payload first. The
// server builds a tree over a mesh before it reads on, which takes seconds
// for millions of triangles: the next reply gets the slow deadline.
void RemoteServer::loadStaticSurfaces(std::span<const CollisionTriangle> triangles) {
    postPieces<kMsgLoadStaticSurfaces>({triangles}, Reply::Warming);
}

// A large list leaves part by part as it is written, so that the server
// reads (and its memory fills) while the game side still converts.
void RemoteServer::loadStaticSurfacesAsWritten(std::vector<CollisionTriangle>& list, size_t count,
                                               const TriangleWriter& writeMore) {
    AVQ_ASSERT(list.empty() && list.capacity() >= count);
    constexpr size_t kWrittenWhileSent = 16384;  // triangles: below this, one piece is as quick
    if (count < kWrittenWhileSent) {
        Server::loadStaticSurfacesAsWritten(list, count, writeMore);
        return;
    }
    const StaticSurfacesRequest request{std::span<const CollisionTriangle>(list.data(), count)};
    postPieces(kMsgLoadStaticSurfaces, encodePieces(request), Reply::Warming, [&]() -> uint64_t {
        if (list.size() < count) writeMore(list);
        return list.size() * sizeof(CollisionTriangle);
    });
    // When the server is not there to take it, the caller still needs the list.
    while (list.size() < count) writeMore(list);
}

void RemoteServer::createSurfaceObject(int32_t id, std::vector<CollisionTriangle> triangles, const SurfacePose& pose,
                                       double time) {
    postPieces<kMsgCreateSurfaceObject>({id, std::move(triangles), pose, time}, Reply::Warming);
}

void RemoteServer::moveSurfaceObject(int32_t id, const SurfacePose& pose, double time, double offsetA, double offsetB) {
    post<kMsgMoveSurfaceObject>({id, pose, time, offsetA, offsetB});
}

void RemoteServer::deleteSurfaceObject(int32_t id) { post<kMsgDeleteSurfaceObject>({id}); }

void RemoteServer::updateDynamicBodies(std::vector<SurfaceContact> bodies, std::vector<TimedSurfacePose> poses) {
    post<kMsgUpdateDynamicBodies>({std::move(bodies), std::move(poses)});
}

// ---- time ----

// Answered from the last start: the frame tick asks every frame.
bool RemoteServer::isThreaded() { return threaded_.load(); }

float RemoteServer::stepInterval() { return stepInterval_.load(); }

double RemoteServer::simTime() {
    std::string reply;
    F64Reply answer;
    if (ask<kMsgSimTime>(reply)) decodeMessage(reply, answer);
    return answer.value;
}

void RemoteServer::setPaused(bool paused) { post<kMsgSetPaused>({paused ? uint8_t(1) : uint8_t(0)}); }

// One reply answers both flags; a reply too short for both changes neither.
PausedState RemoteServer::pausedState() {
    std::string reply;
    PausedReply answer;
    if (ask<kMsgPausedState>(reply) && decodeMessage(reply, answer)) {
        paused_.exchange(answer.paused != 0);
        stalled_.exchange(answer.stalled != 0);
    }
    return {paused_.load(), stalled_.load()};
}

bool RemoteServer::isPaused() { return pausedState().paused; }

bool RemoteServer::isStalled() { return pausedState().stalled; }

void RemoteServer::setTimeScale(float scale) { post<kMsgSetTimeScale>({scale}); }

void RemoteServer::keepAlive() { post<kMsgKeepAlive>(); }

void RemoteServer::pump() {}

// The server steps the whole interval before it reads on; later replies
// wait for that too.
void RemoteServer::advance(float dt) {
    const double seconds = std::isfinite(dt) && dt > 0 ? dt : 0;
    exchange(kMsgAdvance, encodeMessage(Operation<kMsgAdvance>::Request{dt}), Reply::None, nullptr, seconds);
}

// Only a whole pair replaces the cache, so a lost server keeps showing the
// last one.
void RemoteServer::latestSnapshots(FlightSnapshot& previous, double& previousTime, FlightSnapshot& latest,
                                   double& latestTime) {
    // A batch of this thread holds the cache already.
    std::unique_lock<std::mutex> lock(snapshotMutex_, std::defer_lock);
    if (!batchHere()) lock.lock();
    std::string reply;
    if (ask<kMsgLatestSnapshots>(reply) && reply.size() >= kSnapshotsReplySize) decodeMessage(reply, snapshots_);
    previous = snapshots_.previous;
    previousTime = snapshots_.previousTime;
    latest = snapshots_.latest;
    latestTime = snapshots_.latestTime;
}

void RemoteServer::takeContactEvents(std::vector<ContactEvent>& out) {
    std::string reply;
    ContactEventsReply answer;
    if (!ask<kMsgContactEvents>(reply) || !decodeMessage(reply, answer)) return;
    out.insert(out.end(), answer.events.begin(), answer.events.end());
}

// ---- the warhead ----

void RemoteServer::setWarhead(const WarheadConfig& config, bool installed, float payloadMass, float payloadDrop) {
    post<kMsgSetWarhead>({config, installed ? uint8_t(1) : uint8_t(0), payloadMass, payloadDrop});
}

bool RemoteServer::pollDetonation(WarheadDetonation& out) {
    std::string reply;
    if (!ask<kMsgPollDetonation>(reply) || reply.size() < kDetonationReplySize) return false;
    if (reply[0] == 0) return false;
    std::memcpy(&out, reply.data() + 1, sizeof out);
    return true;
}

bool RemoteServer::detonate(bool force) {
    std::string reply;
    if (!ask<kMsgDetonate>(reply, {force ? uint8_t(1) : uint8_t(0)})) return false;
    return !reply.empty() && reply[0] != 0;
}

}  // namespace avq
