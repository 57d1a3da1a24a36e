// The overlay's exports and the textures that draw data refer to: each takes
// the library's lock, none needs the library initialised but the frame itself.
#include <exception>
#include <mutex>

#include "include/aviqor.h"
#include "library/export_guard.h"
#include "library/frame/osd_font.h"
#include "library/frame/osd_renderer.h"
#include "library/global_context.h"
#include "library/overlay/context_host.h"
#include "library/overlay/overlay.h"
#include "library/report_error.h"
#include "library/settings.h"

namespace avq {

namespace {

// Allocated on first call and never deleted, so no destructor runs at process exit and late
// callers still find the host. The overlay uses this same host.
ContextHost& contextHost() {
    static ContextHost* host = new ContextHost(globalContext());
    return *host;
}

Overlay& overlay() { return Overlay::instance(); }

}  // namespace

// Built on the shared host, so the overlay and the clipboard export work through one host.
Overlay& Overlay::instance() {
    static Overlay* overlay = new Overlay(contextHost());
    return *overlay;
}

}  // namespace avq

using namespace avq;

extern "C" {

// Answers two ids: the OSD renderer's character sheet and, as id 1, the overlay font atlas. The
// pixels are borrowed, not copied.
AVQ_API int avq_texture_get(uint64_t id, avq_texture* out) {
    return lockedCall([&](GlobalContext&) -> int {
        if (!out) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "out is NULL");
        if (id == kOsdSheetTextureId) {
            const OsdRenderer& renderer = processOsdRenderer();
            out->width = kOsdSheetWidth;
            out->height = kOsdSheetHeight;
            out->pixels = reinterpret_cast<const uint8_t*>(renderer.sheet().data());
            out->revision = kOsdSheetRevision;
            return AVQ_OK;
        }
        // 1 is the texture id that the overlay assigns to its font atlas in draw commands.
        if (id != 1)
            return reportError(AVQ_ERROR_NOT_FOUND, "unknown texture id %llu", static_cast<unsigned long long>(id));
        OverlayTexture texture;
        // fontAtlas creates the overlay's context on demand, so this works before the first
        // render. It fails only when building the atlas produced no pixels.
        if (!overlay().fontAtlas(texture)) return reportError(AVQ_ERROR_INTERNAL, "overlay font unavailable");
        out->width = static_cast<uint32_t>(texture.width);
        out->height = static_cast<uint32_t>(texture.height);
        out->pixels = texture.pixels;
        out->revision = texture.revision;
        return AVQ_OK;
    });
}

AVQ_API void avq_overlay_set_open(int open) {
    lockedExport([&](GlobalContext&) { overlay().setOpen(open != 0); });
}

AVQ_API int avq_overlay_is_open(void) {
    return lockedValue([](GlobalContext&) { return overlay().isOpen() ? 1 : 0; });
}

// Input is wanted exactly while the overlay is open, whatever the mouse is over.
AVQ_API int avq_overlay_wants_input(void) { return avq_overlay_is_open(); }

AVQ_API int avq_overlay_wants_text(void) {
    return lockedValue([](GlobalContext&) { return overlay().wantsText() ? 1 : 0; });
}

// The key is always stored, but it is written through saveSettings only once the library is
// initialised.
AVQ_API void avq_overlay_set_toggle_key(int key) {
    lockedExport([&](GlobalContext& context) {
        context.settings.overlayToggleKey = key;
        if (context.initialized.load()) saveSettings(context);
    });
}

AVQ_API void avq_overlay_set_display(float width, float height, float scale) {
    lockedExport([&](GlobalContext&) { overlay().setDisplay(width, height, scale); });
}

AVQ_API void avq_overlay_set_embedded(int embedded) {
    lockedExport([&](GlobalContext&) { overlay().setEmbedded(embedded != 0); });
}

AVQ_API void avq_overlay_mouse_move(float x, float y) {
    lockedExport([&](GlobalContext&) { overlay().mouseMove(x, y); });
}

AVQ_API void avq_overlay_mouse_button(int button, int down) {
    lockedExport([&](GlobalContext&) { overlay().mouseButton(button, down != 0); });
}

AVQ_API void avq_overlay_mouse_wheel(float horizontal, float vertical) {
    lockedExport([&](GlobalContext&) { overlay().mouseWheel(horizontal, vertical); });
}

AVQ_API void avq_overlay_text(const char* utf8) {
    // A null string returns without taking the lock.
    if (!utf8) return;
    lockedExport([&](GlobalContext&) { overlay().addText(utf8); });
}

AVQ_API void avq_overlay_set_action(int id, const char* label) {
    lockedExport([&](GlobalContext& context) { context.hostActions.set(id, label); });
}

AVQ_API int avq_overlay_poll_action(void) {
    return lockedValue([](GlobalContext& context) { return context.hostActions.poll(); });
}

// Locks by hand instead of going through the helpers. It returns null before the library is
// initialised and on any std::exception, which is reported first. The server is pumped before the
// overlay renders.
AVQ_API const avq_draw_data* avq_overlay_render(float dt) {
    try {
        GlobalContext& context = globalContext();
        std::lock_guard<std::recursive_mutex> lock(context.mutex);
        if (!context.initialized.load()) return nullptr;
        context.server->pump();
        return exportedDrawData(overlay().render(dt));
    } catch (const std::exception& e) {
        reportError(AVQ_ERROR_INTERNAL, "%s", e.what());
        return nullptr;
    }
}

AVQ_API void avq_overlay_set_clipboard(avq_clipboard_set_fn set, avq_clipboard_get_fn get, void* user) {
    lockedExport([&](GlobalContext&) { contextHost().setClipboardCallbacks(set, get, user); });
}

AVQ_API int avq_input_key(int code, int down) {
    lockedExport([&](GlobalContext&) { overlay().routeKey(code, down != 0); });
    // Reports AVQ_OK whatever routing did with the key.
    return AVQ_OK;
}

}  // extern "C"
