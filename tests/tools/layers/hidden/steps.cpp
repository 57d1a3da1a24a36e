// A source without a header of its own is a module all the same.
#include "hidden/tally.h"
namespace fixture {
int countSteps(int steps) { return steps; }
}  // namespace fixture
