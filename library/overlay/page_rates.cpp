// The Rates page: the firmware's rate profile through its command line, with
// the stick-to-rate curve and a dot that follows the pilot's stick.
#include <imgui.h>

#include <cmath>
#include <string>

#include "library/overlay/overlay.h"
#include "library/overlay/overlay_host.h"
#include "library/overlay/overlay_widgets.h"
#include "library/overlay/rate_curve.h"

namespace avq {

namespace {

// Entry order is the rates type index: it selects the row of kLabels and becomes
// RateCurveParams::ratesType, so rateCurve's cases 0 to 4 must follow this order.
constexpr const char* kRatesTypes[] = {"SKYVANE", "RACEFLIGHT", "KISS", "ACTUAL", "QUICK"};
// Index of "ACTUAL". ratesTypeIndex returns it for any text not in the list.
constexpr int kActual = 3;
constexpr const char* kAxisPrefixes[] = {"roll", "pitch", "yaw"};
// Frame channel read for each axis that ratesAxis_ selects. Channel 2, throttle, is skipped.
constexpr int kAxisChannels[] = {0, 1, 3};  // roll, pitch, yaw sticks
// Rate in deg/s between horizontal grid lines; the caption in ratesPlot states the same 200.
constexpr float kGridStep = 200;

// Slider captions and the super-rate slider's upper bound for one rates type.
struct RatesLabels {
    const char* rcRate;
    const char* superRate;
    int superRateMaximum;
};

// Rows follow kRatesTypes. For example, RACEFLIGHT lets the second slider reach 255, and ACTUAL
// and QUICK stop it at 200.
constexpr RatesLabels kLabels[] = {
    {"RC rate", "Super rate", 100},
    {"Rate (x10 deg/s)", "Acro+", 255},
    {"RC rate", "Super rate", 100},
    {"Center sensitivity (x10 deg/s)", "Max rate (x10 deg/s)", 200},
    {"RC rate (x2 deg/s)", "Max rate (x10 deg/s)", 200},
};

// Exact, case-sensitive match against the five names; an unknown or empty text falls back to
// ACTUAL.
int ratesTypeIndex(const std::string& text) {
    for (int i = 0; i < 5; ++i)
        if (text == kRatesTypes[i]) return i;
    return kActual;
}

}  // namespace

// The third argument of setInteger is false on every frame the slider moves and true once, when
// the drag or typed edit ends.
void Overlay::firmwareSlider(const char* label, const std::string& name, int& value, int minimum, int maximum) {
    fitNextItemToLabel(label);
    if (ImGui::SliderInt(label, &value, minimum, maximum, "%d")) firmwareValues.setInteger(name, value, false);
    if (ImGui::IsItemDeactivatedAfterEdit()) firmwareValues.setInteger(name, value, true);
}

// The plot is 12 font sizes tall and spans the positive stick half only: x runs over 0..1, and y
// runs from 0 deg/s at the bottom to scale at the top.
void Overlay::ratesPlot(float maxRate, const RateCurveParams& params) {
    const float width = ImGui::GetContentRegionAvail().x;
    const float height = 12 * ImGui::GetFontSize();
    const ImVec2 topLeft = ImGui::GetCursorScreenPos();
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(topLeft, ImVec2(topLeft.x + width, topLeft.y + height), IM_COL32(20, 24, 30, 255));
    // Rounds up to a whole grid step. For example, maxRate 670 gives ceil(3.35) = 4, a scale of
    // 800 and lines at 200, 400 and 600. The negated test sends 200 or less, or NaN, to a single
    // step with no lines.
    float scale = std::ceil(maxRate / kGridStep) * kGridStep;
    if (!(scale > kGridStep)) {
        scale = kGridStep;
    } else {
        for (float line = kGridStep; line < scale; line += kGridStep) {
            const float y = topLeft.y + (1 - line / scale) * height;
            list->AddLine(ImVec2(topLeft.x, y), ImVec2(topLeft.x + width, y), IM_COL32(60, 60, 70, 255), 1.0f);
        }
    }
    auto at = [&](float p) {
        return ImVec2(topLeft.x + p * width, topLeft.y + (1 - rateCurve(params, p) / scale) * height);
    };
    // The curve is drawn as 100 straight segments, from p = 0 to p = 1.
    for (int i = 0; i < 100; ++i)
        list->AddLine(at(i / 100.0f), at((i + 1) / 100.0f), IM_COL32(90, 200, 255, 255), 2.0f);
    const avq_frame* frame = host_.lastFrame();
    // Uses the magnitude, so a negative stick shows on the positive half. Without a frame the dot
    // sits at stick 0, a NaN stick draws no dot, and fmin keeps an overshooting stick at the right
    // edge.
    const float stick = frame ? std::fabs(frame->channels[kAxisChannels[ratesAxis_]]) : 0.0f;
    if (std::isfinite(stick)) list->AddCircleFilled(at(std::fmin(stick, 1.0f)), 5.0f, IM_COL32(255, 200, 60, 255));
    // Reserves the drawn rectangle so the caption and later widgets start below it.
    ImGui::Dummy(ImVec2(width, height));
    greyTextf("Grid: 200 deg/s. The dot follows your %s stick.", kAxisPrefixes[ratesAxis_]);
}

void Overlay::ratesPage() {
    CliSettingsCache& cache = firmwareValues;
    // Refreshed every frame with the host's current time before any setting is read.
    cache.refresh(host_.now(), false);

    const int type = ratesTypeIndex(cache.text("rates_type", "ACTUAL"));
    int chosen = type;
    fitNextItemToLabel("Rates type");
    // Written only when the selection actually changes. The labels and curve below still use the
    // old type until the next frame's read.
    if (ImGui::Combo("Rates type", &chosen, kRatesTypes, 5) && chosen != type)
        cache.set("rates_type", kRatesTypes[chosen], true);

    // ratesAxis_ persists between frames; its 0..2 value indexes kAxisPrefixes and kAxisChannels.
    ImGui::RadioButton("Roll", &ratesAxis_, 0);
    ImGui::SameLine();
    ImGui::RadioButton("Pitch", &ratesAxis_, 1);
    ImGui::SameLine();
    ImGui::RadioButton("Yaw", &ratesAxis_, 2);

    const std::string prefix = kAxisPrefixes[ratesAxis_];
    // Setting names are built from the axis prefix, e.g. "pitch_rc_rate". The second arguments are
    // used when the cache has no value.
    int rcRate = cache.integer(prefix + "_rc_rate", 7);
    int superRate = cache.integer(prefix + "_srate", 67);
    int expo = cache.integer(prefix + "_expo", 0);
    const RatesLabels& labels = kLabels[type];
    firmwareSlider(labels.rcRate, prefix + "_rc_rate", rcRate, 0, 255);
    firmwareSlider(labels.superRate, prefix + "_srate", superRate, 0, labels.superRateMaximum);
    firmwareSlider("Expo", prefix + "_expo", expo, 0, 100);
    // Shows the cache's last error, if any, under the sliders.
    if (!cache.lastError().empty()) ImGui::TextColored(ImVec4(1.0f, 0.5f, 0.3f, 1.0f), "%s", cache.lastError().c_str());

    // Built after the sliders ran, so the curve follows a value being dragged in the same frame.
    RateCurveParams params;
    params.ratesType = type;
    params.rcRate = static_cast<float>(rcRate);
    params.superRate = static_cast<float>(superRate);
    params.expo = static_cast<float>(expo);
    params.rateLimit = static_cast<float>(cache.integer(prefix + "_rate_limit", 1998));
    // The value is 1 only when the setting's text is exactly "ON".
    params.quickExpo = cache.text("quickrates_rc_expo", "OFF") == "ON" ? 1 : 0;
    // Rate at full stick. For example, with ACTUAL and the defaults (rc rate 7, super rate 67,
    // expo 0), it is 70 + (670 - 70) = 670 deg/s.
    const float maxRate = rateCurve(params, 1.0f);
    ImGui::Text("Max rate: %.0f deg/s", maxRate);
    ratesPlot(maxRate, params);

    sectionHeading("Throttle");
    // The throttle settings are shared by all axes, not prefixed.
    int mid = cache.integer("thr_mid", 50);
    int throttleExpo = cache.integer("thr_expo", 0);
    firmwareSlider("Throttle mid", "thr_mid", mid, 0, 100);
    firmwareSlider("Throttle expo", "thr_expo", throttleExpo, 0, 100);
}

}  // namespace avq
