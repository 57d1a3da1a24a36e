// Cost of one channel poll with a mapped radio and ten game controls: once
// over a scripted device list, once over the SDL backend with a virtual radio.
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <cstring>
#include <memory>
#include <string>

#include "library/input/input_manager.h"

namespace {

constexpr int kAxes = 8;
constexpr int kButtons = 16;

// Channels 0–3 take axes 0–3; later channels use axis 4 + n % 4, so channels n and n + 4 share an
// axis, and from channel 8 on they are inverted (channel 9: axis 5, inverted). Odd controls bind
// an axis the same way with max 0 (control 3: axis 7); even controls bind button c, toggling when
// c % 4 is 0 (controls 0, 4, 8).
avq::DeviceMapping benchMapping(const std::string& guid) {
    avq::DeviceMapping m;
    m.guid = guid;
    m.name = "bench radio";
    m.complete = true;
    for (int n = 0; n < 4; ++n) m.channels[n].axis = n;
    for (int n = 4; n < avq::kChannelCount; ++n) {
        m.channels[n].axis = 4 + (n % 4);  // switches share axes
        m.channels[n].inverted = n >= 8;
    }
    for (int c = 0; c < 10; ++c) {
        avq::ChannelBinding b;
        if (c % 2) {
            b.axis = 4 + c % 4;
            b.max = 0.0f;
        } else {
            b.button = c;
            b.toggle = c % 4 == 0;
        }
        m.controls["control " + std::to_string(c)] = b;
    }
    return m;
}

// The names built here match the keys benchMapping stores, so each of the ten controls has a
// binding to evaluate.
void addControls(avq::InputManager& input) {
    std::vector<avq::GameControl> controls;
    for (int c = 0; c < 10; ++c) {
        controls.push_back(avq::GameControl{c + 1, "control " + std::to_string(c), "Control", c % 3,
                                            avq::letterKey(static_cast<char>('A' + c)), c});
    }
    input.setControls(std::move(controls));
}

// Hands back the same fixed device list on every poll, so the scripted benchmark times the
// manager's mapping work with no real device layer.
class ListBackend : public avq::DeviceBackend {
public:
    explicit ListBackend(std::vector<avq::InputDevice> devices) : devices_(std::move(devices)) {}
    bool startBackend(std::string&) override { return true; }
    void stopBackend() override {}
    void pollBackend(std::vector<avq::InputDevice>& devices) override { devices = devices_; }

private:
    std::vector<avq::InputDevice> devices_;
};

// Time moves by the same 1 ms that is passed as the step, so successive polls stay consistent with
// their dt.
void runPolls(benchmark::State& state, avq::InputManager& input) {
    avq::ChannelFrame frame;
    uint8_t disconnected = 0;
    double time = 1.0;
    for (auto _ : state) {
        time += 0.001;
        input.pollChannels(time, 0.001f, frame, disconnected);
        benchmark::DoNotOptimize(frame.channels[0]);
    }
}

void BM_PollMappedRadioScripted(benchmark::State& state) {
    avq::InputDevice radio;
    radio.guid = "03000000c0160000dc27000000000000";
    radio.name = "RadioMaster TX16S Joystick";
    radio.isRadio = true;
    radio.axes.assign(kAxes, 0.25f);
    radio.buttons.assign(kButtons, 0);
    radio.buttons[2] = 1;
    avq::InputManager input;
    input.setBackend(std::make_unique<ListBackend>(std::vector<avq::InputDevice>{radio}));
    // The mapping is stored under the scripted device's guid so polls apply it to that device.
    input.saveMapping(benchMapping(radio.guid));
    addControls(input);
    runPolls(state, input);
}
BENCHMARK(BM_PollMappedRadioScripted);

void BM_PollMappedRadioSdl(benchmark::State& state) {
    avq::InputManager input;
    std::string error;
    if (!input.startDevices(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    SDL_VirtualJoystickDesc desc;
    // Zeroing the description first leaves every field not set below at zero.
    std::memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.naxes = kAxes;
    desc.nbuttons = kButtons;
    desc.name = "RadioMaster TX16S Joystick";
    // A negative index means SDL could not attach the device.
    int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    avq::ChannelFrame frame;
    uint8_t disconnected = 0;
    // Polling once before reading devices() brings the virtual radio into the list, and its guid
    // is then read back to key the mapping.
    input.pollChannels(0.5, 0.001f, frame, disconnected);  // opens the radio
    std::vector<avq::InputDevice> devices = input.devices();
    // The mapping and timing assume exactly one device; anything else skips the benchmark.
    if (devices.size() != 1) {
        state.SkipWithError("the virtual radio did not open");
        return;
    }
    input.saveMapping(benchMapping(devices[0].guid));
    addControls(input);
    runPolls(state, input);
    // The virtual radio is detached only after timing, then the backend is stopped.
    SDL_JoystickDetachVirtual(index);
    input.stopDevices();
}
BENCHMARK(BM_PollMappedRadioSdl);

}  // namespace

BENCHMARK_MAIN();
