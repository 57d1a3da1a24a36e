/*
 * Draws the About page: the library's build facts, the game's integration fields when it gave any,
 * the simulation core's revisions, a copy button and the list of credited components. Every row
 * drawn through aboutRow or aboutProjectRow is also appended to one text. The clipboard copy
 * therefore holds the same rows as the screen, and empty values are left out of both.
 */
#include <imgui.h>

#include <string>

#include "library/overlay/overlay.h"
#include "library/overlay/overlay_host.h"
#include "library/overlay/overlay_widgets.h"

namespace avq {

namespace {

constexpr char kProjectAddress[] = "https://aviqor.dev";

#if defined(__x86_64__)
#define AVQ_ARCH " x86_64"
#elif defined(__aarch64__)
#define AVQ_ARCH " aarch64"
#else
#define AVQ_ARCH ""
#endif

#if defined(__clang__)
constexpr char kCompiler[] = "clang " __clang_version__ " posix";
#elif defined(__GNUC__)
constexpr char kCompiler[] = "GCC " __VERSION__ " posix";
#else
constexpr char kCompiler[] = "";
#endif

struct Credit {
    const char* name;
    const char* licence;
    const char* role;
};

constexpr Credit kCredits[] = {
    {"Skyvane", "GPL-3.0-or-later", "the flight controller firmware flying the drone"},
    {"Tethra", "GPL-3.0-or-later", "runs Skyvane in the loop with the simulated quad"},
    {"Dear ImGui", "MIT", "this overlay"},
    {"stb_truetype", "MIT or public domain", "this overlay's font"},
    {"SDL2", "zlib", "radios and gamepads"},
    {"libwebsockets", "MIT", "the Skyvane Configurator connection"},
    {"{fmt}", "MIT", "text formatting"},
    {"nlohmann/json", "MIT", "presets and settings"},
};

// Trailing spaces are trimmed before the fixed build type and input suffix are appended.
std::string builtFor() {
    std::string text = std::string("Linux" AVQ_ARCH ", ") + kCompiler;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + ", Release, SDL2 input";
}

// Values start at a fixed column so that the rows line up.
float valueColumn() { return ImGui::GetFontSize() * 150.0f / 13.0f; }

// An empty value hides the row and keeps it out of the copied text alike. The value wraps from the
// fixed column, about 150 px at a 13 px font.
void aboutRow(std::string& info, const char* label, const std::string& value) {
    if (value.empty()) return;
    greyText(label);
    ImGui::SameLine(valueColumn());
    ImGui::TextWrapped("%s", value.c_str());
    info += std::string(label) + ": " + value + "\n";
}

// Works like aboutRow, but the value is drawn as a link that opens through the host.
void aboutProjectRow(OverlayHost& host, std::string& info, const std::string& address) {
    if (address.empty()) return;
    greyText("Project");
    ImGui::SameLine(valueColumn());
    linkText(host, address);
    info += "Project: " + address + "\n";
}

// For example, id abc, dirty, 2 patches and a date give "abc (dirty) + 2 … patches, <date>". An
// all-default revision gives an empty string, so aboutRow drops its row.
std::string sourceRevisionText(const SourceRevisionText& revision) {
    std::string text = revision.id;
    if (revision.dirty) text += " (dirty)";
    if (revision.patches > 0) text += " + " + std::to_string(revision.patches) + " aviqor patches";
    if (!revision.date.empty()) text += ", " + revision.date;
    return text;
}

}  // namespace

void Overlay::aboutPage() {
    const AboutFacts facts = host_.aboutFacts();
    // info is rebuilt on every draw, so the copy always matches the rows drawn in that frame.
    std::string info;
    sectionHeading("aviqor");
    info += "aviqor\n";
    aboutRow(info, "Version", facts.version);
    aboutRow(info, "Commit", facts.commit + (facts.dirty ? " (dirty)" : ""));
    aboutRow(info, "Commit date", facts.commitDate);
    aboutRow(info, "Build date", facts.buildDate);
    aboutRow(info, "Built for", builtFor());
    aboutProjectRow(host_, info, kProjectAddress);

    // The integration heading appears only when the game gave at least one of the three fields.
    if (!facts.appName.empty() || !facts.appBuild.empty() || !facts.appUrl.empty()) {
        sectionHeading("Game integration");
        info += "\nGame integration\n";
        aboutRow(info, "Name", facts.appName);
        aboutRow(info, "Build", facts.appBuild);
        aboutProjectRow(host_, info, facts.appUrl);
    }

    sectionHeading("Simulation core");
    info += "\nSimulation core\n";
    aboutRow(info, "Skyvane", sourceRevisionText(facts.firmware));
    aboutRow(info, "Tethra", sourceRevisionText(facts.target));
    // GetVersion reports the Dear ImGui version built into this library.
    aboutRow(info, "Dear ImGui", ImGui::GetVersion());

    ImGui::Spacing();
    if (ImGui::Button("Copy build info")) ImGui::SetClipboardText(info.c_str());
    ImGui::SameLine();
    greyText("(paste it into bug reports)");

    sectionHeading("Credits and licenses");
    ImGui::TextWrapped(
        "aviqor, with the Skyvane firmware and its Tethra simulator target inside it, is free software under the "
        "GNU General Public License, version 3 or later. The components it is built with keep their own "
        "licences:");
    ImGui::Spacing();
    for (const Credit& credit : kCredits) {
        ImGui::Bullet();
        ImGui::TextWrapped("%s (%s): %s", credit.name, credit.licence, credit.role);
    }
}

}  // namespace avq
