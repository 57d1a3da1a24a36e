#pragma once
#include <cstdint>

// The flight log's text header: field definitions and the settings lines.

namespace avq::fw {

enum RecorderFieldTable : uint8_t { kFieldsMain = 0, kFieldsHome = 1, kFieldsGps = 2, kFieldsSlow = 3 };

constexpr int kSettingsHeaderCount = 198;

// Writes the definition line of one column of a table; the main table has
// six columns (name, signed, I predictor, I encoding, P predictor, P
// encoding), the others four. False when the column is past the last.
bool writeFieldDefinitionLine(RecorderFieldTable table, int column, uint64_t conditions);

struct HeaderContext {
    int32_t iInterval;
    int32_t pInterval;
    int32_t pRatio;
    uint16_t vbatReference;
    uint64_t conditions;
};

// Writes the settings line of that index (0..197); some indices write
// nothing when their condition does not hold.
void writeSettingsHeaderLine(int index, const HeaderContext& context);
const char* settingsHeaderKey(int index);

}  // namespace avq::fw
