/*
 * Thin wrappers that route display calls through a DisplaySurface's ops table while keeping the
 * surface's own bookkeeping: text cursor, cleared flag, menu cursor and grab count. Optional ops
 * are null-checked here and given a fallback result, so callers never test slots themselves.
 * setupDisplayPort must run first, since it installs the ops table every other wrapper calls
 * through.
 */
#include "firmware/base/display_port.h"

#include <cstring>

namespace avq::fw {

void setupDisplayPort(DisplaySurface* port, const DisplaySurfaceOps* ops, int32_t deviceKind) {
    port->grabCount = 0;
    port->deviceKind = deviceKind;
    port->ops = ops;
    port->fullScreen = 0;
    // The initial clear is bracketed by begin and commit, so devices with transactions receive it
    // as one batch.
    beginDisplayBatch(port, 0);
    clearDisplay(port, DISPLAY_CLEAR_WAIT);
    commitDisplayBatch(port);
}

void clearDisplay(DisplaySurface* port, uint8_t options) {
    port->ops->clear(port, options);
    // Every clear marks the surface cleared and sets the menu cursor to 0xFF, meaning none.
    port->cleared = 1;
    port->menuCursorRow = 0xFF;
}

int32_t drawDisplay(DisplaySurface* port) { return port->ops->drawScreen(port); }

int32_t queryDisplaySize(const DisplaySurface* port) { return port->ops->screenSize(port); }

void grabDisplay(DisplaySurface* port) {
    port->ops->grab(port);
    // Grabbing also clears the device, so whoever grabs starts from a blank screen.
    port->ops->clear(port, DISPLAY_CLEAR_WAIT);
    port->grabCount++;
}

void releaseDisplay(DisplaySurface* port) {
    port->ops->release(port);
    // Undoes one grab; releaseDisplayFully instead sets the count to 0 however many grabs were
    // stacked.
    port->grabCount--;
}

void releaseDisplayFully(DisplaySurface* port) {
    port->ops->release(port);
    port->grabCount = 0;
}

// A null port reads as not grabbed.
bool isDisplayGrabbed(const DisplaySurface* port) { return port && port->grabCount > 0; }

void moveDisplayCursor(DisplaySurface* port, uint8_t column, uint8_t row) {
    port->cursorColumn = column;
    port->cursorRow = row;
}

int32_t writeDisplaySystemElement(DisplaySurface* port, uint8_t column, uint8_t row, uint8_t element) {
    if (!port->ops->writeSystemElement) return 0;
    return port->ops->writeSystemElement(port, column, row, element);
}

int32_t writeDisplayText(DisplaySurface* port, uint8_t column, uint8_t row, uint8_t attribute, const char* text) {
    size_t length = strlen(text);
    port->cursorRow = row;
    // The cursor advances by the text length, computed in uint8_t, so column 250 plus 10
    // characters wraps to 4. Empty text still moves the cursor but skips the device and returns 0.
    port->cursorColumn = uint8_t(column + length);
    if (length == 0) return 0;
    return port->ops->writeText(port, column, row, attribute, text);
}

int32_t writeDisplayChar(DisplaySurface* port, uint8_t column, uint8_t row, uint8_t attribute, uint8_t c) {
    port->cursorRow = row;
    port->cursorColumn = uint8_t(column + 1);
    return port->ops->writeChar(port, column, row, attribute, c);
}

bool isDisplayBusy(const DisplaySurface* port) { return port->ops->isTransferInProgress(port); }

bool pulseDisplay(DisplaySurface* port) { return port->ops->heartbeat(port) != 0; }

void refreshDisplay(DisplaySurface* port) { port->ops->redraw(port); }

bool isDisplaySynced(const DisplaySurface* port) { return port->ops->isSynced(port); }

uint32_t displayTxRoom(const DisplaySurface* port) { return port->ops->txRoom(port); }

bool isDisplayLayerSupported(DisplaySurface* port, uint8_t layer) {
    // Foreground always answers true. Background is supported only if the device's optional check
    // says so, and any other layer is not supported.
    if (layer == DISPLAY_LAYER_FOREGROUND) return true;
    if (layer == DISPLAY_LAYER_BACKGROUND) {
        return port->ops->layerSupported ? port->ops->layerSupported(port, layer) : false;
    }
    return false;
}

bool selectDisplayLayer(DisplaySurface* port, uint8_t layer) {
    return port->ops->selectLayer ? port->ops->selectLayer(port, layer) : false;
}

bool copyDisplayLayer(DisplaySurface* port, uint8_t destination, uint8_t source) {
    // Copying a layer onto itself is refused without reaching the device.
    if (destination == source || !port->ops->copyLayer) return false;
    return port->ops->copyLayer(port, destination, source);
}

bool writeDisplayFontChar(DisplaySurface* port, uint16_t address, const void* data) {
    return port->ops->writeFontChar ? port->ops->writeFontChar(port, address, data) : false;
}

void setDisplayBackground(DisplaySurface* port, uint8_t kind) {
    if (port->ops->setBackground) port->ops->setBackground(port, kind);
}

bool isDisplayReady(DisplaySurface* port, bool rescan) {
    // Devices without a readiness check are treated as ready.
    return port->ops->checkReady ? port->ops->checkReady(port, uint8_t(rescan)) : true;
}

void beginDisplayBatch(DisplaySurface* port, uint8_t options) {
    if (port->ops->beginTransaction) port->ops->beginTransaction(port, options);
}

void commitDisplayBatch(DisplaySurface* port) {
    if (port->ops->commitTransaction) port->ops->commitTransaction(port);
}

bool displayHasOsdGlyphs(const DisplaySurface* port) {
    // Decided only by the deviceKind given to setupDisplayPort, not by asking the device.
    return port->deviceKind == 0 || port->deviceKind == 2 || port->deviceKind == 3;
}

}  // namespace avq::fw
