/*
 * Maps each command message to one body that calls one Server operation. handleMessage looks up
 * the message's row, serve switches on the id through the AVQ_COMMAND_OPERATIONS table, and served
 * decodes the request, runs the body and encodes its reply record. guarded wraps every call: an
 * exception becomes a log line plus the row's failure form when the row replies, and only a due
 * reply that could not be sent reports false. DispatchContext carries the started flag that
 * serveStart, serveStop and serveStopForExit keep between messages.
 */
#include "server/dispatcher.h"

#include <cmath>
#include <exception>
#include <optional>
#include <type_traits>

#include "core/sim_messages.h"

namespace avq {

namespace {

// The payload of the reply due, or none.
using Reply = std::optional<std::string>;

// The result code a command line reply carries in its failure form.
constexpr int32_t kCliFailed = 2;
constexpr char kBadStart[] = "bad start message";
constexpr char kStartWhileRunning[] = "the simulation is running: stop it before starting it again";

// ---- the bodies, one per operation, in the table's order ----
// Each gets its request whole (see served for the exceptions) and returns
// its reply record, or nothing where the table has no reply.

OkTextReply serveStart(DispatchContext& context, StartRequest& r) {
    // The drone world belongs to the simulation thread while one runs.
    if (context.started && context.server.isThreaded()) {
        logMessage(kLogWarning, "start refused: %s", kStartWhileRunning);
        // A refused start leaves started unchanged and answers ok 0 with the reason as its text.
        return OkTextReply{0, kStartWhileRunning};
    }
    OkTextReply reply;
    reply.ok = context.server.start(r.config, reply.text) ? 1 : 0;
    // Set whatever start returned, so only a stop or stopForExit clears it for the check above.
    context.started = true;
    return reply;
}

void serveStop(DispatchContext& context, EmptyMessage&) {
    context.server.stop();
    context.started = false;
}

void serveStopForExit(DispatchContext& context, EmptyMessage&) {
    context.server.stopForExit();
    context.started = false;
}

OkTextReply serveStartInput(DispatchContext& context, EmptyMessage&) {
    OkTextReply reply;
    reply.ok = context.server.startInput(reply.text) ? 1 : 0;
    return reply;
}

void serveLogLevel(DispatchContext& context, LogLevelRequest& r) {
    // The sink and its user come from the context, so the request only changes the threshold.
    setLogCallback(context.logSink, context.logUser, static_cast<LogLevel>(r.threshold));
}

CliReply serveCli(DispatchContext& context, TextMessage& r) {
    CliReply reply;
    reply.result = context.server.cli(r.text, reply.output);
    return reply;
}

void serveSetDefaultDiff(DispatchContext& context, TextMessage& r) { context.server.setDefaultDiff(r.text); }
void serveSelectPreset(DispatchContext& context, PresetMessage& r) { context.server.selectPreset(r.preset); }
void serveResetEeproms(DispatchContext& context, ResetEepromsRequest& r) {
    context.server.resetEeproms(r.all != 0, r.preset);
}
void serveFinishImport(DispatchContext& context, PresetMessage& r) { context.server.finishImport(r.preset); }
void serveReboot(DispatchContext& context, EmptyMessage&) { context.server.reboot(); }
StringListReply serveArmingBlockerNames(DispatchContext& context, EmptyMessage&) {
    return {context.server.armingBlockerNames()};
}
DebugValuesReply serveDebugValues(DispatchContext& context, EmptyMessage&) { return {context.server.debugValues()}; }
U64Reply serveConfiguratorPort(DispatchContext& context, EmptyMessage&) {
    return {context.server.configuratorPortAndClients()};
}

void serveSpawn(DispatchContext& context, SpawnRequest& r) {
    context.server.spawn(r.preset, r.position, r.orientation, r.pilotPosition);
}
void serveDespawn(DispatchContext& context, EmptyMessage&) { context.server.despawn(); }
void serveReset(DispatchContext& context, PlaceRequest& r) { context.server.reset(r.position, r.orientation); }
void serveRepair(DispatchContext& context, EmptyMessage&) { context.server.repair(); }
void serveDamageProps(DispatchContext& context, DamagePropsRequest& r) { context.server.damageProps(r.prop, r.amount); }
void serveReplaceProps(DispatchContext& context, EmptyMessage&) { context.server.replaceProps(); }
void serveSetPilotPosition(DispatchContext& context, Vec3Message& r) { context.server.setPilotPosition(r.value); }
void servePush(DispatchContext& context, PushRequest& r) { context.server.push(r.velocityChange, r.replace != 0); }
void serveSetCargo(DispatchContext& context, CargoRequest& r) { context.server.setCargo(r.cargo); }
// Moves the request's list into the server, leaving r.portals empty. The request is not read
// afterwards.
void serveSetPortals(DispatchContext& context, PortalsRequest& r) { context.server.setPortals(std::move(r.portals)); }
void serveSetGpsHome(DispatchContext& context, GpsHomeRequest& r) { context.server.setGpsHome(r.present != 0, r.home); }
void serveSetWind(DispatchContext& context, WindRequest& r) { context.server.setWind(r.wind); }
void serveAddWindBlast(DispatchContext& context, WindBlastRequest& r) {
    context.server.addWindBlast(r.position, r.strength);
}
void serveSetSimOptions(DispatchContext& context, SimOptionsRequest& r) {
    context.server.setSimOptions(r.batteryDrain != 0, r.damage != 0, r.rcLink);
}
void serveSetBootLogo(DispatchContext& context, ByteMessage& r) { context.server.setBootLogoOnSpawn(r.value != 0); }
void serveSetRcLinkObstruction(DispatchContext& context, ObstructionRequest& r) {
    context.server.setRcLinkObstruction(r.a, r.b, r.c);
}
void serveSetGravity(DispatchContext& context, Vec3Message& r) { context.server.setGravity(r.value); }

void serveSetMaterial(DispatchContext& context, MaterialRequest& r) { context.server.setMaterial(r.id, r.material); }
void serveLoadStaticSurfaces(DispatchContext& context, StaticSurfacesRequest& r) {
    context.server.loadStaticSurfaces(r.triangles);
}
void serveCreateSurfaceObject(DispatchContext& context, CreateSurfaceObjectRequest& r) {
    context.server.createSurfaceObject(r.id, std::move(r.triangles), r.pose, r.time);
}
void serveMoveSurfaceObject(DispatchContext& context, MoveSurfaceObjectRequest& r) {
    context.server.moveSurfaceObject(r.id, r.pose, r.time, r.offsetA, r.offsetB);
}
void serveDeleteSurfaceObject(DispatchContext& context, IdRequest& r) { context.server.deleteSurfaceObject(r.id); }
void serveUpdateDynamicBodies(DispatchContext& context, DynamicBodiesRequest& r) {
    context.server.updateDynamicBodies(std::move(r.bodies), std::move(r.poses));
}

F64Reply serveSimTime(DispatchContext& context, EmptyMessage&) { return {context.server.simTime()}; }
void serveSetPaused(DispatchContext& context, ByteMessage& r) { context.server.setPaused(r.value != 0); }
PausedReply servePausedState(DispatchContext& context, EmptyMessage&) {
    Server& server = context.server;
    // Paused and stalled come back as 0/1 bytes, in that order.
    return {server.isPaused() ? uint8_t(1) : uint8_t(0), server.isStalled() ? uint8_t(1) : uint8_t(0)};
}
void serveSetTimeScale(DispatchContext& context, F32Message& r) { context.server.setTimeScale(r.value); }
void serveKeepAlive(DispatchContext& context, EmptyMessage&) { context.server.keepAlive(); }

void serveAdvance(DispatchContext& context, F32Message& r) {
    Server& server = context.server;
    const float dt = r.value;
    // Explicit steps are taken only by a server without threaded timing. A non-finite or negative
    // dt is refused as well, and in both refusals nothing is stepped.
    if (server.isThreaded()) {
        logMessage(kLogWarning, "advance refused: the simulation keeps its own time (threaded timing)");
    } else if (!std::isfinite(dt) || dt < 0) {
        logMessage(kLogWarning, "advance refused: %g is not a time to advance by", static_cast<double>(dt));
    } else {
        server.advance(dt);
    }
}

SnapshotsReply serveLatestSnapshots(DispatchContext& context, EmptyMessage&) {
    SnapshotsReply reply;
    // The server writes both snapshots and their times straight into the reply record's fields.
    context.server.latestSnapshots(reply.previous, reply.previousTime, reply.latest, reply.latestTime);
    return reply;
}

ContactEventsReply serveContactEvents(DispatchContext& context, EmptyMessage&) {
    ContactEventsReply reply;
    context.server.takeContactEvents(reply.events);
    return reply;
}

void serveSetWarhead(DispatchContext& context, WarheadRequest& r) {
    context.server.setWarhead(r.config, r.installed != 0, r.payloadMass, r.payloadDrop);
}

DetonationReply servePollDetonation(DispatchContext& context, EmptyMessage&) {
    DetonationReply reply;
    // present is 1 only when pollDetonation reported a detonation; otherwise detonation keeps its
    // default value.
    reply.present = context.server.pollDetonation(reply.detonation) ? 1 : 0;
    return reply;
}

ByteMessage serveDetonate(DispatchContext& context, ByteMessage& r) {
    // The request byte is the force flag. The reply byte is detonate's result as 0 or 1.
    return {context.server.detonate(r.value != 0) ? uint8_t(1) : uint8_t(0)};
}

// ---- from the table ----

// Decodes the request and runs the body. An incomplete request is dropped,
// except that the command line and detonate run with what came (a missing
// text runs as empty, a missing byte asks without force) and a start is
// answered as refused.
template <MessageKind Id, class Body>
Reply served(DispatchContext& context, const std::string& payload, Body body) {
    using Op = Operation<Id>;
    using Returned = std::invoke_result_t<Body, DispatchContext&, typename Op::Request&>;
    // A row replies with an encoded record only when it replies at all and its reply type is not
    // EmptyMessage. Rows that reply with EmptyMessage send an empty payload instead.
    constexpr bool kRecordReply = Op::kReplies && !std::is_same_v<typename Op::Reply, EmptyMessage>;
    // Checks at build time that each body's return type matches its row, so a mismatched body
    // fails to compile rather than sending the wrong record.
    static_assert(std::is_same_v<Returned, std::conditional_t<kRecordReply, typename Op::Reply, void>>,
                  "a body returns its row's reply record");
    typename Op::Request request;
    // After a failed decode, the start row answers refused, the cli and detonate rows fall through
    // and run on whatever the request holds, and every other row is dropped with no reply.
    if (!decodeMessage(payload, request)) {
        if constexpr (Id == kMsgStart) {
            return encodeMessage(OkTextReply{0, kBadStart});
        } else if constexpr (Id != kMsgCli && Id != kMsgDetonate) {
            return std::nullopt;
        }
    }
    if constexpr (kRecordReply) {
        return encodeMessage(body(context, request));
    } else {
        body(context, request);
        // A row that replies but has no record still gets a reply on its id, with an empty
        // payload.
        return Op::kReplies ? Reply(std::string()) : std::nullopt;
    }
}

Reply serve(DispatchContext& context, MessageKind id, const std::string& payload) {
    switch (id) {
// Each table row expands to a case that calls served with the body named serve followed by the
// row's name. Every row therefore needs a matching body in this file.
#define AVQ_SERVE_OPERATION(Name, id, operation, run, Request, ReplyRecord) \
    case id:                                                                \
        return served<id>(context, payload, serve##Name);
        AVQ_COMMAND_OPERATIONS(AVQ_SERVE_OPERATION)
#undef AVQ_SERVE_OPERATION
    }
    // An id with no case in the table gives no reply.
    return std::nullopt;
}

// What a reply that is always due says when its operation failed: its
// record's defaults, but for the texts and the command line's own code.
template <class ReplyRecord>
std::string failureForm(const char* what) {
    // Rows without a reply have an empty form. guarded only asks for a form when info->replies is
    // set.
    if constexpr (std::is_same_v<ReplyRecord, NoReply>) {
        return std::string();
    } else if constexpr (std::is_same_v<ReplyRecord, OkTextReply>) {
        // The exception text becomes the refused operation's text.
        return encodeMessage(OkTextReply{0, what});
    } else if constexpr (std::is_same_v<ReplyRecord, CliReply>) {
        return encodeMessage(CliReply{kCliFailed, ""});
    } else {
        // Any other record answers with its value-initialised defaults.
        return encodeMessage(ReplyRecord{});
    }
}

// Uses the same table expansion as serve, so each row's failure form is chosen at compile time
// from its reply record type.
std::string failureReply(MessageKind id, const char* what) {
    switch (id) {
#define AVQ_FAILURE_FORM(Name, id, operation, run, Request, ReplyRecord) \
    case id:                                                             \
        return failureForm<ReplyRecord>(what);
        AVQ_COMMAND_OPERATIONS(AVQ_FAILURE_FORM)
#undef AVQ_FAILURE_FORM
    }
    return std::string();
}

// A failing operation must not end the server: it is logged, answered with
// its failure form where a reply is due, and the next message served.
template <class Serve>
bool guarded(DispatchContext& context, MessageKind id, const CommandMessageInfo* info, Serve&& serveIt) {
    Reply reply;
    // The inner try turns the operation's exception into a failure form. The outer try catches
    // anything thrown while building that form or inside sendReply.
    try {
        try {
            reply = serveIt();
        } catch (const std::exception& e) {
            logMessage(kLogError, "message %u (%s) failed: %s", static_cast<unsigned>(id), info->operation, e.what());
            // Only rows marked as replying get a failure form; the others are just logged.
            if (info->replies) reply = failureReply(id, e.what());
        } catch (...) {
            logMessage(kLogError, "message %u (%s) failed", static_cast<unsigned>(id), info->operation);
            if (info->replies) reply = failureReply(id, "unknown failure");
        }
        // When no reply is due, the message counts as handled.
        if (!reply) return true;
        return context.sendReply(id, *reply);
    } catch (...) {
        // Not even the failure form could be built or sent.
        logMessage(kLogError, "no reply to message %u", static_cast<unsigned>(id));
        // A lost due reply reports false. A row that owed no reply still reports true.
        return !info->replies;
    }
}

}  // namespace

bool handleMessage(DispatchContext& context, MessageKind id, const std::string& payload) {
    const CommandMessageInfo* info = commandMessageInfo(id);
    // Unknown ids are logged and reported as handled, so handleMessage does not report a failure
    // for them.
    if (!info) {
        logMessage(kLogWarning, "unknown message %u from the game's aviqor", static_cast<unsigned>(id));
        return true;
    }
    return guarded(context, id, info, [&] { return serve(context, id, payload); });
}

// Runs takeStaticSurfaces under the guard of the load-static-surfaces row. On success it sends no
// reply; if it throws and that row replies, the row's failure form is sent.
bool handleStaticSurfaces(DispatchContext& context, std::vector<CollisionTriangle> triangles) {
    return guarded(context, kMsgLoadStaticSurfaces, commandMessageInfo(kMsgLoadStaticSurfaces), [&]() -> Reply {
        // The triangles are moved from the caller's vector, with no decode of a payload.
        context.server.takeStaticSurfaces(std::move(triangles));
        return std::nullopt;
    });
}

}  // namespace avq
