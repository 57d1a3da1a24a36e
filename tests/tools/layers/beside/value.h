/*
 * Layer fixture header declaring besideValue on top of the low layer.
 */
#pragma once
#include "low/value.h"
int besideValue();
