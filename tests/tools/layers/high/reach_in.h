#pragma once
// Reaches into a subfolder that is a layer of its own.
#include "high/inner/value.h"
