#pragma once
// Invariant checks. AVQ_ASSERT(cond) calls the assertion handler when cond is
// false. It is compiled in only where AVQ_ASSERTS is set (debug and test
// builds; see CMakeLists.txt), so the condition must have no side effects.

namespace avq {

using AssertHandler = void (*)(const char* condition, const char* file, int line);

// Installs a handler and returns the one it replaces; null restores the
// default, which prints the failed condition to stderr and aborts. A handler
// that returns lets the program go on past the failed check.
AssertHandler setAssertHandler(AssertHandler handler);
void assertFailed(const char* condition, const char* file, int line);

}  // namespace avq

#if AVQ_ASSERTS
#define AVQ_ASSERT(cond) ((cond) ? static_cast<void>(0) : ::avq::assertFailed(#cond, __FILE__, __LINE__))
#else
#define AVQ_ASSERT(cond) static_cast<void>(sizeof(!(cond)))
#endif
