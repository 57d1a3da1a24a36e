// The Fly page: whether the drone arms and why not, its speed, battery,
// motors and video transmitter, Repair, Respawn and Pause, the game's own
// buttons, wind and pilot options, and which input flies.
#include <imgui.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "core/collision_math.h"
#include "library/input/input_manager.h"
#include "library/overlay/overlay.h"
#include "library/overlay/overlay_keys.h"
#include "library/overlay/overlay_host.h"
#include "library/overlay/overlay_widgets.h"
#include "library/settings.h"

namespace avq {

namespace {

// Maps a word from the firmware's arming-disabled text to an explanation for the user.
struct BlockerText {
    const char* name;
    const char* text;
};

constexpr BlockerText kBlockerTexts[] = {
    {"THROTTLE", "Throttle is not at the bottom."},
    {"ARM_SWITCH", "The arm switch was on when the drone became armable: switch it off, then on again."},
    {"ANGLE", "The drone is tilted too much (more than small_angle). Reset it upright."},
    {"RXLOSS", "No radio signal. Check the Radio tab."},
    {"FAILSAFE", "Failsafe is active: the radio signal was lost."},
    {"CALIB", "Sensors are calibrating; keep the drone still for a moment."},
    {"CLI", "The Skyvane Configurator is in its CLI tab."},
    {"MSP", "The Configurator is connected and blocking arming (normal while connected)."},
    {"BOOTGRACE", "Skyvane's power-on delay."},
    {"NOPREARM", "A PREARM switch is configured and not on."},
    {"CRASH", "Crash detection triggered: disarm and re-arm."},
    {"RUNAWAY", "Runaway takeoff prevention triggered: disarm and re-arm."},
    {"REBOOT_REQD",
     "A setting needs a reboot: aviqor reboots Skyvane when you import; otherwise press Reboot in the "
     "Configurator tab."},
    {"MOTOR_PROTO",
     "Motor protocol was changed: only DShot and PWM work in the simulator (aviqor restores DSHOT600 on next "
     "start)."},
    {"DSHOT_TELEM", "Bidirectional DShot is on but a motor sends no rpm yet."},
    {"PARALYZE", "PARALYZE mode is active."},
    {"LOAD", "CPU load too high."},
    {"BOMB",
     "The bomb arm switch is on (or the drone was destroyed): the motors only arm with the bomb safe. Switch it "
     "off, then switch the arm switch off and on again."},
};

// Indexed by InputStatus::sourceKind. flyPage falls back to "none" for out-of-range values.
constexpr const char* kSourceNames[] = {"none", "radio", "gamepad (degraded)", "keyboard (degraded)", "game/script"};
// Eight 45-degree sectors clockwise from N, indexed by windFromName.
constexpr const char* kCompass[] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};
// Indexed by the warhead state. warheadStatusLine rejects values outside the table before using
// it.
constexpr const char* kWarheadStates[] = {"SAFE", "ARMING", "ARMED (live)", "DETONATED", "IGNITING"};
// The bit in the warhead flags that decides whether a warhead is shown at all.
constexpr uint32_t kWarheadInstalledFlag = 0x10;
constexpr double kDegrees = 180.0 / 3.14159265358979323846;

// A linear search over the table. It returns nullptr for names not listed, and those are still
// shown without text.
const char* blockerText(std::string_view name) {
    for (const BlockerText& row : kBlockerTexts)
        if (name == row.name) return row.text;
    return nullptr;
}

void blockerBullets(const char* armingText) {
    // The length is capped at the frame's arming_text size, so the scan stops at the array's end
    // even without a terminating zero.
    std::string_view rest(armingText, strnlen(armingText, sizeof(avq_frame::arming_text)));
    while (!rest.empty()) {
        const size_t space = rest.find(' ');
        const std::string name(rest.substr(0, space));
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        // Repeated spaces produce empty names, which are skipped. For example, "THROTTLE  ANGLE"
        // gives two bullets.
        if (name.empty()) continue;
        const char* text = blockerText(name);
        ImGui::BulletText("%s%s%s", name.c_str(), text ? ": " : "", text ? text : "");
    }
}

// The simulation's spawn pose in game units and axes.
void spawnPoseInGame(const FlyFacts& facts, float position[3], float rotation[4]) {
    // The spawn pose is kept in simulation axes and converted through the facts' transform,
    // because resetDrone takes game units and axes.
    const Vec3 p = facts.transform.positionToGame(facts.spawnPose.position);
    position[0] = p.x;
    position[1] = p.y;
    position[2] = p.z;
    // The rotation is normalised, or falls back to identity, before it is handed to resetDrone.
    const Quat q = cm::normalizedOrIdentity(facts.transform.rotationToGame(facts.spawnPose.orientation));
    rotation[0] = q.x;
    rotation[1] = q.y;
    rotation[2] = q.z;
    rotation[3] = q.w;
}

// The compass sector the wind comes from, for a wind in simulation axes.
const char* windFromName(float x, float z) {
    // The wind vector is negated so the angle points to where the wind comes from, then rounded to
    // 45-degree steps. For example, x = 1, z = 0 gives atan2(-1, -0) = -90°, so k = -2, which maps
    // to index 6, "W".
    const long k = std::lround(std::atan2(-double{x}, -double{z}) * kDegrees / 45.0);
    // atan2 gives -180..180 degrees, so k lies in -4..4: a plain remainder
    // would index before the table.
    return kCompass[((k % 8) + 8) % 8];
}

}  // namespace

