#pragma once
// Where the OSD's character cells fall in a requested rectangle, and the grid
// shape that a drone preset's video system gives.
#include <cstdint>

#include "core/sim_records.h"

namespace avq {

struct DronePreset;

constexpr int kOsdMaxRows = kOsdRows;
constexpr int kOsdGridBytes = kOsdColumns * kOsdMaxRows;

enum OsdStyle : int32_t { kOsdAnalogLook = 0, kOsdHdLook = 1 };

struct OsdLayout {
    float pictureX, pictureY, pictureWidth, pictureHeight;
    float marginX, marginY;  // from the picture's corner to cell (0, 0)
    float cellWidth, cellHeight;
    int rows;  // 1..16

    float cellLeft(int column) const { return pictureX + marginX + column * cellWidth; }
    float cellTop(int row) const { return pictureY + marginY + row * cellHeight; }
};

// rows is the caller's row count before clamping; ratio the picture's aspect
// for the analog look (outside 0.5..4 it is 4/3).
OsdLayout computeOsdLayout(float width, float height, int style, int rows, bool inset, float ratio);

int osdRowCount(const DronePreset& preset);          // 13 for analog NTSC video, else 16
bool presetIsAnalogNtsc(const DronePreset& preset);  // analog video on a camera that is not PAL
float osdAspectRatio(const DronePreset& preset);

// Argument checks of the OSD exports: the message to report, or null.
const char* osdDrawArgumentError(bool haveFrame, float width, float height);
const char* osdRgbaArgumentError(bool haveFrame, const void* pixels, uint32_t width, uint32_t height, uint32_t stride);
// Bytes from one image row to the next: stride, or width x 4 when it is 0.
uint64_t osdRgbaRowBytes(uint32_t width, uint32_t stride);

}  // namespace avq
