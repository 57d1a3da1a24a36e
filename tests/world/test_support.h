#pragma once
// Checks and a log sink shared by the world tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/vec.h"

namespace avq::worldtest {

inline void expectVecNear(Vec3 a, Vec3 b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Collects every log line while it lives.
struct LogCapture {
    std::vector<std::string> lines;
    static void callback(void* user, int, const char* text) { static_cast<LogCapture*>(user)->lines.push_back(text); }
    LogCapture() { setLogCallback(&LogCapture::callback, this, kLogDetail); }
    ~LogCapture() { setLogCallback(nullptr, nullptr, kLogInfo); }
};

}  // namespace avq::worldtest
