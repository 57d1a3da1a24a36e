#pragma once
// The board the firmware runs on, as tables of operations that a board fills
// in and attaches (firmware/base/board_calls.h holds the attachment and the
// calls). Nothing here knows the layers above: they reach the board only
// through these tables. Process-wide, touched only by the thread that steps
// the firmware.
#include <cstdint>

namespace avq::fw {

struct DisplaySurface;
struct MotorConfig;
struct MotorDevice;
struct SerialEndpoint;

constexpr uint32_t kEepromSize = 32768;
constexpr uint32_t kEepromFileNameSize = 512;

struct BoardOps {
    // The board's microsecond counter since power-on, read in place: the
    // firmware reads its clock many times per step.
    const uint64_t* micros;
    // Delays never block: they only record what the board still has to
    // count down before the next firmware step.
    void (*requestDelay)(int64_t micros);

    // Start-up steps and failure reports.
    void (*initSystem)();
    void (*earlyInit)();
    void (*initTimers)();
    void (*initDebug)();
    void (*initUnusedPins)();
    void (*failureMode)(int32_t code);
    void (*flashFailureCode)(int32_t code);
    // Restarts the firmware in place (the board calls the reboot handler).
    void (*resetSystem)();
    // A restart into the bootloader; a board without one only reports it.
    void (*resetSystemToBootloader)();
    // The processor clock in Hz.
    uint32_t (*clockHz)();
    // Every board record back to its power-on state.
    void (*resetBoard)();

    // EEPROM: kEepromSize bytes in memory, mirrored whole to one file.
    uint8_t* (*eepromStorage)();
    const char* (*eepromFileName)();
    int32_t (*unlockEeprom)();  // 1 when the file is open
    int32_t (*programEepromWord)(uintptr_t address, const uint32_t* value);
    // Writes the memory back whole and closes the file; false when the file
    // keeps what it held.
    bool (*lockEeprom)();

    // Beeper output, from the beeper output settings (pin tag, inversion,
    // frequency; 0 = a plain on/off pin).
    void (*initBeeper)(uint16_t pinTag, bool inversion, uint16_t frequency);
    void (*setBeeper)(bool on);

    // Motor devices: fill in the device's operation table.
    bool (*startPwmMotors)(MotorDevice* device, const MotorConfig* config, uint16_t idlePulse);
    bool (*startDshotMotors)(MotorDevice* device, const MotorConfig* config);
    bool (*isDshotBidirectional)();

    // The OSD's character display for a video system setting.
    bool (*openOsdDisplay)(uint8_t videoSystem, DisplaySurface** out);
    // Copies the GPS receiver's latest fix into the driver's solution record.
    void (*readGpsFix)(void* solution);
};

// How a UART opens on this board; null when it cannot.
using UartOpenFn = SerialEndpoint* (*)(int32_t id, void (*rxCallback)(uint16_t byte, void* arg), void* callbackArg,
                                       uint32_t baud, uint8_t mode, uint32_t options);

}  // namespace avq::fw
