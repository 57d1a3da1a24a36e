#include "library/overlay/collision_view.h"

namespace avq {

void CollisionView::draw(ImDrawList*, float, float, double) {}

void CollisionView::drawSettings() {}

}  // namespace avq
