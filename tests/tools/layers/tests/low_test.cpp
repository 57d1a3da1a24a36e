#include <cassert>

#include "low/value.h"
