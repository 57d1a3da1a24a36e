#include "hidden/tally.h"
namespace fixture {
int tally() { return countSteps(1); }
}  // namespace fixture
