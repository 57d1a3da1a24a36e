// The cycle closes through a source file.
#include "knot/b.h"
#include "knot/a.h"
