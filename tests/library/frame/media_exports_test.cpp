// The media exports as the game calls them, on the process's engine and
// context: sound pulled with avq_audio_read, volumes, the listener, the
// camera's field of view and the font folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/drone_preset.h"
#include "include/aviqor.h"
#include "library/coord_transform.h"
#include "library/frame/audio_engine.h"
#include "library/frame/osd_renderer.h"
#include "library/global_context.h"
#include "library/platform_paths.h"
#include "library/preset_store.h"
#include "tests/library/frame/audio_signal.h"

namespace avq::media_exports_test {
namespace {

using test::busyScene;
using test::channel;
using test::oneMotorScene;
using test::peakFrequency;

// Drops everything up to the first ": ", so "AVQ_ERROR_INVALID_ARGUMENT: bad audio format" gives
// "bad audio format"; text without that separator comes back whole, and later colons stay in the
// message.
std::string messageOf(const char* lastError) {
    const std::string text = lastError;
    const size_t colon = text.find(": ");
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

// Interleaved frames pulled through the export in blocks, as a game's audio
// thread would.
std::vector<float> read(uint32_t frames, uint32_t channels, uint32_t block = 512) {
    // Each pass asks for at most one block and writes it at the frame offset times the channel
    // count, so 9600 frames in blocks of 512 take 18 full reads and a last one of 384.
    std::vector<float> out(size_t(frames) * channels);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(block, frames - done);
        EXPECT_EQ(avq_audio_read(out.data() + size_t(done) * channels, n), int(n));
        done += n;
    }
    return out;
}

// Summed in double over every sample of every channel; an empty vector gives 0 instead of dividing
// by zero.
double rms(const std::vector<float>& x) {
    double sum = 0;
    for (float v : x) sum += double(v) * v;
    return x.empty() ? 0 : std::sqrt(sum / double(x.size()));
}

// Rates below 8000 Hz and zero channels are refused with the same last-error text, while 8000 Hz
// mono passes as the lowest edge; ending on 48 kHz stereo leaves later tests the usual format.
TEST(MediaAudio, FormatsTheEngineCannotPlayAreRefused) {
    const unsigned bad[][2] = {{4000, 2}, {7999, 2}, {48000, 0}};
    for (const auto& format : bad) {
        EXPECT_EQ(avq_audio_configure(format[0], format[1]), AVQ_ERROR_INVALID_ARGUMENT) << format[0];
        EXPECT_STREQ(avq_last_error(), "AVQ_ERROR_INVALID_ARGUMENT: bad audio format");
    }
    EXPECT_EQ(avq_audio_configure(8000, 1), AVQ_OK);
    EXPECT_EQ(avq_audio_configure(48000, 2), AVQ_OK);
}

TEST(MediaAudio, ReadingMarksThatTheGamePlaysSound) {
    float sample[2];
    // A null buffer or zero frames reads nothing and returns 0; the one-frame read fits the two
    // floats at stereo.
    EXPECT_EQ(avq_audio_read(nullptr, 16), 0);
    EXPECT_EQ(avq_audio_read(sample, 0), 0);
    EXPECT_EQ(avq_audio_read(sample, 1), 1);
    EXPECT_TRUE(audioWasRead());
}

TEST(MediaAudio, TooFastAndTooWideRunsAt192kHzWithEightChannels) {
    // A rate and channel count above the engine's limits are accepted rather than refused, and the
    // engine runs at 192 kHz with eight channels.
    ASSERT_EQ(avq_audio_configure(400000, 12), AVQ_OK);
    audioEngine().setScene(oneMotorScene(30000));  // 3 blades: 1500 Hz
    const uint32_t frames = 16384;
    // The -7 fill makes anything written past the eight interleaved channels show up as a changed
    // value.
    std::vector<float> out(size_t(frames) * 12, -7.0f);
    ASSERT_EQ(avq_audio_read(out.data(), frames), int(frames));
    for (size_t i = size_t(frames) * 8; i < out.size(); ++i) ASSERT_EQ(out[i], -7.0f) << "wrote past 8 channels";
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t ch = 2; ch < 8; ++ch) ASSERT_EQ(out[size_t(f) * 8 + ch], 0.0f) << f << " " << ch;
    out.resize(size_t(frames) * 8);
    // The spectrum is analysed as 192 kHz, so the tone lands near 1500 Hz only if the engine
    // really rendered at that rate.
    EXPECT_NEAR(peakFrequency(channel(out, 8, 0), 4096, 8192, 192000, 500, 5000), 1500, 30);
    avq_audio_configure(48000, 2);
}

TEST(MediaAudio, PausedSoundIsExactlyZero) {
    // Pausing must give exact zeros, not just quiet; unpausing the same scene brings the level
    // back above 0.001, so the silence came from the flag alone.
    ASSERT_EQ(avq_audio_configure(48000, 2), AVQ_OK);
    AudioScene scene = busyScene(1);
    scene.paused = 1;
    audioEngine().setScene(scene);
    for (float v : read(9600, 2)) ASSERT_EQ(v, 0.0f);
    scene.paused = 0;
    audioEngine().setScene(scene);
    EXPECT_GT(rms(read(4800, 2)), 0.001);
}

// The process's engine keeps its history, so the comparison runs in a fresh
// process beside a fresh engine that plays stereo.
bool monoIsTheMeanOfAFreshStereoEngine() {
    // Both engines get the same scene and the same three volumes, one through its own setters and
    // one through the exports, so only the channel count differs.
    const AudioScene scene = busyScene(0);
    AudioEngine stereo;
    stereo.setScene(scene);
    stereo.setVolumes(0.5f, 0.5f, 0.5f);
    if (avq_audio_configure(48000, 1) != AVQ_OK) return false;
    audioEngine().setScene(scene);
    avq_audio_set_volume(0.5f);
    avq_audio_set_beep_volume(0.5f);
    avq_audio_set_wind_noise_volume(0.5f);
    const std::vector<float> mono = read(9600, 1), both = test::pull(stereo, 9600, 2);
    // Each mono sample must equal its stereo pair's mean exactly; the closing level check keeps
    // two silent outputs from passing.
    for (size_t i = 0; i < mono.size(); ++i)
        if (mono[i] != (both[2 * i] + both[2 * i + 1]) / 2) return false;
    return rms(mono) > 0.001;
}

TEST(MediaAudio, MonoIsTheMeanOfStereo) {
    // The threadsafe style re-runs the test binary for the child, so the function meets an engine
    // nothing has played on, and its result becomes the exit code.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(monoIsTheMeanOfAFreshStereoEngine() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Each volume reaches the engine for its own sound only: at 0 that sound is
// gone while the other two volumes are up.
TEST(MediaAudio, EachVolumeControlsItsOwnSound) {
    struct Case {
        const char* name;
        float Settings::*setting;
        void (*set)(float);
        AudioScene scene;
    };
    // The buzzer and wind scenes are default scenes with only the beeper on or an airflow of 20.
    AudioScene motors = oneMotorScene(20000), buzzer, wind;
    buzzer.beeperOn = 1;
    wind.airflow = 20;
    const Case cases[] = {{"motors", &Settings::audioVolume, avq_audio_set_volume, motors},
                          {"beeps", &Settings::beepVolume, avq_audio_set_beep_volume, buzzer},
                          {"wind", &Settings::windNoiseVolume, avq_audio_set_wind_noise_volume, wind}};
    ASSERT_EQ(avq_audio_configure(48000, 2), AVQ_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three volumes go to 2, the top of the clamped range, before the case's own drops to
        // 0, so a leak from another volume would be loud.
        for (const Case& other : cases) other.set(2);
        c.set(0);
        audioEngine().setScene(c.scene);
        read(24000, 2);  // what came before fades out
        // Below 1e-5 after the fade means the muted sound is gone even with the other two at their
        // maximum.
        EXPECT_LT(rms(read(4800, 2)), 1e-5);
        c.set(1);
        // Discarded while the sound fades back in at volume 1.
        read(4800, 2);
        EXPECT_GT(rms(read(4800, 2)), 0.005);
    }
    for (const Case& c : cases) c.set(0.1f);
}

TEST(MediaAudio, VolumesAreClampedAndStoredUnsaved) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // NaN and infinity come back as 0.1, the value the previous test left; 5 clamps to 2, -1 to 0,
    // and 0.75 is stored as given.
    const float given[][2] = {{nan, 0.1f}, {inf, 0.1f}, {5, 2}, {-1, 0}, {0.75f, 0.75f}};
    Settings& settings = globalContext().settings;
    for (const auto& g : given) {
        avq_audio_set_volume(g[0]);
        avq_audio_set_beep_volume(g[0]);
        avq_audio_set_wind_noise_volume(g[0]);
        EXPECT_EQ(settings.audioVolume, g[1]) << g[0];
        EXPECT_EQ(settings.beepVolume, g[1]) << g[0];
        EXPECT_EQ(settings.windNoiseVolume, g[1]) << g[0];
    }
    for (void (*set)(float) : {avq_audio_set_volume, avq_audio_set_beep_volume, avq_audio_set_wind_noise_volume})
        set(0.1f);
}

// The game's axes: right +y, up +z, forward +x, centimetres.
class MediaListener : public ::testing::Test {
protected:
    // TearDown restores a default transform and clears the listener, so no later test inherits
    // either.
    void SetUp() override { globalContext().transform = makeCoordTransform(avq_coords_preset(2, 100)); }
    void TearDown() override {
        globalContext().transform = CoordTransform{};
        avq_audio_set_listener(nullptr, nullptr);
    }
    const AudioListener& listener() { return globalContext().audioListener; }
};

Vec3 rotate(Quat q, Vec3 v) {
    // v + 2 w (u x v) + 2 u x (u x v), u the vector part.
    const Vec3 u{q.x, q.y, q.z};
    auto cross = [](Vec3 a, Vec3 b) {
        return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    const Vec3 t = cross(u, v), tt = cross(u, t);
    return {v.x + 2 * q.w * t.x + 2 * tt.x, v.y + 2 * q.w * t.y + 2 * tt.y, v.z + 2 * q.w * t.z + 2 * tt.z};
}

TEST_F(MediaListener, PoseIsTurnedIntoTheSimulationFrame) {
    const float position[3] = {100, 200, 300};  // 1 m forward, 2 m right, 3 m up
    avq_audio_set_listener(position, nullptr);
    ASSERT_TRUE(listener().set);
    // Game right (200 cm) becomes simulation x, up (300 cm) becomes y and forward (100 cm) becomes
    // z, each divided by 100; with no rotation the identity is stored.
    EXPECT_NEAR(listener().position.x, 2, 1e-6);
    EXPECT_NEAR(listener().position.y, 3, 1e-6);
    EXPECT_NEAR(listener().position.z, 1, 1e-6);
    EXPECT_EQ(listener().rotation.w, 1.0f);

    // A quarter turn about the game's up axis (z), given at twice unit length:
    // the game's forward (+x) turns to its +y, which is the simulation's right.
    const float s = std::sqrt(0.5f) * 2;
    const float turn[4] = {0, 0, s, s};
    avq_audio_set_listener(position, turn);
    ASSERT_TRUE(listener().set);
    // The simulation's forward, +z, turned by the stored rotation must point along +x, the
    // simulation's right, which also shows the doubled length was normalised away.
    const Vec3 ahead = rotate(listener().rotation, {0, 0, 1});
    EXPECT_NEAR(ahead.x, 1, 1e-5);
    EXPECT_NEAR(ahead.y, 0, 1e-5);
    EXPECT_NEAR(ahead.z, 0, 1e-5);
}

TEST_F(MediaListener, NoUsablePositionMeansNoListener) {
    // An all-zero rotation still sets the listener with the identity, but a non-finite or null
    // position clears it, even right after a valid pose.
    const float position[3] = {1, 2, 3};
    const float broken[3] = {1, std::numeric_limits<float>::infinity(), 3};
    const float flat[4] = {0, 0, 0, 0};
    avq_audio_set_listener(position, flat);
    ASSERT_TRUE(listener().set);
    EXPECT_EQ(listener().rotation.w, 1.0f);  // no length: the identity
    avq_audio_set_listener(broken, nullptr);
    EXPECT_FALSE(listener().set);
    avq_audio_set_listener(position, nullptr);
    avq_audio_set_listener(nullptr, flat);
    EXPECT_FALSE(listener().set);
}

class MediaCamera : public ::testing::Test {
protected:
    // -1 is what setting 0 stores, meaning no override, so later tests see the preset's value.
    void TearDown() override { globalContext().settings.cameraFov = -1; }
    float presetFov() { return currentPreset(globalContext()).camera.fovYDeg; }
};

TEST_F(MediaCamera, SettingOverridesThePresetUntilZero) {
    // Without an override the getter reports the preset's vertical field of view; 60 and 150 at
    // the end pass as the range's inclusive edges.
    EXPECT_EQ(avq_camera_get_fov(), presetFov());
    ASSERT_EQ(avq_camera_set_fov(90), AVQ_OK);
    EXPECT_EQ(avq_camera_get_fov(), 90.0f);
    EXPECT_EQ(globalContext().settings.cameraFov, 90.0f);
    ASSERT_EQ(avq_camera_set_fov(0), AVQ_OK);
    EXPECT_EQ(globalContext().settings.cameraFov, -1.0f);
    EXPECT_EQ(avq_camera_get_fov(), presetFov());
    EXPECT_EQ(avq_camera_set_fov(60), AVQ_OK);
    EXPECT_EQ(avq_camera_set_fov(150), AVQ_OK);
}

TEST_F(MediaCamera, OutsideTheRangeChangesNothing) {
    ASSERT_EQ(avq_camera_set_fov(120), AVQ_OK);
    const float bad[] = {59.9f, 150.1f, -90, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
    for (float degrees : bad) {
        EXPECT_EQ(avq_camera_set_fov(degrees), AVQ_ERROR_INVALID_ARGUMENT) << degrees;
        EXPECT_EQ(avq_camera_get_fov(), 120.0f);
    }
    avq_camera_set_fov(150.1f);
    // The message after the code prefix names the rejected value and the allowed range.
    EXPECT_EQ(messageOf(avq_last_error()), "field of view 150.1 outside 60..150");
}

TEST(MediaOsd, FontFolderComesFromTheEnvironmentFirst) {
    // A non-empty variable wins; set but empty, or unset, the folder falls back to the shipped
    // aviqor-fonts one.
    ASSERT_EQ(setenv("AVIQOR_FONT_DIR", "/somewhere/fonts", 1), 0);
    EXPECT_EQ(osdFontFolder(), std::filesystem::path("/somewhere/fonts"));
    ASSERT_EQ(setenv("AVIQOR_FONT_DIR", "", 1), 0);
    EXPECT_EQ(osdFontFolder(), std::filesystem::path(findShippedFile("aviqor-fonts")));
    unsetenv("AVIQOR_FONT_DIR");
    EXPECT_EQ(osdFontFolder(), std::filesystem::path(findShippedFile("aviqor-fonts")));
}

}  // namespace
}  // namespace avq::media_exports_test
