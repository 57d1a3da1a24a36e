// A scripted flight in manual timing through libaviqor.so, as a game flies
// it: every frame record is hashed and the hashes are chained phase by phase.
// What a game sees must not change by accident; a change that means to change
// it updates kExpectedPhaseHashes below, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "include/aviqor.h"
#include "tests/library/shared/scripted_library.h"

namespace {

namespace fs = std::filesystem;

// The chained hash at the end of each phase of the flight below.
struct PhaseHash {
    const char* phase;
    uint64_t hash;
};
const PhaseHash kExpectedPhaseHashes[] = {
    {"on the ground", 0xac0aa894798ac422ull}, {"armed", 0xae6c46b8b5e17a08ull},      {"climb", 0xcd4647c8cca81b37ull},
    {"hover", 0xe00efc6ec5df426aull},         {"manoeuvres", 0x4611bd01912af577ull}, {"landing", 0x1cf3da2013aba671ull},
};

constexpr float kFrame = 0.01f;  // s, both the step and the tick's dt
enum { kRoll, kPitch, kThrottle, kYaw, kArm, kAngle, kChannels = 12 };

// FNV-1a over the record, less what follows the wall clock: the radio-active
// flag (the time since the sticks last moved). Snapshot times are stamped from
// the wall clock too, but the record carries the simulated time.
uint64_t frameHash(uint64_t chain, avq_frame frame) {
    frame.flags &= ~AVQ_FRAME_ACTIVE;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&frame);
    uint64_t h = chain ^ 0xcbf29ce484222325ull;
    for (size_t i = 0; i < sizeof frame; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
    return h;
}

// The game's ground: a plane at y = 0 (default axes: y up), seen by the
// tick's probes through the raycast callback.
int groundRay(void*, const float origin[3], const float direction[3], float maxDistance, avq_raycast_hit_ex* hit) {
    if (!(direction[1] < -1e-6f)) return 0;
    const float distance = -origin[1] / direction[1];
    if (!(distance >= 0 && distance <= maxDistance)) return 0;
    hit->distance = distance;
    hit->normal[0] = 0;
    hit->normal[1] = 1;
    hit->normal[2] = 0;
    hit->material_id = 1;
    return 1;
}

class ScriptedFlight {
public:
    explicit ScriptedFlight(avq_drone* drone) : drone_(drone) {
        std::fill(std::begin(channels_), std::end(channels_), -1.0f);
        channels_[kRoll] = channels_[kPitch] = channels_[kYaw] = 0;
        channels_[kAngle] = 1;
        frame_.struct_size = sizeof frame_;
    }

    // One frame as a game makes it: its sticks, a step, a tick.
    void frame() {
        avq_input_set_channels(channels_, kChannels);
        ASSERT_EQ(avq_step(kFrame), AVQ_OK) << avq_last_error();
        moveCrate();
        frame_.struct_size = sizeof frame_;
        ASSERT_EQ(avq_drone_tick(drone_, kFrame, &frame_), AVQ_OK) << avq_last_error();
        chain_ = frameHash(chain_, frame_);
        ++frames_;
    }
    void frames(int n) {
        for (int i = 0; i < n && !::testing::Test::HasFatalFailure(); ++i) frame();
    }

    // A throttle stick that holds a height above the ground (the demo's hold).
    void holdHeight(float height) {
        const float error = height - frame_.position[1];
        const float wanted = std::clamp(2.0f * error, -1.5f, 1.5f);
        const float rateError = wanted - frame_.velocity[1];
        integral_ = std::clamp(integral_ + 0.4f * rateError * kFrame, 0.05f, 0.8f);
        channels_[kThrottle] = 2.0f * std::clamp(integral_ + 0.12f * rateError, 0.0f, 1.0f) - 1.0f;
    }

    void createCrate() {
        const float v[8][3] = {{-0.5f, 0, -0.5f}, {0.5f, 0, -0.5f}, {0.5f, 0, 0.5f}, {-0.5f, 0, 0.5f},
                               {-0.5f, 1, -0.5f}, {0.5f, 1, -0.5f}, {0.5f, 1, 0.5f}, {-0.5f, 1, 0.5f}};
        const uint32_t faces[] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                  1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
        avq_mesh mesh{};
        mesh.positions = v;
        mesh.vertex_count = 8;
        mesh.indices = faces;
        mesh.triangle_count = 12;
        mesh.default_material = 2;
        ASSERT_EQ(avq_surface_object_create(&mesh, &crateAt(), &crate_), AVQ_OK) << avq_last_error();
    }

