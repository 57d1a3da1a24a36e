/*
 * Runs the overlay on a Dear ImGui context of its own, which every entry point makes current
 * through ContextScope and creates on first use. Creating the context also builds the font atlas,
 * keeps a private RGBA copy of it and tags it with texture id 1. Game input reaches ImGui through
 * OverlayInput. Each render feeds that input into the frame, draws the collision view in the
 * background and the tabbed main window on top, then hands the draw data to DrawExport. Pages are
 * member-function pointers in the tab table. A page steers tab selection by storing another page
 * in requestedPage, which takes effect on the next frame.
 */
#include "library/overlay/overlay.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "library/input/input_manager.h"
#include "library/overlay/overlay_host.h"
#include "library/overlay/overlay_widgets.h"

namespace avq {

namespace {

// FontGlobalScale is displayScale × 16 / 32. At scale 1, glyphs are drawn at half their raster
// size (16 px from a 32 px atlas); at scale 2 they are drawn at 1:1.
constexpr float kAtlasPixels = 32.0f;  // rasterised at twice the base size
constexpr float kBaseFontPixels = 16.0f;
// Upper bound for each display dimension accepted by setDisplay.
constexpr float kMaxDisplayPixels = 16384.0f;
// Floating window size at scale 1, before it is shrunk to the display minus the margin in
// drawMainWindow.
constexpr float kFloatingWidth = 984.0f, kFloatingHeight = 744.0f, kFloatingMargin = 20.0f;
// The id that draw commands carry for the font atlas; avq_texture_get answers id 1 with this
// atlas.
const ImTextureID kFontTexture = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1));

// The user pointer is the host, set as ClipboardUserData in createContext.
const char* clipboardGet(void* user) { return static_cast<OverlayHost*>(user)->clipboardText(); }
void clipboardSet(void* user, const char* text) { static_cast<OverlayHost*>(user)->setClipboardText(text); }

constexpr char kCliHeldLine[] = "The Configurator is in CLI mode: values here are paused until you leave its CLI tab.";

// The line below the page with the space above it.
float cliHeldLineHeight() {
    // Measures the line wrapped at the current content width, so it has to be called inside the
    // window whose space it measures.
    const float wrapWidth = ImGui::GetContentRegionAvail().x;
    return ImGui::CalcTextSize(kCliHeldLine, nullptr, false, wrapWidth).y + ImGui::GetStyle().ItemSpacing.y;
}

}  // namespace

// Entries are listed in tab order, and the count must equal kTabCount.
const Overlay::Tab Overlay::kTabs[kTabCount] = {
    {"Fly", &Overlay::flyPage},
    {"Radio", &Overlay::radioPage},
    {"Kamikaze", &Overlay::kamikazePage},
    {"Drone", &Overlay::dronePage},
    {"Rates", &Overlay::ratesPage},
    {"Tuning", &Overlay::tuningPage},
    {"OSD", &Overlay::osdPage},
    {"Import & CLI", &Overlay::importCliPage},
    {"Camera & sound", &Overlay::cameraSoundPage},
    {"Controls", &Overlay::controlsPage},
    {"Configurator", &Overlay::configuratorPage},
    {"About", &Overlay::aboutPage},
};

// Members are initialised in declaration order, so firmwareValues is built before host_. This
// works because the lambda reads host_ only when it is invoked later.
Overlay::Overlay(OverlayHost& host)
    : firmwareValues([this](const std::string& text, std::string& output) { return host_.runCli(text, output); }),
      host_(host),
      collisionView_(host) {
    // drawMainWindow draws labels and pages from tabs_ but matches requestedPage against kTabs. A
    // tab replaced in tabs_ is still selected by its slot's original page.
    std::copy(std::begin(kTabs), std::end(kTabs), tabs_);
    firmwareValues.watched = {
        "rates_type", "_rc_rate",    "_srate",      "_expo", "_rate_limit",         "quickrates_rc_expo", "thr_mid",
        "thr_expo",   "simplified_", "angle_limit", "osd_",  "yaw_motors_reversed", "craft_name"};
}