void Overlay::warheadStatusLine() {
    if (!host_.droneExists()) return;
    avq_kamikaze_state state{};
    // A nonzero result from the host means there is no state to show, so the line is skipped.
    if (host_.kamikazeState(state) != 0) return;
    if (state.state < 0 || state.state >= static_cast<int32_t>(std::size(kWarheadStates))) return;
    const bool installed = (state.flags & kWarheadInstalledFlag) != 0;
    // A warhead is shown only when the installed bit is set, or once it has finished, so a used-up
    // drone can still prompt for Repair.
    if (!installed && state.state != kWarheadFinished) return;
    ImGui::TextColored(state.state == kWarheadSafe ? kColourGood : kColourAlert, "Warhead: %s",
                       kWarheadStates[state.state]);
    if (state.state == kWarheadArming) {
        ImGui::SameLine();
        ImGui::Text("(%.1f s)", static_cast<double>(state.arming_left));
    } else if (state.state == kWarheadIgnited) {
        ImGui::SameLine();
        // ignition_left is scaled by 1000 and shown in milliseconds, while arming_left is shown as
        // is in seconds.
        ImGui::Text("(%.0f ms)", static_cast<double>(state.ignition_left) * 1000);
    } else if (state.state == kWarheadFinished) {
        ImGui::SameLine();
        ImGui::TextUnformatted("- press Repair (Fly tab) for a new drone");
    }
}

