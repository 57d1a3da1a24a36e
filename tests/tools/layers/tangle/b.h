#pragma once
#include "tangle/a.h"
