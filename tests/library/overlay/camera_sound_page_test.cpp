// The Camera & sound page on a fake library: camera and chase settings, the
// camera angle that follows on disarm, volumes, where the drone is heard
// from, the video feed lines and the collision view's section.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "library/overlay/page_camera_sound.h"
#include "tests/library/overlay/overlay_test_support.h"
#include "world/video_link.h"

namespace avq::overlaytest {
namespace {

// Gives preset 0 a camera with 25° uptilt, 110° vertical field of view, 4:3 aspect, a model name
// and 1000 TVL, plus a named 400 mW VTX, so the page's lines have known values.
class CameraSoundPage : public ::testing::Test {
protected:
    CameraSoundPage() {
        h.host.presetList[0].camera.uptiltDeg = 25;
        h.host.presetList[0].camera.fovYDeg = 110;
        h.host.presetList[0].camera.aspect = 4.0f / 3;
        h.host.presetList[0].camera.model = "Nebula";
        h.host.presetList[0].camera.tvl = 1000;
        h.host.presetList[0].videoTransmitter.name = "VTX-1";
        h.host.presetList[0].videoTransmitter.powerMw = 400;
    }
    void open() {
        // The whole display, so that the page fits without scrolling.
        h.overlay.setDisplay(1920, 1200, 1);
        h.overlay.setEmbedded(true);
        h.overlay.setOpen(true);
        h.overlay.requestedPage = &Overlay::cameraSoundPage;
        h.frame();
        h.frame();
        show();
    }
    // Each text run becomes one line of flat, so shows() can search the whole page as a single
    // string.
    std::string show() {
        h.text();
        flat.clear();
        for (const TextRun& run : h.last) flat += run.text + "\n";
        return flat;
    }
    bool shows(const std::string& text) const { return flat.find(text) != std::string::npos; }
    // Clicks a slider near its right end, left of its label.
    bool slideRight(const std::string& label) {
        const TextRun* run = findRun(h.last, label);
        if (!run) return false;
        // run->x() is the label's left edge, so the click lands 12 px before it, at half the
        // label's height.
        h.clickAt(ImVec2(run->x() - 12, run->y + run->height * 0.5f));
        show();
        return true;
    }
    // Copies 4 raw bytes into the host frame's video record at a VideoFrameEffects field offset.
    // The callers pass int32_t or float values of that size.
    void setVideo(size_t offset, const void* value) { std::memcpy(h.host.frame.video_link + offset, value, 4); }

