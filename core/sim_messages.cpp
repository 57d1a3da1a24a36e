#include "core/sim_messages.h"

#include <iterator>

namespace avq {

namespace {

using R = RunMode;

// Indexed by id - kFirstCommandMessage.
constexpr CommandMessageInfo kCommandMessages[] = {
    {kMsgStart, "start", R::MessageThread, true},
    {kMsgStop, "stop", R::Call, true},
    {kMsgStopForExit, "stopForExit", R::CallWithLimit, true},
    {kMsgStartInput, "startInput", R::Call, true},
    {kMsgLogLevel, "log level", R::MessageThread, false},
    {kMsgCli, "cli", R::Call, true},
    {kMsgSetDefaultDiff, "setDefaultDiff", R::Call, false},
    {kMsgSelectPreset, "selectPreset", R::Call, false},
    {kMsgResetEeproms, "resetEeproms", R::Call, false},
    {kMsgFinishImport, "finishImport", R::Call, false},
    {kMsgReboot, "reboot", R::Call, false},
    {kMsgArmingBlockerNames, "armingBlockerNames", R::Direct, true},
    {kMsgDebugValues, "debugValues", R::Call, true},
    {kMsgConfiguratorPort, "configuratorPortAndClients", R::Direct, true},
    {kMsgSpawn, "spawn", R::Call, false},
    {kMsgDespawn, "despawn", R::Call, false},
    {kMsgReset, "reset", R::Call, false},
    {kMsgRepair, "repair", R::Call, false},
    {kMsgDamageProps, "damageProps", R::Post, false},
    {kMsgReplaceProps, "replaceProps", R::Call, false},
    {kMsgSetPilotPosition, "setPilotPosition", R::Post, false},
    {kMsgPush, "push", R::Post, false},
    {kMsgSetCargo, "setCargo", R::Call, false},
    {kMsgSetPortals, "setPortals", R::Direct, false},
    {kMsgSetGpsHome, "setGpsHome", R::Direct, false},
    {kMsgSetWind, "setWind", R::Direct, false},
    {kMsgAddWindBlast, "addWindBlast", R::Direct, false},
    {kMsgSetSimOptions, "setSimOptions", R::Direct, false},
    {kMsgSetBootLogo, "setBootLogoOnSpawn", R::Call, false},
    {kMsgSetRcLinkObstruction, "setRcLinkObstruction", R::Direct, false},
    {kMsgSetGravity, "setGravity", R::Post, false},
    {kMsgSetMaterial, "setMaterial", R::Direct, false},
    {kMsgLoadStaticSurfaces, "loadStaticSurfaces", R::Direct, false},
    {kMsgCreateSurfaceObject, "createSurfaceObject", R::Direct, false},
    {kMsgMoveSurfaceObject, "moveSurfaceObject", R::Direct, false},
    {kMsgDeleteSurfaceObject, "deleteSurfaceObject", R::Direct, false},
    {kMsgUpdateDynamicBodies, "updateDynamicBodies", R::Direct, false},
    {kMsgSimTime, "simTime", R::Direct, true},
    {kMsgSetPaused, "setPaused", R::Direct, false},
    {kMsgPausedState, "isPaused", R::Direct, true},
    {kMsgSetTimeScale, "setTimeScale", R::Direct, false},
    {kMsgKeepAlive, "keepAlive", R::Direct, false},
    {kMsgAdvance, "advance", R::MessageThread, false},
    {kMsgLatestSnapshots, "latestSnapshots", R::Direct, true},
    {kMsgContactEvents, "takeContactEvents", R::Direct, true},
    {kMsgSetWarhead, "setWarhead", R::DirectThenCall, false},
    {kMsgPollDetonation, "pollDetonation", R::Direct, true},
    {kMsgDetonate, "detonate", R::Call, true},
};
static_assert(std::size(kCommandMessages) == kLastCommandMessage - kFirstCommandMessage + 1);

constexpr bool tableInIdOrder() {
    for (size_t i = 0; i < std::size(kCommandMessages); ++i) {
        if (kCommandMessages[i].id != kFirstCommandMessage + i) return false;
    }
    return true;
}
static_assert(tableInIdOrder());

}  // namespace

const CommandMessageInfo* commandMessageInfo(MessageKind id) {
    if (id < kFirstCommandMessage || id > kLastCommandMessage) return nullptr;
    return &kCommandMessages[id - kFirstCommandMessage];
}

std::string encodeHelloReply(const HelloReply& reply) {
    std::string out;
    writeU8(out, reply.accepted);
    writeString(out, reply.reason);
    if (reply.accepted) writeI64(out, reply.clockEpoch);
    return out;
}

bool decodeHelloReply(const std::string& payload, HelloReply& reply) {
    WireReader in(payload);
    reply.accepted = in.readU8();
    in.readString(reply.reason);
    reply.clockEpoch = reply.accepted ? in.readI64() : 0;
    return in.ok;
}

}  // namespace avq
