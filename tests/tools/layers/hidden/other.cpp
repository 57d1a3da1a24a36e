// Definitions that no header above may claim: C linkage, a member, another
// overload, source-local functions, another namespace; literals and comments
// with braces must not upset the scan. }
#include "hidden/clean.h"
extern "C" int exported_value(void) { return 0; }
extern "C" {
int exported_count(void) { return 0; }
}
namespace fixture {
namespace {
const char* brace = "}{";
const char* raw = R"x(} namespace {)x";
const char quote = '}';
int pending() { return brace[0] + raw[0] + quote; }
}  // namespace
static int reading() { return 1; }
int Gauge::reading() const { return ::fixture::reading(); }
float convert(float value) { return value; }
int twice(int value) { return value; }
}  // namespace fixture
namespace elsewhere {
int countSteps(int steps) { return steps; }
int made() { return 0; }
}  // namespace elsewhere
