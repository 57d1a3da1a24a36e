/*
 * Holds the state that the OSD's element renderers and its element drawing share: blink bits for
 * element ids below 96, packed 32 to a word; a blink phase taken from the frame time; the craft
 * name element's text; and the efficiency element's low-pass filter. osdPrint formats into a job's
 * text, bounded by kOsdTextSize.
 */
#include "firmware/io/osd_draw_job.h"

#include <cstdarg>
#include <cstring>

#include "firmware/base/filters.h"
#include "firmware/base/print_format.h"
#include "firmware/io/io_groups.h"
#include "firmware/io/osd_format.h"
#include "firmware/io/osd_state.h"

namespace avq::fw {

namespace {

constexpr float kEfficiencyCutoffHz = 0.5f;

struct SharedMarks {
    uint32_t blink[3];  // by element id
    bool blinkHidden;
    char craftName[kOsdCustomTextLength + 1];
    LowPass1Filter efficiency;
};
SharedMarks marks;

}  // namespace

void osdPrint(OsdDrawJob* job, const char* format, ...) {
    va_list args;
    va_start(args, format);
    printToBufferV(job->text, kOsdTextSize, format, args);
    va_end(args);
}

void clearOsdBlinkBits() { memset(marks.blink, 0, sizeof marks.blink); }

void setOsdBlinkBit(uint8_t element, bool on) {
    // The id picks word id / 32 and bit id % 32; for example, id 84 is bit 20 of word 2.
    const uint32_t bit = 1u << (element % 32);
    if (on) {
        marks.blink[element / 32] |= bit;
    } else {
        marks.blink[element / 32] &= ~bit;
    }
}

bool isOsdBlinkBitSet(uint8_t element) { return element < 96 && (marks.blink[element / 32] >> (element % 32)) & 1; }

// Hidden for the first 250 of every 500 steps of now / 1000; for example, now 1,300,000 gives 1300
// % 500 = 300, which is shown.
void updateOsdBlinkPhase(uint32_t now) { marks.blinkHidden = (now / 1000) % 500 < 250; }

bool isOsdBlinkPhaseHidden() { return marks.blinkHidden; }

const char* readCraftNameDisplayText() {
    // When osd_craftname_msgs is set, the element shows whatever text was last set here rather
    // than the configured craft name.
    return osdConfig().osd_craftname_msgs ? marks.craftName : namesConfig().craft_name;
}

void setCraftNameDisplayText(const char* text) {
    // strncpy leaves no terminator when text fills all kOsdCustomTextLength bytes, so the next
    // line adds one.
    strncpy(marks.craftName, text, kOsdCustomTextLength);
    marks.craftName[kOsdCustomTextLength] = '\0';
}

float filterOsdEfficiency(float value) { return applyLowPass1(&marks.efficiency, value); }

void startOsdEfficiencyFilter() {
    // A frame rate of 0 is taken as 1 Hz, so the sample period is never a division by zero; the
    // period is one frame because the filter is stepped once per frame.
    const uint16_t rate = osdConfig().osd_framerate_hz ? osdConfig().osd_framerate_hz : 1;
    initLowPass1(&marks.efficiency, computeLowPass1Gain(kEfficiencyCutoffHz, 1.0f / float(rate)));
}

void resetOsdDrawMarks() { memset(&marks, 0, sizeof marks); }

}  // namespace avq::fw
