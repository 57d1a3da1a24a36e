/*
 * Draws the Configurator page, which tells the user how to connect the external configurator to
 * this overlay's firmware and sets whether the boot logo shows on each spawn. configuratorSection
 * picks one of three views from the host. If the game disabled the link, it shows a single notice.
 * If the server reports LAN support, lanSection walks through opening the port, running a local
 * relay and connecting. Otherwise it shows the link address with a copy button and the direct
 * steps. Every path that gives connection steps ends with rebootButton, and both text paths reuse
 * kSameConfiguration.
 */
#include <imgui.h>

#include "library/overlay/overlay.h"
#include "library/overlay/overlay_host.h"
#include "library/overlay/overlay_widgets.h"

namespace avq {

namespace {

// The configurator's web version.
constexpr char kWebConfigurator[] = "https://app.skyvane.dev";
// Shared by both instruction paths so the same reminder appears wherever connection steps are
// given.
constexpr char kSameConfiguration[] = "Everything you change there is the same configuration as this overlay.";

// Any client count above zero reads as connected.
const char* yesNo(uint32_t clients) { return clients > 0 ? "yes" : "no"; }

// Rebooting goes through the host. It sits below the steps because some changed settings only
// apply after a firmware reboot.
void rebootButton(OverlayHost& host) {
    if (ImGui::Button("Reboot Skyvane")) host.rebootFirmware();
}

// The server offers the port on the local network.
void lanSection(OverlayHost& host, const ConfiguratorLink& link, const ConfiguratorInfo& info) {
    // While the port is closed, only the explanation, the open button and any status message from
    // the host are drawn. The address and relay steps appear once info.open is true.
    if (!info.open) {
        ImGui::TextWrapped(
            "Connect Skyvane Configurator from a computer on the same Wi-Fi network: open Skyvane's port on the "
            "local network, then connect to the address shown here.");
        ImGui::TextWrapped(
            "While it is open, anyone on that network can change this quad's setup. It closes when the game quits.");
        if (ImGui::Button("Open the port on the local network")) host.setConfiguratorOpen(true);
        // The status text is drawn in red and only when the host has put something in it.
        if (!info.status.empty()) ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.4f, 1.0f), "%s", info.status.c_str());
        return;
    }
    ImGui::Text("Address: %s", link.address.c_str());
    ImGui::Text("Connected: %s", yesNo(link.clients));
    // Closing the port goes back through the host, so on the next frame info.open is false again
    // and the closed view returns.
    if (ImGui::Button("Close the port")) host.setConfiguratorOpen(false);
    sectionHeading("Connect Skyvane Configurator");
    ImGui::TextWrapped("On a computer on the same network:");
    ImGui::TextWrapped(
        "1. Run a relay from that computer's localhost to this address (%s is a secure page, which may only "
        "connect to its own computer), such as websocat:",
        kWebConfigurator);
    ImGui::Indent();
    // The relay listens on localhost at link.port and forwards to the LAN address. The same port
    // is then entered in step 2, so the two numbers always match.
    ImGui::TextWrapped("websocat -E -b ws-l:127.0.0.1:%u %s", link.port, link.address.c_str());
    ImGui::Unindent();
    ImGui::TextWrapped(
        "2. Open %s. In Options, enable \"manual connection mode\", choose \"Manual Selection\" and enter "
        "ws://localhost:%u as the port.",
        kWebConfigurator, link.port);
    ImGui::TextWrapped("3. Press Connect.");
    ImGui::TextWrapped("%s Keep the motor protocol on PWM and ARM on AUX1.", kSameConfiguration);
    rebootButton(host);
}

void configuratorSection(OverlayHost& host) {
    const ConfiguratorLink link = host.configuratorLink();
    // When the game has turned the link off, neither the address nor the steps are shown.
    if (!link.enabled) {
        ImGui::TextWrapped("The Configurator connection is disabled by the game.");
        return;
    }
    const ConfiguratorInfo info = host.serverConfiguratorInfo();
    // The LAN flow is used only when the server says it supports it. Otherwise the address is
    // offered to be entered directly as the port.
    if (info.supported) {
        lanSection(host, link, info);
        return;
    }
    ImGui::Text("Address: %s", link.address.c_str());
    ImGui::SameLine();
    if (ImGui::SmallButton("Copy")) ImGui::SetClipboardText(link.address.c_str());
    ImGui::Text("Connected: %s", yesNo(link.clients));
    sectionHeading("Connect Skyvane Configurator");
    ImGui::TextWrapped("1. Open Skyvane Configurator (%s).", kWebConfigurator);
    ImGui::TextWrapped("2. In Options, enable \"manual connection mode\".");
    ImGui::TextWrapped("3. Choose \"Manual Selection\", enter %s as the port and press Connect.", link.address.c_str());
    ImGui::TextWrapped("%s Keep the motor protocol on DShot (or PWM) and ARM on AUX1.", kSameConfiguration);
    rebootButton(host);
}

}  // namespace

void Overlay::configuratorPage() {
    configuratorSection(host_);
    sectionHeading("Power-up");
    bool bootLogo = host_.bootLogoOnSpawn();
    // The host is updated only on the frame the checkbox changes.
    if (ImGui::Checkbox("Boot logo on every spawn", &bootLogo)) host_.setBootLogoOnSpawn(bootLogo);
    greyText("Skyvane's logo for its first 4 seconds, as a real quad shows at power-up.");
}

}  // namespace avq
