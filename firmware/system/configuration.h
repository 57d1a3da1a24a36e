#pragma once

// The configuration lifecycle: loading the groups and re-initialising what
// depends on them, validation (config_validation), and saving (which the lower layers reach
// through the store actions of firmware/base/config.h).

namespace avq::fw {

bool loadConfiguration();
// The store operations report whether the image reached the file.
bool restoreDefaultConfiguration();
bool repairStoredConfigIfInvalid();

// Registers the store actions with the base layer.
void installConfigStoreActions();

}  // namespace avq::fw
