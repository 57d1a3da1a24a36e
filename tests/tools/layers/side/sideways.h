#pragma once
// Reaches sideways into a layer the table does not give it.
#include "beside/value.h"