// DestroyContext leaves no context current when it destroys the current one. Restoring is
// therefore skipped only when ours was current, since there is nothing valid to return to.
Overlay::~Overlay() {
    if (!context_) return;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::DestroyContext(context_);
    if (previous != context_) ImGui::SetCurrentContext(previous);
}

// createContext restores whatever was current when it finishes, so the overlay's context is set
// here afterwards.
Overlay::ContextScope::ContextScope(Overlay& overlay) : previous(ImGui::GetCurrentContext()) {
    overlay.createContext();
    ImGui::SetCurrentContext(overlay.context_);
}

Overlay::ContextScope::~ContextScope() { ImGui::SetCurrentContext(previous); }

// Does nothing once the context exists; every ContextScope calls it.
void Overlay::createContext() {
    if (context_) return;
    IMGUI_CHECKVERSION();
    ImGuiContext* previous = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);

    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = nullptr;  // nothing is read from or written to disk
    io.LogFilename = nullptr;
    io.BackendPlatformName = "aviqor";
    io.BackendRendererName = "aviqor-host";
    // Lists past 65,535 vertices continue at a vertex offset, which the export
    // folds into its 32-bit indices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.SetClipboardTextFn = clipboardSet;
    io.GetClipboardTextFn = clipboardGet;
    io.ClipboardUserData = &host_;
    // Input is attached to this context's IO while it is still current.
    input_.attach(io);

    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 6.0f;
    style.FrameRounding = 4.0f;
    style.GrabRounding = 4.0f;
    // The atlas must be built while this context is current, before the previous context is
    // restored below.
    buildFontAtlas();
    ImGui::SetCurrentContext(previous);
}

// Keeps its own copy of the RGBA pixels and bumps the revision on each successful build, so a host
// can tell when to re-upload. If ImGui yields no pixels, nothing is stored and fontAtlas reports
// false.
void Overlay::buildFontAtlas() {
    ImGuiIO& io = ImGui::GetIO();
    ImFontConfig config;
    config.SizePixels = kAtlasPixels;
    io.Fonts->AddFontDefault(&config);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    if (!pixels || width <= 0 || height <= 0) return;
    // The byte count is computed in size_t so that width × height × 4 cannot overflow int.
    atlasPixels_.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    atlasWidth_ = width;
    atlasHeight_ = height;
    io.Fonts->SetTexID(kFontTexture);
    ++atlasRevision_;
}

bool Overlay::fontAtlas(OverlayTexture& out) {
    // The scope creates the context if it is missing, so asking for the texture before any render
    // builds the atlas.
    ContextScope scope(*this);
    if (atlasPixels_.empty()) return false;
    out.width = atlasWidth_;
    out.height = atlasHeight_;
    out.pixels = atlasPixels_.data();
    out.revision = atlasRevision_;
    return true;
}

// ---- state fed by the game

void Overlay::setOpen(bool open) {
    // Repeating the current state does nothing, so stale marking, the wizard hold and key release
    // happen only on a real change.
    if (open == open_) return;
    open_ = open;
    if (open) markFirmwareValuesStale();
    applyWizardHold(open);
    // Releasing keys on close keeps no key held down inside ImGui while the overlay is hidden.
    if (!open) input_.releaseKeys();
}

void Overlay::applyWizardHold(bool open) {
    InputManager* input = host_.input();
    // The hold is written only while a wizard flow is running: 1 when the overlay opens, 0 when it
    // closes.
    if (input && wizardRunning()) input->wizardHold.exchange(open ? 1 : 0);
}

bool Overlay::wantsText() {
    // Without a context there is no ImGui state to ask; returning early avoids creating a context
    // just to answer.
    if (!open_ || !context_) return false;
    ContextScope scope(*this);
    return ImGui::GetIO().WantTextInput;
}

