/*
 * Keeps a pointer to the installed table of parameter groups and applies its rows: finding a row
 * by id, filling storage with a group's defaults, copying stored bytes out and loading a saved
 * record with a version check and a hash. The table must be installed with setParamGroupRegistry
 * before any lookup, because paramGroupRegistry asserts on a null table.
 */
#include "firmware/base/param_group.h"

#include <cstring>

#include "core/assert.h"
#include "firmware/base/crc.h"

namespace avq::fw {

namespace {

struct Registry {
    const ParamGroupEntry* rows;
    int count;
};

Registry registry = {};

}  // namespace

void setParamGroupRegistry(const ParamGroupEntry* rows, int count) {
    registry.rows = rows;
    registry.count = count;
}

const ParamGroupEntry* paramGroupRegistry() {
    AVQ_ASSERT(registry.rows);
    return registry.rows;
}

int paramGroupRegistryCount() { return registry.count; }

const ParamGroupEntry* findParamGroup(uint32_t id) {
    // Only the low 16 bits of id are kept, while each row is compared by its 12-bit id, so a value
    // still carrying bits 12 to 15 matches no row.
    const uint32_t wanted = id & 0xFFFF;
    const ParamGroupEntry* rows = paramGroupRegistry();
    for (int i = 0; i < paramGroupRegistryCount(); ++i) {
        if (paramGroupId(rows[i].number) == wanted) return &rows[i];
    }
    return nullptr;
}

void resetParamGroupEntryInto(const ParamGroupEntry* entry, void* buffer) {
    const uint16_t size = paramGroupBytes(*entry);
    // Zeroing first means a Function reset only has to set the fields that differ from zero.
    std::memset(buffer, 0, size);
    switch (entry->reset.kind) {
    case ParamResetKind::Zeros:
        break;
    case ParamResetKind::Template:
        AVQ_ASSERT(entry->reset.templ);
        std::memcpy(buffer, entry->reset.templ, size);
        break;
    case ParamResetKind::Function:
        AVQ_ASSERT(entry->reset.fn);
        entry->reset.fn(buffer);
        break;
    }
}

bool resetParamGroupInto(uint32_t id, void* buffer) {
    const ParamGroupEntry* entry = findParamGroup(id);
    if (!entry) return false;
    resetParamGroupEntryInto(entry, buffer);
    return true;
}

void resetParamGroup(const ParamGroupEntry* entry) { resetParamGroupEntryInto(entry, entry->storage); }

void resetAllParamGroups() {
    const ParamGroupEntry* rows = paramGroupRegistry();
    for (int i = 0; i < paramGroupRegistryCount(); ++i) resetParamGroup(&rows[i]);
}

uint32_t copyParamGroupOut(const ParamGroupEntry* entry, void* buffer, uint32_t length) {
    const uint32_t n = length < paramGroupBytes(*entry) ? length : paramGroupBytes(*entry);
    std::memcpy(buffer, entry->storage, n);
    return n;
}

bool loadParamGroupRecord(const ParamGroupEntry* entry, const uint8_t* data, uint32_t length, uint8_t version) {
    // Defaults go in first, so a record with the wrong version leaves the group at its defaults,
    // and a record shorter than the group keeps the default tail.
    resetParamGroup(entry);
    if (version != paramGroupVersion(entry->number)) return false;
    // The hash covers only the n bytes actually copied, starting from the FNV offset basis.
    const uint32_t n = length < paramGroupBytes(*entry) ? length : paramGroupBytes(*entry);
    std::memcpy(entry->storage, data, n);
    *entry->hash = fnv1Hash32(kFnvOffsetBasis, data, n);
    return true;
}

}  // namespace avq::fw
