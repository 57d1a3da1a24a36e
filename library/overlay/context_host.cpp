/*
 * Implements the overlay's host interface over the library's global context. Most calls read or
 * write one field of that context, or forward to the library's server, audio, preset or drone
 * functions. Setters of saved settings write the field and call saveSettings right away; the boot
 * logo setter pushes the simulation options first. Clipboard calls go to the game's callbacks only
 * when both were given, and otherwise to a string kept here. Texts the library hands back through
 * out-parameters are copied and released by takeText.
 */
#include "library/overlay/context_host.h"

#include <cstdio>

#include "core/clock.h"
#include "core/log.h"
#include "library/build_info.h"
#include "library/factory_reset.h"
#include "library/frame/audio_scene.h"
#include "library/frame/frame_tick.h"
#include "library/global_context.h"
#include "library/platform_paths.h"
#include "library/preset_store.h"
#include "library/settings.h"
#include "library/warhead_config.h"

namespace avq {

namespace {

// A text the library handed out, taken over and released.
std::optional<std::string> takeText(char* text) {
    // Copies before releasing, so the returned string outlives the library's buffer. A null text
    // gives an empty optional and is still passed to avq_free.
    std::optional<std::string> taken;
    if (text) taken = std::string(text);
    avq_free(text);
    return taken;
}

SourceRevisionText revisionText(const SourceRevision& revision, uint32_t patches) {
    // The patch count is narrowed to int32_t for the text form.
    return {revision.commit, revision.dirty, revision.date, static_cast<int32_t>(patches)};
}

}  // namespace

InputManager* ContextHost::input() { return &context_.input; }

int32_t ContextHost::overlayToggleKey() { return context_.settings.overlayToggleKey; }

void ContextHost::setOverlayToggleKey(int32_t code) {
    context_.settings.overlayToggleKey = code;
    // Saved at once; key changes are never batched.
    avq::saveSettings(context_);
}

void ContextHost::setControlKey(const std::string& control, int32_t code) {
    // operator[] adds the control when it is missing, so an unknown name becomes a new entry
    // rather than failing.
    context_.settings.controlKeys[control] = code;
    avq::saveSettings(context_);
}

bool ContextHost::bootLogoOnSpawn() { return context_.settings.bootLogoOnSpawn; }

void ContextHost::setBootLogoOnSpawn(bool on) {
    context_.settings.bootLogoOnSpawn = on;
    // The simulation gets the new option before the settings are saved.
    avq::pushSimOptions(context_);
    avq::saveSettings(context_);
}

HostActions& ContextHost::hostActions() { return context_.hostActions; }

ConfiguratorLink ContextHost::configuratorLink() {
    ConfiguratorLink link;
    // Enabled comes from the game's config flags alone, whatever the server's state.
    link.enabled = (context_.config.flags & AVQ_CONFIG_NO_CONFIGURATOR) == 0;
    // One 64-bit value carries both numbers: the port in the low 32 bits and the client count in
    // the high 32. Example: 0x0000000200001F90 gives port 8080 and 2 clients.
    const uint64_t portAndClients = context_.server->configuratorPortAndClients();
    link.port = static_cast<uint32_t>(portAndClients & 0xffffffffu);
    link.clients = static_cast<uint32_t>(portAndClients >> 32);
    const ConfiguratorInfo info = context_.server->configuratorInfo();
    char address[64] = {};
    // Three outcomes. Without support info the address is localhost. An open configurator shows
    // its reported address, or "?" when that is empty. A closed one leaves the address empty.
    // snprintf cuts anything past 63 characters.
    if (!info.supported)
        std::snprintf(address, sizeof address, "ws://localhost:%u", link.port);
    else if (info.open)
        std::snprintf(address, sizeof address, "ws://%s:%u", info.address.empty() ? "?" : info.address.c_str(),
                      link.port);
    link.address = address;
    return link;
}

ConfiguratorInfo ContextHost::serverConfiguratorInfo() { return context_.server->configuratorInfo(); }

bool ContextHost::setConfiguratorOpen(bool open) { return context_.server->setConfiguratorOpen(open); }

void ContextHost::rebootFirmware() { context_.server->reboot(); }

AboutFacts ContextHost::aboutFacts() {
    const BuildInfo& build = buildInfo();
    AboutFacts facts;
    facts.version = build.version;
    facts.commit = build.library.commit;
    facts.dirty = build.library.dirty;
    facts.commitDate = build.library.date;
    facts.buildDate = build.buildDate;
    // Firmware and target each carry their own patch count from the build.
    facts.firmware = revisionText(build.firmware, build.firmwarePatches);
    facts.target = revisionText(build.target, build.targetPatches);
    facts.appName = context_.appName;
    facts.appBuild = context_.appVersion;
    facts.appUrl = context_.appUrl;
    return facts;
}

void ContextHost::setClipboardText(const char* text) {
    // A null text becomes "" for either destination.
    if (setClipboard_)
        setClipboard_(clipboardUser_, text ? text : "");
    else
        clipboard_ = text ? text : "";
}

const char* ContextHost::clipboardText() {
    if (getClipboard_) {
        const char* text = getClipboard_(clipboardUser_);
        // A null from the game's getter is returned as "", so callers never get null.
        return text ? text : "";
    }
    // This pointer holds until the next setClipboardText replaces clipboard_.
    return clipboard_.c_str();
}

void ContextHost::setClipboardCallbacks(avq_clipboard_set_fn set, avq_clipboard_get_fn get, void* user) {
    // Callbacks are only taken as a pair. One without the other clears all three, and the local
    // string is used again.
    const bool both = set && get;
    setClipboard_ = both ? set : nullptr;
    getClipboard_ = both ? get : nullptr;
    clipboardUser_ = both ? user : nullptr;
}

void ContextHost::openUrl(const std::string& url) {
    std::string error;
    // A failure is only logged as a warning; the caller is not told.
    if (!opener_.open(url, error)) logMessage(kLogWarning, "overlay: cannot open %s: %s", url.c_str(), error.c_str());
}

// ---- the settings pages

int32_t ContextHost::runCli(const std::string& text, std::string& output) {
    return runServerCli(context_, text, output);
}

double ContextHost::now() { return nowSeconds(); }

Settings& ContextHost::settings() { return context_.settings; }

void ContextHost::saveSettings() { avq::saveSettings(context_); }

uint32_t ContextHost::gameFlags() { return context_.config.flags; }

const DronePreset& ContextHost::currentPreset() { return avq::currentPreset(context_); }

// Null until the context has a frame, so callers never read the stored frame before one arrived.
const avq_frame* ContextHost::lastFrame() { return context_.hasFrame ? &context_.lastFrame : nullptr; }

bool ContextHost::droneExists() { return context_.droneExists; }

// Needs a live drone as well as the armed flag, so a last frame kept after the drone is gone does
// not read as armed.
bool ContextHost::droneArmed() { return context_.droneExists && (context_.lastFrame.flags & AVQ_FRAME_ARMED) != 0; }

void ContextHost::syncCameraMix() {
    // Skipped when no server exists; pushWarheadConfig, paused and setPaused guard the same way.
    if (context_.server) avq::syncCameraMix(context_);
}

void ContextHost::setAudioVolume(AudioVolume which, float volume) {
    // There is no default case: a value outside these three sets nothing.
    switch (which) {
    case AudioVolume::Motors:
        avq_audio_set_volume(volume);
        break;
    case AudioVolume::Beeps:
        avq_audio_set_beep_volume(volume);
        break;
    case AudioVolume::WindNoise:
        avq_audio_set_wind_noise_volume(volume);
        break;
    }
}

bool ContextHost::hearFromPilot() {
    return avq::hearFromPilot(context_.settings.hearFrom, static_cast<int>(context_.viewMode));
}

// world, frame and preset point into the context, so the scene must not be kept past the context's
// changes to them. frame is null while no frame has arrived.
CollisionScene ContextHost::collisionScene() {
    CollisionScene scene;
    scene.world = &context_.world;
    scene.frame = lastFrame();
    scene.transform = context_.transform;
    scene.viewMode = context_.viewMode;
    scene.listenerSet = context_.audioListener.set;
    scene.listenerPosition = context_.audioListener.position;
    scene.listenerRotation = context_.audioListener.rotation;
    scene.noLens = (context_.config.flags & AVQ_CONFIG_NO_LENS) != 0;
    scene.preset = &avq::currentPreset(context_);
    scene.droneExists = context_.droneExists;
    return scene;
}

void ContextHost::pushSimOptions() { avq::pushSimOptions(context_); }

const std::vector<DronePreset>& ContextHost::presets() { return context_.presets; }

int32_t ContextHost::selectedPreset() { return context_.selectedPreset; }

std::string ContextHost::userPresetFolder() { return context_.presetRoot; }

int ContextHost::choosePreset(const std::string& id) { return avq::choosePreset(context_, id, true); }

int ContextHost::resetPresetToShipped() { return avq::resetPresetToShipped(context_); }

int ContextHost::resetEverything() { return avq::resetEverything(context_); }

FlightSnapshot ContextHost::latestSnapshot() {
    // The server fills two snapshots and their times; only the latest snapshot is returned.
    FlightSnapshot previous, latest;
    double previousTime = 0, latestTime = 0;
    context_.server->latestSnapshots(previous, previousTime, latest, latestTime);
    return latest;
}

int ContextHost::importDiff(const std::string& text, std::optional<std::string>& report) {
    // If the library leaves handed null, takeText gives an empty optional.
    char* handed = nullptr;
    const int result = avq_import_skyvane_diff(text.c_str(), &handed);
    report = takeText(handed);
    return result;
}

int ContextHost::execCli(const std::string& text, std::optional<std::string>& output) {
    char* handed = nullptr;
    const int result = avq_cli_exec(text.c_str(), &handed);
    output = takeText(handed);
    return result;
}

std::string ContextHost::lastError() { return avq_last_error(); }

// ---- the flying pages

FlyFacts ContextHost::flyFacts() {
    FlyFacts facts;
    facts.transform = context_.transform;
    facts.spawnPose = context_.spawnPose;
    // The game counts as giving wind through either a direct setting or any wind source.
    facts.gameGivesWind = context_.gameWind.set || !context_.windSources.empty();
    const WindShelterCache& probe = frameTickState().windProbe;
    // valid is numeric; any nonzero value reads as true.
    facts.windProbeValid = probe.valid != 0;
    facts.windCover = probe.enclosure;
    facts.windFactor = probe.speedFactor;
    facts.pilotSupport = context_.pilotSupport;
    facts.standInDistance = context_.pilotFigureDistance;
    facts.standInReturnDistance = context_.pilotReturnDistance;
    return facts;
}

int ContextHost::repairDrone() { return avq_drone_repair(context_.droneHandle()); }

int ContextHost::resetDrone(const float position[3], const float rotation[4]) {
    return avq_drone_reset(context_.droneHandle(), position, rotation);
}

bool ContextHost::paused() { return context_.server && context_.server->isPaused(); }

void ContextHost::setPaused(bool paused) {
    if (context_.server) context_.server->setPaused(paused);
}

int ContextHost::kamikazeState(avq_kamikaze_state& out) {
    // Cleared first, so every field the call leaves alone reads zero; struct_size is set to this
    // struct's size before the call.
    out = {};
    out.struct_size = sizeof out;
    return avq_kamikaze_get_state(context_.droneHandle(), &out);
}

// Only a return of exactly 1 counts as installed.
bool ContextHost::kamikazeInstalled() { return avq_kamikaze_is_installed() == 1; }

void ContextHost::setKamikazeInstalled(bool installed) { avq_kamikaze_set_installed(installed ? 1 : 0); }

WarheadEndings ContextHost::warheadEndings() {
    WarheadEndings endings;
    endings.views = context_.endingViews;
    endings.thens = context_.endingThens;
    // The effective choices are worked out from the context and returned beside the lists they
    // come from.
    endings.view = effectiveEndingView(context_);
    endings.then = effectiveEndingThen(context_);
    return endings;
}

void ContextHost::pushWarheadConfig() {
    if (context_.server) avq::pushWarheadConfig(context_);
}

}  // namespace avq
