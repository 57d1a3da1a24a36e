#include "firmware/io/recorder_frames.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/assert.h"
#include "firmware/base/board_calls.h"
#include "firmware/flight/beeper.h"
#include "firmware/flight/failsafe.h"
#include "firmware/flight/gps.h"
#include "firmware/flight/mixer.h"
#include "firmware/flight/mode_activation.h"
#include "firmware/flight/receiver.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/io/recorder_device.h"
#include "firmware/io/recorder_encoding.h"

namespace avq::fw {

namespace {

struct SlowState {
    uint32_t flightModeFlags;
    uint8_t stateFlags;
    uint8_t failsafePhase;
    bool rxSignal;  // bools, compared as they are read
    bool rxValid;
};

using LogIterationCall = bool (*)(uint32_t now);

struct FrameLog {
    FrameLogSetup setup;
    LogIterationCall logIteration = nullptr;  // the default layout's or the general one
    bool generalOnly = false;
    int16_t halfIInterval = 0;          // where the periodic H frame goes
    bool pPositionReachesHalf = false;  // else that place never comes
    int32_t slowInterval = 0;
    uint32_t loopIteration = 0;
    // Iterations left to the next I frame; 0 on an I frame's iteration.
    uint16_t iLeft = 0;
    uint16_t pPosition = 0;
    uint16_t iCount = 0;
    // The iteration from which a slow frame is due whether or not its
    // values changed (loopIteration counts on while paused as well).
    uint32_t slowDueAt = 0;
    MainRecord records[3] = {};
    // The P frame's delta codes. Here rather than on the stack: the frame
    // is copied from memory, not rebuilt from registers.
    uint8_t codes[kCodedRoom] = {};
    // The ring: the sample being taken, the previous and the one before.
    int32_t* newest = records[0].v;
    const int32_t* previous = records[1].v;
    const int32_t* beforePrevious = records[2].v;
    uint32_t lastBeepTime = 0;
    uint32_t lastModeBits = 0;
    // The logged state's change count when the event and the slow frame
    // checks last compared its values: each check leaves its last values
    // equal to the state's, so while the count stays they need no look.
    uint32_t eventChanges = 0;
    uint32_t slowChanges = 0;
    SlowState lastSlow = {};
    GpsPosition loggedHome = {};
    GpsPosition loggedGps = {};
    uint8_t loggedSatellites = 0;
};
FrameLog frames;

// The difference a + (-b) without signed overflow.
inline int32_t minus(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

void pointRingAtStart() {
    frames.newest = frames.records[0].v;
    frames.previous = frames.records[1].v;
    frames.beforePrevious = frames.records[2].v;
}

// After a written I or P frame the ring turns.
void turnRing(bool afterIFrame) {
    frames.beforePrevious = afterIFrame ? frames.newest : frames.previous;
    frames.previous = frames.newest;
    constexpr int kStride = sizeof(MainRecord) / sizeof(int32_t);
    frames.newest = frames.newest == frames.records[2].v ? frames.records[0].v : frames.newest + kStride;
}

// ---- main frames ----

[[gnu::noinline]] uint8_t* putIFrame(uint8_t* at, uint32_t now) {
    const FramePlan& plan = frames.setup.plan;
    const int32_t* r = frames.newest;
    sampleMainRecord(plan, frames.setup.scale, frames.newest, now);
    *at++ = 'I';
    at = putUnsignedVarint(at, frames.loopIteration);
    at = putUnsignedVarint(at, uint32_t(r[0]));
    auto putSigned = [&at, r](int first, int end) {
        for (int i = first; i < end; ++i) at = putSignedVarint(at, r[i]);
    };
    auto putSignedFields = [&plan, &putSigned](int field, int count) {
        putSigned(plan.slot[field], plan.slot[field] + count);
    };
    if (plan.pids) {
        putSignedFields(kFieldAxisP, 6);
        putSigned(plan.dfStart, plan.dfEnd);
    }
    if (plan.rc) {
        putSignedFields(kFieldRc, 3);
        at = putUnsignedVarint(at, uint32_t(r[plan.slot[kFieldRc] + 3]));
    }
    if (plan.setpoint) putSignedFields(kFieldSetpoint, 4);
    if (plan.battery) at = putNegative14Bit(at, frames.setup.vbatReference, r[plan.slot[kFieldVbat]]);
    if (plan.current) putSignedFields(kFieldAmperage, 1);
    if (plan.mag) putSignedFields(kFieldMag, 3);
    if (plan.baro) putSignedFields(kFieldBaro, 1);
    if (plan.rssi) at = putUnsignedVarint(at, uint32_t(r[plan.slot[kFieldRssi]]));
    const int motorStart = plan.averagedEnd - plan.motors;
    putSigned(plan.averagedStart, motorStart);  // gyro .. debug
    if (plan.motors > 0) {
        const int32_t motor0 = r[motorStart];
        at = putUnsignedVarint(at, uint32_t(int32_t(float(motor0) - readMotorFloor())));
        for (int i = motorStart + 1; i < plan.averagedEnd; ++i) at = putSignedVarint(at, r[i] - motor0);
    }
    for (int i = plan.averagedEnd; i < plan.fieldCount; ++i) at = putUnsignedVarint(at, uint16_t(r[i]));
    turnRing(true);
    return at;
}

// The time's delta: by the two frames before (no signed overflow past 2^30 us).
inline int32_t timeDelta(uint32_t now, const int32_t* p, const int32_t* b) {
    return minus(int32_t(now), minus(int32_t(uint32_t(p[0]) * 2u), b[0]));
}

// A P frame with some delta wider than a byte, from the deltas' values.
[[gnu::noinline]] uint8_t* putPFrameByValues(const FramePlan& plan, uint8_t* at, const int32_t* r, const int32_t* p,
                                             const int32_t* b) {
    // Every field's delta by its predictor, in three sweeps (a sweep may
    // write past its end: the next one, or the coder's padding, overwrites).
    int32_t d[kMainFieldCount + 16];
    d[0] = timeDelta(uint32_t(r[0]), p, b);
    signedDeltas(d + 1, r + 1, p + 1, plan.averagedStart - 1);
    averagedDeltas(d + plan.averagedStart, r + plan.averagedStart, p + plan.averagedStart, b + plan.averagedStart,
                   plan.averagedEnd - plan.averagedStart);
    signedDeltas(d + plan.averagedEnd, r + plan.averagedEnd, p + plan.averagedEnd, plan.fieldCount - plan.averagedEnd);
    CodedDeltas coded;
    codeDeltas(&coded, d, plan.fieldCount);
    *at++ = 'P';
    at = putCodedRun(at, coded, d, 0, plan.headEnd);
    if (plan.pids) {
        at = putTagged3x32(at, d + plan.slot[kFieldAxisI]);
        at = putCodedRun(at, coded, d, plan.dfStart, plan.dfEnd);
    }
    if (plan.rc) at = putNibbleTagged4x16(at, d + plan.slot[kFieldRc]);
    if (plan.setpoint) at = putNibbleTagged4x16(at, d + plan.slot[kFieldSetpoint]);
    // A group of one is a plain signed varint, written with what follows.
    if (plan.groupCount > 1) at = putMaskedVarintGroup(at, d + plan.groupStart, plan.groupCount);
    return putCodedRun(at, coded, d, plan.tailStart, plan.fieldCount);
}

// A P frame whose every delta takes one byte, from the deltas' codes: the
// runs are copied whole (a copy may run past its end: what follows
// overwrites it).
[[gnu::always_inline]] inline uint8_t* putOneBytePFrame(const FramePlan& plan, uint8_t* at, const uint8_t* codes) {
    *at++ = 'P';
    at = putBytes(at, codes, plan.headEnd);
    if (plan.pids) {
        at = putTagged3x32Coded(at, codes + plan.slot[kFieldAxisI]);
        at = putBytes(at, codes + plan.dfStart, plan.dfEnd - plan.dfStart);
    }
    if (plan.rc) at = putNibbleTagged4x16Coded(at, codes + plan.slot[kFieldRc]);
    if (plan.setpoint) at = putNibbleTagged4x16Coded(at, codes + plan.slot[kFieldSetpoint]);
    if (plan.groupCount > 1) at = putMaskedVarintGroupCoded(at, codes + plan.groupStart, plan.groupCount);
    AVQ_ASSERT(plan.tailStart + 48 <= kCodedRoom);
    return putBytes(at, codes + plan.tailStart, plan.fieldCount - plan.tailStart);
}

using SampleCall = void (*)(const FramePlan& plan, float scale, int32_t* r, uint32_t now);

[[gnu::always_inline]] inline uint8_t* putPFrame(const FramePlan& plan, SampleCall sample, uint8_t* at, uint32_t now) {
    int32_t* r = frames.newest;
    const int32_t* p = frames.previous;
    const int32_t* b = frames.beforePrevious;
    sample(plan, frames.setup.scale, r, now);
    // Mostly every delta takes one byte: coded in one pass, and the frame
    // is its codes.
    uint8_t* const codes = frames.codes;
    const uint32_t time = encodeZigZag(timeDelta(now, p, b));
    codes[0] = uint8_t(time);
    const uint64_t wide = codeFieldDeltas<true>(codes, r, p, b, plan.averagedStart, plan.averagedEnd, plan.fieldCount);
    const bool oneByte = (wide | (time >> 7)) == 0;
    at = oneByte ? putOneBytePFrame(plan, at, codes) : putPFrameByValues(plan, at, r, p, b);
    turnRing(false);
    return at;
}

// ---- slow frames ----

uint32_t readModeBits() { return uint32_t(activeBoxMask()); }

SlowState readSlowState() {
    return SlowState{readModeBits(), readStateFlags(), uint8_t(readFailsafePhase()), hasRxSignal(),
                     haveValidFlightChannels()};
}

uint8_t* putSlowFrame(uint8_t* at, const SlowState& now) {
    *at++ = 'S';
    at = putUnsignedVarint(at, now.flightModeFlags);
    at = putUnsignedVarint(at, now.stateFlags);
    const int32_t flags[3] = {now.failsafePhase, now.rxSignal, now.rxValid};
    at = putTagged3x32(at, flags);
    frames.lastSlow = now;
    frames.slowDueAt = frames.loopIteration + uint32_t(frames.slowInterval);
    return at;
}

// Due every slowInterval iterations whether or not its values changed.
inline bool isSlowFrameDue() { return int32_t(frames.loopIteration - frames.slowDueAt) >= 0; }

[[gnu::noinline]] uint8_t* putSlowFrameIfChanged(uint8_t* at, uint32_t changes) {
    frames.slowChanges = changes;
    const SlowState now = readSlowState();
    const SlowState& last = frames.lastSlow;
    if (!isSlowFrameDue() && now.flightModeFlags == last.flightModeFlags && now.stateFlags == last.stateFlags &&
        now.failsafePhase == last.failsafePhase && now.rxSignal == last.rxSignal && now.rxValid == last.rxValid) {
        return at;
    }
    return putSlowFrame(at, now);
}

// Checked on every frame: mostly neither due nor changed.
inline uint8_t* putSlowFrameIfDue(uint8_t* at, uint32_t changes) {
    if (!isSlowFrameDue() && changes == frames.slowChanges) return at;
    return putSlowFrameIfChanged(at, changes);
}

// ---- GPS frames ----

[[gnu::noinline]] uint8_t* putGpsFrame(uint8_t* at, uint32_t now) {
    const GpsSolution& s = gpsSolution();
    *at++ = 'G';
    // The last main frame's sample is the previous one (a G frame follows the log's first I frame).
    if (frames.setup.conditions & (uint64_t(1) << kCondNotEveryIteration)) {
        at = putUnsignedVarint(at, now - uint32_t(frames.previous[0]));
    }
    at = putUnsignedVarint(at, s.satellites);
    at = putSignedVarint(at, s.latitude - frames.loggedHome.latitude);
    at = putSignedVarint(at, s.longitude - frames.loggedHome.longitude);
    at = putSignedVarint(at, s.altitude / 10);
    at = putUnsignedVarint(at, gpsConfig().use3dSpeed ? s.speed3d : s.groundSpeed);  // not a by-name lookup in the loop
    at = putUnsignedVarint(at, s.groundCourse);
    frames.loggedSatellites = s.satellites;
    frames.loggedGps = GpsPosition{s.latitude, s.longitude, s.altitude};
    return at;
}

[[gnu::noinline]] uint8_t* putHomeAndGpsFrames(uint8_t* at, uint32_t now) {
    const GpsHomePosition& home = gpsNavigation().home;
    *at++ = 'H';
    at = putSignedVarint(at, home.latitude);
    at = putSignedVarint(at, home.longitude);
    at = putSignedVarint(at, home.altitude / 10);
    frames.loggedHome = home;
    return putGpsFrame(at, now);
}

// Latitude and longitude lead each record, side by side: one 8-byte comparison.
inline bool sameLatitudeLongitude(const void* a, const void* b) {
    uint64_t x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x == y;
}
static_assert(offsetof(GpsSolution, latitude) == 0 && offsetof(GpsSolution, longitude) == 4);
static_assert(offsetof(GpsPosition, latitude) == 0 && offsetof(GpsPosition, longitude) == 4);

inline bool hasHomeMoved() { return !sameLatitudeLongitude(&gpsNavigation().home, &frames.loggedHome); }

inline bool hasGpsChanged() {
    const GpsSolution& s = gpsSolution();
    return s.satellites != frames.loggedSatellites || !sameLatitudeLongitude(&s, &frames.loggedGps);
}

// The home frame also goes out every 128th I interval, half way through it.
inline bool isHomeFrameDue() {
    return frames.pPositionReachesHalf && frames.pPosition == frames.halfIInterval && frames.iCount % 128 == 0;
}

inline uint8_t* putGpsFrames(uint8_t* at, uint32_t now) {
    if (hasHomeMoved() || isHomeFrameDue()) return putHomeAndGpsFrames(at, now);
    if (hasGpsChanged()) return putGpsFrame(at, now);
    return at;
}

// ---- events ----

[[gnu::noinline]] uint8_t* putIterationEventFrames(uint8_t* at, uint32_t changes) {
    frames.eventChanges = changes;
    const uint32_t beep = readArmingBeepTime();
    const uint32_t modes = readModeBits();
    if (beep != frames.lastBeepTime) {
        frames.lastBeepTime = beep;
        *at++ = 'E';
        *at++ = kRecorderEventBeepSync;
        at = putUnsignedVarint(at, beep);
    }
    if (modes != frames.lastModeBits) {
        *at++ = 'E';
        *at++ = kRecorderEventModeChange;
        at = putUnsignedVarint(at, modes);
        at = putUnsignedVarint(at, frames.lastModeBits);
        frames.lastModeBits = modes;
    }
    return at;
}

inline uint8_t* putIterationEvents(uint8_t* at, uint32_t changes) {
    if (changes == frames.eventChanges) return at;
    return putIterationEventFrames(at, changes);
}

// ---- the logging iteration ----

// A P frame is written where the P position is 0; without P frames it
// stays 1 (the home frame's place check is then on only when every
// iteration is an I frame, so it never sees that 1).
uint16_t firstPPosition() { return frames.setup.pInterval == 0 ? 1 : 0; }

void advanceIteration() {
    ++frames.loopIteration;
    if (frames.iLeft > 1) {
        --frames.iLeft;
    } else if (frames.iLeft == 1 || frames.setup.iInterval <= 1) {
        frames.iLeft = 0;  // the next is an I frame's iteration
        frames.pPosition = firstPPosition();
        ++frames.iCount;
        return;
    } else {
        frames.iLeft = uint16_t(frames.setup.iInterval - 1);
    }
    if (frames.setup.pInterval > 1 && ++frames.pPosition >= frames.setup.pInterval) {
        frames.pPosition = 0;  // with a P frame every iteration it stays 0, with none 1
    }
}

// The frames of one iteration, written at start.
[[gnu::always_inline]] inline uint8_t* putMainFrames(const FramePlan& plan, SampleCall sample, uint8_t* at,
                                                     uint32_t now) {
    const uint32_t changes = loggedStateChanges();
    if (frames.iLeft == 0) {
        if (frames.setup.pInterval == 0) at = putSlowFrameIfDue(at, changes);
        return putIFrame(at, now);
    }
    at = putIterationEvents(at, changes);
    if (frames.pPosition == 0) {  // never 0 here without P frames
        at = putSlowFrameIfDue(at, changes);
        at = putPFrame(plan, sample, at, now);
    }
    if (frames.setup.plan.gps) at = putGpsFrames(at, now);
    return at;
}

// The frames are built in the device's buffer; a write that fails before
// or while making room ends the log. Without room (and no failure) the
// iteration goes by unlogged.
[[gnu::always_inline]] inline bool logIterationWith(const FramePlan& plan, SampleCall sample, uint32_t now) {
    uint8_t* const start = recorderFrameSpace();
    if (start) {
        recorderFrameWritten(putMainFrames(plan, sample, start, now));
    } else if (hasRecorderWriteFailed()) {
        return false;
    }
    recorderFrameDone();
    advanceIteration();
    return true;
}

void sampleDefaultLayoutPlan(const FramePlan&, float scale, int32_t* r, uint32_t now) {
    sampleDefaultLayout(scale, r, now);
}

// Inlined whole into each: the default layout's places and counts become
// constants.
bool logDefaultLayoutIteration(uint32_t now) { return logIterationWith(kDefaultPlan, sampleDefaultLayoutPlan, now); }
bool logGeneralIteration(uint32_t now) { return logIterationWith(frames.setup.plan, sampleMainRecord, now); }

}  // namespace

void beginFrameLog(const FrameLogSetup& setup) {
    frames.setup = setup;
    frames.halfIInterval = int16_t(setup.iInterval / 2);
    frames.pPositionReachesHalf = frames.halfIInterval == 0 || frames.halfIInterval < setup.pInterval;
    frames.slowInterval = int32_t(setup.iInterval) * 256;
    frames.logIteration =
        hasDefaultLayout(setup.plan) && !frames.generalOnly ? logDefaultLayoutIteration : logGeneralIteration;
    frames.loggedHome = {};
    frames.loggedGps = {};
    frames.loggedSatellites = 0;
    pointRingAtStart();
    frames.loopIteration = 0;
    frames.iLeft = 0;
    frames.pPosition = firstPPosition();
    frames.iCount = 0;
    frames.slowDueAt = uint32_t(frames.slowInterval);
    frames.lastBeepTime = readArmingBeepTime();
    frames.lastModeBits = readModeBits();
    frames.eventChanges = loggedStateChanges();
    frames.slowChanges = frames.eventChanges - 1;  // the first check compares the values themselves
}

const FrameLogSetup& frameLogSetup() { return frames.setup; }

bool logFrameIteration(uint32_t now) { return frames.logIteration(now); }

void skipFrameIteration() { advanceIteration(); }

bool isIFrameIteration() { return frames.iLeft == 0; }

void makeSlowFrameDue() { frames.slowDueAt = frames.loopIteration; }

bool writeEventFrame(uint8_t type, const FlightEventPayload* payload) {
    uint8_t* at = recorderFrameSpace();
    if (!at) return false;
    *at++ = 'E';
    *at++ = type;
    if (type == kFlightEventDisarm && payload) {
        at = putUnsignedVarint(at, uint32_t(payload->value));
    } else if (type == kFlightEventInflightAdjustment && payload && payload->isFloat) {
        *at++ = uint8_t(payload->function + 128);
        at = putFloatBits(at, payload->floatValue);
    } else if (type == kFlightEventInflightAdjustment && payload) {
        *at++ = payload->function;
        at = putSignedVarint(at, payload->value);
    } else if (type == kRecorderEventResume) {
        at = putUnsignedVarint(at, frames.loopIteration);
        at = putUnsignedVarint(at, getSimMicros());
    } else if (type == kRecorderEventLogEnd) {
        static constexpr char kEnd[] = "End of log";  // with its zero
        for (char c : kEnd) *at++ = uint8_t(c);
    }
    recorderFrameWritten(at);
    return true;
}

void useGeneralFrameIterationOnly(bool on) { frames.generalOnly = on; }

void resetRecorderFrames() {
    const bool generalOnly = frames.generalOnly;
    frames = FrameLog{};
    frames.generalOnly = generalOnly;
    pointRingAtStart();  // not at the copy's records
}

}  // namespace avq::fw
