#pragma once
#include "knot/a.h"