    float channels_[kChannels];
    avq_frame frame_{};
    uint64_t chain_ = 0;
    int frames_ = 0;

private:
    // A crate that drifts past 3 m away from the start.
    avq_transform& crateAt() {
        crateTransform_ = avq_transform{};
        crateTransform_.position[0] = 3.0f;
        crateTransform_.position[2] = -2.0f + 0.002f * static_cast<float>(frames_);
        crateTransform_.rotation[3] = 1;
        return crateTransform_;
    }
    void moveCrate() {
        if (crate_ != 0) ASSERT_EQ(avq_surface_object_move(crate_, &crateAt()), AVQ_OK) << avq_last_error();
    }

    avq_drone* drone_;
    float integral_ = 0.2f;
    unsigned crate_ = 0;
    avq_transform crateTransform_{};
};

TEST(SharedLibraryFrameHashes, ScriptedManualFlight) {
    const fs::path dir = avq::sharedtest::freshFolder("frame-hashes");
    ASSERT_EQ(avq::sharedtest::startManualTiming(dir.string()), AVQ_OK) << avq_last_error();
    ASSERT_EQ(avq_world_set_raycast_callback_ex(groundRay, nullptr), AVQ_OK) << avq_last_error();
    avq_wind wind;
    avq_wind_defaults(&wind);
    wind.velocity[0] = 2.0f;
    wind.turbulence = 0.3f;
    ASSERT_EQ(avq_wind_set(&wind), AVQ_OK) << avq_last_error();
    avq_drone* drone = nullptr;
    ASSERT_EQ(avq_drone_create(nullptr, &drone), AVQ_OK) << avq_last_error();

    ScriptedFlight flight(drone);
    flight.createCrate();
    uint64_t got[std::size(kExpectedPhaseHashes)] = {};
    size_t phase = 0;
    const auto endPhase = [&] { got[phase++] = flight.chain_; };

    flight.frames(300);
    endPhase();

    // Armed once nothing blocks arming.
    for (int i = 0; i < 1000 && !(flight.frame_.flags & AVQ_FRAME_ARMED) && !::testing::Test::HasFatalFailure(); ++i) {
        if (flight.frame_.arming_blockers == 0) flight.channels_[kArm] = 1;
        flight.frame();
    }
    ASSERT_TRUE(flight.frame_.flags & AVQ_FRAME_ARMED) << flight.frame_.arming_text;
    flight.frames(20);
    endPhase();

    for (int i = 0; i < 300 && !::testing::Test::HasFatalFailure(); ++i) {
        flight.holdHeight(2.0f);
        flight.frame();
    }
    endPhase();
    EXPECT_NEAR(flight.frame_.position[1], 2.0f, 0.6f) << "the script should climb to its hover";

    for (int i = 0; i < 200 && !::testing::Test::HasFatalFailure(); ++i) {
        flight.holdHeight(2.0f);
        flight.frame();
    }
    endPhase();

    // Roll, pitch and yaw in turn, the height held.
    const struct {
        int channel;
        float value;
    } sticks[] = {{kRoll, 0.4f}, {kRoll, -0.4f}, {kPitch, 0.3f}, {kPitch, -0.3f}, {kYaw, 0.6f}, {kYaw, 0}};
    for (const auto& stick : sticks) {
        flight.channels_[kRoll] = flight.channels_[kPitch] = flight.channels_[kYaw] = 0;
        flight.channels_[stick.channel] = stick.value;
        for (int i = 0; i < 60 && !::testing::Test::HasFatalFailure(); ++i) {
            flight.holdHeight(2.0f);
            flight.frame();
        }
    }
    endPhase();

    flight.channels_[kRoll] = flight.channels_[kPitch] = flight.channels_[kYaw] = 0;
    for (int i = 0; i < 400 && !::testing::Test::HasFatalFailure(); ++i) {
        flight.holdHeight(0.0f);
        flight.frame();
    }
    flight.channels_[kThrottle] = -1;
    flight.channels_[kArm] = -1;
    flight.frames(100);
    endPhase();
    ASSERT_EQ(phase, std::size(kExpectedPhaseHashes));

    for (size_t i = 0; i < phase; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%016" PRIx64, got[i]);
        EXPECT_EQ(got[i], kExpectedPhaseHashes[i].hash)
            << "phase \"" << kExpectedPhaseHashes[i].phase << "\" hashes to " << text
            << ": what a game sees changed from this phase on";
    }
    ASSERT_EQ(avq_drone_delete(drone), AVQ_OK);
    avq_global_terminate();
    fs::remove_all(dir);
}

}  // namespace
