/*
 * Fits an OSD character grid into a width by height rectangle: first a centred picture of the
 * chosen aspect, then margins and cell sizes that depend on the style, the row count and the inset
 * flag. The other functions derive the row count and aspect ratio from a drone preset and check
 * the arguments of the draw and RGBA exports. osdRgbaRowBytes gives the row pitch that
 * osdRgbaArgumentError accepts.
 */
#include "library/frame/osd_layout.h"

#include <algorithm>
#include <cmath>

#include "core/drone_preset.h"

namespace avq {

OsdLayout computeOsdLayout(float width, float height, int style, int rows, bool inset, float ratio) {
    OsdLayout l{};
    // The layout keeps the clamped count, but the branches below test the caller's raw rows, as
    // the header states.
    l.rows = std::clamp(rows, 1, kOsdMaxRows);
    // The HD look is always 16:9. Otherwise ratio is taken only strictly inside 0.5..4, so 0 or
    // NaN fall back to 4/3.
    float r = 4.0f / 3.0f;
    if (style == kOsdHdLook) {
        r = 16.0f / 9.0f;
    } else if (ratio > 0.5f && ratio < 4.0f) {
        r = ratio;
    }
    // The picture is fitted to the tighter dimension. For example, 1920 x 1080 at 4/3 gives 1920 /
    // 1.333 = 1440, which exceeds 1080, so the picture is 1440 x 1080 with pictureX = 240.
    if (height < width / r) {
        l.pictureHeight = height;
        l.pictureWidth = r * height;
        l.pictureX = (width - l.pictureWidth) / 2;
        l.pictureY = 0;
    } else {
        l.pictureWidth = width;
        l.pictureHeight = width / r;
        l.pictureX = 0;
        l.pictureY = (height - l.pictureHeight) / 2;
    }
    const float w = l.pictureWidth, h = l.pictureHeight;
    if (style == kOsdHdLook) {
        l.marginX = 0.06f * w;
        l.marginY = 0.04f * h;
        l.cellWidth = (w - 2 * l.marginX) / kOsdColumns;
        l.cellHeight = (h - 2 * l.marginY) / l.rows;
    } else if (rows > 15 && inset) {
        l.marginX = 0.025f * w;
        l.marginY = 0.025f * h;
        l.cellWidth = (w - 2 * l.marginX) / kOsdColumns;
        l.cellHeight = (h - 2 * l.marginY) / l.rows;
    } else if (rows > 15) {
        // The analog picture's grid sits 1.25 % right; its last column runs
        // past the picture, where the clip rectangle cuts it.
        l.cellWidth = w / kOsdColumns;
        // Cells are sized for kOsdMaxRows whatever the row count, so fewer rows leave the bottom
        // of the picture empty.
        l.cellHeight = h / kOsdMaxRows;
        l.marginX = 0.0125f * w;
        l.marginY = 0;
    } else {
        l.cellWidth = w / kOsdColumns;
        l.marginX = 0.0125f * w;
        l.cellHeight = 0.075f * h;
        // Row 0 starts h/120 above the picture. For example, h = 480 gives cells 36 high from y =
        // -4, so 13 rows end at 464.
        l.marginY = -h / 120;
    }
    return l;
}

int osdRowCount(const DronePreset& preset) { return preset.isNtscVideo() ? 13 : 16; }

bool presetIsAnalogNtsc(const DronePreset& preset) {
    return !preset.videoTransmitter.digital && preset.camera.pal == 0;
}

// Digital video is always 4/3. Otherwise displayAspect wins, then aspect, each only when above
// 0.5.
float osdAspectRatio(const DronePreset& preset) {
    if (preset.videoTransmitter.digital) return 4.0f / 3.0f;
    if (preset.camera.displayAspect > 0.5f) return preset.camera.displayAspect;
    if (preset.camera.aspect > 0.5f) return preset.camera.aspect;
    return 4.0f / 3.0f;
}

const char* osdDrawArgumentError(bool haveFrame, float width, float height) {
    // Not finite (NaN, infinity) counts as no size: the layout would be NaN.
    bool sized = std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0;
    return haveFrame && sized ? nullptr : "frame and a positive size are required";
}

const char* osdRgbaArgumentError(bool haveFrame, const void* pixels, uint32_t width, uint32_t height, uint32_t stride) {
    if (!haveFrame || !pixels || width == 0 || height == 0) return "frame, buffer and size required";
    // Stride 0 means tightly packed rows. The 64-bit product keeps width * 4 from wrapping for
    // widths of 2^30 and more.
    if (stride != 0 && stride < uint64_t(width) * 4) return "stride smaller than width * 4";
    return nullptr;
}

uint64_t osdRgbaRowBytes(uint32_t width, uint32_t stride) { return stride != 0 ? stride : uint64_t(width) * 4; }

}  // namespace avq
