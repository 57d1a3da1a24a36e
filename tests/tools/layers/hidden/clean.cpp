#include "hidden/clean.h"
namespace fixture {
int convert(int value) { return value; }
}  // namespace fixture
