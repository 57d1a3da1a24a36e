/*
 * Resets the library around each test. SetUp terminates any earlier session and installs a fresh
 * fake server. It then puts the context's settings, wind, wind sources, portals, view mode, pilot
 * and ending fields back to fixed starting values, and names a temporary data folder for this
 * test. TearDown clears both raycast callbacks, terminates and deletes that folder. config() and
 * init() build on the folder, and the two free helpers compare vectors and rotations within a
 * tolerance.
 */
#include "tests/library/library_fixture.h"

#include <unistd.h>

namespace avq::test {

void LibraryTest::SetUp() {
    avq_global_terminate();
    GlobalContext& c = globalContext();
    c.server = std::make_unique<FakeServer>();
    c.settings = Settings{};
    c.gameWind = GameWind{};
    c.windSources.clear();
    c.portals.clear();
    c.viewMode = 0;
    c.pilotSupport = 0;
    c.pilotFigureDistance = 20;
    c.pilotReturnDistance = 10;
    c.endingViews = 3;
    c.endingThens = 7;
    c.defaultEndingView = 0;
    c.defaultEndingThen = 0;
    // The name joins the process id and the current test's name, so separate processes and
    // separate tests never share a folder. Removing it first drops anything an earlier run left
    // behind.
    dataDir_ =
        std::filesystem::temp_directory_path() / ("avq-library-" + std::to_string(getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    dataDirText_ = dataDir_.string();
    std::filesystem::remove_all(dataDir_);
}

void LibraryTest::TearDown() {
    // The context outlives a terminate: a later test in the same process must
    // not call back into this fixture's scene.
    avq_world_set_raycast_callback(nullptr, nullptr);
    avq_world_set_raycast_callback_ex(nullptr, nullptr);
    avq_global_terminate();
    std::filesystem::remove_all(dataDir_);
}

avq_global_config LibraryTest::config() {
    avq_global_config c;
    avq_global_config_defaults(&c);
    // Only a pointer into dataDirText_ is handed over, so the config is usable only while the
    // fixture and that string live.
    c.data_dir = dataDirText_.c_str();
    return c;
}

void LibraryTest::init(int timing, const avq_coords* coords) {
    avq_global_config c = config();
    c.timing = timing;
    if (coords) c.coords = *coords;
    ASSERT_EQ(avq_global_init(&c), AVQ_OK) << avq_last_error();
    // Clearing the recorded calls after init lets each test count only the server calls its own
    // steps make.
    server().calls.clear();
}

std::string LibraryTest::lastMessage() {
    const std::string text = avq_last_error();
    // For "AVQ_ERROR_ABI_MISMATCH: set config->struct_size = ..." this returns "set
    // config->struct_size = ...". A text with no ": " comes back whole.
    const size_t colon = text.find(": ");
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

void expectNear(Vec3 a, Vec3 e, float tol) {
    EXPECT_NEAR(a.x, e.x, tol);
    EXPECT_NEAR(a.y, e.y, tol);
    EXPECT_NEAR(a.z, e.z, tol);
}

void expectSameRotation(Quat a, Quat e, float tol) {
    // For unit quaternions q and -q give a dot of -1, so an absolute value near 1 accepts either
    // sign.
    const float dot = a.x * e.x + a.y * e.y + a.z * e.z + a.w * e.w;
    EXPECT_NEAR(std::fabs(dot), 1.0f, tol) << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs (" << e.x
                                           << ", " << e.y << ", " << e.z << ", " << e.w << ")";
}

}  // namespace avq::test
