/*
 * Layer fixture declaring plainValue, which depends only on the low layer.
 */
#pragma once
#include "low/value.h"
int plainValue();