void Overlay::droneSection(const avq_frame& frame) {
    sectionHeading("Drone");
    ImGui::Text("Speed %.0f km/h   Battery %.2f V (%.2f V/cell), %.0f mAh used", double{frame.speed_kmh},
                double{frame.battery_voltage}, double{frame.cell_voltage}, double{frame.battery_used_mah});
    // Exactly four motors are read from the frame.
    for (int i = 0; i < 4; ++i) {
        const avq_motor& m = frame.motors[i];
        // Prop damage runs from 0 (intact) upward, and the display shows what is left. For
        // example, 0.25 shows "prop 75%".
        ImGui::Text("Motor %d: %5.0f rpm  %4.1f A  %3.0f C  prop %3.0f%%", i + 1, double{m.rpm}, double{m.current_a},
                    double{m.temperature_c}, (1.0 - double{m.prop_damage}) * 100);
    }
    const FlightSnapshot latest = host_.latestSnapshot();
    ImGui::Text("VTX %3.0f%%", (1.0 - double{latest.frameDamage}) * 100);
    itemTooltip(
        "The video transmitter's health: hard hits, fire and blasts bend its antenna and crack its connector, and "
        "the picture breaks up sooner. Repair fixes it.");

    if (ImGui::Button("Repair")) host_.repairDrone();
    ImGui::SameLine();
    if (ImGui::Button("Respawn")) {
        float position[3], rotation[4];
        // Respawn first repairs the drone, then resets it to the spawn pose converted to game
        // axes. Repair alone leaves the drone where it is.
        spawnPoseInGame(host_.flyFacts(), position, rotation);
        host_.repairDrone();
        host_.resetDrone(position, rotation);
    }
    ImGui::SameLine();
    bool paused = host_.paused();
    if (ImGui::Checkbox("Pause", &paused)) host_.setPaused(paused);
}

void Overlay::flyPage() {
    // An all-zero frame stands in when the host has none yet. Its flags are clear, so it reads as
    // disarmed and "Ready".
    static const avq_frame kNoFrame{};
    if (!host_.droneExists()) {
        ImGui::TextWrapped("No drone is spawned. The game spawns it; settings below still apply.");
    } else {
        const avq_frame* last = host_.lastFrame();
        const avq_frame& frame = last ? *last : kNoFrame;
        if (frame.flags & AVQ_FRAME_ARMED) {
            ImGui::TextColored(kColourAlert, "ARMED");
        } else {
            ImGui::TextColored(kColourGood, "Disarmed");
            // An empty arming text means nothing blocks arming, so the ready hint is shown instead
            // of the blocker list.
            if (frame.arming_text[0] != '\0') {
                sectionHeading("Why it does not arm");
                blockerBullets(frame.arming_text);
            } else {
                ImGui::TextWrapped("Ready: throttle down, flip the arm switch.");
            }
        }
        if (frame.flags & AVQ_FRAME_FAILSAFE) ImGui::TextColored(ImVec4(1.0f, 0.3f, 0.3f, 1.0f), "FAILSAFE");
        warheadStatusLine();
        if (frame.flags & AVQ_FRAME_CRASHED)
            ImGui::TextColored(ImVec4(1.0f, 0.6f, 0.2f, 1.0f), "Crashed (broken props or burned motor): press Repair.");
        droneSection(frame);
    }

    hostActionButtons();
    windSection();
    pilotSection();

    sectionHeading("Input");
    InputManager* input = host_.input();
    const InputStatus status = input ? input->status() : InputStatus{};
    // The bounds check keeps an unknown source kind from indexing past kSourceNames.
    const char* source = status.sourceKind < std::size(kSourceNames) ? kSourceNames[status.sourceKind] : "none";
    ImGui::Text("Source: %s - %s", source, status.sourceText.c_str());
    if (status.unmappedRadioSeen) {
        ImGui::TextColored(kColourHint, "A radio is connected but not set up.");
        ImGui::SameLine();
        // This only records the wanted page; the switch to the Radio page happens elsewhere in the
        // overlay.
        if (ImGui::SmallButton("Set it up")) requestedPage = &Overlay::radioPage;
    }
    greyTextf("Overlay: %s", keyName(host_.overlayToggleKey()));
}

