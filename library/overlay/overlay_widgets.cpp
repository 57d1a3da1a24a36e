/*
 * Small drawing helpers shared by the overlay's pages on top of Dear ImGui: headings, grey and
 * coloured wrapped text, tooltips, a width rule for labelled widgets and a link that opens through
 * OverlayHost. Each draws into the current ImGui window and pops every style colour and ID it
 * pushes.
 */
#include "library/overlay/overlay_widgets.h"

#include <algorithm>
#include <cstdarg>

#include "library/overlay/overlay_host.h"

namespace avq {

namespace {

// Multiplied by the font size, so at a 13 px font a widget never shrinks below 78 px.
constexpr float kNarrowestItem = 6;  // font sizes

}  // namespace

void sectionHeading(const char* text) {
    ImGui::Spacing();
    ImGui::TextColored(kColourTitle, "%s", text);
    ImGui::Separator();
}

void greyText(const char* text) { greyTextf("%s", text); }

void greyTextf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrappedV(format, args);
    ImGui::PopStyleColor();
    va_end(args);
}

void fitNextItemToLabel(const char* label) {
    // Passing true stops the measurement at "##", so hidden ID suffixes take no room, and an empty
    // visible label leaves the width alone.
    const float labelWidth = ImGui::CalcTextSize(label, nullptr, true).x;
    if (labelWidth <= 0) return;
    const float room = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemInnerSpacing.x - labelWidth;
    // Below that the widget itself would be too small to use; the label gives way.
    const float narrowest = kNarrowestItem * ImGui::GetFontSize();
    // This only ever narrows. With 400 px available, 4 px inner spacing and a 150 px label, room
    // is 246, so a default width of 260 becomes 246. At a 13 px font, a room below 78 is raised to
    // 78 and the label runs over.
    if (room < ImGui::CalcItemWidth()) ImGui::SetNextItemWidth(std::max(room, narrowest));
}

void wrappedColouredText(const ImVec4& colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

void itemTooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

void linkText(OverlayHost& host, const std::string& address) {
    const ImVec4 colour(0.45f, 0.7f, 1.0f, 1.0f);
    const ImVec2 size = ImGui::CalcTextSize(address.c_str());
    ImGui::PushID(address.c_str());
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, ImVec4(0, 0, 0, 0));
    // The address is drawn by hand: as a widget label a "##" in it would
    // hide the rest.
    const bool clicked = ImGui::Selectable("##link", false, 0, size);
    ImGui::PopStyleColor(2);
    ImGui::PopID();
    const ImVec2 min = ImGui::GetItemRectMin();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImU32 packed = ImGui::GetColorU32(colour);
    list->AddText(min, packed, address.c_str());
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // The underline runs along the bottom of the text, one text height below its top.
        list->AddLine(ImVec2(min.x, min.y + size.y), ImVec2(min.x + size.x, min.y + size.y), packed);
    }
    if (clicked) host.openUrl(address);
}

}  // namespace avq
