// The OSD page: look, OSD profile, every element shown or hidden in that
// profile and placed by a click on a live preview of the firmware's OSD.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/diff_import.h"
#include "library/frame/osd_layout.h"
#include "library/frame/osd_renderer.h"
#include "library/overlay/osd_elements.h"
#include "library/overlay/overlay.h"
#include "library/overlay/overlay_host.h"
#include "library/overlay/overlay_widgets.h"

namespace avq {

namespace {

constexpr int32_t kPlacementBits = 0x7ff;  // column, row and column bit 5
// The OSD font sheet's texture, handed to ImGui as an id built from the integer constant.
const ImTextureID kOsdSheet = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(kOsdSheetTextureId));

// An element setting is named osd_<something>_pos; the length above 8 demands at least one
// character between prefix and suffix, so "osd__pos" is rejected.
bool isElementName(const std::string& name) {
    return name.size() > 8 && name.rfind("osd_", 0) == 0 && name.compare(name.size() - 4, 4, "_pos") == 0;
}

// One row per element setting in the cache with its current value, sorted by OsdElementRow's
// ordering so the list keeps its order across frames.
std::vector<OsdElementRow> elementRows(const CliSettingsCache& cache) {
    std::vector<OsdElementRow> rows;
    for (const auto& [name, value] : cache.values) {
        if (!isElementName(name)) continue;
        rows.push_back({name, osdElementLabel(name), osdElementGroup(name), cache.integer(name, 0)});
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The filter arrives lowercased; it is matched against the lowercased label and against the CLI
// name as it is.
bool matches(const OsdElementRow& row, const std::string& filter) {
    return filter.empty() || toLowerText(row.label).find(filter) != std::string::npos ||
           row.cliName.find(filter) != std::string::npos;
}

}  // namespace

void Overlay::osdProfileLine() {
    CliSettingsCache& cache = firmwareValues;
    // A missing osd_profile reads as 1, and any value is clamped to 1-3.
    const int profile = std::clamp(cache.integer("osd_profile", 1), 1, 3);
    ImGui::TextUnformatted("OSD profile:");
    for (int i = 1; i <= 3; ++i) {
        ImGui::SameLine();
        const std::string name = cache.text("osd_profile_" + std::to_string(i) + "_name", "");
        char label[64];
        // Text after ### is the ImGui id, so a button keeps its id when the profile's name
        // changes; an empty or "-" name shows just the number.
        if (name.empty() || name == "-")
            std::snprintf(label, sizeof label, "%d###osdprofile%d", i, i);
        else
            std::snprintf(label, sizeof label, "%d: %s###osdprofile%d", i, name.c_str(), i);
        // Only a click on a different profile writes osd_profile.
        if (ImGui::RadioButton(label, i == profile) && i != profile) cache.setInteger("osd_profile", i, true);
    }
    ImGui::SameLine();
    greyText("(?)");
    itemTooltip(
        "Like on a real quad: each profile shows its own set of elements. Checking an element below shows it in the "
        "selected profile. An OSD profile adjustment on a switch changes the profile in flight.");
}

void Overlay::osdElementList(const std::vector<OsdElementRow>& rows, int profile) {
    CliSettingsCache& cache = firmwareValues;
    const float width = 16 * ImGui::GetFontSize();
    char filterBuffer[64];
    // The filter lives in osdFilter_; this 64-byte buffer is rebuilt from it each frame, which
    // caps a filter at 63 characters.
    std::snprintf(filterBuffer, sizeof filterBuffer, "%s", osdFilter_.c_str());
    ImGui::SetNextItemWidth(width);
    if (ImGui::InputTextWithHint("##osdfilter", "Filter elements", filterBuffer, sizeof filterBuffer))
        osdFilter_ = filterBuffer;
    const std::string filter = toLowerText(osdFilter_);
    const int32_t bit = osdProfileBit(profile);

    ImGui::BeginChild("elems", ImVec2(width, 0), true);
    if (rows.empty())
        ImGui::TextWrapped("%s",
                           cache.configuratorInCli()
                               ? "The Skyvane Configurator is in CLI mode; leave its CLI tab to edit the OSD here."
                               : "Reading Skyvane's OSD elements...");
    // Per group, count the matching rows and those shown in the selected profile, for the header
    // text and to skip groups with no match.
    for (int group = 0; group < kOsdElementGroupCount; ++group) {
        int total = 0, shown = 0;
        for (const OsdElementRow& row : rows) {
            if (row.group != group || !matches(row, filter)) continue;
            ++total;
            shown += (row.value & bit) != 0;
        }
        if (total == 0) continue;
        char header[96];
        // The ### suffix keeps the header's id, and so its open state, fixed while the counts in
        // its text change.
        std::snprintf(header, sizeof header, "%s (%d/%d shown)###osdgroup%d", kOsdElementGroupNames[group], shown,
                      total, group);
        // While a filter is set, every group with a match is forced open.
        if (!filter.empty()) ImGui::SetNextItemOpen(true);
        if (!ImGui::CollapsingHeader(header, group <= 6 ? ImGuiTreeNodeFlags_DefaultOpen : 0)) continue;
        for (const OsdElementRow& row : rows) {
            if (row.group != group || !matches(row, filter)) continue;
            ImGui::PushID(row.cliName.c_str());
            bool visible = (row.value & bit) != 0;
            // Toggles only the selected profile's bit, leaving the placement and the other
            // profiles' bits as they were.
            if (ImGui::Checkbox("##v", &visible))
                cache.setInteger(row.cliName, visible ? (row.value | bit) : (row.value & ~bit), true);
            ImGui::SameLine();
            // The selection is kept by CLI name; osdPreview places that element on the next click.
            if (ImGui::Selectable(row.label.c_str(), row.cliName == osdSelected_)) osdSelected_ = row.cliName;
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", row.cliName.c_str());
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
}

void Overlay::osdPreview(int profile) {
    CliSettingsCache& cache = firmwareValues;
    const int32_t bit = osdProfileBit(profile);
    const int rows = osdRowCount(host_.currentPreset());
    // Cells are 1.5 times as tall as wide; the grid is kOsdColumns cells across and as many rows
    // as the current preset's OSD has.
    const float cellWidth = 0.9f * ImGui::GetFontSize(), cellHeight = 1.5f * cellWidth;
    ImGui::TextWrapped("Select an element, then click where it should go. Live preview:");
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 size(kOsdColumns * cellWidth, static_cast<float>(rows) * cellHeight);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + size.y), IM_COL32(60, 70, 60, 255));
    const avq_frame* frame = host_.lastFrame();
    const float sheetX = host_.settings().osdStyle == 1 ? 192.0f : 0.0f;
    for (int row = 0; frame && row < rows; ++row) {  // no frame yet: an empty preview
        for (int column = 0; column < kOsdColumns; ++column) {
            // Characters are read row by row from the frame's osd array.
            const uint8_t c = frame->osd[row * kOsdColumns + column];
            if ((c & 0xDF) == 0) continue;
            const ImVec2 min(origin.x + column * cellWidth, origin.y + row * cellHeight);
            // The low four bits pick a 12-pixel column and the high bits an 18-pixel row in a
            // 384x288 sheet, offset by 192 for the HD look. Example: c = 0x41 in the analog look
            // gives u = 12/384 and v = 72/288 = 0.25, spanning 0.03125 by 0.0625.
            const ImVec2 uv((sheetX + (c & 15) * 12) / 384.0f, (c >> 4) * 18 / 288.0f);
            list->AddImage(kOsdSheet, min, ImVec2(min.x + cellWidth, min.y + cellHeight), uv,
                           ImVec2(uv.x + 0.03125f, uv.y + 0.0625f));
        }
    }
    const bool known = cache.has(osdSelected_);
    const int32_t word = cache.integer(osdSelected_, 0);
    // The yellow frame marks the selected element only when it is cached, shown in this profile
    // and inside the grid.
    if (known && (word & bit) && osdColumn(word) <= kOsdColumns - 1 && osdRow(word) < rows) {
        const ImVec2 min(origin.x + osdColumn(word) * cellWidth, origin.y + osdRow(word) * cellHeight);
        list->AddRect(min, ImVec2(min.x + cellWidth, min.y + cellHeight), IM_COL32(255, 220, 60, 255), 0, 0, 1.0f);
    }
    // The invisible button covers the whole grid; a click places the selected element only if the
    // cache holds it.
    if (ImGui::InvisibleButton("osdgrid", size) && known) {
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        // The mouse position becomes a cell index, clamped to the grid.
        const int column = std::clamp(static_cast<int>((mouse.x - origin.x) / cellWidth), 0, kOsdColumns - 1);
        const int row = std::clamp(static_cast<int>((mouse.y - origin.y) / cellHeight), 0, rows - 1);
        // Clears the old placement bits, writes the row shifted by 5 and the column, and sets the
        // profile bit so a placed element also shows. Example: row 3, column 10 gives 3 << 5 | 10
        // = 106.
        cache.setInteger(osdSelected_, (word & ~kPlacementBits) | (row << 5) | column | bit, true);
    }
    if (cache.has(osdSelected_)) {
        const int32_t now = cache.integer(osdSelected_, 0);
        ImGui::Text("%s: column %d, row %d%s", osdElementLabel(osdSelected_).c_str(), osdColumn(now), osdRow(now),
                    (now & bit) ? "" : " (hidden)");
    }
}

void Overlay::osdPage() {
    CliSettingsCache& cache = firmwareValues;
    // The cache is refreshed on each frame the page is drawn.
    cache.refresh(host_.now(), false);

    Settings& settings = host_.settings();
    int style = settings.osdStyle;
    if (ImGui::RadioButton("Analog look", style == 0)) style = 0;
    ImGui::SameLine();
    if (ImGui::RadioButton("HD look", style == 1)) style = 1;
    // The style is saved only when a radio button changed it.
    if (style != settings.osdStyle) {
        settings.osdStyle = style;
        host_.saveSettings();
    }

    const std::vector<OsdElementRow> rows = elementRows(cache);
    const int profile = std::clamp(cache.integer("osd_profile", 1), 1, 3);
    // The profile line shows only once osd_profile has been read; until then profile 1 is used.
    if (cache.has("osd_profile")) osdProfileLine();

    ImGui::BeginGroup();
    osdElementList(rows, profile);
    ImGui::EndGroup();
    ImGui::SameLine();
    ImGui::BeginGroup();
    osdPreview(profile);
    ImGui::EndGroup();
}

}  // namespace avq
