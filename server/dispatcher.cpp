#include "server/dispatcher.h"

#include <cmath>
#include <exception>
#include <optional>

#include "core/sim_messages.h"

namespace avq {

namespace {

// The payload of the reply due, or none.
using Reply = std::optional<std::string>;

constexpr int32_t kCliFailed = 2;
constexpr char kBadStart[] = "bad start message";
constexpr char kStartWhileRunning[] = "the simulation is running: stop it before starting it again";

// Runs the body only when every field of the request was present.
template <class Request, class Body>
Reply whenWhole(const std::string& payload, Body body) {
    Request request;
    if (decodeMessage(payload, request)) body(request);
    return std::nullopt;
}

Reply serveStart(DispatchContext& context, const std::string& payload) {
    StartRequest request;
    if (!decodeMessage(payload, request)) return encodeMessage(OkTextReply{0, kBadStart});
    // The drone world belongs to the simulation thread while one runs.
    if (context.started && context.server.isThreaded()) {
        logMessage(kLogWarning, "start refused: %s", kStartWhileRunning);
        return encodeMessage(OkTextReply{0, kStartWhileRunning});
    }
    OkTextReply reply;
    reply.ok = context.server.start(request.config, reply.text) ? 1 : 0;
    context.started = true;
    return encodeMessage(reply);
}

Reply serveLife(DispatchContext& context, MessageKind id, const std::string& payload) {
    Server& server = context.server;
    switch (id) {
    case kMsgStart:
        return serveStart(context, payload);
    case kMsgStop:
        server.stop();
        context.started = false;
        return std::string();
    case kMsgStopForExit:
        server.stopForExit();
        context.started = false;
        return std::string();
    case kMsgStartInput: {
        OkTextReply reply;
        reply.ok = server.startInput(reply.text) ? 1 : 0;
        return encodeMessage(reply);
    }
    case kMsgLogLevel:
        return whenWhole<LogLevelRequest>(payload, [&](LogLevelRequest& r) {
            setLogCallback(context.logSink, context.logUser, static_cast<LogLevel>(r.threshold));
        });
    case kMsgCli: {
        TextMessage request;
        decodeMessage(payload, request);  // a missing text runs as empty
        CliReply reply;
        reply.result = server.cli(request.text, reply.output);
        return encodeMessage(reply);
    }
    case kMsgSetDefaultDiff:
        return whenWhole<TextMessage>(payload, [&](TextMessage& r) { server.setDefaultDiff(r.text); });
    case kMsgSelectPreset:
        return whenWhole<PresetMessage>(payload, [&](PresetMessage& r) { server.selectPreset(r.preset); });
    case kMsgResetEeproms:
        return whenWhole<ResetEepromsRequest>(
            payload, [&](ResetEepromsRequest& r) { server.resetEeproms(r.all != 0, r.preset); });
    case kMsgFinishImport:
        return whenWhole<PresetMessage>(payload, [&](PresetMessage& r) { server.finishImport(r.preset); });
    case kMsgReboot:
        server.reboot();
        return std::nullopt;
    case kMsgArmingBlockerNames:
        return encodeMessage(StringListReply{server.armingBlockerNames()});
    case kMsgDebugValues:
        return encodeMessage(DebugValuesReply{server.debugValues()});
    case kMsgConfiguratorPort:
        return encodeMessage(U64Reply{server.configuratorPortAndClients()});
    }
    return std::nullopt;
}

Reply serveDrone(Server& server, MessageKind id, const std::string& payload) {
    switch (id) {
    case kMsgSpawn:
        return whenWhole<SpawnRequest>(payload, [&](SpawnRequest& r) {
            server.spawn(r.preset, r.position, r.orientation, r.pilotPosition);
        });
    case kMsgDespawn:
        server.despawn();
        return std::nullopt;
    case kMsgReset:
        return whenWhole<PlaceRequest>(payload, [&](PlaceRequest& r) { server.reset(r.position, r.orientation); });
    case kMsgRepair:
        server.repair();
        return std::nullopt;
    case kMsgDamageProps:
        return whenWhole<DamagePropsRequest>(payload,
                                             [&](DamagePropsRequest& r) { server.damageProps(r.prop, r.amount); });
    case kMsgReplaceProps:
        server.replaceProps();
        return std::nullopt;
    case kMsgSetPilotPosition:
        return whenWhole<Vec3Message>(payload, [&](Vec3Message& r) { server.setPilotPosition(r.value); });
    case kMsgPush:
        return whenWhole<PushRequest>(payload,
                                      [&](PushRequest& r) { server.push(r.velocityChange, r.replace != 0); });
    case kMsgSetCargo:
        return whenWhole<CargoRequest>(payload, [&](CargoRequest& r) { server.setCargo(r.cargo); });
    case kMsgSetPortals:
        return whenWhole<PortalsRequest>(payload,
                                         [&](PortalsRequest& r) { server.setPortals(std::move(r.portals)); });
    case kMsgSetGpsHome:
        return whenWhole<GpsHomeRequest>(payload,
                                         [&](GpsHomeRequest& r) { server.setGpsHome(r.present != 0, r.home); });
    case kMsgSetWind:
        return whenWhole<WindRequest>(payload, [&](WindRequest& r) { server.setWind(r.wind); });
    case kMsgAddWindBlast:
        return whenWhole<WindBlastRequest>(
            payload, [&](WindBlastRequest& r) { server.addWindBlast(r.position, r.strength); });
    case kMsgSetSimOptions:
        return whenWhole<SimOptionsRequest>(payload, [&](SimOptionsRequest& r) {
            server.setSimOptions(r.batteryDrain != 0, r.damage != 0, r.rcLink);
        });
    case kMsgSetBootLogo:
        return whenWhole<ByteMessage>(payload, [&](ByteMessage& r) { server.setBootLogoOnSpawn(r.value != 0); });
    case kMsgSetRcLinkObstruction:
        return whenWhole<ObstructionRequest>(
            payload, [&](ObstructionRequest& r) { server.setRcLinkObstruction(r.a, r.b, r.c); });
    case kMsgSetGravity:
        return whenWhole<Vec3Message>(payload, [&](Vec3Message& r) { server.setGravity(r.value); });
    }
    return std::nullopt;
}

Reply serveSurfaces(Server& server, MessageKind id, const std::string& payload) {
    switch (id) {
    case kMsgSetMaterial:
        return whenWhole<MaterialRequest>(payload,
                                          [&](MaterialRequest& r) { server.setMaterial(r.id, r.material); });
    case kMsgLoadStaticSurfaces:
        return whenWhole<StaticSurfacesRequest>(
            payload, [&](StaticSurfacesRequest& r) { server.loadStaticSurfaces(r.triangles); });
    case kMsgCreateSurfaceObject:
        return whenWhole<CreateSurfaceObjectRequest>(payload, [&](CreateSurfaceObjectRequest& r) {
            server.createSurfaceObject(r.id, std::move(r.triangles), r.pose, r.time);
        });
    case kMsgMoveSurfaceObject:
        return whenWhole<MoveSurfaceObjectRequest>(payload, [&](MoveSurfaceObjectRequest& r) {
            server.moveSurfaceObject(r.id, r.pose, r.time, r.offsetA, r.offsetB);
        });
    case kMsgDeleteSurfaceObject:
        return whenWhole<IdRequest>(payload, [&](IdRequest& r) { server.deleteSurfaceObject(r.id); });
    case kMsgUpdateDynamicBodies:
        return whenWhole<DynamicBodiesRequest>(payload, [&](DynamicBodiesRequest& r) {
            server.updateDynamicBodies(std::move(r.bodies), std::move(r.poses));
        });
    }
    return std::nullopt;
}

void serveAdvance(Server& server, float dt) {
    if (server.isThreaded()) {
        logMessage(kLogWarning, "advance refused: the simulation keeps its own time (threaded timing)");
    } else if (!std::isfinite(dt) || dt < 0) {
        logMessage(kLogWarning, "advance refused: %g is not a time to advance by", static_cast<double>(dt));
    } else {
        server.advance(dt);
    }
}

Reply serveTime(Server& server, MessageKind id, const std::string& payload) {
    switch (id) {
    case kMsgSimTime:
        return encodeMessage(F64Reply{server.simTime()});
    case kMsgSetPaused:
        return whenWhole<ByteMessage>(payload, [&](ByteMessage& r) { server.setPaused(r.value != 0); });
    case kMsgPausedState:
        return encodeMessage(PausedReply{server.isPaused() ? uint8_t(1) : uint8_t(0),
                                         server.isStalled() ? uint8_t(1) : uint8_t(0)});
    case kMsgSetTimeScale:
        return whenWhole<F32Message>(payload, [&](F32Message& r) { server.setTimeScale(r.value); });
    case kMsgKeepAlive:
        server.keepAlive();
        return std::nullopt;
    case kMsgAdvance:
        return whenWhole<F32Message>(payload, [&](F32Message& r) { serveAdvance(server, r.value); });
    case kMsgLatestSnapshots: {
        SnapshotsReply reply;
        server.latestSnapshots(reply.previous, reply.previousTime, reply.latest, reply.latestTime);
        return encodeMessage(reply);
    }
    case kMsgContactEvents: {
        ContactEventsReply reply;
        server.takeContactEvents(reply.events);
        return encodeMessage(reply);
    }
    }
    return std::nullopt;
}

Reply serveWarhead(Server& server, MessageKind id, const std::string& payload) {
    switch (id) {
    case kMsgSetWarhead:
        return whenWhole<WarheadRequest>(payload, [&](WarheadRequest& r) {
            server.setWarhead(r.config, r.installed != 0, r.payloadMass, r.payloadDrop);
        });
    case kMsgPollDetonation: {
        DetonationReply reply;
        reply.present = server.pollDetonation(reply.detonation) ? 1 : 0;
        return encodeMessage(reply);
    }
    case kMsgDetonate: {
        ByteMessage request;
        decodeMessage(payload, request);  // a missing byte asks without force
        return encodeMessage(ByteMessage{server.detonate(request.value != 0) ? uint8_t(1) : uint8_t(0)});
    }
    }
    return std::nullopt;
}

Reply serve(DispatchContext& context, MessageKind id, const std::string& payload) {
    if (id <= kMsgConfiguratorPort) return serveLife(context, id, payload);
    if (id <= kMsgSetGravity) return serveDrone(context.server, id, payload);
    if (id <= kMsgUpdateDynamicBodies) return serveSurfaces(context.server, id, payload);
    if (id <= kMsgContactEvents) return serveTime(context.server, id, payload);
    return serveWarhead(context.server, id, payload);
}

// What a reply that is always due says when its operation failed.
std::string failureReply(MessageKind id, const char* what) {
    switch (id) {
    case kMsgStart:
    case kMsgStartInput:
        return encodeMessage(OkTextReply{0, what});
    case kMsgCli:
        return encodeMessage(CliReply{kCliFailed, ""});
    case kMsgArmingBlockerNames:
        return encodeMessage(StringListReply{});
    case kMsgDebugValues:
        return encodeMessage(DebugValuesReply{});
    case kMsgConfiguratorPort:
        return encodeMessage(U64Reply{});
    case kMsgSimTime:
        return encodeMessage(F64Reply{});
    case kMsgPausedState:
        return encodeMessage(PausedReply{});
    case kMsgLatestSnapshots:
        return encodeMessage(SnapshotsReply{});
    case kMsgContactEvents:
        return encodeMessage(ContactEventsReply{});
    case kMsgPollDetonation:
        return encodeMessage(DetonationReply{});
    case kMsgDetonate:
        return encodeMessage(ByteMessage{});
    }
    return std::string();  // 4 and 5: empty
}

// A failing operation must not end the server: it is logged, answered with
// its failure form where a reply is due, and the next message served.
template <class Serve>
bool guarded(DispatchContext& context, MessageKind id, const CommandMessageInfo* info, Serve&& serveIt) {
    Reply reply;
    try {
        try {
            reply = serveIt();
        } catch (const std::exception& e) {
            logMessage(kLogError, "message %u (%s) failed: %s", static_cast<unsigned>(id), info->operation,
                       e.what());
            if (info->replies) reply = failureReply(id, e.what());
        } catch (...) {
            logMessage(kLogError, "message %u (%s) failed", static_cast<unsigned>(id), info->operation);
            if (info->replies) reply = failureReply(id, "unknown failure");
        }
        if (!reply) return true;
        return context.sendReply(id, *reply);
    } catch (...) {
        // Not even the failure form could be built or sent.
        logMessage(kLogError, "no reply to message %u", static_cast<unsigned>(id));
        return !info->replies;
    }
}

}  // namespace

bool handleMessage(DispatchContext& context, MessageKind id, const std::string& payload) {
    const CommandMessageInfo* info = commandMessageInfo(id);
    if (!info) {
        logMessage(kLogWarning, "unknown message %u from the game's aviqor", static_cast<unsigned>(id));
        return true;
    }
    return guarded(context, id, info, [&] { return serve(context, id, payload); });
}

bool handleStaticSurfaces(DispatchContext& context, std::vector<CollisionTriangle> triangles) {
    return guarded(context, kMsgLoadStaticSurfaces, commandMessageInfo(kMsgLoadStaticSurfaces), [&]() -> Reply {
        context.server.takeStaticSurfaces(std::move(triangles));
        return std::nullopt;
    });
}

}  // namespace avq
