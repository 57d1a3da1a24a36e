// What the game draws and plays besides the frame record: the OSD drawn with
// its fonts, the sound with its volumes and listener, and the camera's field
// of view. None of them needs the library initialised; sound is configured
// and read without the library's lock, from any thread.
#include <algorithm>
#include <cmath>
#include <exception>

#include "core/collision_math.h"
#include "core/drone_preset.h"
#include "include/aviqor.h"
#include "library/coord_transform.h"
#include "library/export_guard.h"
#include "library/frame/audio_engine.h"
#include "library/frame/osd_layout.h"
#include "library/frame/osd_renderer.h"
#include "library/global_context.h"
#include "library/preset_store.h"
#include "library/report_error.h"
#include "library/settings.h"

namespace avq {

namespace {

constexpr float kMinFov = 60, kMaxFov = 150;
constexpr float kDefaultVolume = 0.1f, kMaxVolume = 2.0f;

// What the selected preset's video makes of the OSD grid.
struct OsdShape {
    int rows;
    bool inset;
    float ratio;
};

// The HD-look style always gets the largest grid; any other style takes the current preset's row
// count. Inset is set for analog NTSC presets.
OsdShape osdShape(const GlobalContext& context, int style) {
    const DronePreset& preset = currentPreset(context);
    return {style == kOsdHdLook ? kOsdMaxRows : osdRowCount(preset), presetIsAnalogNtsc(preset),
            osdAspectRatio(preset)};
}

int setFov(GlobalContext& context, float degrees) {
    if (degrees != 0 && !(degrees >= kMinFov && degrees <= kMaxFov))
        return reportError(AVQ_ERROR_INVALID_ARGUMENT, "field of view %.1f outside 60..150", degrees);
    float& setting = context.settings.cameraFov;
    // Zero means use the preset. A positive setting becomes −1, which avq_camera_get_fov reads as
    // the preset's value. A setting already at or below zero is kept, so nothing is saved. Other
    // values outside 60..150, NaN included, are refused above.
    const float wanted = degrees == 0 ? (setting > 0 ? -1.0f : setting) : degrees;
    if (wanted != setting) {
        setting = wanted;
        // Saved only on a change and only once the library is initialised; before that the value
        // is just held in the settings.
        if (context.initialized.load()) saveSettings(context);
    }
    return AVQ_OK;
}

// Stored unsaved; the engine hears all three at once.
void setVolume(float Settings::*volume, float value) {
    lockedExport([&](GlobalContext& context) {
        Settings& s = context.settings;
        // NaN or infinity falls back to 0.1. Finite values clamp to 0..2, so 5 gives 2 and −1
        // gives 0.
        s.*volume = std::isfinite(value) ? std::clamp(value, 0.0f, kMaxVolume) : kDefaultVolume;
        audioEngine().setVolumes(s.audioVolume, s.beepVolume, s.windNoiseVolume);
    });
}

// A listener with a position that is not finite counts as none.
AudioListener gameListener(const CoordTransform& transform, const float* position, const float* rotation) {
    AudioListener listener;
    // A null position clears the listener. A null rotation keeps the position and leaves the
    // rotation as AudioListener sets it.
    if (!position) return listener;
    listener.position = transform.positionToSim(position);
    if (!cm::isFinite(listener.position)) return AudioListener{};
    if (rotation) listener.rotation = transform.rotationToSim(rotation);
    listener.set = true;
    return listener;
}

}  // namespace

}  // namespace avq

using namespace avq;

extern "C" {

// A positive stored setting wins; zero or −1 falls back to the preset camera's vertical field of
// view.
AVQ_API float avq_camera_get_fov(void) {
    return lockedValue([](GlobalContext& context) {
        const float setting = context.settings.cameraFov;
        return setting > 0 ? setting : currentPreset(context).camera.fovYDeg;
    });
}

AVQ_API int avq_camera_set_fov(float degrees) {
    return lockedCall([&](GlobalContext& context) { return setFov(context, degrees); });
}

// Invalid arguments are reported and give a null pointer. Otherwise the pointer refers to draw
// data held by the process-wide OSD renderer.
AVQ_API const avq_draw_data* avq_osd_draw_data(const avq_frame* frame, float width, float height, int style) {
    const DrawData* data = nullptr;
    lockedExport([&](GlobalContext& context) {
        if (const char* error = osdDrawArgumentError(frame != nullptr, width, height)) {
            reportError(AVQ_ERROR_INVALID_ARGUMENT, "%s", error);
            return;
        }
        const OsdShape shape = osdShape(context, style);
        data =
            &processOsdRenderer().buildDrawData(frame->osd, width, height, style, shape.rows, shape.inset, shape.ratio);
    });
    return exportedDrawData(data);
}

AVQ_API int avq_osd_render_rgba(const avq_frame* frame, uint32_t* pixels, unsigned width, unsigned height,
                                unsigned stride, int style) {
    return lockedCall([&](GlobalContext& context) -> int {
        if (const char* error = osdRgbaArgumentError(frame != nullptr, pixels, width, height, stride))
            return reportError(AVQ_ERROR_INVALID_ARGUMENT, "%s", error);
        const OsdShape shape = osdShape(context, style);
        processOsdRenderer().renderRgba(frame->osd, pixels, width, height, osdRgbaRowBytes(width, stride), style,
                                        shape.rows, shape.inset, shape.ratio);
        return AVQ_OK;
    });
}

AVQ_API int avq_audio_configure(unsigned sample_rate, unsigned channels) {
    return guarded([&]() -> int {
        if (const char* error = audioFormatError(sample_rate, channels))
            return reportError(AVQ_ERROR_INVALID_ARGUMENT, "%s", error);
        audioEngine().configureOutput(sample_rate, channels);
        return AVQ_OK;
    });
}

AVQ_API int avq_audio_read(float* out, unsigned frames) {
    // A null buffer or zero frames returns 0 before the engine is touched. Otherwise the read is
    // marked first, so it counts even if synthesis throws.
    if (!out || frames == 0) return 0;
    markAudioRead();
    try {
        return static_cast<int>(audioEngine().synthesize(out, frames));
    } catch (const std::exception& e) {
        // The game's audio thread gets no sound rather than an error code.
        reportError(AVQ_ERROR_INTERNAL, "%s", e.what());
        return 0;
    }
}

AVQ_API void avq_audio_set_volume(float volume) { setVolume(&Settings::audioVolume, volume); }

AVQ_API void avq_audio_set_beep_volume(float volume) { setVolume(&Settings::beepVolume, volume); }

AVQ_API void avq_audio_set_wind_noise_volume(float volume) { setVolume(&Settings::windNoiseVolume, volume); }

// A null position clears the game's listener; a given one is converted into simulation axes under
// the lock.
AVQ_API void avq_audio_set_listener(const float position[3], const float rotation[4]) {
    lockedExport(
        [&](GlobalContext& context) { context.audioListener = gameListener(context.transform, position, rotation); });
}

}  // extern "C"
