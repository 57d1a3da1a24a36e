// bngavq_host: serves BeamNG.drive's mod on 127.0.0.1 and flies the drone
// through libaviqor.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>

#include "host/host_args.h"
#include "host/host_connection.h"
#include "host/host_log.h"
#include "host/host_paths.h"
#include "host/host_session.h"
#include "host/peer_check.h"
#include "include/aviqor.h"
#include "platform/paths.h"
#include "platform/socket.h"

#ifndef AVQ_HOST_BUILD_ID
// Used when the build defines no AVQ_HOST_BUILD_ID. It is pasted into kAppVersion by
// string-literal concatenation, so it must stay a string literal.
#define AVQ_HOST_BUILD_ID "000000000000"
#endif

namespace {

using namespace avq::host;

constexpr const char* kAppVersion = "0.2.0 (" AVQ_HOST_BUILD_ID ") for BeamNG.drive 0.40";
constexpr const char* kLogName = "bngavq_host.log";

// Set by the signal handler. acceptLoop reads it after each 250 ms poll, and receiveMessage reads
// it through ReceiveLimits::stop, so SIGINT or SIGTERM ends the host after the current wait.
std::atomic<bool> g_stop{false};

// The handler only sets the flag. The loops notice it and unwind, so run can clean up and main can
// drain the log.
void onStopSignal(int) { g_stop.store(true); }

// sa_flags stays zero, so SA_RESTART is not set. A blocking call that the signal interrupts
// returns with EINTR instead of restarting.
void installStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, writing to a socket the mod has already closed makes the send fail
    // instead of ending the process. serve then returns on the failed send.
    signal(SIGPIPE, SIG_IGN);
}

// Only existence matters here. Any stat failure, a permission error included, counts as absent.
bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// user is the HostLog that initLibrary passes as config.log_user; main keeps that log alive until
// the process ends.
void libraryLog(void* user, int level, const char* text) { static_cast<HostLog*>(user)->logLibrary(level, text); }

// Returns false when avq_global_init fails, after logging the error and printing the library's
// last error to stderr; run then exits with 1.
bool initLibrary(HostLog& log, const std::string& dataDir) {
    avq_global_config config{};
    config.struct_size = sizeof config;
    avq_global_config_defaults(&config);
    config.data_dir = dataDir.c_str();
    config.coords = {0, 4, 2, 1.0f};  // the game's x right, y forward, z up; metres
    config.log_callback = libraryLog;
    config.log_user = &log;
    config.log_level = 1;
    config.flags |= AVQ_CONFIG_NO_LENS | AVQ_CONFIG_VIDEO_EFFECTS;
    config.app_name = "BeamNG.drive FPV";
    config.app_version = kAppVersion;
    config.app_url = nullptr;
    const int r = avq_global_init(&config);
    if (r == AVQ_OK) return true;
    log.logf(LogLevel::Error, "%s: %s (%s)", "avq_global_init", avq_result_string(r), avq_last_error());
    // Where Windows shows a message box, the console is the place.
    std::fprintf(stderr, "The drone's simulation can't start:\n\n%s\n", avq_last_error());
    return false;
}

// The WorldMirror becomes the library's raycast answerer and must outlive that registration; run
// clears the callback with nullptr before the session it belongs to is destroyed.
void registerGameHooks(HostLog& log, WorldMirror& mirror, const WarheadCalls& warhead) {
    avq_world_set_raycast_callback(mirrorRaycast, &mirror);
    const avq_material world{0.2f, 0.6f, 0};
    const avq_material objects{0.2f, 0.5f, 0};
    avq_material_set(0, &world);
    avq_material_set(kObjectMaterial, &objects);

    constexpr uint32_t kDescSize = sizeof(avq_control_desc);
    const avq_control_desc controls[] = {
        {kDescSize, game_control::kRespawn, "beamng.respawn", "Respawn the drone", 0, 'R', 12, 0},
        {kDescSize, game_control::kView, "beamng.view", "Camera: FPV, chase, line of sight", 0, 'V', 4, 0},
        {kDescSize, game_control::kReplayPause, "beamng.replay_pause", "Replay: play / pause", 0, 'P', 11, 0},
    };
    // A failure is only logged as a warning, and startup continues.
    const int r = avq_controls_set(controls, static_cast<unsigned>(std::size(controls)));
    if (r != AVQ_OK) log.logf(LogLevel::Warning, "avq_controls_set: %s", avq_result_string(r));

    avq_overlay_set_action(host_action::kPutAway, "Put the drone away (F7)");
    avq_overlay_set_action(host_action::kBackToCar, "Back to the car, drone left flying (F)");
    avq_overlay_set_action(host_action::kMoveCarHere, "Move the car (in a replay: the pilot) here (Y)");
    avq_overlay_set_action(host_action::kRespawn, "Respawn the drone (R)");
    avq_overlay_set_action(host_action::kReplayPause, "Replay: play / pause (P)");
    // The "signal lost" view only; respawn, recall or nothing after it.
    if (warhead.setEndingSupport) warhead.setEndingSupport(1, 7, 0, 0);
}

