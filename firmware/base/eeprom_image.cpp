/*
 * Builds the parameter-group configuration image in the board's storage and reads the groups back
 * from it. The image holds a version byte and a magic byte, then one record per registered group,
 * then a two-byte zero end marker and a complemented CRC-16 stored high byte first. Each record is
 * a 6-byte header (little-endian total size, little-endian id, group version, flags) followed by
 * the group's bytes. Writing goes through ConfigImageWriter, which gathers bytes into 4-byte words
 * for the board and keeps the first error. Loading stores an FNV-1 hash per group, which
 * anyGroupChanged compares to decide whether writeConfigImage must program a new image.
 */
#include "firmware/base/eeprom_image.h"

#include <cstring>

#include "core/log.h"
#include "firmware/base/board_calls.h"
#include "firmware/base/crc.h"
#include "firmware/base/param_group.h"

namespace avq::fw {

namespace {

// Codes handed to the board's failure mode when the storage cannot be opened or an image cannot be
// saved.
constexpr int kFailureEepromOpen = 17;
constexpr int kFailureEepromWrite = 5;
constexpr int kWriteAttempts = 3;
// Error code of a save that the file did not take.
constexpr int32_t kErrorFileNotSaved = -2;
constexpr int32_t kErrorUnlockFailed = -1;

// Length set by the last isStoredImageValid pass that reached the end marker; zero until then and
// after resetConfigImageState.
uint16_t storedBytes = 0;
// Saves that reached the file since the process started. A count of the
// process, not firmware state: a reboot does not reset it, so that a caller
// can tell whether a save within its command-line run succeeded.
uint32_t savesDone = 0;

const uint8_t* image() { return eepromStorage(); }

// Little-endian: the bytes 0x34, 0x12 read as 0x1234.
uint16_t readU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// A crafted chain may step to the last byte of the buffer: the size field
// itself must fit before it is read.
bool sizeFieldFits(uint32_t offset) { return offset + 2 <= kConfigStorageBytes; }

// True as soon as one group's bytes hash differently from the hash stored when it was last loaded
// or reset.
bool anyGroupChanged() {
    const ParamGroupEntry* rows = paramGroupRegistry();
    for (int i = 0; i < paramGroupRegistryCount(); ++i) {
        const ParamGroupEntry& e = rows[i];
        if (fnv1Hash32(kFnvOffsetBasis, e.storage, paramGroupBytes(e)) != *e.hash) return true;
    }
    return false;
}

// Returns the writer's final error, 0 on success. The CRC covers every byte sent through put
// (header, records, end marker) but not the CRC bytes themselves.
int32_t programImage() {
    ConfigImageWriter w;
    clearConfigWriter(&w);
    beginConfigWriter(&w, reinterpret_cast<uintptr_t>(eepromStorage()), int32_t(kConfigStorageBytes));
    uint16_t crc = 0xFFFF;
    auto put = [&](const void* bytes, uint32_t n) {
        crc = crc16Ccitt(crc, bytes, n);
        writeConfigBytes(&w, bytes, n);
    };
    const uint8_t header[2] = {kConfigImageVersion, kConfigImageMagic};
    put(header, 2);
    const ParamGroupEntry* rows = paramGroupRegistry();
    for (int i = 0; i < paramGroupRegistryCount(); ++i) {
        const ParamGroupEntry& e = rows[i];
        const uint16_t size = paramGroupBytes(e);
        // The size counts the 6-byte header too, so a 20-byte group gives 26, which is also the
        // step to the next record.
        const uint16_t recordSize = uint16_t(size + kConfigRecordHeaderBytes);
        const uint16_t id = paramGroupId(e.number);
        // A flags byte of 0 keeps the record loadable, since loading skips records with either low
        // flag bit set.
        const uint8_t recordHeader[6] = {uint8_t(recordSize), uint8_t(recordSize >> 8),    uint8_t(id),
                                         uint8_t(id >> 8),    paramGroupVersion(e.number), 0};
        put(recordHeader, sizeof(recordHeader));
        put(e.storage, size);
    }
    const uint8_t endMarker[2] = {0, 0};
    put(endMarker, 2);
    // isStoredImageValid runs the CRC over these two bytes as well and compares the result with a
    // fixed value.
    const uint16_t stored = uint16_t(~crc);
    const uint8_t crcBytes[2] = {uint8_t(stored >> 8), uint8_t(stored)};
    writeConfigBytes(&w, crcBytes, 2);
    flushConfigWriter(&w);
    return endConfigWriter(&w);
}

}  // namespace

void clearConfigWriter(ConfigImageWriter* w) { std::memset(w, 0, sizeof(*w)); }

// A writer that is already unlocked is reused without another unlock, while a cleared writer
// always tries to unlock. The error is reset, so each begin starts a new sticky error.
void beginConfigWriter(ConfigImageWriter* w, uintptr_t address, int32_t capacity) {
    w->address = address;
    w->capacity = capacity;
    w->error = 0;
    if (!w->unlocked) {
        if (board().unlockEeprom()) {
            w->unlocked = 1;
        } else {
            // Nothing may be programmed into a storage that did not open.
            w->error = kErrorUnlockFailed;
        }
    }
}

// Once the error is nonzero, no more words are programmed. The pending bytes are still dropped,
// because fill returns to 0.
static void programWord(ConfigImageWriter* w) {
    if (w->error == 0) {
        uint32_t value;
        std::memcpy(&value, w->word, 4);
        int32_t result = board().programEepromWord(w->address, &value);
        if (result == 0) w->address += 4;
        w->error = result;
    }
    w->fill = 0;
}

int32_t writeConfigBytes(ConfigImageWriter* w, const void* bytes, uint32_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < n; ++i) {
        w->word[w->fill++] = p[i];
        if (w->fill == 4) programWord(w);
    }
    return w->error;
}

