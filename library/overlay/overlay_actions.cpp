#include <imgui.h>

#include "library/overlay/overlay.h"
#include "library/overlay/overlay_host.h"
#include "library/overlay/overlay_widgets.h"

namespace avq {

void Overlay::hostActionButtons() {
    HostActions& actions = host_.hostActions();
    if (actions.list().empty()) return;
    sectionHeading("Game");
    const ImGuiStyle& style = ImGui::GetStyle();
    const float contentRight = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    float previousRight = 0;
    bool first = true;
    // Buttons flow left to right and start a new line where one would cross
    // the window's content edge.
    for (const HostAction& action : actions.list()) {
        ImGui::PushID(action.id);
        const float width = ImGui::CalcTextSize(action.label.c_str()).x + 2 * style.FramePadding.x;
        if (!first && previousRight + style.ItemSpacing.x + width < contentRight) ImGui::SameLine();
        if (ImGui::Button(action.label.c_str())) actions.press(action.id);
        previousRight = ImGui::GetItemRectMax().x;
        first = false;
        ImGui::PopID();
    }
}

}  // namespace avq
