/*
 * Provides an in-memory OSD for the simulator, driven through DisplaySurfaceOps. Text and
 * characters go into the selected one of two layers. drawScreen and redraw copy layer 0 into the
 * output canvas and bump a generation count that readers poll. openSimOsdDisplay sizes the port
 * and registers the ops table, and resetSimOsdDisplay clears everything except the generation,
 * which it keeps increasing.
 */
#include "firmware/sim_board/display_canvas.h"

#include <cstring>

namespace avq::fw {

namespace {

struct SimCanvas {
    uint8_t output[kSimCanvasBytes];
    uint8_t layers[2][kSimCanvasBytes];
    uint8_t selectedLayer;
    DisplaySurface port;
    uint32_t outputGeneration;  // counts every change of output, resets included
};

SimCanvas canvas = {};

// selectedLayer stays 0 or 1 because selectLayer refuses anything else.
uint8_t* selected() { return canvas.layers[canvas.selectedLayer]; }

int32_t grab(DisplaySurface*) { return 0; }
int32_t release(DisplaySurface*) { return 0; }

// Clears only the selected layer; the output canvas stays as it was until the next draw.
int32_t clear(DisplaySurface*, uint8_t) {
    std::memset(selected(), 0, kSimCanvasBytes);
    return 0;
}

// Always shows layer 0, whatever layer is selected, so text written into layer 1 appears only
// after copyLayer(0, 1) and a draw.
void showLayer0() {
    std::memcpy(canvas.output, canvas.layers[0], kSimCanvasBytes);
    ++canvas.outputGeneration;
}

int32_t drawScreen(DisplaySurface*) {
    showLayer0();
    return 0;
}

int32_t screenSize(const DisplaySurface*) { return kSimCanvasBytes; }
int32_t writeSystemElement(DisplaySurface*, uint8_t, uint8_t, uint8_t) { return 0; }

// Clips at the right edge without wrapping. For example, "ABCD" at column 28 writes only A and B,
// into columns 28 and 29.
int32_t writeText(DisplaySurface*, uint8_t column, uint8_t row, uint8_t, const char* text) {
    if (row >= kSimCanvasRows) return 0;
    uint8_t* line = selected() + row * kSimCanvasColumns;
    for (int c = column; *text && c < kSimCanvasColumns; ++c, ++text) line[c] = uint8_t(*text);
    return 0;
}

// Positions outside the 30 by 16 canvas are dropped silently.
int32_t writeChar(DisplaySurface*, uint8_t column, uint8_t row, uint8_t, uint8_t c) {
    if (column < kSimCanvasColumns && row < kSimCanvasRows) selected()[row * kSimCanvasColumns + column] = c;
    return 0;
}

bool isTransferInProgress(const DisplaySurface*) { return false; }
int32_t heartbeat(DisplaySurface*) { return 0; }
void redraw(DisplaySurface*) { showLayer0(); }
bool isSynced(const DisplaySurface*) { return true; }
uint32_t txRoom(const DisplaySurface*) { return 0xFFFFFFFFu; }
bool layerSupported(DisplaySurface*, uint8_t) { return true; }

// Any layer above 1 is refused, and the selection stays unchanged.
bool selectLayer(DisplaySurface*, uint8_t layer) {
    if (layer > 1) return false;
    canvas.selectedLayer = layer;
    return true;
}

// Copies only between layers 0 and 1, in either direction; a copy of a layer onto itself is
// refused.
bool copyLayer(DisplaySurface*, uint8_t destination, uint8_t source) {
    if (!((destination == 1 && source == 0) || (destination == 0 && source == 1))) return false;
    std::memcpy(canvas.layers[destination], canvas.layers[source], kSimCanvasBytes);
    return true;
}

bool writeFontChar(DisplaySurface*, uint16_t, const void*) { return true; }
bool checkReady(DisplaySurface*, uint8_t) { return true; }
void beginTransaction(DisplaySurface*, uint8_t) {}
void commitTransaction(DisplaySurface*) {}
bool canvasQuery(void*, const DisplaySurface*) { return true; }
void setBackground(DisplaySurface*, uint8_t) {}

// Positional initialization, so the order here has to match the field order of DisplaySurfaceOps.
const DisplaySurfaceOps kSimCanvasOps = {
    grab,
    release,
    clear,
    drawScreen,
    screenSize,
    writeSystemElement,
    writeText,
    writeChar,
    isTransferInProgress,
    heartbeat,
    redraw,
    isSynced,
    txRoom,
    layerSupported,
    selectLayer,
    copyLayer,
    writeFontChar,
    checkReady,
    beginTransaction,
    commitTransaction,
    canvasQuery,
    setBackground,
};

}  // namespace

bool openSimOsdDisplay(const VideoSystemConfig* videoSystem, DisplaySurface** out) {
    // Only the port reports 13 rows for NTSC. The memory and the writeText bound stay at 16 rows.
    canvas.port.rows = (videoSystem && videoSystem->vcd_video_system == kVideoSystemNtsc) ? 13 : kSimCanvasRows;
    canvas.port.columns = kSimCanvasColumns;
    setupDisplayPort(&canvas.port, &kSimCanvasOps, kSimDisplayDeviceKind);
    *out = &canvas.port;
    return true;
}

const uint8_t* simOsdOutputCanvas() { return canvas.output; }
uint32_t simOsdOutputGeneration() { return canvas.outputGeneration; }
// The layer number is masked, so 2 reads layer 0 and 3 reads layer 1.
const uint8_t* simOsdLayer(uint8_t layer) { return canvas.layers[layer & 1]; }
uint8_t simOsdSelectedLayer() { return canvas.selectedLayer; }
// Zeroes the output, both layers, the selection and the port, then sets the generation one past
// its old value so that pollers see the cleared output.
void resetSimOsdDisplay() {
    const uint32_t generation = canvas.outputGeneration;
    canvas = {};
    canvas.outputGeneration = generation + 1;
}

}  // namespace avq::fw