    OverlayHarness h;
    std::string flat;
};

TEST(CameraLine, AspectsSystemsAndModel) {
    const struct {
        float aspect, display;
        const char* model;
        int32_t system;
        const char* line;
    } cases[] = {
        {1.3333f, 0, "Nebula", 0, "Camera  Nebula, 4:3 NTSC"},
        {16.0f / 9, 0, "", 1, "Camera  generic, 16:9 PAL"},
        {1.6f, 0, "X", 2, "Camera  X, 1.60:1 digital"},
        {4.0f / 3, 1.5f, "X", 0, "Camera  X, 4:3, shown 3:2 NTSC"},
        {4.0f / 3, 1.8f, "X", 0, "Camera  X, 4:3, shown 1.80:1 NTSC"},
        {4.0f / 3, 1.34f, "X", 0, "Camera  X, 4:3 NTSC"},
    };
    // 1.3333 and 16/9 print as 4:3 and 16:9, while 1.6 prints as 1.60:1. Systems 0, 1 and 2 print
    // as NTSC, PAL and digital, and an empty model prints as generic. Display aspects 1.5 and 1.8
    // add a "shown" part, but 1.34 and 0 add none.
    for (const auto& c : cases) {
        CameraSpec camera;
        camera.aspect = c.aspect;
        camera.displayAspect = c.display;
        camera.model = c.model;
        EXPECT_EQ(cameraLineText(camera, c.system), c.line);
    }
}

TEST_F(CameraSoundPage, ShowsTheDronesCameraFeedAndLink) {
    const int32_t width = 720, lines = 480;
    const float resolution = 400, signal = -70, cnr = 18;
    // The feed record gets 720 x 480, a horizontal resolution of 400, -70 dBm and an 18 dB margin.
    // The analogue lines print that margin as CNR 18 dB.
    setVideo(offsetof(VideoFrameEffects, pictureWidth), &width);
    setVideo(offsetof(VideoFrameEffects, lines), &lines);
    setVideo(offsetof(VideoFrameEffects, horizontalResolution), &resolution);
    setVideo(offsetof(VideoFrameEffects, signalDbm), &signal);
    setVideo(offsetof(VideoFrameEffects, marginDb), &cnr);
    h.host.hasFrame = true;
    open();
    for (const char* line :
         {"Chase camera", "Sound", "Video feed", "Collision view",
          "Video noise and camera resolution: not drawn by this game",
          "Feed    720 x 480, 1000 TVL camera, about 600 TVL through the link", "VTX     VTX-1, 400 mW",
          "Link    -70 dBm, CNR 18 dB", "Sparkles start near 10 dB CNR, sync is lost below about -2 dB.",
          "What the drone collides with, seen from the view the game shows."})
        EXPECT_TRUE(shows(line)) << line << "\n---\n" << flat;
    // The collision view is off here, so its settings are not listed.
    EXPECT_FALSE(shows("Draw distance (m)"));

    // With video effects on and a digital VTX with no name, the lines change. The margin becomes
    // -70 - (-90) = 20 dB, and the VTX is shown as "digital".
    h.host.flags = AVQ_CONFIG_VIDEO_EFFECTS;
    h.host.presetList[0].videoTransmitter.digital = 1;
    h.host.presetList[0].videoTransmitter.name.clear();
    h.host.presetList[0].videoTransmitter.sensitivityDbm = -90;
    show();
    for (const char* line :
         {"Digital link breakup", "Camera resolution and aspect", "Feed    720 x 480 at 60 fps",
          "VTX     digital, 400 mW", "Link    -70 dBm, margin 20 dB", "The picture breaks up near 0 dB margin."})
        EXPECT_TRUE(shows(line)) << line << "\n---\n" << flat;
    // That click clears the stored video-resolution switch and saves once.
    ASSERT_TRUE(h.click("Camera resolution and aspect"));
    EXPECT_FALSE(h.host.stored.videoResolution);
    EXPECT_EQ(h.host.saves, 1);
}

TEST_F(CameraSoundPage, MovingTheFieldOfViewFixesTheUptiltAndSyncsTheCameraAngle) {
    open();
    EXPECT_TRUE(shows("Fisheye lens")) << flat;
    // Moving the slider to its right end stores a field of view above 140 while the uptilt stays
    // at the preset's 25. It makes one save and one camera-mix sync.
    ASSERT_TRUE(slideRight("Field of view (vertical, deg)")) << flat;
    EXPECT_EQ(h.host.stored.cameraUptilt, 25);
    EXPECT_GT(h.host.stored.cameraFov, 140);
    EXPECT_EQ(h.host.saves, 1);
    EXPECT_EQ(h.host.cameraMixSyncs, 1);
}

TEST_F(CameraSoundPage, DefaultsWhileArmedSyncOnceAfterDisarming) {
    // While armed the defaults button stores -1 for uptilt and field of view and 0.5 for fisheye,
    // and saves. The camera-mix sync waits until disarming, after which it happens exactly once
    // over two frames and the note disappears.
    h.host.stored.cameraUptilt = 40;
    h.host.stored.cameraFisheye = 0;
    h.host.drone = true;
    h.host.armed = true;
    open();
    EXPECT_TRUE(shows("off")) << flat;  // the fisheye slider at 0
    ASSERT_TRUE(h.click("Use the drone's defaults"));
    EXPECT_EQ(h.host.stored.cameraUptilt, -1);
    EXPECT_EQ(h.host.stored.cameraFov, -1);
    EXPECT_EQ(h.host.stored.cameraFisheye, 0.5f);
    EXPECT_EQ(h.host.saves, 1);
    show();
    EXPECT_TRUE(shows("Skyvane's FPV camera angle follows when you disarm"));
    EXPECT_EQ(h.host.cameraMixSyncs, 0);
    h.host.armed = false;
    show();
    show();
    EXPECT_EQ(h.host.cameraMixSyncs, 1);
    EXPECT_FALSE(shows("follows when you disarm"));
}

TEST_F(CameraSoundPage, TheGameWithoutALensGetsANote) {
    h.host.flags = AVQ_CONFIG_NO_LENS;
    open();
    EXPECT_TRUE(shows("Fisheye lens: not drawn by this game")) << flat;
}

TEST_F(CameraSoundPage, ChaseDefaultsAndVolumes) {
    // The defaults button sets distance 1.3, height 0.45 and follow 6.0 in a single save.
    h.host.stored.chaseDistance = 4;
    h.host.stored.chaseFollow = 20;
    open();
    ASSERT_TRUE(h.click("Chase camera defaults"));
    EXPECT_EQ(h.host.stored.chaseDistance, 1.3f);
    EXPECT_EQ(h.host.stored.chaseHeight, 0.45f);
    EXPECT_EQ(h.host.stored.chaseFollow, 6.0f);
    EXPECT_EQ(h.host.saves, 1);
    show();
    // Clicking near the slider's right end sets the beep volume above 1.4, calls the volume update
    // at least once and saves a second time.
    ASSERT_TRUE(slideRight("Beep volume")) << flat;
    EXPECT_GT(h.host.stored.beepVolume, 1.4f);
    EXPECT_GE(h.host.volumeCalls, 1);
    EXPECT_EQ(h.host.saves, 2);
    EXPECT_EQ(h.host.stored.audioVolume, 0.1f);
}

TEST_F(CameraSoundPage, WhereTheDroneIsHeardFrom) {
    const struct {
        int32_t hearFrom;
        bool atPilot;
        const char* line;
    } cases[] = {{0, true, "Auto: from the pilot, in this view."},
                 {0, false, "Auto: onboard, in this view."},
                 {2, true, nullptr}};
    open();
    // With hearFrom 0 the "Auto" line depends on whether the drone is heard at the pilot. With 2
    // no "Auto" line appears, but the note about games is shown in every case.
    for (const auto& c : cases) {
        h.host.stored.hearFrom = c.hearFrom;
        h.host.heardAtPilot = c.atPilot;
        show();
        if (c.line)
            EXPECT_TRUE(shows(c.line)) << flat;
        else
            EXPECT_FALSE(shows("Auto:")) << flat;
        EXPECT_TRUE(shows("Games that support it hear their own sounds from the pilot too."));
    }
}

TEST_F(CameraSoundPage, TheCollisionViewSectionShowsItsSettingsWhileOn) {
    // With the X-ray mode on, the collision view's section lists its settings.
    h.overlay.collisionView().mode = CollisionViewMode::XRay;
    open();
    for (const char* line :
         {"The drone's collision spheres and prop discs", "Contacts and impacts", "Draw distance (m)",
          "Triangles at most", "150", "40000", "Shown with this overlay closed too, until set to Off; not saved.",
          "Red surfaces break the props; hits faster than 5 m/s damage the VTX."})
        EXPECT_TRUE(shows(line)) << line << "\n---\n" << flat;
    // Clicking the checkbox turns contacts off without saving.
    ASSERT_TRUE(h.click("Contacts and impacts"));
    EXPECT_FALSE(h.overlay.collisionView().showContacts);
    EXPECT_EQ(h.host.saves, 0);  // the view's settings are never saved
}

}  // namespace
}  // namespace avq::overlaytest
