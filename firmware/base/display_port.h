/*
 * Declares a character display as a surface plus a table of device operations, together with the
 * wrappers the rest of the firmware calls instead of the table. The surface carries the state the
 * wrappers keep across calls, while the device fills in its size and whether it blinks text
 * itself. The numbered slot order of the ops table is part of its fixed layout.
 */
#pragma once
#include <cstdint>

namespace avq::fw {

// Forward declaration so the ops slots can take surface pointers before the surface is defined.
struct DisplaySurface;

// Device operations of a character display, slots in fixed order. Slots 5, 13
// to 19 and 21 may be null; the wrappers supply the defaults.
struct DisplaySurfaceOps {
    // Slots 0 to 4 and 6 to 12 are called by their wrappers without a null check, so every device
    // must fill them.
    int32_t (*grab)(DisplaySurface* port);                                                              // 0
    int32_t (*release)(DisplaySurface* port);                                                           // 1
    int32_t (*clear)(DisplaySurface* port, uint8_t options);                                            // 2
    int32_t (*drawScreen)(DisplaySurface* port);                                                        // 3
    int32_t (*screenSize)(const DisplaySurface* port);                                                  // 4
    // May be null; writeDisplaySystemElement then returns 0 without drawing.
    int32_t (*writeSystemElement)(DisplaySurface* port, uint8_t column, uint8_t row, uint8_t element);  // 5
    int32_t (*writeText)(DisplaySurface* port, uint8_t column, uint8_t row, uint8_t attribute,
                         const char* text);  // 6
    int32_t (*writeChar)(DisplaySurface* port, uint8_t column, uint8_t row, uint8_t attribute,
                         uint8_t c);                                                  // 7
    bool (*isTransferInProgress)(const DisplaySurface* port);                         // 8
    int32_t (*heartbeat)(DisplaySurface* port);                                       // 9
    void (*redraw)(DisplaySurface* port);                                             // 10
    bool (*isSynced)(const DisplaySurface* port);                                     // 11
    uint32_t (*txRoom)(const DisplaySurface* port);                                   // 12
    // Only consulted for the background layer, since the foreground is answered without it; a null
    // slot means unsupported.
    bool (*layerSupported)(DisplaySurface* port, uint8_t layer);                      // 13
    bool (*selectLayer)(DisplaySurface* port, uint8_t layer);                         // 14
    bool (*copyLayer)(DisplaySurface* port, uint8_t destination, uint8_t source);     // 15
    bool (*writeFontChar)(DisplaySurface* port, uint16_t address, const void* data);  // 16
    // rescan arrives as 0 or 1; a null slot reads as ready.
    bool (*checkReady)(DisplaySurface* port, uint8_t rescan);                         // 17
    // Optional pair bracketing a batch of writes; a null slot simply skips that step.
    void (*beginTransaction)(DisplaySurface* port, uint8_t options);                  // 18
    void (*commitTransaction)(DisplaySurface* port);                                  // 19
    bool (*canvas)(void* canvasOut, const DisplaySurface* port);                      // 20
    void (*setBackground)(DisplaySurface* port, uint8_t kind);                        // 21
};

struct DisplaySurface {
    const DisplaySurfaceOps* ops;
    uint8_t rows;  // set by the device
    uint8_t columns;
    // One past the last written character after writeDisplayText or writeDisplayChar;
    // moveDisplayCursor sets it directly.
    uint8_t cursorColumn;  // kept by the text and character writes
    uint8_t cursorRow;
    uint8_t fullScreen;     // read by the menus
    uint8_t cleared;        // 1 after every clear, reset by the menus
    uint8_t menuCursorRow;  // 0xFF = none
    // Incremented by grabDisplay and decremented by releaseDisplay. Only values above 0 read as
    // grabbed.
    int8_t grabCount;
    uint8_t deviceBlinks;  // the device blinks attribute-bit-7 text itself
    // Chosen by the caller of setupDisplayPort. Kinds 0, 2 and 3 are the ones displayHasOsdGlyphs
    // treats as having OSD glyphs.
    int32_t deviceKind;
};

// Option passed to the device clear by setupDisplayPort and grabDisplay.
constexpr uint8_t DISPLAY_CLEAR_WAIT = 1;
constexpr uint8_t DISPLAY_LAYER_FOREGROUND = 0;
constexpr uint8_t DISPLAY_LAYER_BACKGROUND = 1;

// Must run before any other wrapper, because it installs ops. It zeroes grabCount and fullScreen
// and clears the screen in one batch. rows, columns and deviceBlinks are left for the device to
// set.
void setupDisplayPort(DisplaySurface* port, const DisplaySurfaceOps* ops, int32_t deviceKind);
void clearDisplay(DisplaySurface* port, uint8_t options);
int32_t drawDisplay(DisplaySurface* port);
int32_t queryDisplaySize(const DisplaySurface* port);
void grabDisplay(DisplaySurface* port);
void releaseDisplay(DisplaySurface* port);
void releaseDisplayFully(DisplaySurface* port);
bool isDisplayGrabbed(const DisplaySurface* port);
void moveDisplayCursor(DisplaySurface* port, uint8_t column, uint8_t row);
int32_t writeDisplaySystemElement(DisplaySurface* port, uint8_t column, uint8_t row, uint8_t element);
int32_t writeDisplayText(DisplaySurface* port, uint8_t column, uint8_t row, uint8_t attribute, const char* text);
int32_t writeDisplayChar(DisplaySurface* port, uint8_t column, uint8_t row, uint8_t attribute, uint8_t c);
bool isDisplayBusy(const DisplaySurface* port);
bool pulseDisplay(DisplaySurface* port);
void refreshDisplay(DisplaySurface* port);
bool isDisplaySynced(const DisplaySurface* port);
uint32_t displayTxRoom(const DisplaySurface* port);
bool isDisplayLayerSupported(DisplaySurface* port, uint8_t layer);
bool selectDisplayLayer(DisplaySurface* port, uint8_t layer);
bool copyDisplayLayer(DisplaySurface* port, uint8_t destination, uint8_t source);
bool writeDisplayFontChar(DisplaySurface* port, uint16_t address, const void* data);
void setDisplayBackground(DisplaySurface* port, uint8_t kind);
bool isDisplayReady(DisplaySurface* port, bool rescan);
void beginDisplayBatch(DisplaySurface* port, uint8_t options);
void commitDisplayBatch(DisplaySurface* port);
bool displayHasOsdGlyphs(const DisplaySurface* port);

}  // namespace avq::fw
