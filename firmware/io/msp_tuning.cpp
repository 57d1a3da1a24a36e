/*
 * Serves the simplified-tuning previews and the tuning check over MSP. Each works on a TuningCopy:
 * the active PID profile and the gyro group copied byte for byte, so applySimplifiedTuning can run
 * on them without touching stored settings. The previews write the request's slider values into
 * the copy, apply them and reply with the derived values. The check compares the stored values
 * with what applying the stored sliders would produce. Only applyMspSimplifiedTuning works on the
 * live profile and gyro group.
 */
#include "firmware/io/msp_tuning.h"

#include <cstring>

#include "firmware/flight/active_profile.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/flight/simplified_tuning.h"
#include "firmware/io/msp_payload.h"

namespace avq::fw {

namespace {

struct TuningCopy {
    PidTuningSet profile;
    GyroConfig gyro;
};

// Copied byte for byte, so later edits land only in the copy.
TuningCopy currentCopy() {
    TuningCopy c;
    std::memcpy(&c.profile, currentPidProfile(), sizeof c.profile);
    std::memcpy(&c.gyro, &gyroConfig(), sizeof c.gyro);
    return c;
}

void previewPids(MspFrame* request, MspFrame* reply) {
    TuningCopy c = currentCopy();
    PidTuningSet& p = c.profile;
    // Nine slider bytes in this order; a short request gives zeros for the rest.
    p.simplified_pids_mode = mspGetU8(request);
    p.simplified_master_multiplier = mspGetU8(request);
    p.simplified_pitch_d_gain = mspGetU8(request);
    p.simplified_i_gain = mspGetU8(request);
    p.simplified_d_gain = mspGetU8(request);
    p.simplified_pi_gain = mspGetU8(request);
    p.simplified_d_max_gain = mspGetU8(request);
    p.simplified_feedforward_gain = mspGetU8(request);
    p.simplified_pitch_pi_gain = mspGetU8(request);
    applySimplifiedTuning(&p, &c.gyro);
    // The reply holds six bytes per axis for three axes: P, I, D and d_max as single bytes, then
    // feedforward as two bytes, 18 bytes in all.
    for (int axis = 0; axis < 3; ++axis) {
        mspPutU8(reply, p.pid[axis].p);
        mspPutU8(reply, p.pid[axis].i);
        mspPutU8(reply, p.pid[axis].d);
        mspPutU8(reply, p.d_max[axis]);
        mspPutU16(reply, p.pid[axis].f);
    }
}

// The six filter values of either preview, in their order.
struct FilterFields {
    uint8_t* flag;
    uint8_t* multiplier;
    uint16_t* values[4];
};

// Returns pointers into the given copy, so the copy must stay alive as long as the result is used.
FilterFields gyroFilterFields(TuningCopy& c) {
    GyroConfig& g = c.gyro;
    return {&g.simplified_gyro_filter,
            &g.simplified_gyro_filter_multiplier,
            {&g.gyro_lpf1_static_hz, &g.gyro_lpf2_static_hz, &g.gyro_lpf1_dyn_min_hz, &g.gyro_lpf1_dyn_max_hz}};
}

FilterFields dtermFilterFields(TuningCopy& c) {
    PidTuningSet& p = c.profile;
    return {&p.simplified_dterm_filter,
            &p.simplified_dterm_filter_multiplier,
            {reinterpret_cast<uint16_t*>(&p.dterm_lpf1_static_hz), reinterpret_cast<uint16_t*>(&p.dterm_lpf2_static_hz),
             &p.dterm_lpf1_dyn_min_hz, &p.dterm_lpf1_dyn_max_hz}};
}

void previewFilters(MspFrame* request, MspFrame* reply, bool gyro) {
    TuningCopy c = currentCopy();
    // The request is flag, multiplier, then four two-byte values. The reply echoes the six values
    // after applying, then eight zero bytes, 18 bytes in all.
    const FilterFields f = gyro ? gyroFilterFields(c) : dtermFilterFields(c);
    *f.flag = mspGetU8(request);
    *f.multiplier = mspGetU8(request);
    for (uint16_t* v : f.values) *v = mspGetU16(request);
    applySimplifiedTuning(&c.profile, &c.gyro);
    mspPutU8(reply, *f.flag);
    mspPutU8(reply, *f.multiplier);
    for (uint16_t* v : f.values) mspPutU16(reply, *v);
    mspPutU32(reply, 0);
    mspPutU32(reply, 0);
}

bool pidsMatch(const PidTuningSet& a, const PidTuningSet& b) {
    return std::memcmp(a.pid, b.pid, sizeof a.pid) == 0 && std::memcmp(a.d_max, b.d_max, sizeof a.d_max) == 0;
}

void checkTuning(MspFrame* reply) {
    TuningCopy now = currentCopy();
    // The two copies start identical, and one is re-derived from its stored sliders. A 1 in the
    // reply means the stored values already match what the sliders give.
    TuningCopy applied = currentCopy();
    applySimplifiedTuning(&applied.profile, &applied.gyro);
    const FilterFields gyroNow = gyroFilterFields(now), gyroApplied = gyroFilterFields(applied);
    const FilterFields dtermNow = dtermFilterFields(now), dtermApplied = dtermFilterFields(applied);
    bool gyroSame = true, dtermSame = true;
    // Only the four filter values are compared, not the flag or the multiplier.
    for (int i = 0; i < 4; ++i) {
        gyroSame = gyroSame && *gyroNow.values[i] == *gyroApplied.values[i];
        dtermSame = dtermSame && *dtermNow.values[i] == *dtermApplied.values[i];
    }
    mspPutU8(reply, pidsMatch(now.profile, applied.profile) ? 1 : 0);
    mspPutU8(reply, gyroSame ? 1 : 0);
    mspPutU8(reply, dtermSame ? 1 : 0);
}

}  // namespace

int32_t answerMspSimplifiedTuning(int16_t command, MspFrame* request, MspFrame* reply) {
    switch (command) {
    case 142:
        previewPids(request, reply);
        return kMspAnswered;
    case 143:
    case 144:
        // 143 previews the gyro filters and 144 the D-term filters.
        previewFilters(request, reply, command == 143);
        return kMspAnswered;
    case 145:
        checkTuning(reply);
        return kMspAnswered;
    default:
        return kMspUnknownCommand;
    }
}

// Unlike the previews, this writes the live profile and gyro group.
void applyMspSimplifiedTuning() { applySimplifiedTuning(currentPidProfile(), &gyroConfig()); }

}  // namespace avq::fw
