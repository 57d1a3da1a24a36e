#pragma once
#include "low/value.h"
#include "side/value.h"
int highValue();
