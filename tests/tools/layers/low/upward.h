#pragma once
// Reaches up: the check must refuse this.
#include "high/value.h"
