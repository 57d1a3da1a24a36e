#pragma once
// The attitude, navigation and frame graphics among the OSD elements.
#include <cstdint>

namespace avq::fw {

struct OsdDrawJob;

// The 22.5-degree sector 0..15 of an angle in degrees, and its arrow symbol.
uint8_t osdCompassSector(int32_t degrees);
uint8_t osdDirectionArrow(int32_t degrees);

void renderArtificialHorizon(OsdDrawJob* job);
void renderHorizonSidebars(OsdDrawJob* job);
void renderGpsSpeed(OsdDrawJob* job);
void renderGpsSats(OsdDrawJob* job);
void renderAltitude(OsdDrawJob* job);
void renderGpsCoordinate(OsdDrawJob* job);
void renderPitchAngle(OsdDrawJob* job);
void renderRollAngle(OsdDrawJob* job);
void renderHomeDirection(OsdDrawJob* job);
void renderHomeDistance(OsdDrawJob* job);
void renderNumericalHeading(OsdDrawJob* job);
void renderNumericalVario(OsdDrawJob* job);
void renderCompassBar(OsdDrawJob* job);
void renderFlipArrow(OsdDrawJob* job);
void renderFlightDistance(OsdDrawJob* job);
void renderCameraFrame(OsdDrawJob* job);
void renderEfficiency(OsdDrawJob* job);
void renderUpDownReference(OsdDrawJob* job);
// Their part counters back to their first part.
void resetOsdNavRendererState();

}  // namespace avq::fw
