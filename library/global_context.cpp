/*
 * Holds the single process-wide context, built on first use with the built-in preset and a server
 * that the current factory makes over the context's input manager.
 */
#include "library/global_context.h"

#include <algorithm>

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

const DronePreset& currentPreset(const GlobalContext& context) {
    // Clamping keeps a stale selection in range: selectedPreset 5 with 3 presets reads index 2,
    // and a negative one reads index 0.
    const int32_t last = static_cast<int32_t>(context.presets.size()) - 1;
    return context.presets[static_cast<size_t>(std::clamp(context.selectedPreset, 0, last))];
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
