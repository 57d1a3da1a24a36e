// The engine's threads: the game's threads hand over scenes, volumes and
// formats while its audio thread (or two) pull samples. Built a second time
// with ThreadSanitizer, which then checks the same runs for data races.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "library/frame/audio_engine.h"
#include "tests/library/frame/audio_signal.h"

namespace avq {
namespace {

using test::busyScene;

// Every sample of a block written for up to 8 channels is a finite value in
// -1..1 (the output curve's range), whatever format it was written in.
bool blockIsSound(const std::vector<float>& block) {
    for (float v : block)
        if (!std::isfinite(v) || v < -1 || v > 1) return false;
    return true;
}

// Waits for a flag without hanging: a lost thread fails the run at once.
void waitFor(const std::atomic<bool>& flag, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "timed out waiting for " << what;
            std::abort();
        }
        std::this_thread::yield();
    }
}

TEST(AudioThreads, ConfigureAndHandOverWhileReading) {
    AudioEngine engine;
    engine.setScene(busyScene(1));
    std::atomic<bool> stop{false}, readerOk{true};
    std::atomic<int> blocks{0};
    std::thread reader([&] {
        std::vector<float> block(256 * AudioEngine::kMaxChannels);
        while (!stop.load()) {
            engine.synthesize(block.data(), 256);
            if (!blockIsSound(block)) readerOk = false;
            ++blocks;
        }
    });
    // The game's thread keeps changing everything until the reader has
    // written a few hundred blocks meanwhile.
    const uint32_t rates[] = {8000, 22050, 48000, 96000, 192000};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; blocks.load() < 300; ++i) {
        engine.configureOutput(rates[i % 5], 1 + i % 8);
        engine.setScene(busyScene(float(i % 2)));
        engine.setVolumes(0.2f, 0.3f, 0.4f);
        if (i % 50 == 49) engine.silence();
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the reader wrote only " << blocks.load() << " blocks";
            break;
        }
    }
    stop = true;
    reader.join();
    EXPECT_TRUE(readerOk);
}

TEST(AudioThreads, TwoReadersTakeTurns) {
    AudioEngine engine;
    engine.configureOutput(48000, 2);
    engine.setScene(busyScene(1));
    std::atomic<bool> ok{true};
    auto read = [&] {
        std::vector<float> block(512 * 2);
        for (int i = 0; i < 300; ++i) {
            engine.synthesize(block.data(), 512);
            if (!blockIsSound(block)) ok = false;
        }
    };
    std::thread a(read), b(read);
    a.join();
    b.join();
    EXPECT_TRUE(ok);
}

TEST(AudioThreads, HandingOverNeverWaitsForABlock) {
    AudioEngine engine;
    engine.setScene(busyScene(1));
    std::atomic<bool> entered{false}, done{false};
    std::thread reader([&] {
        std::vector<float> block(size_t(200000) * 2);
        entered = true;
        engine.synthesize(block.data(), 200000);  // seconds of sound in one block
        done = true;
    });
    waitFor(entered, "the reader");
    // While the long block runs, scenes and volumes keep going through.
    uint64_t handed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done.load() && std::chrono::steady_clock::now() < deadline) {
        engine.setScene(busyScene(0.5f));
        engine.setVolumes(0.1f, 0.1f, 0.1f);
        ++handed;
    }
    waitFor(done, "the long block");
    reader.join();
    EXPECT_GT(handed, 1000u);
}

TEST(AudioThreads, OneEngineForTheProcess) {
    std::atomic<bool> go{false};
    std::vector<AudioEngine*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            seen[i] = &audioEngine();
        });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    for (AudioEngine* e : seen) EXPECT_EQ(e, &audioEngine());
    float out[2];
    EXPECT_EQ(audioEngine().synthesize(out, 1), 1u);
}

}  // namespace
}  // namespace avq