void Overlay::setDisplay(float width, float height, float scale) {
    // Rejected values keep the previous setting. For example, a width of 20000 becomes 16384, a
    // scale of 8 becomes 4, and NaN or 0 changes nothing.
    if (std::isfinite(width) && width > 0) displayWidth_ = std::min(width, kMaxDisplayPixels);
    if (std::isfinite(height) && height > 0) displayHeight_ = std::min(height, kMaxDisplayPixels);
    if (std::isfinite(scale) && scale > 0) displayScale_ = std::clamp(scale, 0.5f, 4.0f);
}

void Overlay::setEmbedded(bool embedded) {
    // A change of mode makes the next floating window place itself once with ImGuiCond_Always,
    // recentring it.
    if (embedded != embedded_) recentre_ = true;
    embedded_ = embedded;
}

void Overlay::mouseMove(float x, float y) {
    ContextScope scope(*this);
    input_.mouseMove(x, y);
}

void Overlay::mouseButton(int32_t button, bool down) {
    // ImGui tracks mouse buttons 0..4; any other button is dropped.
    if (button < 0 || button > 4) return;
    ContextScope scope(*this);
    input_.mouseButton(button, down);
}

void Overlay::mouseWheel(float horizontal, float vertical) {
    ContextScope scope(*this);
    input_.mouseWheel(horizontal, vertical);
}

void Overlay::addText(const char* utf8) {
    if (!utf8) return;
    ContextScope scope(*this);
    // The scope is opened before the check, so the context gets created even though text sent
    // while closed is discarded.
    if (!open_) return;
    const char* end = utf8 + std::strlen(utf8);
    while (utf8 < end) {
        unsigned int c = 0;
        // Decodes one code point per step; stops when the decoder consumes nothing.
        int used = ImTextCharFromUtf8(&c, utf8, end);
        if (used <= 0) break;
        utf8 += used;
        input_.character(c);
    }
}

// ---- frames

void Overlay::offerNewRadios() {
    InputManager* input = host_.input();
    // The device list is scanned only after the input status reports an unmapped radio.
    if (!input || !input->status().unmappedRadioSeen) return;
    for (const InputDevice& device : input->devices()) {
        DeviceMapping mapping;
        if (device.isRadio && !input->findMapping(device.guid, mapping)) offerRadioSetup(device.guid);
    }
}

void Overlay::offerRadioSetup(const std::string& guid) {
    // Each guid is offered once for the overlay's lifetime, so closing the overlay does not make
    // the same radio reopen it.
    if (std::find(offeredRadios_.begin(), offeredRadios_.end(), guid) != offeredRadios_.end()) return;
    offeredRadios_.push_back(guid);
    setOpen(true);
    requestedPage = &Overlay::radioPage;
}

const DrawData* Overlay::render(float dt) {
    offerNewRadios();
    // offerNewRadios runs first, so a newly seen radio can open the overlay in this very frame.
    if (!open_ && collisionView_.mode == CollisionViewMode::Off) return nullptr;
    ContextScope scope(*this);
    ImGuiIO& io = ImGui::GetIO();
    // Examples: dt 0.5 becomes 0.25; dt 0, negative or NaN becomes 1/60.
    const float step = std::isfinite(dt) && dt > 0 ? std::min(dt, 0.25f) : 1.0f / 60.0f;
    io.DisplaySize = ImVec2(displayWidth_, displayHeight_);
    io.DeltaTime = step;
    io.FontGlobalScale = displayScale_ * kBaseFontPixels / kAtlasPixels;
    // The clock advances by the clamped step and drives the collision view's animation.
    overlayClock_ += step;
    // Input is applied before NewFrame so that this frame sees it.
    input_.applyFrame(io);
    // Before the game reports the mouse there is no place to draw it.
    io.MouseDrawCursor = open_ && ImGui::IsMousePosValid(&io.MousePos);

    ImGui::NewFrame();
    // The background list is drawn beneath every window, so the collision view stays under the
    // main window.
    if (collisionView_.mode != CollisionViewMode::Off)
        collisionView_.draw(ImGui::GetBackgroundDrawList(), displayWidth_, displayHeight_, overlayClock_);
    if (open_) drawMainWindow();
    ImGui::Render();
    // The pointer stays valid until the next render, because DrawExport reuses its buffers.
    return export_.exportFrame(ImGui::GetDrawData(), displayWidth_, displayHeight_);
}

