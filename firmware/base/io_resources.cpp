/*
 * Keeps a table of pin-owner names, a pin ownership interface and a board description in which no
 * pin has hardware behind it. Pin owners are plain integers that index the name table. Claiming,
 * releasing and querying a pin only read or write fields of the record the caller passes, and a
 * null record counts as free. The MCU queries go through lookupMcuDescriptor, which here always
 * gives the simulator descriptor. A file-scope spare record is reset and filled by its own two
 * calls and handed out by reference.
 */
#include "firmware/base/io_resources.h"

#include <cstring>

namespace avq::fw {

namespace {

SpareRecord spare = {};

// Order must match the owner constants: index 43 is "BEEPER", 65 is "PREINIT", and the 95 entries
// equal kResourceOwnerCount.
const char* const kOwnerNames[kResourceOwnerCount] = {
    "FREE",
    "PWM",
    "PPM",
    "MOTOR",
    "SERVO",
    "LED",
    "ADC",
    "ADC_BATT",
    "ADC_CURR",
    "ADC_EXT",
    "ADC_RSSI",
    "SERIAL_TX",
    "SERIAL_RX",
    "DEBUG",
    "TIMER",
    "SONAR_TRIGGER",
    "SONAR_ECHO",
    "SYSTEM",
    "SPI_SCK",
    "SPI_SDI",
    "SPI_SDO",
    "I2C_SCL",
    "I2C_SDA",
    "SDCARD",
    "SDIO_CK",
    "SDIO_CMD",
    "SDIO_D0",
    "SDIO_D1",
    "SDIO_D2",
    "SDIO_D3",
    "SDCARD_CS",
    "SDCARD_DETECT",
    "FLASH_CS",
    "BARO_CS",
    "GYRO_CS",
    "OSD_CS",
    "RX_SPI_CS",
    "SPI_CS",
    "GYRO_EXTI",
    "BARO_EOC",
    "COMPASS_EXTI",
    "USB",
    "USB_DETECT",
    "BEEPER",
    "OSD",
    "RX_BIND",
    "INVERTER",
    "LED_STRIP",
    "TRANSPONDER",
    "VTX_POWER",
    "VTX_CS",
    "VTX_DATA",
    "VTX_CLK",
    "COMPASS_CS",
    "RX_BIND_PLUG",
    "ESCSERIAL",
    "CAMERA_CONTROL",
    "TIMUP",
    "RANGEFINDER",
    "RX_SPI",
    "PINIO",
    "USB_MSC_PIN",
    "MCO",
    "RX_SPI_BIND",
    "RX_SPI_LED",
    "PREINIT",
    "RX_SPI_EXTI",
    "RX_SPI_CC2500_TX_EN",
    "RX_SPI_CC2500_LNA_EN",
    "RX_SPI_CC2500_ANT_SEL",
    "QSPI_CLK",
    "QSPI_BK1IO0",
    "QSPI_BK1IO1",
    "QSPI_BK1IO2",
    "QSPI_BK1IO3",
    "QSPI_BK1CS",
    "QSPI_BK2IO0",
    "QSPI_BK2IO1",
    "QSPI_BK2IO2",
    "QSPI_BK2IO3",
    "QSPI_BK2CS",
    "BARO_XCLR",
    "PULLUP",
    "PULLDOWN",
    "DSHOT_BITBANG",
    "SWD",
    "RX_SPI_EXPRESSLRS_RESET",
    "RX_SPI_EXPRESSLRS_BUSY",
    "SOFTSERIAL_TX",
    "SOFTSERIAL_RX",
    "LPUART_TX",
    "LPUART_RX",
    "GYRO_CLKIN",
    "PIOUART_TX",
    "PIOUART_RX",
};

const McuDescriptor kSimulatorMcu = {0, "SIMULATOR"};

}  // namespace

SpareRecord& spareRecord() { return spare; }

const char* resourceOwnerName(int32_t index) {
    // Negative or too-large indices give "INVALID" instead of reading past the table.
    if (index < 0 || index >= kResourceOwnerCount) return "INVALID";
    return kOwnerNames[index];
}

void claimIoPin(IoPinRecord* pin, int32_t owner, int32_t index) {
    if (!pin) return;
    pin->owner = owner;
    pin->ownerIndex = index;
}

void releaseIoPin(IoPinRecord* pin) {
    if (!pin) return;
    // Only the owner is reset; ownerIndex keeps its last value.
    pin->owner = OWNER_FREE;
}

int32_t ioPinOwner(const IoPinRecord* pin) { return pin ? pin->owner : OWNER_FREE; }

// A pin still held by the pre-init owner is reported free, just like an unowned pin.
bool isIoPinFree(const IoPinRecord* pin) { return !pin || pin->owner == OWNER_FREE || pin->owner == OWNER_PREINIT; }

GpioPort* ioPinPort(const IoPinRecord* pin) { return pin ? pin->port : nullptr; }

int32_t ioPinIndex(const IoPinRecord* pin) { return pin ? pin->pin : 0; }

IoTag ioFromTag(IoTag tag) { return tag; }

const void* findHardwareForTag(IoTag) { return nullptr; }

const void* findTimerForTag(IoTag) { return nullptr; }

bool isSensorBusBusy() { return false; }

const McuDescriptor* lookupMcuDescriptor() { return &kSimulatorMcu; }

int32_t mcuTypeId() {
    const McuDescriptor* d = lookupMcuDescriptor();
    // 255 and "Unknown" only apply if the lookup yields null, which it never does here.
    return d ? d->typeId : 255;
}

const char* mcuTypeName() {
    const McuDescriptor* d = lookupMcuDescriptor();
    return d ? d->name : "Unknown";
}

void resetSpareRecord() {
    memset(spare.fields, 0, sizeof(spare.fields));
    spare.five = 5;
    memset(spare.bytes, 0, sizeof(spare.bytes));
}

void fillSpareRecord(uint8_t byte) {
    spare.fill = byte;
    // Multiplying by 0x01010101 copies the byte into all four bytes of the word, so 0xAB gives
    // 0xABABABAB.
    spare.fillWord = byte * 0x01010101u;
}

void recorderStartStub() {}

}  // namespace avq::fw
