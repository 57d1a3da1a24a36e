/*
 * Turns one device's raw readings into channel values through its mapping. Stick channels scale an
 * axis around its calibrated centre. Switch channels become -1 or 1, and toggle-marked switch
 * bindings flip a latch on each rising edge. The latches live in MappedSwitchState and belong to
 * one mapping guid, so a different mapping starts them again from off.
 */
#include "library/input/mapped_channels.h"

#include <algorithm>
#include <cmath>

namespace avq {

namespace {

float stickValue(const ChannelBinding& b, float v) {
    // Each side of the centre is scaled separately. With center 0.1, min -0.7 and max 0.9, v = 0.5
    // gives 0.4/0.8 = 0.5 and v = -0.3 gives -0.4/0.8 = -0.5.
    float span = v >= b.center ? b.max - b.center : b.center - b.min;
    // A span of almost zero yields 0 rather than dividing by it.
    float value = span > 0.0001f ? std::clamp((v - b.center) / span, -1.0f, 1.0f) : 0.0f;
    return b.inverted ? -value : value;
}

}  // namespace

void resetMappedSwitches(MappedSwitchState& state) { state.owner.clear(); }

void evaluateMapping(MappedSwitchState& state, const InputDevice& device, const DeviceMapping& mapping,
                     float out[kChannelCount]) {
    if (state.owner != mapping.guid) {
        state.owner = mapping.guid;
        std::fill(std::begin(state.toggled), std::end(state.toggled), 0);
        std::fill(std::begin(state.wasActive), std::end(state.wasActive), 0);
    }
    for (int n = 0; n < kChannelCount; ++n) {
        const ChannelBinding& b = mapping.channels[n];
        const bool stick = n < kFirstSwitchChannel;
        bool active;
        if (device.hasAxis(b.axis)) {
            float v = device.axes[b.axis];
            if (stick) {
                out[n] = stickValue(b, v);
                continue;
            }
            // A switch axis is on within half the gap of its on value, with no hysteresis.
            active = std::fabs(v - b.onValue()) < 0.5f * sharedAxisGap(mapping, b);
        } else if (device.hasButton(b.button)) {
            active = (device.buttons[b.button] != 0) != b.inverted;
        } else {
            // When the input is missing, a toggle keeps its latched value and wasActive is
            // cleared, so an input that returns already active flips the latch.
            if (!stick && b.toggle) {
                state.wasActive[n] = 0;
                out[n] = state.toggled[n] ? 1.0f : -1.0f;
            } else {
                out[n] = channelDefault(n);
            }
            continue;
        }
        if (!stick && b.toggle) {
            if (active && !state.wasActive[n]) state.toggled[n] ^= 1;
            state.wasActive[n] = active;
            out[n] = state.toggled[n] ? 1.0f : -1.0f;
        } else {
            out[n] = active ? 1.0f : -1.0f;
        }
    }
}

}  // namespace avq
