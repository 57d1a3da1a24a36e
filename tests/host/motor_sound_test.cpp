#include "host/motor_sound.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/host/host_test_util.h"

namespace avq::host {
namespace {

TEST(MotorSoundSamples, ClampAndTruncateTowardZero) {
    struct Case {
        float in;
        int16_t out;
    };
    const Case cases[] = {{1.5f, 32767}, {-1.5f, -32767}, {0.5f, 16383}, {-0.5f, -16383},
                          {1.0f, 32767}, {-1.0f, -32767}, {0.0f, 0},     {1e-6f, 0}};
    for (const Case& c : cases) EXPECT_EQ(pcmSample(c.in), c.out) << c.in;
    const float in[3] = {2.0f, -2.0f, 0.25f};
    int16_t out[3];
    convertSamples(in, out, 3);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32767);
    EXPECT_EQ(out[2], 8191);
}

// A fake engine: counts configurations and reads, plays a constant level.
std::atomic<int> g_configures{0};
std::atomic<int> g_reads{0};
int fakeConfigure(unsigned rate, unsigned channels) {
    if (rate == 44100 && channels == 2) g_configures.fetch_add(1);
    return 0;
}
int fakeRead(float* out, unsigned frames) {
    for (unsigned i = 0; i < frames * 2; ++i) out[i] = 0.25f;
    g_reads.fetch_add(1);
    return static_cast<int>(frames);
}

long long fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Waits, with a deadline, until the file holds at least `bytes`.
bool waitForSize(const std::string& path, long long bytes, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (fileSize(path) >= bytes) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// SDL's disk driver plays into a file at the real rate, so the file's size is
// what has been played.
class MotorSoundDisk : public ::testing::Test {
protected:
    void SetUp() override {
        g_configures = 0;
        g_reads = 0;
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", wav.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }
    test::TempDir dir;
    std::string wav = dir / "out.raw";
    test::CapturedLog log;
};

// A stop takes about 20 ms when idle (one poll plus the device's last
// chunk); one that waited for the queued audio or a long poll would take far
// longer every time, while a loaded machine only now and then delays one. So
// the bound holds for the best of a few runs, not for each.
TEST_F(MotorSoundDisk, GrowsWhileRunningAndStopsPromptly) {
    constexpr auto kPromptStop = std::chrono::milliseconds(150);
    constexpr int kRuns = 4;
    auto fastest = std::chrono::steady_clock::duration::max();
    for (int run = 0; run < kRuns && fastest >= kPromptStop; ++run) {
        std::remove(wav.c_str());  // each device opens the file anew; no old size counts
        MotorSound sound(log.log, {fakeConfigure, fakeRead});
        sound.start();
        // More than the primed silence: the library's samples are being played.
        const long long primed = MotorSound::kQueueFrames * 4;
        ASSERT_TRUE(waitForSize(wav, primed + 4 * 512 * 4, std::chrono::seconds(5))) << fileSize(wav);
        EXPECT_GT(g_reads.load(), 0);
        const auto before = std::chrono::steady_clock::now();
        sound.stop();
        fastest = std::min(fastest, std::chrono::steady_clock::now() - before);
        EXPECT_FALSE(sound.running());
        EXPECT_EQ(sound.lastExit(), 0);
        const long long stopped = fileSize(wav);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        EXPECT_EQ(fileSize(wav), stopped);
    }
    EXPECT_LT(fastest, kPromptStop) << std::chrono::duration<double, std::milli>(fastest).count() << " ms";
    EXPECT_EQ(log.text().find("no motor sound"), std::string::npos);
}

TEST_F(MotorSoundDisk, NewStartConfiguresTheEngineAgain) {
    MotorSound sound(log.log, {fakeConfigure, fakeRead});
    sound.start();
    ASSERT_TRUE(waitForSize(wav, 1, std::chrono::seconds(3)));
    sound.start();  // a spawn that replaces the drone
    ASSERT_TRUE(waitForSize(wav, 1, std::chrono::seconds(3)));
    sound.stop();
    EXPECT_EQ(g_configures.load(), 2);
    // The subsystem was handed back each time: nothing else in the process lost it.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

TEST(MotorSoundNoDevice, LogsOncePerStartAndEndsTheThread) {
    setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    test::CapturedLog log;
    g_configures = 0;
    MotorSound sound(log.log, {fakeConfigure, fakeRead});
    for (int spawn = 0; spawn < 2; ++spawn) {
        sound.start();
        sound.stop();
        EXPECT_EQ(sound.lastExit(), 1);
    }
    unsetenv("SDL_AUDIODRIVER");
    const std::string text = log.text();
    size_t lines = 0;
    for (size_t at = text.find("failed, no motor sound"); at != std::string::npos;
         at = text.find("failed, no motor sound", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << text;
    EXPECT_EQ(g_configures.load(), 0);
}

}  // namespace
}  // namespace avq::host
