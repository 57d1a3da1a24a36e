/*
 * Draws the camera and sound page: the FPV camera's uptilt, field of view and lens, the chase
 * camera, the volume sliders and listening position, the video feed options and a read-out of the
 * live feed, then the collision view's settings. Sliders write into the host's Settings, and most
 * save when a drag ends. Camera changes also ask the host to sync the firmware's camera angle,
 * deferred through cameraMixSyncPending while an armed drone exists. The feed read-out copies
 * fields out of the last frame's video-link bytes at the offsets of VideoFrameEffects.
 */
#include "library/overlay/page_camera_sound.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/drone_preset.h"
#include "library/overlay/overlay.h"
#include "library/overlay/overlay_host.h"
#include "library/overlay/overlay_widgets.h"
#include "library/settings.h"
#include "world/video_link.h"

namespace avq {

namespace {

// The picture-effects fields the page shows.
struct FeedFacts {
    int32_t system = 0;
    uint32_t width = 0, height = 0;
    float horizontalResolution = 0;
    float signalDbm = 0;
    float marginDb = 0;  // the analog picture's carrier-to-noise ratio
};

// Before the first tick every field stays zero, so the page shows 0 x 0, 0 dBm and NTSC. memcpy at
// each field's offset reads the bytes without needing the buffer to be aligned for the field's
// type.
FeedFacts feedFacts(const avq_frame* frame) {
    FeedFacts facts;
    if (!frame) return facts;
    auto read = [frame](auto& value, size_t offset) { std::memcpy(&value, frame->video_link + offset, sizeof value); };
    read(facts.system, offsetof(VideoFrameEffects, videoSystem));
    read(facts.width, offsetof(VideoFrameEffects, pictureWidth));
    read(facts.height, offsetof(VideoFrameEffects, lines));
    read(facts.horizontalResolution, offsetof(VideoFrameEffects, horizontalResolution));
    read(facts.signalDbm, offsetof(VideoFrameEffects, signalDbm));
    read(facts.marginDb, offsetof(VideoFrameEffects, marginDb));
    return facts;
}

// Ratios within 0.02 count as equal, so 1.333 names 4:3 and 1.78 names 16:9.
bool near(float a, float b) { return std::fabs(a - b) <= 0.02f; }

}  // namespace

std::string cameraLineText(const CameraSpec& camera, int32_t videoSystem) {
    char aspect[16], shown[32] = "";
    if (near(camera.aspect, 4.0f / 3.0f))
        std::snprintf(aspect, sizeof aspect, "4:3");
    else if (near(camera.aspect, 16.0f / 9.0f))
        std::snprintf(aspect, sizeof aspect, "16:9");
    else
        std::snprintf(aspect, sizeof aspect, "%.2f:1", static_cast<double>(camera.aspect));
    // A display aspect is noted only when set (above 0.5) and more than 0.02 away from the sensor
    // aspect. For example, a 4:3 camera shown at 1.5 gives "4:3, shown 3:2".
    if (camera.displayAspect > 0.5f && std::fabs(camera.displayAspect - camera.aspect) > 0.02f) {
        if (near(camera.displayAspect, 1.5f))
            std::snprintf(shown, sizeof shown, ", shown 3:2");
        else
            std::snprintf(shown, sizeof shown, ", shown %.2f:1", static_cast<double>(camera.displayAspect));
    }
    // System 1 reads as PAL, 0 as NTSC and any other value as digital.
    const char* system = videoSystem == 1 ? "PAL" : videoSystem == 0 ? "NTSC" : "digital";
    char line[160];
    // For example, a camera with no model, aspect 1.7778, on PAL gives "Camera  generic, 16:9
    // PAL".
    std::snprintf(line, sizeof line, "Camera  %s, %s%s %s", camera.model.empty() ? "generic" : camera.model.c_str(),
                  aspect, shown, system);
    return line;
}

void Overlay::cameraSoundPage() {
    Settings& s = host_.settings();
    const DronePreset& preset = host_.currentPreset();
    const uint32_t flags = host_.gameFlags();

    // Camera: touching one slider fixes the other at the value it shows.
    float uptilt = s.cameraUptilt >= 0 ? s.cameraUptilt : preset.camera.uptiltDeg;
    float fov = s.cameraFov > 0 ? s.cameraFov : preset.camera.fovYDeg;
    fitNextItemToLabel("Camera uptilt (deg)");
    bool changed = ImGui::SliderFloat("Camera uptilt (deg)", &uptilt, 0, 70, "%.0f");
    // released gathers the end of a drag on any camera slider, so settings are saved once per drag
    // rather than on every step.
    bool released = ImGui::IsItemDeactivatedAfterEdit();
    fitNextItemToLabel("Field of view (vertical, deg)");
    changed |= ImGui::SliderFloat("Field of view (vertical, deg)", &fov, 60, 150, "%.0f");
    released |= ImGui::IsItemDeactivatedAfterEdit();
    // Both values are stored on any change. A drag of the uptilt alone therefore also turns the
    // preset's FOV, say 120, into a stored 120 that a later preset no longer overrides.
    if (changed) {
        s.cameraUptilt = uptilt;
        s.cameraFov = fov;
    }
    if (flags & AVQ_CONFIG_NO_LENS) {
        greyText("Fisheye lens: not drawn by this game");
    } else {
        fitNextItemToLabel("Fisheye lens");
        // The fisheye value is edited in place; the format shows "off" at 0.
        ImGui::SliderFloat("Fisheye lens", &s.cameraFisheye, 0, 1, s.cameraFisheye > 0 ? "%.2f" : "off");
        released |= ImGui::IsItemDeactivatedAfterEdit();
    }
    if (released) host_.saveSettings();
    if (ImGui::Button("Use the drone's defaults")) {
        // The reset values come from a default-constructed Settings, so they follow whatever
        // Settings initialises them to.
        const Settings defaults;
        s.cameraUptilt = defaults.cameraUptilt;
        s.cameraFov = defaults.cameraFov;
        s.cameraFisheye = defaults.cameraFisheye;
        host_.saveSettings();
        cameraMixSyncPending = true;
    } else if (released) {
        cameraMixSyncPending = true;
    }
    // While an armed drone exists the sync waits and the note shows every frame. The first frame
    // after it disarms, or at once with no drone, syncs and clears the flag.
    if (cameraMixSyncPending) {
        if (host_.droneExists() && host_.droneArmed()) {
            greyText("Skyvane's FPV camera angle follows when you disarm");
        } else {
            host_.syncCameraMix();
            cameraMixSyncPending = false;
        }
    }

    sectionHeading("Chase camera");
    // Reset here so the chase sliders save only for their own drags, not again for the camera's.
    released = false;
    fitNextItemToLabel("Distance behind (m)");
    ImGui::SliderFloat("Distance behind (m)", &s.chaseDistance, 0.5f, 6, "%.1f");
    released |= ImGui::IsItemDeactivatedAfterEdit();
    fitNextItemToLabel("Height above (m)");
    ImGui::SliderFloat("Height above (m)", &s.chaseHeight, 0, 3, "%.2f");
    released |= ImGui::IsItemDeactivatedAfterEdit();
    fitNextItemToLabel("Follow (higher: tighter on the heading)");
    ImGui::SliderFloat("Follow (higher: tighter on the heading)", &s.chaseFollow, 1, 30, "%.0f");
    released |= ImGui::IsItemDeactivatedAfterEdit();
    if (released) host_.saveSettings();
    if (ImGui::Button("Chase camera defaults")) {
        const Settings defaults;
        s.chaseDistance = defaults.chaseDistance;
        s.chaseHeight = defaults.chaseHeight;
        s.chaseFollow = defaults.chaseFollow;
        host_.saveSettings();
    }

    soundSection();
    videoFeedSection();

    sectionHeading("Collision view");
    collisionView_.drawSettings();
}

void Overlay::soundSection() {
    Settings& s = host_.settings();
    sectionHeading("Sound");
    struct VolumeRow {
        const char* label;
        float Settings::*value;
        AudioVolume which;
        const char* note;
    };
    // Each row points at its Settings member, so one loop draws all three. The slider edits a
    // copy, and the host stores it clamped and passes it to the engine.
    static const VolumeRow kRows[] = {
        {"Motor sound volume", &Settings::audioVolume, AudioVolume::Motors,
         "With the beeper switch's beeps: the ESCs beep through the motors."},
        {"Beep volume", &Settings::beepVolume, AudioVolume::Beeps,
         "Skyvane's other beeps: arming, low battery, failsafe."},
        {"Wind noise volume", &Settings::windNoiseVolume, AudioVolume::WindNoise,
         "The air over the camera's microphone, heard onboard: louder with airspeed and throttle."},
    };
    for (const VolumeRow& row : kRows) {
        float value = s.*row.value;
        fitNextItemToLabel(row.label);
        // The volume goes to the host on every change so the sound follows the drag live, while
        // the save waits for release.
        if (ImGui::SliderFloat(row.label, &value, 0, 1.5f, "%.3f")) host_.setAudioVolume(row.which, value);
        if (ImGui::IsItemDeactivatedAfterEdit()) host_.saveSettings();
        greyText(row.note);
    }

    // An out-of-range stored value is shown as the nearest option, e.g. 5 as "The pilot". It is
    // written back only when the combo changes.
    int hearFrom = std::clamp(s.hearFrom, 0, 2);
    fitNextItemToLabel("Hear the drone from");
    if (ImGui::Combo("Hear the drone from", &hearFrom, "Auto\0The drone\0The pilot\0")) {
        s.hearFrom = hearFrom;
        host_.saveSettings();
    }
    // Only Auto explains which source it chose, asking the host on every draw.
    if (s.hearFrom == 0)
        greyText(host_.hearFromPilot() ? "Auto: from the pilot, in this view." : "Auto: onboard, in this view.");
    greyText("From the pilot, the drone is quieter far away and behind walls, with echoes and Doppler.");
    greyText("Games that support it hear their own sounds from the pilot too.");
}

void Overlay::videoFeedSection() {
    Settings& s = host_.settings();
    const DronePreset& preset = host_.currentPreset();
    const bool digital = preset.videoTransmitter.digital != 0;
    sectionHeading("Video feed");
    // The toggles are offered only when the game passed AVQ_CONFIG_VIDEO_EFFECTS at init.
    if (host_.gameFlags() & AVQ_CONFIG_VIDEO_EFFECTS) {
        bool changed = ImGui::Checkbox(digital ? "Digital link breakup" : "Analog video noise", &s.videoNoise);
        greyText(digital ? "Broken blocks and frozen frames when the link is weak."
                         : "Snow, sparkles, torn and rolling lines, colour loss: with range, walls, flips, speed, "
                           "crashes and motor noise.");
        changed |= ImGui::Checkbox("Camera resolution and aspect", &s.videoResolution);
        greyText("The picture at the feed's resolution and the camera's aspect, with black bars.");
        if (changed) host_.saveSettings();
    } else {
        greyText("Video noise and camera resolution: not drawn by this game");
    }

    const FeedFacts feed = feedFacts(host_.lastFrame());
    const CameraSpec& camera = preset.camera;
    const VideoTransmitterSpec& vtx = preset.videoTransmitter;
    ImGui::TextUnformatted(cameraLineText(camera, feed.system).c_str());
    const char* name = vtx.name.empty() ? (digital ? "digital" : "analog") : vtx.name.c_str();
    if (!digital) {
        ImGui::Text("Feed    %u x %u, %.0f TVL camera, about %.0f TVL through the link", feed.width, feed.height,
                    static_cast<double>(camera.tvl),
                    static_cast<double>(2 * feed.horizontalResolution / std::max(0.1f, camera.aspect)));
        ImGui::Text("VTX     %s, %.0f mW", name, static_cast<double>(vtx.powerMw));
        ImGui::Text("Link    %.0f dBm, %s %.0f dB", static_cast<double>(feed.signalDbm), "CNR",
                    static_cast<double>(feed.marginDb));
        greyText("Sparkles start near 10 dB CNR, sync is lost below about -2 dB.");
    } else {
        ImGui::Text("Feed    %u x %u at %.0f fps", feed.width, feed.height, static_cast<double>(vtx.fps));
        ImGui::Text("VTX     %s, %.0f mW", name, static_cast<double>(vtx.powerMw));
        ImGui::Text("Link    %.0f dBm, %s %.0f dB", static_cast<double>(feed.signalDbm), "margin",
                    static_cast<double>(feed.signalDbm - vtx.sensitivityDbm));
        greyText("The picture breaks up near 0 dB margin.");
    }
}

}  // namespace avq
