#pragma once
// The library's side of the simulation: RemoteServer starts aviqor-server as
// a child, takes its two links back and forwards every Server operation over
// the command link, while a reader thread answers the server's channel
// requests from the game side's ChannelSource.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/sim_interface.h"
#include "core/sim_messages.h"
#include "core/socket.h"
#include "library/channel_reader.h"
#include "platform/process.h"

namespace avq {

// Every wait of the client, in seconds. A game thread must never hang on a
// dead or stuck server; tests shorten them.
struct RemoteServerTiming {
    double acceptPoll = 0.25;  // one wait for a connection; the child is checked after each empty one
    double acceptPhase = 20;   // the whole wait for both links, clock time
    double helloWait = 5;      // from a connection's accept until its whole hello
    // Also for a request to leave. While an advance is outstanding it counts
    // from the server's last step, however long the advance takes.
    double replyWait = 10;
    // Replies that may wait for the firmware to warm up: start, the command
    // line, and the first reply after a preset change or reboot.
    double slowReplyWait = 60;
    double exitReplyWait = 1.5;  // the answer to stop-for-exit
    double processEndWait = 2;   // tear-down's wait for the child to leave
};

class RemoteServer final : public Server {
public:
    // channels answers the server's channel requests; it must outlive this.
    explicit RemoteServer(ChannelSource& channels, const RemoteServerTiming& timing = {});
    ~RemoteServer() override;
    RemoteServer(const RemoteServer&) = delete;
    RemoteServer& operator=(const RemoteServer&) = delete;

    // Starts the server and takes both links unless that is done. A failed
    // start is final: every later call gets its text again.
    bool connect(std::string& error);
    // The child's process id; 0 when none was started.
    int serverProcessId();

    bool start(const StartConfig& config, std::string& error) override;
    void stop() override;
    void stopForExit() override;
    bool startInput(std::string& error) override;
    int32_t cli(const std::string& text, std::string& output) override;
    void setDefaultDiff(const std::string& diff) override;
    void selectPreset(const DronePreset& preset) override;
    void resetEeproms(bool all, const DronePreset& preset) override;
    void finishImport(const DronePreset& preset) override;
    void reboot() override;
    std::vector<std::string> armingBlockerNames() override;
    std::vector<int16_t> debugValues() override;
    uint64_t configuratorPortAndClients() override;
    ConfiguratorInfo configuratorInfo() override;
    bool setConfiguratorOpen(bool open) override;

    void spawn(const DronePreset& preset, Vec3 position, Quat orientation, Vec3 pilotPosition) override;
    void despawn() override;
    void reset(Vec3 position, Quat orientation) override;
    void repair() override;
    void replaceProps() override;
    void damageProps(int32_t prop, float amount) override;
    void setPilotPosition(Vec3 position) override;
    void push(Vec3 velocityChange, bool replace) override;
    void setGravity(Vec3 gravity) override;
    void setCargo(const Cargo& cargo) override;
    void setPortals(std::vector<PortalLink> portals) override;
    void setGpsHome(bool present, Vec3 home) override;
    void setWind(const WindSettings& wind) override;
    void addWindBlast(Vec3 position, float strength) override;
    void setSimOptions(bool batteryDrain, bool damage, const RcLinkConfig& rcLink) override;
    void setBootLogoOnSpawn(bool on) override;
    void setRcLinkObstruction(float a, float b, float c) override;

    void setMaterial(uint8_t id, const SurfaceMaterial& material) override;
    void loadStaticSurfaces(std::span<const CollisionTriangle> triangles) override;
    void loadStaticSurfacesAsWritten(std::vector<CollisionTriangle>& list, size_t count,
                                     const TriangleWriter& writeMore) override;
    void createSurfaceObject(int32_t id, std::vector<CollisionTriangle> triangles, const SurfacePose& pose,
                             double time) override;
    void moveSurfaceObject(int32_t id, const SurfacePose& pose, double time, double offsetA, double offsetB) override;
    void deleteSurfaceObject(int32_t id) override;
    void updateDynamicBodies(std::vector<SurfaceContact> bodies, std::vector<TimedSurfacePose> poses) override;

    bool isThreaded() override;
    float stepInterval() override;
    double simTime() override;
    void setPaused(bool paused) override;
    bool isPaused() override;
    bool isStalled() override;
    void setTimeScale(float scale) override;
    void keepAlive() override;
    void pump() override;
    void advance(float dt) override;
    void latestSnapshots(FlightSnapshot& previous, double& previousTime, FlightSnapshot& latest,
                         double& latestTime) override;
    void takeContactEvents(std::vector<ContactEvent>& out) override;

    void setWarhead(const WarheadConfig& config, bool installed, float payloadMass, float payloadDrop) override;
    bool pollDetonation(WarheadDetonation& out) override;
    bool detonate(bool force) override;
    bool reachable() override;
    PausedState pausedState() override;
    void beginBatch() override;
    void endBatch() override;
    void sendAhead(std::initializer_list<Query> queries) override;

private:
    // What a request waits for after it is sent. Warming waits for nothing,
    // but the server may then be busy for a while (warming the firmware up,
    // building a tree over a mesh), so the next reply gets the slow deadline.
    enum class Reply : uint8_t { None, Warming, Normal, Slow };

