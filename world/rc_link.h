#pragma once
// Radio-control link between the pilot's transmitter and the drone's receiver,
// simulated packet by packet on caller-owned state.
#include <cstddef>
#include <cstdint>

#include "core/vec.h"
#include "core/world_records.h"

namespace avq {

struct RcLinkPreset {
    const char* name;
    int32_t band;  // 0 = 2.4 GHz, 1 = 900 MHz
    float packetRateHz;
    float sensitivityDbm;
    float snrOffsetDb;         // SNR reported at the sensitivity limit
    int32_t rssiPowerControl;  // 1: power by RSSI thresholds, no SNR report
    float snrRaiseDb;          // raise power at SNR <= this
    float snrLowerDb;          // lower power at SNR >= this
    uint8_t rfModeCode;        // the firmware's RF mode value
};

constexpr int kRcLinkModeCount = 9;
constexpr int kRcPowerStepCount = 7;
extern const int32_t kRcPowerStepsMw[kRcPowerStepCount];

// One packet's conditions, computed by the caller from the geometry.
struct RcLinkInput {
    float linkGainDb = 0;  // antennas less all losses, without transmit power
    float kFactor = 0;     // Rician K; negative = no line-of-sight component
    float dopplerHz = 0;
    uint8_t armed = 0;
    uint8_t linkAvailable = 1;
    uint8_t forceReception = 0;
};

struct RcLinkState {
    RcLinkConfig config;
    bool connected = true;
    float linkQuality = 100;
    float rssiDbm = -50;
    float snrDb = 10;
    int32_t txPowerMw = 10;
    int32_t consecutiveLost = 0;
    uint32_t rng = 1;
    double packetTime = 0;
    uint8_t window[100];
    int32_t windowPos = 0;
    int32_t receivedCount = 100;
    float fadeI = 0;
    float fadeQ = 0;
    float shadowingDb = 0;
    float smoothRssiDbm = -50;
    float smoothSnrDb = 10;
    float sinceReceived = 0;
    float reconnectCountdown = 0;
    int32_t powerStep = 0;
    float powerTimer = 0;
    int32_t missedTelemetry = 0;
    float averageLinkQuality = 100;
    float sinceTelemetry = 0;

    RcLinkState() {
        for (auto& w : window) w = 1;
    }
    uint32_t nextRandom();
    float uniformRandom();
    float gaussianRandom();
};

const RcLinkPreset& rcLinkPreset(int mode);
int rcPowerStepIndex(int powerMw);
float rcObstructionLossDb(int band, bool directBlocked, int blockedSideRays, float depthM);
float rcAntennaGainDb(int band, Vec3 direction);
float rcPacketSuccessProbability(float marginDb);

int initRcLink(RcLinkState& s, const RcLinkConfig& config, uint32_t seed);
int configureRcLink(RcLinkState& s, const RcLinkConfig& config);
int setRcPowerStep(RcLinkState& s, int index);
int adaptRcPower(RcLinkState& s, const RcLinkInput& in, float linkGainDb);
bool simulateRcPacket(RcLinkState& s, const RcLinkInput& in, float packetTime);
bool stepRcLink(RcLinkState& s, const RcLinkInput& in, float dt);
int advanceRcLink(RcLinkState& s, float dt, const RcLinkInput& in);

}  // namespace avq