int32_t configWriterStatus(const ConfigImageWriter* w) { return w->error; }

int32_t flushConfigWriter(ConfigImageWriter* w) {
    // Pads a partial word with zeros: with 3 bytes pending, one zero byte is added and the word is
    // programmed. Nothing happens when fill is 0.
    if (w->fill > 0) {
        while (w->fill < 4) w->word[w->fill++] = 0;
        programWord(w);
    }
    return w->error;
}

int32_t endConfigWriter(ConfigImageWriter* w) {
    if (w->unlocked) {
        w->unlocked = 0;
        // An image that was not programmed whole is not written back; the
        // next unlock closes the storage.
        if (w->error == 0 && !board().lockEeprom()) {
            w->error = kErrorFileNotSaved;
            logMessage(kLogError, "configuration file '%s' could not be replaced; it keeps its previous contents",
                       eepromFileName());
        }
    }
    return w->error;
}

// Unlike beginConfigWriter, a failure here also puts the board into failure mode.
bool openConfigStorage() {
    if (board().unlockEeprom()) return true;
    board().failureMode(kFailureEepromOpen);
    return false;
}

// Checks only the version byte; isStoredImageValid checks the magic byte and the rest.
bool hasCurrentConfigVersion() { return image()[0] == kConfigImageVersion; }

// Walks the chain from offset 2, adding each record to the CRC, then adds the end marker and the
// stored CRC.
bool isStoredImageValid() {
    const uint8_t* img = image();
    if (img[1] != kConfigImageMagic) return false;
    uint16_t crc = crc16Ccitt(0xFFFF, img, 2);
    uint32_t offset = 2;
    for (;;) {
        if (!sizeFieldFits(offset)) {
            logMessage(kLogWarning, "configuration image: record chain runs off the end at offset %u",
                       unsigned(offset));
            return false;
        }
        const uint16_t size = readU16(img + offset);
        if (size == 0) break;
        // A record must hold at least its 6-byte header and must end before the storage does. For
        // example, at offset 32760 a size of 8 reaches 32768 and is rejected.
        if (offset + size >= kConfigStorageBytes || size <= 5) return false;
        crc = crc16Ccitt(crc, img + offset, size);
        offset += size;
    }
    // The end marker and the two CRC bytes must lie inside the buffer too.
    if (offset + 4 > kConfigStorageBytes) {
        logMessage(kLogWarning, "configuration image: no room for the checksum at offset %u", unsigned(offset));
        return false;
    }
    crc = crc16Ccitt(crc, img + offset, 4);
    storedBytes = uint16_t(offset + 10);
    return crc == 0x1D0F;
}

uint16_t storedConfigBytes() { return storedBytes; }

uint32_t configImageSavesDone() { return savesDone; }

// Clears only the recorded length; savesDone keeps its count.
void resetConfigImageState() { storedBytes = 0; }

uint32_t configStorageBytes() { return kConfigStorageBytes; }

// Each group rescans the chain from the first record and loads the first record that has its id
// and clear low flag bits. A group with no such record takes its defaults. The result is false if
// loadParamGroupRecord returned false for any found record; such a group is not reset here.
bool loadParamGroupsFromImage() {
    const uint8_t* img = image();
    bool allCurrent = true;
    bool brokenLogged = false;
    // Every group rescans the chain and would meet the same break, so the warning is kept to one
    // per call.
    auto noteBrokenChain = [&brokenLogged](uint32_t offset) {
        if (brokenLogged) return;
        logMessage(kLogWarning,
                   "configuration image: record chain broken at offset %u; later groups take their defaults",
                   unsigned(offset));
        brokenLogged = true;
    };
    const ParamGroupEntry* rows = paramGroupRegistry();
    for (int i = 0; i < paramGroupRegistryCount(); ++i) {
        const ParamGroupEntry& e = rows[i];
        const uint16_t id = paramGroupId(e.number);
        bool found = false;
        uint32_t offset = 2;
        for (;;) {
            if (!sizeFieldFits(offset)) {
                noteBrokenChain(offset);
                break;
            }
            const uint8_t* rec = img + offset;
            const uint16_t size = readU16(rec);
            if (size <= 5 || offset + size >= kConfigStorageBytes) {
                if (size != 0) noteBrokenChain(offset);  // 0 is the end marker
                break;
            }
            const uint8_t flags = rec[5];
            if (readU16(rec + 2) == id && (flags & 3) == 0) {
                if (!loadParamGroupRecord(&e, rec + kConfigRecordHeaderBytes, size - kConfigRecordHeaderBytes,
                                          rec[4])) {
                    allCurrent = false;
                }
                found = true;
                break;
            }
            offset += size;
        }
        if (!found) resetParamGroup(&e);
        *e.hash = fnv1Hash32(kFnvOffsetBasis, e.storage, paramGroupBytes(e));
    }
    return allCurrent;
}

// Each of up to three attempts programs only when the version byte, the image check or a group
// hash calls for it, and then re-checks the storage. A failed program goes straight to the next
// attempt. An image that is already current and valid counts as a save without programming.
bool writeConfigImage() {
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        const bool needed = !hasCurrentConfigVersion() || !isStoredImageValid() || anyGroupChanged();
        if (needed && programImage() != 0) continue;
        if (hasCurrentConfigVersion() && isStoredImageValid()) {
            ++savesDone;
            return true;
        }
    }
    logMessage(kLogError, "configuration image could not be saved to '%s'", eepromFileName());
    board().failureMode(kFailureEepromWrite);
    return false;
}

}  // namespace avq::fw
