#pragma once
#include <cstdint>

namespace avq::fw {

constexpr uint8_t kConfigImageVersion = 0xB2;
constexpr uint8_t kConfigImageMagic = 0xBE;
constexpr uint32_t kConfigStorageBytes = 32768;
constexpr uint32_t kConfigRecordHeaderBytes = 6;

// Word-buffered writer that programs the image into the storage 4 bytes at
// a time; the error code is sticky.
struct ConfigImageWriter {
    uintptr_t address;
    int32_t capacity;
    uint8_t word[4];
    int32_t fill;
    int32_t error;
    uint8_t unlocked;
};

void clearConfigWriter(ConfigImageWriter* w);
void beginConfigWriter(ConfigImageWriter* w, uintptr_t address, int32_t capacity);
int32_t writeConfigBytes(ConfigImageWriter* w, const void* bytes, uint32_t n);
int32_t configWriterStatus(const ConfigImageWriter* w);
int32_t flushConfigWriter(ConfigImageWriter* w);
int32_t endConfigWriter(ConfigImageWriter* w);

bool openConfigStorage();
bool hasCurrentConfigVersion();
bool isStoredImageValid();
uint16_t storedConfigBytes();
void resetConfigImageState();
uint32_t configStorageBytes();
bool loadParamGroupsFromImage();
// Writes the image when it is out of date and checks it; false when it could
// not be written (also when the file did not take it).
bool writeConfigImage();
// How many times writeConfigImage succeeded in this process.
uint32_t configImageSavesDone();

}  // namespace avq::fw
