/*
 * One link of the knot cycle: declares a() and includes knot/b.h.
 */
#pragma once
#include "knot/b.h"
int a();
