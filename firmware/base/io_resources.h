#pragma once
#include <cstdint>

namespace avq::fw {

// A GPIO port: four 32-bit words.
struct GpioPort {
    volatile uint32_t input;
    volatile uint32_t output;
    volatile uint32_t set;
    volatile uint32_t reset;
};

struct IoPinRecord {
    GpioPort* port;
    int32_t pin;
    int32_t owner;       // index into the owner names
    int32_t ownerIndex;  // for owners with several pins
};

using IoTag = uint32_t;

constexpr int32_t OWNER_FREE = 0;
constexpr int32_t OWNER_BEEPER = 43;
constexpr int32_t OWNER_PREINIT = 65;
constexpr int32_t kResourceOwnerCount = 95;

const char* resourceOwnerName(int32_t index);
void claimIoPin(IoPinRecord* pin, int32_t owner, int32_t index);
void releaseIoPin(IoPinRecord* pin);
int32_t ioPinOwner(const IoPinRecord* pin);
bool isIoPinFree(const IoPinRecord* pin);
GpioPort* ioPinPort(const IoPinRecord* pin);
int32_t ioPinIndex(const IoPinRecord* pin);
IoTag ioFromTag(IoTag tag);

// No pin on this board has hardware behind it, so every lookup finds nothing
// and callers skip their hardware checks.
const void* findHardwareForTag(IoTag tag);
const void* findTimerForTag(IoTag tag);
bool isSensorBusBusy();

struct McuDescriptor {
    int32_t typeId;
    const char* name;
};
const McuDescriptor* lookupMcuDescriptor();
int32_t mcuTypeId();
const char* mcuTypeName();

// A small state record that nothing else reads.
struct SpareRecord {
    uint8_t fields[5];
    uint8_t five;
    uint8_t fill;
    uint32_t fillWord;
    uint8_t bytes[32];
};
SpareRecord& spareRecord();
void resetSpareRecord();
void fillSpareRecord(uint8_t byte);

// Called by the flight recorder when it starts a log while armed.
void recorderStartStub();

}  // namespace avq::fw
