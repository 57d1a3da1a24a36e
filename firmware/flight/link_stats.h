#pragma once
// Radio link statistics: RSSI, link quality, dBm, SNR, RF mode and
// transmitter power, with their smoothing.
#include <cstdint>

namespace avq::fw {

enum RssiSource : uint8_t {
    kRssiSourceNone = 0,
    kRssiSourceChannel = 2,
    kRssiSourceMsp = 4,
    kRssiSourceFrameErrors = 5,
    kRssiSourceSimulator = 6,
};

enum LinkQualitySource : uint8_t {
    kLinkQualityFromFrames = 0,
    kLinkQualityPercent = 1,
};

uint8_t rssiSource();
void setRssiSource(uint8_t source);
uint8_t linkQualitySource();
void setLinkQualitySource(uint8_t source);

void setRfMode(uint16_t mode);
uint16_t readRfMode();
void setLinkQuality(uint16_t value);
uint16_t readRawLinkQuality();
uint16_t readLinkQuality();
void setTxPower(uint16_t power);
uint16_t readTxPower();

void storeRssiRaw(uint16_t value, uint8_t source);
void feedRssi(uint16_t value, uint8_t source);
void takeMspRssi(uint8_t value);
uint16_t readRssi();
uint16_t readRssiRaw();
void storeRssiDbm(int16_t value, uint8_t source);
void storeRssiDbmUnfiltered(int16_t value, uint8_t source);
int16_t readRssiDbm();
void setLinkSnr(int16_t value);
void storeLinkSnrUnfiltered(int16_t value);
int16_t readLinkSnr();
uint8_t readActiveAntenna();
void storeActiveAntenna(uint8_t antenna);
bool hasRssiSource();
int32_t readRssiAdjusted();
int32_t readRssiPercent();

// channels: the receiver's channel values (us), for an RSSI channel.
void refreshRssi(uint32_t now, const float* channels);

// Receiver side: one poll's frame verdict and its time since the last poll.
void countFrameForLinkStats(bool goodFrame, int32_t deltaUs);
// Start-up: sources and filters from the receiver settings.
void startLinkStats();
void resetLinkStats();

}  // namespace avq::fw
