#pragma once
#include <imgui.h>

#include "library/overlay/overlay.h"

namespace avq {

// The overlay's context for the length of an operation, made when missing;
// the context that was current comes back at the end.
struct Overlay::ContextScope {
    explicit ContextScope(Overlay& overlay) : previous(ImGui::GetCurrentContext()) {
        overlay.createContext();
        ImGui::SetCurrentContext(overlay.context_);
    }
    ~ContextScope() { ImGui::SetCurrentContext(previous); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;
    ImGuiContext* previous;
};

}  // namespace avq
