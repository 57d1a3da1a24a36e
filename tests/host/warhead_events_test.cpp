// Detonations and the test detonation against a scripted warhead family.
#include <gtest/gtest.h>

#include <deque>

#include "host/host_session.h"
#include "tests/host/host_test_util.h"

namespace avq::host {
namespace {

// The library's warhead exports as a script: one instance at a time.
struct FakeWarhead {
    // The lambdas in calls() capture nothing and reach the fake through current, so only one
    // FakeWarhead may exist at a time.
    static inline FakeWarhead* current = nullptr;
    std::deque<avq_detonation> queued;
    avq_kamikaze_config config{};
    bool installed = false;
    int detonations = 0;
    // Each argument passed to setInstalled, in call order.
    std::vector<int> installCalls;

    // By default the ending lasts 1 s and then respawns.
    FakeWarhead() {
        current = this;
        config.struct_size = sizeof config;
        config.ending_duration = 1.0f;
        config.ending_then = AVQ_KAMIKAZE_THEN_RESPAWN;
    }
    ~FakeWarhead() { current = nullptr; }

    WarheadCalls calls() const {
        WarheadCalls w;
        w.isInstalled = [] { return int(current->installed); };
        w.setInstalled = [](int on) {
            current->installCalls.push_back(on);
            current->installed = on != 0;
            return 0;
        };
        w.detonate = [](avq_drone*, int) {
            // Detonating without an installed warhead fails with -5, so a test detonation must
            // install one first.
            if (!current->installed) return -5;
            ++current->detonations;
            return 0;
        };
        w.pollDetonation = [](avq_detonation* d) {
            // Returns 1 for each queued detonation and 0 once the queue is empty.
            if (current->queued.empty()) return 0;
            *d = current->queued.front();
            current->queued.pop_front();
            return 1;
        };
        w.getConfig = [](avq_kamikaze_config* c) {
            *c = current->config;
            return 0;
        };
        return w;
    }
    void queue(float x, float y, float z) {
        avq_detonation d{};
        d.struct_size = sizeof d;
        // Cause 2 is the value the log line in the first test looks for.
        d.cause = 2;
        d.position[0] = x;
        d.position[1] = y;
        d.position[2] = z;
        queued.push_back(d);
    }
};

// takeDetonations returns kDetonated with the position and starts the ending. endingStep then
// counts only unpaused time and raises kRespawn once, after 1 s of it.
TEST(WarheadEvents, DetonationThenRespawnOnceAfterTheEndingsUnpausedSecond) {
    FakeWarhead fake;
    test::CapturedLog log;
    WarheadEnding ending;
    Vec3 position;
    EXPECT_EQ(takeDetonations(fake.calls(), ending, position, log.log), 0u) << "nothing queued";
    EXPECT_FALSE(ending.active);

    fake.queue(1, 2, 3);
    EXPECT_EQ(takeDetonations(fake.calls(), ending, position, log.log), event_bit::kDetonated);
    EXPECT_EQ(position.x, 1);
    EXPECT_EQ(position.y, 2);
    EXPECT_EQ(position.z, 3);
    EXPECT_TRUE(ending.active);
    EXPECT_NE(log.text().find("detonation (cause 2) at 1.0 2.0 3.0, object 0; ending: 1.0 s, then 0"),
              std::string::npos)
        << log.text();

    // Frames of 1/60 s, a paused stretch in the middle.
    uint32_t respawns = 0;
    double unpaused = 0;
    for (int i = 0; i < 120; ++i) {
        // Frames 20 to 49 are paused, so 30 frames (0.5 s) do not count toward the ending.
        const bool paused = i >= 20 && i < 50;
        const uint32_t ev = endingStep(ending, 1.0f / 60, paused);
        if (!paused) unpaused += 1.0 / 60;
        if (ev) {
            EXPECT_EQ(ev, event_bit::kRespawn);
            EXPECT_GE(unpaused, 1.0 - 1e-4);
            ++respawns;
        }
    }
    EXPECT_EQ(respawns, 1u);

    // Recall follows up with "put the drone away".
    fake.config.ending_then = AVQ_KAMIKAZE_THEN_RECALL;
    fake.config.ending_duration = 0;
    fake.queue(0, 0, 0);
    takeDetonations(fake.calls(), ending, position, log.log);
    // A zero-length ending whose follow-up is recall yields kPutAway on the very next step.
    EXPECT_EQ(endingStep(ending, 0.01f, false), event_bit::kPutAway);
}

// With no warhead installed, testDetonation installs one, detonates and uninstalls it (calls 1
// then 0). With one already installed, it only detonates.
TEST(WarheadEvents, TestDetonationInstallsAWarheadOnlyForItself) {
    FakeWarhead fake;
    test::CapturedLog log;
    testDetonation(fake.calls(), nullptr, log.log);
    EXPECT_EQ(fake.detonations, 1);
    EXPECT_FALSE(fake.installed) << "no warhead is left installed";
    EXPECT_EQ(fake.installCalls, (std::vector<int>{1, 0}));

    fake.installed = true;
    fake.installCalls.clear();
    testDetonation(fake.calls(), nullptr, log.log);
    EXPECT_EQ(fake.detonations, 2);
    EXPECT_TRUE(fake.installed);
    EXPECT_TRUE(fake.installCalls.empty());

    // A library without the family: logged, nothing else.
    Vec3 position;
    WarheadEnding ending;
    // An empty WarheadCalls stands for a library without these exports.
    testDetonation(WarheadCalls{}, nullptr, log.log);
    EXPECT_EQ(takeDetonations(WarheadCalls{}, ending, position, log.log), 0u);
    EXPECT_NE(log.text().find("test detonation: this aviqor has no warhead"), std::string::npos);
}

}  // namespace
}  // namespace avq::host
