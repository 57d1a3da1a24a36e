#pragma once
// Declares a function that another module's source defines: refused.
namespace fixture {
int tally();
int countSteps(int steps);
}  // namespace fixture
