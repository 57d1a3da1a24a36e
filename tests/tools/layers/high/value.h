/*
 * Top layer fixture declaring highValue over the low, side and plain layers.
 */
#pragma once
#include "low/value.h"
#include "side/value.h"
#include "high/plain/value.h"
int highValue();
