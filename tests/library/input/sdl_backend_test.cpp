/*
 * Tests the input manager's SDL device backend against SDL virtual joysticks attached in-process,
 * so no hardware is needed. The fixture starts the devices before each test, then detaches every
 * virtual joystick and stops the devices afterwards. Each test attaches devices and calls poll so
 * the backend notices them and reads their state. It then checks the manager's device list and the
 * captured log lines. The checks cover the SDL version line, how devices are classified, axis,
 * button and gamepad state, unplug and replug logging, and a mapped radio keeping its last frame
 * after it is unplugged.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstring>

#include "library/input/device_backend.h"
#include "library/input/input_manager.h"
#include "library/input/sdl_backend.h"
#include "tests/library/input/input_test_support.h"

namespace avq {
namespace {

using inputtest::LogCapture;

// Virtual devices on the real SDL backend: nothing under /dev/input needed.
class SdlBackendTest : public ::testing::Test {
protected:
    LogCapture log;
    InputManager input;

    void SetUp() override {
        std::string error;
        // ASSERT inside SetUp ends the test at once if the backend cannot start, and prints the
        // backend's error text.
        ASSERT_TRUE(input.startDevices(error)) << error;
    }
    void TearDown() override {
        // Each call detaches one virtual joystick and returns false once none is left or a detach
        // fails. This empties the devices before stopping, so the next test starts with none
        // attached.
        while (detachByName(nullptr)) {
        }
        input.stopDevices();
    }
    // Returns the instance id of the new virtual device.
    SDL_JoystickID attach(const char* name, bool gamepad, int axes, int buttons = 15) {
        SDL_VirtualJoystickDesc desc;
        std::memset(&desc, 0, sizeof desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = gamepad ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
        desc.naxes = static_cast<Uint16>(axes);
        desc.nbuttons = static_cast<Uint16>(buttons);
        desc.name = name;
        // The return value is a device index, negative on failure, and it is converted to an
        // instance id for the caller. EXPECT is used because ASSERT cannot return a value from
        // this function.
        int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        return SDL_JoystickGetDeviceInstanceID(index);
    }
    // Detaches the first virtual device with that name (any with null).
    bool detachByName(const char* name) {
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            const char* n = SDL_JoystickNameForIndex(i);
            // A null name matches any virtual joystick. n is checked before strcmp because SDL may
            // return no name.
            if (SDL_JoystickIsVirtual(i) && (!name || (n && std::strcmp(n, name) == 0))) {
                // Detaching shifts the device indices, so this returns at once instead of
                // continuing the loop.
                return SDL_JoystickDetachVirtual(i) == 0;
            }
        }
        return false;
    }
    void poll() {
        ChannelFrame frame;
        uint8_t disconnected = 0;
        // The frame and disconnect flag are thrown away. The poll is what lets the backend open
        // new joysticks, drop removed ones and read their state.
        input.pollChannels(1.0, 0.001f, frame, disconnected);
    }
    // Returns a pointer into list, so it is valid only while that vector is unchanged.
    const InputDevice* device(const std::vector<InputDevice>& list, const std::string& name) {
        for (const InputDevice& d : list) {
            if (d.name == name) return &d;
        }
        return nullptr;
    }
    // The open joystick of an instance id, to drive its virtual state.
    static SDL_Joystick* joystick(SDL_JoystickID id) { return SDL_JoystickFromInstanceID(id); }
};

TEST_F(SdlBackendTest, VersionLineNamesTheLinkedSdl) {
    SDL_version v;
    SDL_GetVersion(&v);
    char expected[64];
    // Builds the expected line from the SDL version linked at runtime. The log must contain it
    // exactly once.
    std::snprintf(expected, sizeof expected, "device input: SDL %d.%d.%d", v.major, v.minor, v.patch);
    EXPECT_EQ(log.count(expected), 1);
}

TEST_F(SdlBackendTest, ClassifiesByNameWordsThenGamepadThenAxisCount) {
    struct Case {
        const char* name;
        bool gamepad;
        int axes;
        const char* kind;
        bool isRadio, isGamepad;
    };
    // Name words win in any case, even over the gamepad flag, as "EDGETX Pad Mode" shows. Without
    // them the gamepad type gives gamepad. Otherwise the plain 6- and 4-axis sticks count as
    // radios and the 3-axis one as a joystick.
    const Case cases[] = {
        {"RadioMaster TX16S Joystick", false, 8, "radio", true, false},
        {"rAdIoMaStEr Boxer", false, 2, "radio", true, false},
        {"Plain USB Stick", false, 6, "radio", true, false},
        {"Plain USB Pedals", false, 4, "radio", true, false},
        {"Flight Stick 3", false, 3, "joystick", false, false},
        {"Virtual Pad", true, 6, "gamepad", false, true},
        {"EDGETX Pad Mode", true, 6, "radio", true, false},
    };
    for (const Case& c : cases) attach(c.name, c.gamepad, c.axes);
    poll();
    std::vector<InputDevice> list = input.devices();
    // A single poll after attaching lists each device once.
    ASSERT_EQ(list.size(), std::size(cases));
    for (const Case& c : cases) {
        const InputDevice* d = device(list, c.name);
        ASSERT_NE(d, nullptr) << c.name;
        EXPECT_EQ(d->isRadio, c.isRadio) << c.name;
        EXPECT_EQ(d->isGamepad, c.isGamepad) << c.name;
        EXPECT_EQ(d->axes.size(), static_cast<size_t>(c.axes)) << c.name;
        EXPECT_EQ(d->guid.size(), 32u) << c.name;
        char line[160];
        // The expected log line has the form name, axis count and kind, for example "Flight Stick
        // 3 (3 axes, joystick)".
        std::snprintf(line, sizeof line, "input device connected: %s (%d axes, %s)", c.name, c.axes, c.kind);
        EXPECT_EQ(log.count(line), 1) << line;
    }
    // The devices are listed in ascending instance id, and attach order gives increasing ids.
    for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].id, list[i].id) << "ascending instance ids";
}

TEST_F(SdlBackendTest, AxesButtonsAndGamepadStateOfARadioOfferedAsGamepad) {
    // Radio words in the name classify this device as a radio, even though SDL offers it as a game
    // controller, so its gamepad state is still filled in.
    SDL_JoystickID pad = attach("Jumper T-Pro EdgeTX", true, 6);
    SDL_JoystickID stick = attach("Generic Stick", false, 3, 4);
    poll();  // opens both
    SDL_Joystick* j = joystick(pad);
    ASSERT_NE(j, nullptr);
    // The raw extremes must map exactly: -32768 gives -1.0, 32767 gives 1.0 and 0 gives 0.0,
    // because the checks use EXPECT_EQ.
    SDL_JoystickSetVirtualAxis(j, 0, -32768);
    SDL_JoystickSetVirtualAxis(j, 1, 32767);
    SDL_JoystickSetVirtualAxis(j, 2, 0);
    SDL_JoystickSetVirtualAxis(j, 4, 32767);  // left trigger
    SDL_JoystickSetVirtualButton(j, 0, 1);    // south
    SDL_JoystickSetVirtualButton(j, 3, 1);    // north
    SDL_JoystickSetVirtualAxis(joystick(stick), 2, -32768);
    SDL_JoystickSetVirtualButton(joystick(stick), 3, 1);
    // This second poll reads the state set since the poll that opened the devices.
    poll();
    std::vector<InputDevice> list = input.devices();
    const InputDevice* radio = device(list, "Jumper T-Pro EdgeTX");
    ASSERT_NE(radio, nullptr);
    EXPECT_TRUE(radio->isRadio);
    EXPECT_FALSE(radio->isGamepad);
    EXPECT_EQ(radio->axes[0], -1.0f);
    EXPECT_EQ(radio->axes[1], 1.0f);
    EXPECT_EQ(radio->axes[2], 0.0f);
    EXPECT_EQ(radio->buttons[0], 1);
    EXPECT_EQ(radio->buttons[1], 0);
    // The left stick X and Y follow raw axes 0 and 1, and the trigger at 32767 reads 1.0.
    EXPECT_EQ(radio->gamepadAxes[kPadLeftX], -1.0f);
    EXPECT_EQ(radio->gamepadAxes[kPadLeftY], 1.0f);
    EXPECT_EQ(radio->gamepadAxes[kPadLeftTrigger], 1.0f);
    EXPECT_EQ(radio->gamepadButtons, (1u << kPadSouth) | (1u << kPadNorth));
    const InputDevice* plain = device(list, "Generic Stick");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->axes[2], -1.0f);
    EXPECT_EQ(plain->buttons[3], 1);
    // A device that is not a gamepad reports no gamepad bits, even with raw button 3 down.
    EXPECT_EQ(plain->gamepadButtons, 0u);

    // Every button of the pad down: only the buttons it has are reported.
    for (int b = 0; b < 15; ++b) SDL_JoystickSetVirtualButton(j, b, 1);
    poll();
    list = input.devices();
    // With all 15 buttons down, bits 0 to 14 are set, which is 0x7fff.
    EXPECT_EQ(device(list, "Jumper T-Pro EdgeTX")->gamepadButtons, 0x7fffu);
}

TEST_F(SdlBackendTest, UnplugAndReplugAreLoggedOnce) {
    attach("Virtual Pad", true, 6);
    poll();
    ASSERT_EQ(input.devices().size(), 1u);
    detachByName("Virtual Pad");
    // Five polls after the unplug must still produce only one disconnect line.
    for (int i = 0; i < 5; ++i) poll();
    EXPECT_TRUE(input.devices().empty());
    EXPECT_EQ(log.count("input device disconnected: Virtual Pad"), 1);
    attach("Virtual Pad", true, 6);
    for (int i = 0; i < 5; ++i) poll();
    EXPECT_EQ(input.devices().size(), 1u);
    // The count is two: the first connect plus the reconnect.
    EXPECT_EQ(log.count("input device connected: Virtual Pad (6 axes, gamepad)"), 2);
}

TEST_F(SdlBackendTest, AMappedRadioFliesAndItsUnplugHoldsTheLastFrame) {
    SDL_JoystickID id = attach("RadioMaster Pocket", false, 8, 8);
    poll();
    std::vector<InputDevice> list = input.devices();
    ASSERT_EQ(list.size(), 1u);
    DeviceMapping m;
    m.guid = list[0].guid;
    m.name = list[0].name;
    m.complete = true;
    // Channels 0 to 3 take axes 0 to 3 in order.
    for (int n = 0; n < 4; ++n) m.channels[n].axis = n;
    m.channels[4].axis = 5;  // arm switch
    // Saving a complete mapping under the device's guid makes the next poll take its channels from
    // this radio. The status source text then becomes the device name.
    input.saveMapping(m);
    // 16384 / 32767 is about 0.50002, which is within 1e-4 of 0.5.
    SDL_JoystickSetVirtualAxis(joystick(id), 2, 16384);
    SDL_JoystickSetVirtualAxis(joystick(id), 5, 32767);

    ChannelFrame frame;
    uint8_t disconnected = 0;
    input.pollChannels(1.0, 0.001f, frame, disconnected);
    EXPECT_EQ(input.status().sourceText, "RadioMaster Pocket");
    EXPECT_NEAR(frame.channels[2], 0.5f, 1e-4f);
    EXPECT_EQ(frame.channels[4], 1.0f);
    detachByName("RadioMaster Pocket");
    // One millisecond after the unplug, the flag and status report the disconnect, while the frame
    // keeps the last channel values.
    input.pollChannels(1.001, 0.001f, frame, disconnected);
    EXPECT_EQ(disconnected, 1);
    EXPECT_EQ(input.status().sourceText, "radio disconnected");
    EXPECT_NEAR(frame.channels[2], 0.5f, 1e-4f);
    EXPECT_EQ(frame.channels[4], 1.0f);
}

// Radio words match in any case. An empty name and a bare "Joystick" are not radios, but "ELRS
// Joystick" is, because of ELRS.
TEST(RadioNames, WordsInAnyCase) {
    for (const char* name : {"EdgeTX RadioMaster",
                             "OPENTX",
                             "jumper t18",
                             "FrSky Taranis",
                             "TBS Tango 2",
                             "TBS MAMBO",
                             "Crossfire",
                             "ELRS Joystick",
                             "ExpressLRS",
                             "boxer",
                             "Zorro",
                             "TX16S",
                             "tx12 mkii",
                             "Pocket",
                             "BETAFPV LiteRadio",
                             "FlySky FS-i6X",
                             "Spektrum WS1000",
                             "USB Dongle",
                             "RC Simulator",
                             "Generic RC Transmitter",
                             "RadioKing TX18",
                             "Commando 8"}) {
        EXPECT_TRUE(isRadioName(name)) << name;
    }
    for (const char* name : {"Xbox Wireless Controller", "PS5 Controller", "Logitech Extreme 3D", "", "Joystick"}) {
        EXPECT_FALSE(isRadioName(name)) << name;
    }
}

}  // namespace
}  // namespace avq
