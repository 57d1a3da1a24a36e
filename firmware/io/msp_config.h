#pragma once
#include <cstdint>

#include "firmware/io/msp.h"
#include "firmware/io/msp_fields.h"

// Configuration commands whose payload is a list of settings: one list per
// reply, read back by its setter in the same order.

namespace avq::fw {

// A field of a list: a setting `bytes` wide, or (name null) bytes sent as
// zero and skipped when set.
struct MspField {
    const char* name;
    uint8_t bytes;
};

struct MspFieldList {
    int16_t readCommand;
    int16_t setCommand;
    const MspField* fields;
    int count;
};

const MspFieldList* findMspFieldList(int16_t command);
void putMspFields(MspFrame* reply, const MspField* fields, int count);
// Reads the fields present in the request in order; a field cut short ends
// the pass (the optional tail of a list).
void takeMspFields(MspSetter* s, const MspField* fields, int count);

// A configuration read's answer; false when the command is not one.
bool answerMspConfigRead(int16_t command, MspFrame* reply);

}  // namespace avq::fw
