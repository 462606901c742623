/*
 * Keeps the hooks that the layers above install for the link (recovery, firmware update check,
 * engine view) in one file-local state. Each getter returns the installed object, or a headless
 * default when none is set. The file also holds the last 64 trace lines.
 */
#include "link/link_hooks.h"

#include "shell/program_state.h"
#include "shell/trace.h"

#include <cstddef>

namespace targetlink {
namespace {
struct HookState {
    LinkRecovery* recovery = nullptr;
    FirmwareUpdateHook* firmware = nullptr;
    EngineView* engine = nullptr;
    std::vector<std::string> trace;
};
HookState g_hooks;
CancelLinkRecovery g_cancel_recovery;
ExitCodeLinkRecovery g_exit_recovery;
FirmwareUpdateHook g_no_update;
EngineView g_no_engine;
constexpr std::size_t kTraceKept = 64;
} // namespace

RecoveryChoice ExitCodeLinkRecovery::link_lost() {
    shell::run_halt_routine(45);
}

void set_link_recovery(LinkRecovery* recovery) {
    g_hooks.recovery = recovery;
}
LinkRecovery& link_recovery() {
    if (g_hooks.recovery) return *g_hooks.recovery;
    // With no hook installed, chalbrook gets the exit-code recovery and any other program kind
    // gets Cancel.
    if (shell::program_state.program_kind == shell::ProgramKind::chalbrook) return g_exit_recovery;
    return g_cancel_recovery;
}

void set_firmware_update_hook(FirmwareUpdateHook* hook) {
    g_hooks.firmware = hook;
}
FirmwareUpdateHook& firmware_update_hook() {
    return g_hooks.firmware ? *g_hooks.firmware : g_no_update;
}

void set_engine_view(EngineView* view) {
    g_hooks.engine = view;
}
EngineView& engine_view() {
    return g_hooks.engine ? *g_hooks.engine : g_no_engine;
}

void link_trace(const std::string& line) {
    if (shell::debugout_enabled()) shell::debugout_writeln(line);
    // Once 64 lines are kept, the oldest is dropped, so the buffer never holds more than the last
    // 64; erasing the front shifts every remaining line.
    if (g_hooks.trace.size() >= kTraceKept) g_hooks.trace.erase(g_hooks.trace.begin());
    g_hooks.trace.push_back(line);
}
const std::vector<std::string>& recent_trace_lines() {
    return g_hooks.trace;
}
void clear_trace_lines() {
    g_hooks.trace.clear();
}

} // namespace targetlink
