#pragma once
#include <cstdint>

#include "firmware/io/osd_draw_job.h"

// The OSD elements' texts and the table of every element's renderers, by
// element id; the attitude, navigation and frame graphics are
// osd_renderers_nav's.

namespace avq::fw {

using OsdRenderFn = void (*)(OsdDrawJob* job);
struct OsdElementRenderers {
    OsdRenderFn background;
    OsdRenderFn foreground;
};
const OsdElementRenderers& osdElementRenderers(uint8_t element);

// Every renderer's part counters back to their first part.
void resetOsdRendererState();
// The part counters and the shared marks.
void resetOsdRenderers();

}  // namespace avq::fw