void Overlay::windSection() {
    Settings& s = host_.settings();
    sectionHeading("Wind");
    // The checkbox saves on any change, but the slider saves only on release, so dragging does not
    // save every frame.
    bool save = ImGui::Checkbox("Wind", &s.windEnabled);
    ImGui::SameLine();
    ImGui::BeginDisabled(!s.windEnabled);
    ImGui::SetNextItemWidth(10 * ImGui::GetFontSize());
    ImGui::SliderFloat("Weather wind strength", &s.windStrength, 0, 2, "%.2fx");
    save |= ImGui::IsItemDeactivatedAfterEdit();
    ImGui::EndDisabled();
    if (save) host_.saveSettings();
    if (!s.windEnabled) {
        greyText("Off: the air is still, whatever the game's weather.");
        return;
    }
    const FlyFacts facts = host_.flyFacts();
    if (!facts.gameGivesWind) {
        greyText("This game gives no wind.");
        return;
    }
    const avq_frame* frame = host_.lastFrame();
    if (!host_.droneExists() || !frame) return;

    // The wind is converted to simulation axes and divided by units per metre to give m/s. Its
    // horizontal magnitude and compass sector come from x and z only.
    const Vec3 axes = facts.transform.directionToSim(frame->wind);
    const float units = facts.transform.unitsPerMeter;
    const float x = axes.x / units, vertical = axes.y / units, z = axes.z / units;
    ImGui::Text("At the drone: %.1f m/s from %s, %+.1f m/s vertical", std::sqrt(double{x} * x + double{z} * z),
                windFromName(x, z), double{vertical});
    if (!facts.windProbeValid) return;
    // held is the share of the wind kept off by surroundings. Cover above 0.3 takes priority.
    // Otherwise, for example, windFactor 0.6 gives held 0.4 and shows "40%", and held is capped at
    // 100% for display.
    const float held = 1 - facts.windFactor;
    if (facts.windCover > 0.3f) {
        greyText("Indoors or under cover: little of the weather gets in.");
    } else if (held > 0.2f) {
        greyTextf("In the lee of obstacles: %.0f%% of the wind held off, gustier.",
                  double{std::fmin(held, 1.0f)} * 100);
    }
}

void Overlay::pilotSection() {
    const FlyFacts facts = host_.flyFacts();
    const bool standIn = facts.pilotSupport & 1u, pose = facts.pilotSupport & 2u;
    if (!standIn && !pose) return;
    Settings& s = host_.settings();
    sectionHeading("Pilot");
    bool save = false;
    if (standIn) {
        save |= ImGui::Checkbox("Stand-in at the piloting spot", &s.pilotStandIn);
        greyText(s.pilotStandIn ? "Far from the drone, the character goes with it (so the world around it loads and "
                                  "reacts) and a stand-in stays where you pilot."
                                : "The character stays where you pilot; the world may load less far from it.");
        ImGui::BeginDisabled(!s.pilotStandIn);
        // A stored distance of zero or less means the game's own value is used. The "Game's"
        // button writes -1 to return to it.
        float distance = s.standInDistance > 0 ? s.standInDistance : facts.standInDistance;
        ImGui::SetNextItemWidth(10 * ImGui::GetFontSize());
        if (ImGui::SliderFloat("Stand in beyond", &distance, 5, 300, "%.0f m")) {
            s.standInDistance = distance;
            if (s.standInReturnDistance > distance) s.standInReturnDistance = distance;
        }
        save |= ImGui::IsItemDeactivatedAfterEdit();
        ImGui::SameLine();
        float back = s.standInReturnDistance > 0 ? s.standInReturnDistance : facts.standInReturnDistance;
        ImGui::SetNextItemWidth(10 * ImGui::GetFontSize());
        if (ImGui::SliderFloat("Back within", &back, 1, distance, "%.0f m")) s.standInReturnDistance = back;
        save |= ImGui::IsItemDeactivatedAfterEdit();
        ImGui::SameLine();
        if (ImGui::SmallButton("Game's")) {
            s.standInDistance = -1;
            s.standInReturnDistance = -1;
            save = true;
        }
        ImGui::EndDisabled();
    }
    if (pose) {
        save |= ImGui::Checkbox("Piloting pose", &s.pilotPose);
        greyText("While you fly from the drone and use the radio, the character holds it like a pilot.");
    }
    // All changes in this section are saved with a single call at the end.
    if (save) host_.saveSettings();
}

}  // namespace avq
