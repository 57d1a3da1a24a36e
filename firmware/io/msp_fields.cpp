/*
 * Moves MSP fields between request or reply payloads and named settings of the settings table.
 * Reads fetch the value by name and write it little-endian at the asked width; writes read that
 * width, sign-extend it when the setting's type is signed, and store it only if the table accepts
 * the value, otherwise marking the setter failed.
 */
#include "firmware/io/msp_fields.h"

#include "core/assert.h"
#include "firmware/io/cli_settings.h"
#include "firmware/io/msp_payload.h"
#include "firmware/io/settings_table.h"

namespace avq::fw {

namespace {

const SettingRow& rowNamed(const char* name) {
    const SettingRow* row = findSetting(name);
    AVQ_ASSERT(row != nullptr);
    // A name missing from the table yields this empty row; its null name makes mspStoreSetting
    // refuse the field.
    static const SettingRow none{};
    return row ? *row : none;
}

// A wire field of `bytes` as the setting's signed or unsigned number.
int64_t asSettingNumber(const SettingRow& row, uint32_t raw, int bytes) {
    const bool isSigned =
        settingType(row) == kSettingI8 || settingType(row) == kSettingI16 || settingType(row) == kSettingI32;
    if (!isSigned) return raw;
    // A byte 0xFF is -1 for an I8 setting and 255 for an unsigned one.
    if (bytes == 1) return int8_t(raw);
    if (bytes == 2) return int16_t(raw);
    return int32_t(raw);
}

}  // namespace

int64_t mspSettingValue(const char* name) {
    AVQ_ASSERT(findSetting(name) != nullptr);
    return settingValueByName(name);
}

void mspPutSetting(MspFrame* reply, const char* name, int bytes) {
    const uint32_t v = uint32_t(mspSettingValue(name));
    if (bytes == 1)
        mspPutU8(reply, uint8_t(v));
    else if (bytes == 2)
        mspPutU16(reply, uint16_t(v));
    else
        mspPutU32(reply, v);
}

void mspStoreSetting(MspSetter* s, const char* name, int64_t value) {
    const SettingRow& row = rowNamed(name);
    if (!row.name || !settingAccepts(row, value)) {
        s->failed = true;
        return;
    }
    storeSettingValue(row, value);
}

void mspTakeSetting(MspSetter* s, const char* name, int bytes) {
    const uint32_t raw = bytes == 1 ? mspGetU8(s->request) : bytes == 2 ? mspGetU16(s->request) : mspGetU32(s->request);
    const SettingRow& row = rowNamed(name);
    mspStoreSetting(s, name, asSettingNumber(row, raw, bytes));
}

}  // namespace avq::fw
