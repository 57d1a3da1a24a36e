// Product code checks with the project's own assertion.
#include "low/value.h"
#include <cassert>
