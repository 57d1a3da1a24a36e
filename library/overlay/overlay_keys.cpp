/*
 * Names key codes for display and decides where each key from the game goes. routeKey checks, in
 * this order, whether a binding capture is running, whether the key is the overlay's toggle,
 * whether the overlay is open, and otherwise passes the key to the input manager that flies the
 * drone. handleKey finishes a binding capture, or else queues the key into the overlay's
 * OverlayInput, with Escape also closing the overlay.
 */
#include "library/overlay/overlay_keys.h"

#include <imgui.h>

#include <cstdio>

#include "library/input/input_manager.h"
#include "library/input/key_codes.h"
#include "library/overlay/overlay.h"
#include "library/overlay/overlay_host.h"

namespace avq {

const char* keyName(int32_t code) {
    switch (code) {
    case kKeyTab:
        return "Tab";
    case kKeyEnter:
        return "Enter";
    case kKeyEscape:
        return "Esc";
    case kKeySpace:
        return "Space";
    case kKeyPageUp:
        return "Page Up";
    case kKeyPageDown:
        return "Page Down";
    case kKeyHome:
        return "Home";
    case kKeyEnd:
        return "End";
    case kKeyInsert:
        return "Insert";
    case kKeyDelete:
        return "Delete";
    default:
        break;
    }
    // 16 bytes holds the longest form: "key -2147483648" is 15 characters plus the terminator.
    static char text[16];
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z'))
        std::snprintf(text, sizeof text, "%c", static_cast<char>(code));
    else if (code >= kKeyF1 && code <= kKeyF12)
        std::snprintf(text, sizeof text, "F%d", code - kKeyF1 + 1);
    else
        std::snprintf(text, sizeof text, "key %d", code);
    return text;
}

void Overlay::routeKey(int32_t code, bool down) {
    InputManager* input = host_.input();
    // A running capture takes every key first, so even the toggle key can be captured without
    // closing the overlay.
    if (isCapturingKey()) {
        handleKey(code, down);
    } else if (down && code == host_.overlayToggleKey()) {
        setOpen(!open_);
    } else if (open_) {
        // No key flies while the overlay is open; one held as it opened is
        // released by its next event.
        handleKey(code, down);
        if (input) input->setKey(code, false);
    } else if (input) {
        input->setKey(code, down);
    }
}

void Overlay::handleKey(int32_t code, bool down) {
    // Only a press ends a capture. Delete or Backspace binds code 0, clearing the control's key,
    // and Escape cancels and keeps the old binding.
    if (!capturingControl.empty() && down) {
        if (code != kKeyEscape) {
            const int32_t key = code == kKeyDelete || code == kKeyBackspace ? 0 : code;
            host_.setControlKey(capturingControl, key);
            if (InputManager* input = host_.input()) input->bindControlKey(capturingControl, key);
        }
        capturingControl.clear();
        return;
    }
    if (capturingToggleKey && down) {
        if (code != kKeyEscape) host_.setOverlayToggleKey(code);
        capturingToggleKey = false;
        return;
    }
    ContextScope scope(*this);
    // The Escape press is queued either way, so ImGui can close a popup with it. Only when no
    // popup is open does it also close the overlay, so a first Escape closes a popup and a second
    // closes the overlay.
    if (code == kKeyEscape && down && open_ && !ImGui::GetIO().WantTextInput) {
        const bool popupOpen = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
        input_.key(code, true);
        if (!popupOpen) setOpen(false);
        return;
    }
    input_.key(code, down);
}

}  // namespace avq
