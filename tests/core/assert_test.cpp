#include <gtest/gtest.h>

#include <string>

#include "core/assert.h"

namespace avq {
namespace {

struct Failure {
    int count = 0;
    std::string condition;
    int line = 0;
};
Failure failure;

void recordFailure(const char* condition, const char*, int line) {
    ++failure.count;
    failure.condition = condition;
    failure.line = line;
}

// The handler is replaceable, sees the failed condition's text and line, and
// is not called for a condition that holds; null brings the default back.
TEST(Assert, ReplaceableHandlerSeesTheFailedCondition) {
#if !AVQ_ASSERTS
    GTEST_SKIP() << "built without invariant checks";
#endif
    failure = {};
    const AssertHandler previous = setAssertHandler(recordFailure);
    const int value = 1200;
    AVQ_ASSERT(value >= 0 && value <= 2000);
    EXPECT_EQ(failure.count, 0);
    const int line = __LINE__ + 1;
    AVQ_ASSERT(value <= 1000);
    EXPECT_EQ(failure.count, 1);
    EXPECT_EQ(failure.condition, "value <= 1000");
    EXPECT_EQ(failure.line, line);
    EXPECT_EQ(setAssertHandler(previous), &recordFailure);
}

TEST(Assert, DefaultHandlerAborts) {
#if !AVQ_ASSERTS
    GTEST_SKIP() << "built without invariant checks";
#endif
    setAssertHandler(nullptr);
    EXPECT_DEATH(AVQ_ASSERT(1 + 1 == 3), "assertion failed: 1 \\+ 1 == 3");
}

}  // namespace
}  // namespace avq
