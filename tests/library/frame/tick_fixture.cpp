/*
 * Fixture helpers for frame-tick tests against the fake server. SetUp resets the shared tick
 * state, gravity, world and arming blockers. start then initialises the library with one game
 * convention and creates the drone. place writes the server's latest snapshot, tick runs one
 * frame, and expectView checks a camera against the hand-written axis mapping.
 */
#include "tests/library/frame/tick_fixture.h"

#include "library/preset_store.h"

namespace avq::test {

using namespace cm;

void TickTest::SetUp() {
    LibraryTest::SetUp();
    // frameTickState() persists across tests, so each test starts from a default value.
    frameTickState() = FrameTickState{};
    GlobalContext& c = context();
    c.gravity = Vec3{0, -9.81f, 0};
    c.world.setStaticSurfaces({});
    c.armingBlockerNames.clear();
}

void TickTest::start(const GameAxes& axes, int timing, uint32_t flags) {
    avq_global_config c = config();
    c.coords = axes.coords;
    c.timing = timing;
    c.flags = flags;
    ASSERT_EQ(avq_global_init(&c), AVQ_OK) << avq_last_error();
    ASSERT_EQ(avq_drone_create(nullptr, &drone_), AVQ_OK) << avq_last_error();
    // Clears the log so tests see only the calls made by ticks, not those from setup.
    server().calls.clear();
}

FlightSnapshot& TickTest::place(Vec3 position, Quat orientation, uint32_t generation) {
    FlightSnapshot& s = server().latest;
    s.present = 1;
    s.position = position;
    s.orientation = orientation;
    s.poseRevision = static_cast<int32_t>(generation);
    return s;
}

avq_frame TickTest::tick(float dt) {
    avq_frame frame;
    std::memset(&frame, 0, sizeof frame);
    // The library reads struct_size, and the rest of the frame starts zeroed.
    frame.struct_size = sizeof frame;
    EXPECT_EQ(avq_drone_tick(drone_, dt, &frame), AVQ_OK) << avq_last_error();
    return frame;
}

DronePreset& TickTest::preset() {
    GlobalContext& c = context();
    // A negative selection is treated as preset 0.
    return c.presets[static_cast<size_t>(std::max(0, c.selectedPreset))];
}

void expectView(const GameAxes& axes, const avq_camera& view, Vec3 simPosition, Vec3 simForward, Vec3 simUp,
                float tolerance) {
    // The up hint loses its part along the view.
    const Vec3 f = simForward * (1 / length(simForward));
    const Vec3 upPart = simUp - f * dot(f, simUp);
    const Vec3 forward = axes.direction(f);
    const Vec3 up = axes.direction(upPart * (1 / length(upPart)));
    // Crossing the raw hint with f gives the same direction as crossing its perpendicular part.
    const Vec3 right = axes.direction(cross(simUp, f) * (1 / length(cross(simUp, f))));
    expectNear(vec(view.position), axes.position(simPosition), tolerance * axes.units());
    expectNear(vec(view.forward), forward, tolerance);
    expectNear(vec(view.up), up, tolerance);
    expectNear(vec(view.right), right, tolerance);
    // The rotation turns the game's own axes onto the view's.
    const Quat q = quat(view.rotation);
    expectNear(rotate(q, axes.forward), forward, tolerance);
    expectNear(rotate(q, axes.up), up, tolerance);
    expectNear(rotate(q, axes.right), right, tolerance);
}

}  // namespace avq::test
