// The Tuning page: the firmware's simplified tuning and angle limit through
// its command line; the firmware recomputes its gains after every change.
#include <imgui.h>

#include "library/overlay/overlay.h"
#include "library/overlay/overlay_host.h"
#include "library/overlay/overlay_widgets.h"

namespace avq {

namespace {

// A slider caption and the command-line setting it edits.
struct TuningSlider {
    const char* label;
    const char* setting;
};

// Each of these slides from 0 to 200. The filter rows below start at 10, the minimum passed when
// they are drawn.
constexpr TuningSlider kSimplifiedTuningSliders[] = {
    {"Master multiplier", "simplified_master_multiplier"},
    {"Damping (D gain)", "simplified_d_gain"},
    {"Tracking (P & I gain)", "simplified_pi_gain"},
    {"Stick response (feedforward)", "simplified_feedforward_gain"},
    {"Dynamic damping (D max)", "simplified_d_max_gain"},
    {"Drift / wobble (I gain)", "simplified_i_gain"},
    {"Pitch damping", "simplified_pitch_d_gain"},
    {"Pitch tracking", "simplified_pitch_pi_gain"},
};
constexpr TuningSlider kFilterSliders[] = {
    {"Gyro filter multiplier", "simplified_gyro_filter_multiplier"},
    {"D-term filter multiplier", "simplified_dterm_filter_multiplier"},
};
// Used both for a missing value and by the reset button.
constexpr int kTuningDefault = 100;

// Commands are newline-separated. With save, the firmware also gets "save noreboot" after
// applying.
void applyTuning(CliSettingsCache& cache, bool save) {
    cache.run(save ? "simplified_tuning apply\nsave noreboot\n" : "simplified_tuning apply\n");
}

}  // namespace

void Overlay::tuningPage() {
    CliSettingsCache& cache = firmwareValues;
    cache.refresh(host_.now(), false);
    ImGui::TextWrapped("Skyvane's simplified tuning. Sliders apply instantly; 100 is the default.");

    // Collected over every slider, so at most one apply runs per frame, however many rows moved.
    bool changed = false, released = false;
    auto slider = [&](const TuningSlider& row, int minimum) {
        int value = cache.integer(row.setting, kTuningDefault);
        fitNextItemToLabel(row.label);
        if (ImGui::SliderInt(row.label, &value, minimum, 200, "%d")) {
            // Stores the value without saving while the slider moves.
            cache.setInteger(row.setting, value, false);
            changed = true;
        }
        // Any slider whose edit ended this frame counts.
        released |= ImGui::IsItemDeactivatedAfterEdit();
    };
    for (const TuningSlider& row : kSimplifiedTuningSliders) slider(row, 0);
    sectionHeading("Filters");
    for (const TuningSlider& row : kFilterSliders) slider(row, 10);
    // While dragging, apply without saving; on release, apply and save. When both happen in one
    // frame, the save wins.
    if (changed || released) applyTuning(cache, released);

    sectionHeading("Angle mode");
    int angle = cache.integer("angle_limit", 60);
    // The angle limit goes through firmwareSlider, not through the simplified tuning apply.
    firmwareSlider("Max angle", "angle_limit", angle, 10, 85);

    if (ImGui::Button("Reset tuning to defaults")) {
        // Every row is set back to 100 without saving, then a single apply saves them all.
        for (const TuningSlider& row : kSimplifiedTuningSliders) cache.set(row.setting, "100", false);
        for (const TuningSlider& row : kFilterSliders) cache.setInteger(row.setting, kTuningDefault, false);
        applyTuning(cache, true);
    }
    greyText("Full PID and filter control: Skyvane Configurator (see its tab).");
}

}  // namespace avq