    // Start (remote_server_start.cpp); all under the link mutex.
    bool connectLocked(std::string& error);
    bool startServer(std::string& error);
    bool acceptLinks(Socket& listener, const std::string& token, std::string& error);
    enum class HelloOutcome : uint8_t { Dropped, Linked, ForeignBuild };
    HelloOutcome admitHello(Socket& connection, const std::string& message, const std::string& token,
                            const std::string& identity, std::string& error);
    void abandonStart();

    // Requests (remote_server.cpp), all under the link mutex. A request is
    // queued, the queue leaves in one send when a reply is awaited (at once
    // outside a batch), and replies are read in the order of their requests.

    // A request whose reply is due and not yet taken.
    struct Pending {
        MessageKind id = 0;
        bool ahead = false;      // sent before its query was made
        double advanceMark = 0;  // simulated seconds advanced before it, all told
        bool arrived = false;
        bool taken = false;
        std::string reply;
    };
    bool linked();
    bool batchHere() const { return batchOwner_.load() == std::this_thread::get_id(); }
    double baseDeadline(Reply wait) const;
    // While an advance is outstanding the server reads nothing until it has
    // stepped through it: a wait then ends only once no step has come for
    // its seconds. Empty otherwise.
    SocketDeadlineRenewal renewalWhileAdvancing(double seconds) const;
    // Until the reply to a request sent after an advance starts to arrive.
    bool awaitAdvanceRun(double seconds);
    void queueLocked(MessageKind id, const std::string& payload, Reply wait, bool replyDue, bool ahead,
                     double advanceSeconds = 0);
    bool flushLocked(Reply wait);
    // Reads replies in order until entry's has come, and takes it.
    bool awaitLocked(Pending& entry, Reply wait, std::string& reply);
    Pending* aheadFor(MessageKind id);
    // Delivers one request and, when it waits, its reply; false on failure.
    bool exchange(MessageKind id, const std::string& payload, Reply wait, std::string* reply,
                  double advanceSeconds = 0);
    void post(MessageKind id, const std::string& payload = {}, Reply kind = Reply::None);
    // As post, for a payload whose record lists are sent from where they lie.
    // writeMore, when given, writes the last piece while the rest leaves
    // (sendMessageWithin); false when the message did not leave whole.
    bool postPieces(MessageKind id, const PayloadPieces& payload, Reply kind,
                    const std::function<uint64_t()>& writeMore = nullptr);
    bool ask(MessageKind id, std::string& reply, const std::string& payload = {}, Reply wait = Reply::Normal);
    // The forwarders' forms: the request is the record of the operation's
    // row, and only an operation with a reply may await one.
    template <MessageKind Id>
    void post(const typename Operation<Id>::Request& request = {}, Reply kind = Reply::None) {
        static_assert(!Operation<Id>::kReplies);
        post(Id, encodeMessage(request), kind);
    }
    template <MessageKind Id>
    void postPieces(const typename Operation<Id>::Request& request, Reply kind) {
        static_assert(!Operation<Id>::kReplies);
        postPieces(Id, encodePieces(request), kind);
    }
    template <MessageKind Id>
    bool ask(std::string& reply, const typename Operation<Id>::Request& request = {}, Reply wait = Reply::Normal) {
        static_assert(Operation<Id>::kReplies);
        return ask(Id, reply, encodeMessage(request), wait);
    }
    void loseServer();
    void tearDown();

    ChannelSource& channels_;
    const RemoteServerTiming timing_;

    std::mutex linkMutex_;  // the command link, the connection state and the whole start
    Socket command_;
    Socket channel_;
    std::thread reader_;
    platform::ChildProcess process_;
    std::atomic<bool> connected_{false};
    bool failed_ = false;
    std::string failureText_;
    MessageReader replies_;        // every read of the command link
    std::string outgoing_;         // queued requests not sent yet
    std::deque<Pending> pending_;  // replies due, oldest first
    bool slowReplyDue_ = false;
    double advanceSent_ = 0;   // simulated seconds of advances sent, all told
    double advanceDone_ = 0;   // of those, what a later reply proved done
    ServerProgress progress_;  // the reader thread's news of the server's steps

    // The calling thread's batch holds the link (and the snapshot cache, which
    // comes first) until it ends.
    std::atomic<std::thread::id> batchOwner_{};
    int batchDepth_ = 0;
    std::unique_lock<std::mutex> batchSnapshotLock_;
    std::unique_lock<std::mutex> batchLinkLock_;

    std::atomic<bool> alive_{true};
    std::atomic<bool> stopReported_{false};
    std::atomic<bool> threaded_{true};
    std::atomic<float> stepInterval_{0.001f};
    std::atomic<bool> paused_{false};
    std::atomic<bool> stalled_{false};

    std::mutex snapshotMutex_;  // taken before the link mutex, never after
    SnapshotsReply snapshots_;
};

std::unique_ptr<Server> makeRemoteServer(ChannelSource& channels);

}  // namespace avq
