// The firmware: its command line, a real quad's diff, the default diff, its
// debug values, the configurator's address and the preset list.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/default_diff.h"
#include "core/diff_import.h"
#include "core/log.h"
#include "include/aviqor.h"
#include "library/export_guard.h"
#include "library/preset_store.h"

using namespace avq;

namespace {

// The server's CLI result that means the configurator holds the CLI. Any other non-zero result is
// a general failure.
constexpr int32_t kCliConfiguratorBusy = 1;
// Exactly this many values are written. Missing ones become 0, and any beyond the count are
// ignored.
constexpr size_t kDebugValueCount = 8;

// NUL-terminated, from the allocator avq_free releases; null when memory ran out.
char* handOut(const std::string& text) {
    // Copies the size plus one byte so the terminating NUL comes along.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

int cliResult(int32_t result) {
    if (result == kCliConfiguratorBusy) return reportError(AVQ_ERROR_BUSY, "the Skyvane Configurator is using the CLI");
    if (result != 0) return reportError(AVQ_ERROR_INTERNAL, "CLI session failed");
    return AVQ_OK;
}

bool droneIsArmed(GlobalContext& context) { return latestSnapshot(context).armed != 0; }

// Without support the address is localhost with the port. With support but not open, the address
// is empty. An open one with no known address shows "?".
std::string configuratorAddress(GlobalContext& context, uint32_t port) {
    const ConfiguratorInfo info = context.server->configuratorInfo();
    if (!info.supported) return "ws://localhost:" + std::to_string(port);
    if (!info.open) return {};
    return "ws://" + (info.address.empty() ? std::string("?") : info.address) + ":" + std::to_string(port);
}

}  // namespace

extern "C" {

AVQ_API int avq_cli_exec(const char* commands, char** out_output) {
    // Nulled before the lock and the initialisation check, so the output is null after every early
    // failure.
    if (out_output) *out_output = nullptr;
    return initializedExport([&](GlobalContext& context) -> int {
        if (!commands) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "commands is NULL");
        // Lines the preparation refuses are listed first, each prefixed with "# refused: ". The
        // firmware's printout follows.
        const PreparedCliCommands prepared = prepareCliCommands(commands, currentPreset(context).isNtscVideo());
        std::string output;
        for (const std::string& line : prepared.refused) output += "# refused: " + line + "\n";
        int32_t result = 0;
        // The server is only called when some command survived. A text whose lines were all
        // refused returns AVQ_OK with just the refused list.
        if (!prepared.commands.empty()) {
            std::string printed;
            result = context.server->cli(prepared.commands, printed);
            output += printed;
        }
        // Handed out also after a failed run: it holds the firmware's messages.
        if (out_output) *out_output = handOut(output);
        return cliResult(result);
    });
}

AVQ_API int avq_import_skyvane_diff(const char* diff_text, char** out_report) {
    if (out_report) *out_report = nullptr;
    return initializedExport([&](GlobalContext& context) -> int {
        // The diff is filtered against the current preset. Text with no line applied or skipped is
        // a parse error before the server is touched.
        if (!diff_text) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "diff_text is NULL");
        const DronePreset& preset = currentPreset(context);
        const CliDiffImport import = filterCliDiff(diff_text, preset.isNtscVideo());
        if (import.applied.empty() && import.skipped.empty())
            return reportError(AVQ_ERROR_PARSE, "no Skyvane CLI lines found (expected the output of `diff all`)");
        // The armed check only runs when a drone exists.
        if (context.droneExists && droneIsArmed(context))
            return reportError(AVQ_ERROR_BUSY, "disarm before importing a configuration");
        std::string output;
        const int32_t result = context.server->cli(import.commands, output);
        // A busy configurator returns before finishImport, so nothing is finished and no report is
        // handed out. Any other failure still finishes the import and hands out the report before
        // the error is returned.
        if (result == kCliConfiguratorBusy) return cliResult(result);
        context.server->finishImport(preset);
        logMessage(kLogInfo, "imported Skyvane diff: %lu applied, %lu skipped",
                   static_cast<unsigned long>(import.applied.size()),
                   static_cast<unsigned long>(import.skipped.size()));
        if (out_report) *out_report = handOut(formatImportReport(import, output));
        return cliResult(result);
    });
}

AVQ_API void avq_set_default_skyvane_diff(const char* diff_text) {
    lockedExport([&](GlobalContext& context) {
        // Null is stored as the empty string. The stored copy is also what startRecord passes to
        // the server at start.
        context.defaultDiff = diff_text ? diff_text : "";
        context.server->setDefaultDiff(context.defaultDiff);
    });
}

AVQ_API int avq_skyvane_debug(int16_t out_values[8]) {
    return initializedExport([&](GlobalContext& context) -> int {
        if (!out_values) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "out_values is NULL");
        const std::vector<int16_t> values = context.server->debugValues();
        for (size_t i = 0; i < kDebugValueCount; ++i) out_values[i] = i < values.size() ? values[i] : 0;
        return AVQ_OK;
    });
}

AVQ_API int avq_configurator_get_info(avq_configurator_info* info) {
    return initializedExport([&](GlobalContext& context) -> int {
        if (!info) return reportError(AVQ_ERROR_INVALID_ARGUMENT, "info is NULL");
        // A struct_size of 0 means the full record. Only the first n bytes are written, and
        // struct_size in them is set to n.
        const size_t n = info->struct_size == 0 ? sizeof *info : std::min<size_t>(info->struct_size, sizeof *info);
        const uint64_t portAndClients = context.server->configuratorPortAndClients();
        avq_configurator_info full{};
        full.struct_size = static_cast<uint32_t>(n);
        full.enabled = (context.config.flags & AVQ_CONFIG_NO_CONFIGURATOR) ? 0 : 1;
        // The server packs the port in the low 32 bits and the client count in the high 32 bits.
        // 0x0000000200001681 gives port 5761 and 2 clients.
        full.port = static_cast<uint32_t>(portAndClients & 0xffffffffu);
        full.clients = static_cast<uint32_t>(portAndClients >> 32);
        const std::string address = configuratorAddress(context, full.port);
        // snprintf cuts a long address to the field and always ends it with a NUL.
        std::snprintf(full.address, sizeof full.address, "%s", address.c_str());
        std::memcpy(info, &full, n);
        return AVQ_OK;
    });
}

AVQ_API int avq_preset_count(void) {
    int count = 0;
    lockedExport([&](GlobalContext& context) {
        // Before initialisation the count is 0.
        if (context.initialized.load()) count = static_cast<int>(context.presets.size());
    });
    return count;
}

AVQ_API const char* avq_preset_name(unsigned index) {
    const char* name = nullptr;
    lockedExport([&](GlobalContext& context) {
        // The pointer is the c_str of the name stored in the context's preset list, not a copy. An
        // out-of-range index or an uninitialised library gives null.
        if (context.initialized.load() && index < context.presets.size()) name = context.presets[index].name.c_str();
    });
    return name;
}

// Without the lock: the root is set once by initialisation.
AVQ_API const char* avq_preset_directory(void) {
    const GlobalContext& context = globalContext();
    return context.initialized.load() ? context.presetRoot.c_str() : nullptr;
}

}  // extern "C"
