#pragma once
#include <cstdint>

#include "firmware/base/display_port.h"
#include "firmware/io/io_groups.h"

// The simulator's OSD display: character canvases in memory. The bridge
// copies the finished canvas into the simulation output after each step.

namespace avq::fw {

constexpr int kSimCanvasColumns = 30;
constexpr int kSimCanvasRows = 16;
constexpr int kSimCanvasBytes = kSimCanvasColumns * kSimCanvasRows;
constexpr int32_t kSimDisplayDeviceKind = 2;

// Rows are 13 for an NTSC video system, else 16; always 30 columns.
bool openSimOsdDisplay(const VideoSystemConfig* videoSystem, DisplaySurface** out);

const uint8_t* simOsdOutputCanvas();
const uint8_t* simOsdLayer(uint8_t layer);
uint8_t simOsdSelectedLayer();
void resetSimOsdDisplay();

}  // namespace avq::fw