void Overlay::drawMainWindow() {
    ImGuiWindowFlags flags = 0;
    if (embedded_) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(displayWidth_, displayHeight_));
        flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings;
    } else {
        // Otherwise the position and size are applied only when the window appears, so a window
        // the user has moved keeps its place while it stays open.
        const ImGuiCond when = recentre_ ? ImGuiCond_Always : ImGuiCond_Appearing;
        recentre_ = false;
        // Example: on a 1280×720 display at scale 1, the width is min(984, 1260) = 984 and the
        // height is min(744, 700) = 700.
        const ImVec2 size(std::min(kFloatingWidth * displayScale_, displayWidth_ - kFloatingMargin),
                          std::min(kFloatingHeight * displayScale_, displayHeight_ - kFloatingMargin));
        ImGui::SetNextWindowPos(ImVec2(displayWidth_ * 0.5f, displayHeight_ * 0.5f), when, ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSize(size, when);
        flags = ImGuiWindowFlags_NoCollapse;
    }
    // The request is taken and cleared before the pages draw. A page that stores a new one during
    // this frame gets it selected on the next frame.
    const Page requested = requestedPage;
    requestedPage = nullptr;
    bool keepOpen = true;
    // The embedded window has no close button. In the floating window, its close button clears
    // keepOpen.
    if (ImGui::Begin("aviqor - FPV drone", embedded_ ? nullptr : &keepOpen, flags)) {
        // Room kept under the page child for the CLI line; it is zero when the Configurator does
        // not hold the CLI.
        const float below = configuratorHoldsCli() ? cliHeldLineHeight() : 0.0f;
        // Tabs that do not fit scroll: shrunk, their names would be cut.
        if (ImGui::BeginTabBar("tabs", ImGuiTabBarFlags_FittingPolicyScroll)) {
            for (int i = 0; i < kTabCount; ++i) {
                // SetSelected is passed only on the frame the request is taken, so the user can
                // switch tabs freely afterwards.
                const ImGuiTabItemFlags tabFlags = kTabs[i].page == requested ? ImGuiTabItemFlags_SetSelected : 0;
                const Tab& tab = tabs_[i];
                if (ImGui::BeginTabItem(tab.label, nullptr, tabFlags)) {
                    // A long page scrolls on its own, below the tab bar.
                    ImGui::BeginChild("page", ImVec2(0, -below), false, ImGuiWindowFlags_NavFlattened);
                    (this->*tab.page)();
                    // EndChild is called whatever BeginChild returned, as ImGui requires.
                    ImGui::EndChild();
                    ImGui::EndTabItem();
                }
            }
            ImGui::EndTabBar();
        }
        // Asked again after the pages have drawn, since a page may have changed the hold during
        // this frame.
        if (configuratorHoldsCli()) {
            // At the window's foot, where its room is kept. A page that finds
            // the hold while it is drawn gets the room from the next frame
            // on; until then the line covers the page's foot.
            const float height = cliHeldLineHeight() - ImGui::GetStyle().ItemSpacing.y;
            // Places the line so that its wrapped text ends at the bottom of the content region.
            ImGui::SetCursorPosY(ImGui::GetWindowContentRegionMax().y - height);
            wrappedColouredText(kColourHint, kCliHeldLine);
        }
    }
    ImGui::End();
    // Closing happens after End, so the window's Begin/End pair is complete before setOpen
    // releases keys.
    if (!keepOpen) setOpen(false);
}

}  // namespace avq
