// The collision view's camera: which view it takes, the picture rectangle
// with the resolution effect, the clamps and the lens inverse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "library/overlay/view_camera.h"
#include "world/video_link.h"

namespace avq {
namespace {

// A camera at (0, 0, z) looking along +z, with up +y and right +x. lens[2] is set to 1, and the
// two terms before it are left at 0.
void setCamera(avq_camera& view, float z, float fov) {
    view = avq_camera{};
    view.position[2] = z;
    view.forward[2] = 1;
    view.up[1] = 1;
    view.right[0] = 1;
    view.fov_deg = fov;
    view.near_plane = 0.05f;
    view.lens[2] = 1;
}

void setVideo(avq_frame& frame, uint32_t flags, float cameraAspect, float displayAspect) {
    // Writes the three fields at their offsets in VideoFrameEffects, inside the raw video_link
    // bytes.
    std::memcpy(frame.video_link + offsetof(VideoFrameEffects, flags), &flags, 4);
    std::memcpy(frame.video_link + offsetof(VideoFrameEffects, cameraAspect), &cameraAspect, 4);
    std::memcpy(frame.video_link + offsetof(VideoFrameEffects, displayAspect), &displayAspect, 4);
}

struct Scene {
    avq_frame frame{};
    CollisionScene scene;
    // Each camera sits at a different z (1, 2 and 3), so position.z tells which one
    // buildViewCamera took.
    Scene() {
        setCamera(frame.onboard_camera, 1, 90);
        setCamera(frame.chase_camera, 2, 70);
        setCamera(frame.pilot_camera, 3, 60);
        scene.frame = &frame;
    }
};

TEST(ViewCamera, NothingIsBuiltBeforeAFrameOrWithoutADisplay) {
    Scene s;
    ViewCamera camera;
    camera.near = 7;
    EXPECT_FALSE(buildViewCamera(s.scene, 0, 720, camera));
    EXPECT_FALSE(buildViewCamera(s.scene, 1280, -1, camera));
    s.scene.frame = nullptr;
    EXPECT_FALSE(buildViewCamera(s.scene, 1280, 720, camera));
    // A failed build leaves the output untouched.
    EXPECT_EQ(camera.near, 7);
}

TEST(ViewCamera, TheViewModeChoosesTheViewAndTheListenerStandsInForView3) {
    Scene s;
    s.scene.listenerPosition = {5, 6, 7};
    s.scene.listenerRotation = {0, 0.70710678f, 0, 0.70710678f};  // a quarter turn about up
    const struct {
        uint32_t mode;
        bool listener;
        float z;
    } cases[] = {{0, false, 1}, {1, false, 2}, {2, false, 3}, {3, false, 3}, {9, false, 1}, {2, true, 3}};
    for (const auto& c : cases) {
        s.scene.viewMode = c.mode;
        s.scene.listenerSet = c.listener;
        ViewCamera camera;
        ASSERT_TRUE(buildViewCamera(s.scene, 1280, 720, camera));
        EXPECT_EQ(camera.position.z, c.z) << c.mode;
    }
    s.scene.viewMode = 3;
    s.scene.listenerSet = true;
    ViewCamera camera;
    ASSERT_TRUE(buildViewCamera(s.scene, 1280, 720, camera));
    EXPECT_EQ(camera.position.x, 5);
    // The quarter turn about up carries forward from +z to +x, and right from +x to −z.
    EXPECT_NEAR(camera.forward.x, 1, 1e-5f);
    EXPECT_NEAR(camera.right.z, -1, 1e-5f);
    // This is half of the pilot camera's 60° field.
    EXPECT_NEAR(camera.tanY, std::tan(30 * 3.14159265f / 180), 1e-6f);  // the pilot view's field of view
    EXPECT_FALSE(camera.lensOn);
}

TEST(ViewCamera, GameUnitsAndDegenerateValuesFallBack) {
    Scene s;
    s.scene.transform.unitsPerMeter = 100;
    avq_camera& view = s.frame.onboard_camera;
    view.position[0] = 250;
    view.near_plane = 0.2f;  // 2 mm
    view.forward[2] = 0;
    view.lens[2] = 0;
    ViewCamera camera;
    ASSERT_TRUE(buildViewCamera(s.scene, 1280, 720, camera));
    EXPECT_FLOAT_EQ(camera.position.x, 2.5f);
    // 0.2 game units at 100 per metre is 0.002 m, raised to a least near distance of 0.005 m.
    EXPECT_FLOAT_EQ(camera.near, 0.005f);
    // A zero forward falls back to +z, and a zero lens scale to 1.
    EXPECT_EQ(camera.forward.z, 1);
    EXPECT_EQ(camera.lensScale, 1);

    // tanY is the tangent of half the clamped field of view. 0.5° and NaN both give tan(0.5°), a
    // 1° field. 180° gives tan(87.5°) = 22.9, a 175° field.
    const struct { float fov, tanY; } clamps[] = {{0.5f, 0.008726868f}, {180, 22.903793f}, {NAN, 0.008726868f}};
    for (const auto& c : clamps) {
        view.fov_deg = c.fov;
        ASSERT_TRUE(buildViewCamera(s.scene, 1280, 720, camera));
        EXPECT_FLOAT_EQ(camera.tanY, c.tanY) << c.fov;
        // tanX follows the display aspect, 1280/720.
        EXPECT_FLOAT_EQ(camera.tanX, c.tanY * 1280.0f / 720.0f);
    }
}

TEST(ViewCamera, TheResolutionEffectFitsThePictureInBars) {
    const struct {
        float width, height, camera, display;
        uint32_t flags;
        float x, y, w, h, aspect;
    } cases[] = {
        {1920, 1080, 4.0f / 3, 4.0f / 3, kVideoFlagResolution, 240, 0, 1440, 1080, 4.0f / 3},
        {1920, 1080, 4.0f / 3, 16.0f / 9, kVideoFlagResolution, 0, 0, 1920, 1080, 4.0f / 3},
        {1000, 1000, 2.0f, 0, kVideoFlagResolution, 0, 250, 1000, 500, 2.0f},
        {1920, 1080, 4.0f / 3, 4.0f / 3, 0, 0, 0, 1920, 1080, 1920.0f / 1080},
    };
    // With the flag on, the picture is fitted at the camera aspect: 4/3 in 1920 by 1080 is 1440
    // wide at x = 240. A display aspect of 16/9 fills the screen but keeps tanX at 4/3 of tanY. A
    // display aspect of 0 falls back to the camera's, so 2.0 in a 1000 square is 500 high at y =
    // 250. Without the flag, the display's own aspect is used.
    for (const auto& c : cases) {
        Scene s;
        setVideo(s.frame, c.flags, c.camera, c.display);
        ViewCamera camera;
        ASSERT_TRUE(buildViewCamera(s.scene, c.width, c.height, camera));
        EXPECT_NEAR(camera.origin.x, c.x, 0.01f);
        EXPECT_NEAR(camera.origin.y, c.y, 0.01f);
        EXPECT_NEAR(camera.size.x, c.w, 0.01f);
        EXPECT_NEAR(camera.size.y, c.h, 0.01f);
        EXPECT_FLOAT_EQ(camera.tanX, camera.tanY * c.aspect);
    }
    // Only the onboard camera has bars.
    Scene chase;
    // The chase view keeps the full width even with the flag set.
    chase.scene.viewMode = 1;
    setVideo(chase.frame, kVideoFlagResolution, 4.0f / 3, 4.0f / 3);
    ViewCamera camera;
    ASSERT_TRUE(buildViewCamera(chase.scene, 1920, 1080, camera));
    EXPECT_EQ(camera.size.x, 1920);
}

TEST(ViewCamera, TheLensInverseKeepsTheCornersAndBendsTheMiddle) {
    ViewCamera camera;
    camera.k1 = 0.55f;
    camera.k2 = 0.25f;
    camera.lensScale = 1.8f;
    // lensRadius(1) is 1, so the picture's corners stay put, while smaller radii grow: 0.25 maps
    // to about 0.41.
    const struct { float r, d; } cases[] = {{0.25f, 0.4094f}, {0.5f, 0.6853f}, {1.0f, 1.0f}, {1.5f, 1.1877f}};
    for (const auto& c : cases) EXPECT_NEAR(camera.lensRadius(c.r), c.d, 1e-4f) << c.r;
}

// The table of one frame's lens inverse projects as the eight steps do, to
// a few hundredths of a pixel, inside the picture and well outside it.
TEST(ViewCamera, TheTabledLensProjectsAsTheSteps) {
    const struct {
        float k1, k2, scale;
    } lenses[] = {{0.55f, 0.25f, 1.8f}, {0.2f, 0, 1.2f}, {-0.3f, 0.05f, 0.75f}, {1.5f, 1.0f, 3.5f}};
    for (const auto& lens : lenses) {
        Scene s;
        s.frame.onboard_camera.lens[0] = lens.k1;
        s.frame.onboard_camera.lens[1] = lens.k2;
        s.frame.onboard_camera.lens[2] = lens.scale;
        ViewCamera camera;
        ASSERT_TRUE(buildViewCamera(s.scene, 1920, 1080, camera));
        ASSERT_TRUE(camera.lensOn);
        // Passing true builds the table for this camera; its project must agree with the camera's
        // own.
        const ViewProjection tabled(camera, true);
        float worst = 0;
        // At z = 1.5 the grid reaches x/z = 2, past the picture's edge at tanX = 16/9 for this 90°
        // camera on 1920 by 1080.
        for (float x = -3; x <= 3; x += 0.037f)
            for (float y = -2; y <= 2; y += 0.041f) {
                const Vec3 p{x, y, 1.5f};
                const ImVec2 want = camera.project(p), got = tabled.project(p);
                worst = std::max({worst, std::fabs(got.x - want.x), std::fabs(got.y - want.y)});
            }
        EXPECT_LT(worst, 0.05f) << lens.k1;
        // On the axis the two projections agree exactly, not just within the tolerance.
        EXPECT_EQ(tabled.project({0, 0, 2}).x, camera.project({0, 0, 2}).x);
    }
}

TEST(ViewCamera, TheLensBendsOnlyTheOnboardViewWhenTheGameDrawsIt) {
    Scene s;
    s.frame.onboard_camera.lens[0] = 0.55f;
    s.frame.onboard_camera.lens[1] = 0.25f;
    s.frame.onboard_camera.lens[2] = 1.8f;
    s.frame.chase_camera.lens[0] = 0.55f;
    ViewCamera camera;
    ASSERT_TRUE(buildViewCamera(s.scene, 1000, 1000, camera));
    EXPECT_TRUE(camera.lensOn);
    // For a 90° camera on a square display this is 1/(0.5√2) = √2, about 1.414.
    EXPECT_NEAR(camera.lensAxisX, 1.0f / (0.5f * std::sqrt(2.0f)), 1e-5f);
    // The centre stays, the corner stays, a point between moves outwards.
    EXPECT_NEAR(camera.project({0, 0, 1}).x, 500, 1e-3f);
    EXPECT_NEAR(camera.project({1, 1, 1}).x, 1000, 0.05f);
    // Without the lens, x = 0.25 at z = 1 lands at 500 + 0.25 × 500 = 625; the lens pushes it
    // further out.
    EXPECT_GT(camera.project({0.25f, 0, 1}).x, 500 + 0.25f * 500);

    s.scene.noLens = true;
    ASSERT_TRUE(buildViewCamera(s.scene, 1000, 1000, camera));
    EXPECT_FALSE(camera.lensOn);
    EXPECT_NEAR(camera.project({0.25f, 0, 1}).x, 625, 1e-3f);
    s.scene.noLens = false;
    // The chase camera has a lens term set, yet its view stays unbent.
    s.scene.viewMode = 1;
    ASSERT_TRUE(buildViewCamera(s.scene, 1000, 1000, camera));
    EXPECT_FALSE(camera.lensOn);
    // Behind the camera counts as at the near distance.
    EXPECT_EQ(camera.project({0.1f, 0, -5}).x, camera.project({0.1f, 0, camera.near}).x);
}

}  // namespace
}  // namespace avq
