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
// Changes whenever the output canvas does; never repeats a value it had since
// the start of the process, so a copy can be kept up to date by it alone.
uint32_t simOsdOutputGeneration();
const uint8_t* simOsdLayer(uint8_t layer);
uint8_t simOsdSelectedLayer();
void resetSimOsdDisplay();

}  // namespace avq::fw
