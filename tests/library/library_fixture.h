#pragma once
// A library in a fresh state around each test: the fake server answers, a
// temporary data folder, settings at their defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "include/aviqor.h"
#include "library/global_context.h"
#include "tests/library/fake_server.h"

namespace avq::test {

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Initialises with the given coordinates (default: the config's) and timing.
    void init(int timing = 0, const avq_coords* coords = nullptr);
    avq_global_config config();
    FakeServer& server() { return fakeServer(); }
    GlobalContext& context() { return globalContext(); }
    // The last failure's text after "NAME: ".
    static std::string lastMessage();

    std::filesystem::path dataDir_;
    std::string dataDirText_;  // what config() hands the library
};

void expectNear(Vec3 actual, Vec3 expected, float tolerance = 1e-5f);
// Equal as rotations (q and -q).
void expectSameRotation(Quat actual, Quat expected, float tolerance = 1e-5f);

}  // namespace avq::test
