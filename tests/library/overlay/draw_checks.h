#pragma once
// Checks and measures of exported draw lists, shared by the overlay's tests
// and the tests of the shared library.
#include <gtest/gtest.h>

#include "library/frame/draw_data.h"

namespace avq::overlaytest {

// Every promise of an exported frame: indices inside their list, commands of
// whole triangles within the index array, no vertex offset, known textures
// and totals that are the sums.
void expectValidDrawData(const DrawData& data);

struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
};
// The bounds of what one list shows: every vertex it draws, held inside the
// clip rectangle of its command.
Box listBounds(const DrawData& data, int list);

}  // namespace avq::overlaytest
