#pragma once
#include <cstdint>

#include "firmware/io/osd_renderers.h"

// The OSD's elements: which are drawn and in which order, one element per
// call of the refresh state machine, with blinking, alarm blinks and the
// background layer. Each element is placed by its position word.

namespace avq::fw {

struct DisplaySurface;

// Position word fields.
uint8_t osdPositionColumn(uint16_t word);
uint8_t osdPositionRow(uint16_t word);
uint8_t osdPositionVariant(uint16_t word);
uint16_t makeOsdPosition(uint8_t column, uint8_t row, uint16_t keepBits);

void buildActiveOsdElements();
bool drawNextOsdElement(DisplaySurface* port);
bool hasPendingOsdText();
bool writePendingOsdText();
void drawOsdBackground(DisplaySurface* port);
void resetOsdElementState(bool backgroundLayer);
void updateOsdAlarmBlinks();
uint8_t readActiveElementIndex();
uint8_t countActiveOsdElements();
uint8_t activeOsdElement(uint8_t index);
bool osdElementsNeedAccelerometer();

void resetOsdElements();

}  // namespace avq::fw
