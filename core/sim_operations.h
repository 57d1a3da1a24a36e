#pragma once
// The command link's operations, listed once. Each row is
//   X(Name, id, "operation", RunMode, Request, Reply)
// Name gives the id constant kMsg<Name> and the server's body serve<Name>;
// "operation" is the name logs and the info table show; the run mode says how
// the server runs it; Request and Reply are the payload records
// (core/sim_messages.h). EmptyMessage: nothing travels; NoReply: nothing is
// answered. Ids run without a gap in row order.
//
// Adding an operation: one row here, its body in server/dispatcher.cpp, its
// forwarder in library/remote_server.cpp and the Server method they meet at.
#define AVQ_COMMAND_OPERATIONS(X)                                                                  \
    /* Life and firmware configuration. */                                                         \
    X(Start, 3, "start", MessageThread, StartRequest, OkTextReply)                                 \
    X(Stop, 4, "stop", Call, EmptyMessage, EmptyMessage)                                           \
    X(StopForExit, 5, "stopForExit", CallWithLimit, EmptyMessage, EmptyMessage)                    \
    X(StartInput, 6, "startInput", Call, EmptyMessage, OkTextReply)                                \
    X(LogLevel, 7, "log level", MessageThread, LogLevelRequest, NoReply)                           \
    X(Cli, 8, "cli", Call, TextMessage, CliReply)                                                  \
    X(SetDefaultDiff, 9, "setDefaultDiff", Call, TextMessage, NoReply)                             \
    X(SelectPreset, 10, "selectPreset", Call, PresetMessage, NoReply)                              \
    X(ResetEeproms, 11, "resetEeproms", Call, ResetEepromsRequest, NoReply)                        \
    X(FinishImport, 12, "finishImport", Call, PresetMessage, NoReply)                              \
    X(Reboot, 13, "reboot", Call, EmptyMessage, NoReply)                                           \
    X(ArmingBlockerNames, 14, "armingBlockerNames", Direct, EmptyMessage, StringListReply)         \
    X(DebugValues, 15, "debugValues", Call, EmptyMessage, DebugValuesReply)                        \
    X(ConfiguratorPort, 16, "configuratorPortAndClients", Direct, EmptyMessage, U64Reply)          \
    /* The drone. */                                                                               \
    X(Spawn, 17, "spawn", Call, SpawnRequest, NoReply)                                             \
    X(Despawn, 18, "despawn", Call, EmptyMessage, NoReply)                                         \
    X(Reset, 19, "reset", Call, PlaceRequest, NoReply)                                             \
    X(Repair, 20, "repair", Call, EmptyMessage, NoReply)                                           \
    X(DamageProps, 21, "damageProps", Post, DamagePropsRequest, NoReply)                           \
    X(ReplaceProps, 22, "replaceProps", Call, EmptyMessage, NoReply)                               \
    X(SetPilotPosition, 23, "setPilotPosition", Post, Vec3Message, NoReply)                        \
    X(Push, 24, "push", Post, PushRequest, NoReply)                                                \
    X(SetCargo, 25, "setCargo", Call, CargoRequest, NoReply)                                       \
    X(SetPortals, 26, "setPortals", Direct, PortalsRequest, NoReply)                               \
    X(SetGpsHome, 27, "setGpsHome", Direct, GpsHomeRequest, NoReply)                               \
    X(SetWind, 28, "setWind", Direct, WindRequest, NoReply)                                        \
    X(AddWindBlast, 29, "addWindBlast", Direct, WindBlastRequest, NoReply)                         \
    X(SetSimOptions, 30, "setSimOptions", Direct, SimOptionsRequest, NoReply)                      \
    X(SetBootLogo, 31, "setBootLogoOnSpawn", Call, ByteMessage, NoReply)                           \
    X(SetRcLinkObstruction, 32, "setRcLinkObstruction", Direct, ObstructionRequest, NoReply)       \
    X(SetGravity, 33, "setGravity", Post, Vec3Message, NoReply)                                    \
    /* The collision world. */                                                                     \
    X(SetMaterial, 34, "setMaterial", Direct, MaterialRequest, NoReply)                            \
    X(LoadStaticSurfaces, 35, "loadStaticSurfaces", Direct, StaticSurfacesRequest, NoReply)        \
    X(CreateSurfaceObject, 36, "createSurfaceObject", Direct, CreateSurfaceObjectRequest, NoReply) \
    X(MoveSurfaceObject, 37, "moveSurfaceObject", Direct, MoveSurfaceObjectRequest, NoReply)       \
    X(DeleteSurfaceObject, 38, "deleteSurfaceObject", Direct, IdRequest, NoReply)                  \
    X(UpdateDynamicBodies, 39, "updateDynamicBodies", Direct, DynamicBodiesRequest, NoReply)       \
    /* Time. */                                                                                    \
    X(SimTime, 40, "simTime", Direct, EmptyMessage, F64Reply)                                      \
    X(SetPaused, 41, "setPaused", Direct, ByteMessage, NoReply)                                    \
    X(PausedState, 42, "isPaused", Direct, EmptyMessage, PausedReply) /* and isStalled */          \
    X(SetTimeScale, 43, "setTimeScale", Direct, F32Message, NoReply)                               \
    X(KeepAlive, 44, "keepAlive", Direct, EmptyMessage, NoReply)                                   \
    X(Advance, 45, "advance", MessageThread, F32Message, NoReply)                                  \
    X(LatestSnapshots, 46, "latestSnapshots", Direct, EmptyMessage, SnapshotsReply)                \
    X(ContactEvents, 47, "takeContactEvents", Direct, EmptyMessage, ContactEventsReply)            \
    /* The warhead. */                                                                             \
    X(SetWarhead, 48, "setWarhead", DirectThenCall, WarheadRequest, NoReply)                       \
    X(PollDetonation, 49, "pollDetonation", Direct, EmptyMessage, DetonationReply)                 \
    X(Detonate, 50, "detonate", Call, ByteMessage, ByteMessage)
