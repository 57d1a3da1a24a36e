#include "library/global_context.h"

#include "core/drone_preset.h"
#include "library/remote_server.h"

namespace avq {

namespace {

ServerFactory gServerFactory = makeRemoteServer;

}  // namespace

GlobalContext::GlobalContext() {
    presets.push_back(builtinDefaultPreset());
    server = gServerFactory(input);
}

GlobalContext& globalContext() {
    // Never destroyed: the game may call in while the process exits.
    static GlobalContext* context = new GlobalContext;
    return *context;
}

void setServerFactory(ServerFactory factory) { gServerFactory = factory; }

FlightSnapshot latestSnapshot(GlobalContext& context, double* latestTime) {
    FlightSnapshot previous, latest;
    double previousTime = 0, time = 0;
    context.server->latestSnapshots(previous, previousTime, latest, time);
    if (latestTime) *latestTime = time;
    return latest;
}

}  // namespace avq
