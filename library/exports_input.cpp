// The game's controls, its own radio channels and the input status.
// The input manager has its own mutex, so most of these run without the
// context's.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "include/aviqor.h"
#include "library/export_guard.h"

using namespace avq;

namespace {

// Smallest struct_size accepted as the stride between control records; if the first record
// declares less, the call is rejected before any record is read.
constexpr uint32_t kMinControlSize = 36;
// Kinds and gamepad inputs pass through unchanged, so the header's names are
// the input manager's.
static_assert(int{AVQ_CONTROL_PRESS} == kControlPress && int{AVQ_CONTROL_TOGGLE} == kControlToggle &&
              int{AVQ_CONTROL_HOLD} == kControlHold);
static_assert(int{AVQ_GAMEPAD_A} == kPadSouth && int{AVQ_GAMEPAD_B} == kPadEast && int{AVQ_GAMEPAD_X} == kPadWest &&
              int{AVQ_GAMEPAD_Y} == kPadNorth && int{AVQ_GAMEPAD_RIGHT_SHOULDER} == kPadRightShoulder &&
              AVQ_GAMEPAD_LEFT_TRIGGER == kPadLeftTriggerInput && AVQ_GAMEPAD_RIGHT_TRIGGER == kPadRightTriggerInput);

// Reads the game's control records into GameControlDesc values and builds them in one pass. The
// input manager's controls are replaced only when the whole build succeeds. A count of 0 with a
// null array sends an empty list through the same build.
int setControls(GlobalContext& context, const avq_control_desc* controls, unsigned count) {
    if (count > 0 && !controls) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "controls is NULL");
    std::vector<GameControlDesc> descs;
    if (count > 0) {
        // Only the first record's struct_size is read, and it is used as the stride for every
        // record. With a stride of 48, record 2 is read from byte 96.
        const uint32_t stride = controls[0].struct_size;
        if (stride < kMinControlSize)
            return reportError(AVQ_ERROR_ABI_MISMATCH, "set struct_size = sizeof(avq_control_desc) in every control");
        const auto* bytes = reinterpret_cast<const unsigned char*>(controls);
        for (unsigned i = 0; i < count; ++i) {
            // The game's records may be longer than ours: only the known part is read.
            avq_control_desc d{};
            // A record shorter than ours leaves its trailing fields at zero from d{}. Bytes past
            // sizeof d in a longer record are skipped.
            std::memcpy(&d, bytes + static_cast<size_t>(i) * stride, std::min<size_t>(stride, sizeof d));
            descs.push_back(GameControlDesc{d.id, d.name, d.label, d.kind, d.default_key, d.default_button});
        }
    }
    std::vector<GameControl> built;
    std::string error;
    // On failure the builder's message becomes the error, and the controls set earlier stay in
    // place.
    if (!buildGameControls(descs, built, error)) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "%s", error.c_str());
    context.input.setControls(std::move(built));
    return AVQ_OK;
}

void copyStatus(const InputStatus& in, avq_input_status& out) {
    out.source = static_cast<int32_t>(in.sourceKind);
    // snprintf cuts a long source name to the fixed buffer and still ends it with a terminator.
    std::snprintf(out.source_name, sizeof out.source_name, "%s", in.sourceText.c_str());
    out.radio_present = in.radioSeen ? 1 : 0;
    out.device_count = static_cast<int32_t>(in.deviceCount);
}

}  // namespace

extern "C" {

AVQ_API int avq_controls_set(const avq_control_desc* controls, unsigned count) {
    return initializedExport([&](GlobalContext& c) -> int { return setControls(c, controls, count); });
}

// The held flag is the return value, so a failure inside guarded reads the same as a released
// control. out_presses may be null when only the held state is wanted.
AVQ_API int avq_control_poll(int id, int* out_presses) {
    int held = 0;
    guarded([&]() -> int {
        int32_t presses = 0;
        held = globalContext().input.pollControl(id, presses) ? 1 : 0;
        if (out_presses) *out_presses = presses;
        return AVQ_OK;
    });
    return held;
}

AVQ_API void avq_input_set_channels(const float* values, unsigned count) {
    // Nothing can be reported through a void return, so a null array is ignored without recording
    // an error.
    if (!values) return;
    guarded([&]() -> int {
        // The input manager takes an int32_t count, so larger counts are capped; 3000000000
        // becomes 2147483647.
        const int32_t n = static_cast<int32_t>(std::min<unsigned>(count, INT_MAX));
        globalContext().input.setHostChannels(values, n, nowSeconds());
        return AVQ_OK;
    });
}

AVQ_API void avq_input_clear_channels(void) {
    guarded([]() -> int {
        globalContext().input.clearHostChannels();
        return AVQ_OK;
    });
}

AVQ_API int avq_input_get_status(avq_input_status* status) {
    return guarded([&]() -> int {
        if (!status) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "status is NULL");
        // A struct_size of 0 means our full size. A larger one is cut to our size. With 16, only
        // the first 16 bytes are written, and struct_size then reads 16.
        const uint32_t n = status->struct_size == 0 ? static_cast<uint32_t>(sizeof *status)
                                                    : std::min<uint32_t>(status->struct_size, sizeof *status);
        // Starts zeroed, so any field copyStatus leaves unset reaches the caller as 0.
        avq_input_status full{};
        copyStatus(globalContext().input.status(), full);
        full.struct_size = n;
        std::memcpy(status, &full, n);
        return AVQ_OK;
    });
}

}  // extern "C"
