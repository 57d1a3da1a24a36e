#pragma once
// The player's persisted choices, kept as settings.json in the data folder.
#include <string>

#include "library/settings_record.h"

namespace avq {

struct GlobalContext;

// Reads settings.json over the record. A missing file changes nothing; a
// broken one applies the keys before the first bad one and logs a warning.
void loadSettings(GlobalContext& context);
// Writes the record to settings.json atomically; a failed write is silent.
void saveSettings(GlobalContext& context);
// settings.json's text for a record: sorted keys, two-space indent, bytes
// that are not UTF-8 replaced.
std::string settingsJsonText(const Settings& settings);

// The simulation options, the RC link settings and the boot-logo flag to the server.
void pushSimOptions(GlobalContext& context);

// The saved control keys and keyboard flying settings to the input manager.
void pushInputSettings(GlobalContext& context);

}  // namespace avq
