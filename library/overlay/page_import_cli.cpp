// The Import & CLI page: a real quad's `diff all` pasted and imported, and
// the firmware's command line, both through the library's exports.
#include <imgui.h>

#include <cstdio>
#include <optional>
#include <string>

#include "library/overlay/overlay.h"
#include "library/overlay/overlay_host.h"
#include "library/overlay/overlay_widgets.h"

namespace avq {

namespace {

// Capacity of the paste box, terminator included; a diff in pastedDiff_ must be shorter than this
// to be shown in it.
constexpr size_t kPasteBytes = 65536;
constexpr size_t kCommandBytes = 256;

}  // namespace

void Overlay::markFirmwareValuesStale() { firmwareValues.markStale(); }

bool Overlay::configuratorHoldsCli() const { return firmwareValues.configuratorInCli(); }

void Overlay::importCliPage() {
    // Both buffers are static, so their text lasts from one frame to the next; the paste text is
    // also kept in pastedDiff_, the command text only here.
    static char pasteBuffer[kPasteBytes];
    static char commandBuffer[kCommandBytes];
    // Refreshes the box from pastedDiff_ each frame, so Clear shows up at once; a string of
    // kPasteBytes or more is not copied, and the box keeps what it had.
    if (pastedDiff_.size() < kPasteBytes) std::snprintf(pasteBuffer, sizeof pasteBuffer, "%s", pastedDiff_.c_str());

    ImGui::TextWrapped(
        "Paste the output of `diff all` from your real quad's Skyvane CLI. Hardware lines (resources, serial, motor "
        "protocol, VTX...) are skipped, ARM moves to AUX1 and other switches to AUX2-4. The rest of your tune is "
        "applied to the current drone.");
    const float boxHeight = 10 * ImGui::GetFontSize();
    if (ImGui::InputTextMultiline("##diff", pasteBuffer, sizeof pasteBuffer, ImVec2(-1, boxHeight)))
        pastedDiff_ = pasteBuffer;
    if (ImGui::Button("Import")) {
        std::optional<std::string> report;
        const int result = host_.importDiff(pastedDiff_, report);
        // A non-zero result shows the host's last error; on success an absent report leaves the
        // report empty, and its box hidden.
        importReport_ = result != 0 ? "Import failed: " + host_.lastError() : report.value_or("");
        // Called whether or not the import worked, so cached firmware values are read again once
        // settings may have changed.
        markFirmwareValuesStale();
    }
    ImGui::SameLine();
    if (ImGui::Button("Clear")) pastedDiff_.clear();
    if (!importReport_.empty()) {
        ImGui::BeginChild("report", ImVec2(0, boxHeight), true);
        ImGui::TextUnformatted(importReport_.c_str());
        ImGui::EndChild();
    }

    sectionHeading("Skyvane CLI");
    // Enter in the field and the Run button both run the command.
    bool run = ImGui::InputText("##cli", commandBuffer, sizeof commandBuffer, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine();
    run |= ImGui::Button("Run");
    if (run) {
        std::optional<std::string> output;
        host_.execCli(commandBuffer, output);
        // Whether output is present, not execCli's return value, decides between the output and
        // the host's last error.
        cliOutput_ = output ? *output : host_.lastError();
        // The field is emptied after each run, ready for the next command.
        commandBuffer[0] = '\0';
        markFirmwareValuesStale();
    }
    if (!cliOutput_.empty()) {
        ImGui::BeginChild("cliout", ImVec2(0, 0), true);
        ImGui::TextUnformatted(cliOutput_.c_str());
        ImGui::EndChild();
    }
}

}  // namespace avq
