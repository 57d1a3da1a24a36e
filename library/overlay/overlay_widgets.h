#pragma once
// What the overlay's pages draw with besides Dear ImGui's own widgets.
#include <imgui.h>

#include <string>

namespace avq {

class OverlayHost;

// The overlay's recurring colours.
inline const ImVec4 kColourGood{0.5f, 1.0f, 0.5f, 1.0f};
inline const ImVec4 kColourHint{1.0f, 0.8f, 0.3f, 1.0f};
inline const ImVec4 kColourAlert{1.0f, 0.4f, 0.3f, 1.0f};
inline const ImVec4 kColourTitle{0.55f, 0.8f, 1.0f, 1.0f};

// A section title: spacing, the title in light blue, a separator.
void sectionHeading(const char* text);
// Grey text, as labels and hints are drawn, wrapped at the window's edge.
void greyText(const char* text);
void greyTextf(const char* format, ...) IM_FMTARGS(1);
// Wrapped text in a colour.
void wrappedColouredText(const ImVec4& colour, const char* text);
// Narrows the next widget when its label would run past the window's edge.
void fitNextItemToLabel(const char* label);
// A tooltip for the item drawn last, while it is hovered.
void itemTooltip(const char* text);
// An address drawn as a link; a click opens it through the host.
void linkText(OverlayHost& host, const std::string& address);

}  // namespace avq
