#pragma once
#include <cstdint>

namespace avq::fw {

// How a group gets its defaults: all zero bytes, a constant template of the
// group's size, or a function that fills the (already zeroed) storage.
enum class ParamResetKind : uint8_t { Zeros = 0, Template = 1, Function = 2 };

using ParamResetFn = void (*)(void* storage);

struct ParamGroupReset {
    ParamResetKind kind;
    const void* templ;
    ParamResetFn fn;
};

// One row of the registry: the group number carries the id in its low 12 bits
// and the version in its high 4 bits.
struct ParamGroupEntry {
    uint16_t number;
    uint8_t entries;
    uint16_t size;  // low 12 bits: bytes of storage; no flags are used
    void* storage;
    void* copy;     // the command line's working copy; untouched here
    void* profile;  // always null
    ParamGroupReset reset;
    uint32_t* hash;
};

constexpr uint16_t paramGroupId(uint16_t number) { return number & 0xFFF; }
constexpr uint8_t paramGroupVersion(uint16_t number) { return uint8_t(number >> 12); }
constexpr uint16_t paramGroupNumber(uint16_t id, uint8_t version) { return uint16_t((version << 12) | id); }
inline uint16_t paramGroupBytes(const ParamGroupEntry& e) { return e.size & 0xFFF; }

constexpr int kParamGroupCount = 54;
constexpr uint32_t kFnvOffsetBasis = 0x811C9DC5u;

// The registry, in its fixed order (also the order of records in the image).
// The layer that knows every group installs it before start-up.
void setParamGroupRegistry(const ParamGroupEntry* rows, int count);
const ParamGroupEntry* paramGroupRegistry();
int paramGroupRegistryCount();

// Defines a group's live storage and its accessor, in the module that owns
// the group.
#define AVQ_PARAM_GROUP_STORAGE(Type, name) \
    Type& name() {                          \
        static Type storage{};              \
        return storage;                     \
    }

const ParamGroupEntry* findParamGroup(uint32_t id);
void resetParamGroup(const ParamGroupEntry* entry);
void resetAllParamGroups();
void resetParamGroupEntryInto(const ParamGroupEntry* entry, void* buffer);
bool resetParamGroupInto(uint32_t id, void* buffer);
uint32_t copyParamGroupOut(const ParamGroupEntry* entry, void* buffer, uint32_t length);
bool loadParamGroupRecord(const ParamGroupEntry* entry, const uint8_t* data, uint32_t length, uint8_t version);

}  // namespace avq::fw
