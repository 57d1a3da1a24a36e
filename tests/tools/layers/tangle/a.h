#pragma once
#include "tangle/b.h"