// Messages of one connection until it ends or the host is stopped.
void serve(int fd, HostSession& session, HostLog& log) {
    // Pointing limits.stop at g_stop lets a pending receive give up once a stop signal arrives.
    ReceiveLimits limits;
    limits.stop = &g_stop;
    HostHeader header;
    Bytes payload;
    for (;;) {
        // Anything but a whole message is logged and ends this connection; acceptLoop then closes
        // fd and resets the session.
        const ReceiveStatus status = receiveMessage(fd, header, payload, limits);
        if (status != ReceiveStatus::Message) {
            logReceiveFailure(log, status, header);
            return;
        }
        const HostSession::Outcome outcome = session.handle(header, payload.data(), payload.size());
        // Close ends the connection, and NoReply sends nothing. A Reply goes back under the
        // request's requestId, and a failed send also ends the connection.
        if (outcome == HostSession::Outcome::Close) return;
        if (outcome == HostSession::Outcome::Reply &&
            !sendMessage(fd, session.replyType(), header.requestId, session.reply().data(), session.reply().size()))
            return;
    }
}

// Serves one connection at a time, and other clients wait in the listen backlog while serve runs.
// The 250 ms poll bounds how long an idle host takes to notice g_stop.
void acceptLoop(int listener, HostSession& session, HostLog& log) {
    while (!g_stop.load()) {
        if (avq::platform::socketPollReadable(listener, 250) <= 0) continue;
        const int fd = avq::platform::socketAccept(listener);
        if (fd < 0) continue;
        std::string why;
        // A refused peer is closed before any message is read, and the session is never told about
        // it.
        if (!peerIsSameUser(fd, why)) {
            log.logf(LogLevel::Warning, "refused a connection: %s", why.c_str());
            avq::platform::socketClose(fd);
            continue;
        }
        avq::platform::socketSetNoDelay(fd);
        serve(fd, session, log);
        avq::platform::socketClose(fd);
        // Runs after every served connection, so the next mod connection starts without the
        // previous drone; the texture folder carries over.
        session.disconnected();
    }
}

// Returns 2 on bad arguments, 1 when a startup step fails, and 0 after a stop signal. The port is
// bound before the log file, the library and the session are set up.
int run(HostLog& log, int argc, char** argv) {
    installStopSignals();
    std::optional<HostArgs> args = parseHostArgs(argc, argv);
    if (!args) {
        std::fputs(kHostUsage, stdout);
        return 2;
    }
    std::string dataDir = args->dataDir;
    if (dataDir.empty()) {
        char buffer[1024];
        // Without --data-dir, the library's shared data folder is used; if it cannot be written
        // into the 1024-byte buffer, the host exits with 1.
        if (avq_shared_data_dir(buffer, sizeof buffer) != AVQ_OK) {
            log.logf(LogLevel::Error, "no data folder; pass --data-dir");
            return 1;
        }
        dataDir = buffer;
    }
    const std::string folder = hostFileFolder(programFolder());
    SessionFiles files{folder + kProfileCsvName, folder + kProfileMarkerName, folder + kRetimeMarkerName};

    // The port first: a second instance started by mistake ends here, before
    // it starts a simulation or touches the running one's log.
    const int listener = avq::platform::socketOpenTcp();
    if (listener < 0 || !avq::platform::socketBindListenLoopbackPort(listener, args->port, 1)) {
        log.logf(LogLevel::Error, "cannot listen on 127.0.0.1:%d (already running?)", int{args->port});
        return 1;
    }
    // When folder is empty, no log file is opened and the log goes only to stdout.
    if (!folder.empty()) log.openFile((folder + kLogName).c_str());
    log.startWriter();

    // Before the library starts the server, which inherits the variable.
    const bool profileOn = args->profile || profileFromEnvironment(std::getenv("BNGAVQ_PROFILE"));
    if (profileOn || fileExists(files.profileMarker)) {
        setenv("AVIQOR_PROFILE", "1", 1);
        log.logf(LogLevel::Info, "profile: on (aviqor-server logs \"sim timing\" every 5 s)");
    }

    if (!initLibrary(log, dataDir)) return 1;
    const WarheadCalls warhead = findWarheadCalls();
    std::vector<std::string> roots{avq::platform::homeFolder(), dataDir};
    HostSession session(log, files, roots, textureSessionBase(std::time(nullptr)), warhead);
    session.profile().setEnabled(profileOn);
    registerGameHooks(log, session.mirror(), warhead);
    log.logf(LogLevel::Info, "bngavq_host %s, aviqor %s, data in %s", kAppVersion, avq_version_string(),
             dataDir.c_str());
    log.logf(LogLevel::Info, "waiting for BeamNG.drive on 127.0.0.1:%d", int{args->port});
    acceptLoop(listener, session, log);
    log.logf(LogLevel::Info, "stopped");
    // Cleared before session goes out of scope at the end of run, so the library no longer calls
    // into its mirror.
    avq_world_set_raycast_callback(nullptr, nullptr);
    avq::platform::socketClose(listener);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Kept for the whole process: the library may log from its own threads
    // until the very end.
    static HostLog* log = new HostLog(stdout);
    const int code = run(*log, argc, argv);
    log->stopWriter();
    log->drain();
    return code;
}
