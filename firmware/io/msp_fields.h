#pragma once
#include <cstdint>

#include "firmware/io/msp.h"

// MSP fields that are settings of the command line, named by their setting
// names: read and written where the command line reads and writes them
// (profile and rate rows in the active profile), within the same limits.

namespace avq::fw {

int64_t mspSettingValue(const char* name);
// The setting's value as a field `bytes` wide.
void mspPutSetting(MspFrame* reply, const char* name, int bytes);

// A setter's pass over its request: every refused value marks it failed;
// fields read before a refusal keep their new values.
struct MspSetter {
    MspFrame* request;
    bool failed;
};
// Reads a `bytes` wide field and stores it in the setting when the settings
// table accepts the value (a range, a value-name list, ON/OFF).
void mspTakeSetting(MspSetter* s, const char* name, int bytes);
// A value computed by the setter, checked the same way.
void mspStoreSetting(MspSetter* s, const char* name, int64_t value);

}  // namespace avq::fw
