#include "engine/runtime/runtime.h"

#include <algorithm>

#include "engine/runtime/exit_codes.h"
#include "platform/clock.h"
#include "platform/program_folder.h"
#include "shell/desktop.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/strings.h"
#include "shell/timer.h"
#include "shell/trace.h"

namespace engine {

RuntimeState runtime;

namespace {
LowerWaitStop* g_lower_wait_stop = nullptr;
// A pause looks for a stop after each step: often enough for the 2-s grace, and the hook paces the
// events itself.
constexpr std::uint64_t kPauseStepUs = 10'000;
} // namespace

void init_runtime() {
    runtime = RuntimeState{};
    runtime.prg_file_path = platform::program_folder();
    shell::install_halt_routine(&standard_prog_halt);
}

void shutdown_runtime() {
    shell::install_halt_routine(nullptr);
}

void init_programmer_defaults() {
    shell::program_state.address_mask = 0xFFFFFF;
    shell::program_state.working_directory = platform::program_folder();
    runtime.prg_file_path = platform::program_folder();
}

void exit_application() {
    shell::terminate_program();
}

void internal_prog_halt(std::int32_t code) {
    shell::run_halt_routine(code);
}

void standard_prog_halt(std::int32_t code) {
    shell::program_state.key_available = true;
    if (shell::debugout_enabled())
        shell::debugout_writeln("internal_prog_halt(" + shell::Long2Str(code) + ")");
    // 1 is left by a first click of the cancel button and stays: a later halt cannot replace it.
    if (shell::program_state.pending_exit_code != 1) shell::program_state.pending_exit_code = code;
    shell::TwiddleStop();
    exit_application();
}

void set_internal_prog_halt(HaltRoutine routine) {
    shell::install_halt_routine(routine ? routine : &standard_prog_halt);
}

void delay_ms(std::uint32_t ms) {
    if (ms == 0) return;
    // In 64 bits, in pieces after each of which a stop is looked for; the last piece ends the wait as it
    // always has, strictly longer than asked.
    std::uint64_t us = static_cast<std::uint64_t>(ms) * 1000u;
    for (; us > kPauseStepUs; us -= kPauseStepUs) {
        platform::delay_us(kPauseStepUs);
        if (lower_wait_stop_came(LowerWait::pause)) take_lower_wait_stop();
    }
    shell::delay_in_microseconds_no_async(static_cast<std::int32_t>(us));
}

bool file_exists(const std::string& name) {
    return shell::is_existing_file(name);
}

void end_run_on_request() {
    // Shown and logged though the program is ending.
    shell::RunEndHold lines;
    if (shell::program_state.command_busy || shell::program_state.abort_requested) {
        shell::TwiddleStop(); // off the command's line before the cancel is said below it
        shell::writeln_status("Canceled by user.");
    }
    shell::run_halt_routine(exit_canceled);
}

bool key_pressed() {
    if (runtime.abort_deferral_depth > 0) return false;
    shell::application_hooks().process_messages();
    // A step that must finish sees the request to end as a key (its cancel) and ends first.
    if (shell::program_state.application_terminate_requested && !shell::run_end_held()) end_run_on_request();
    return shell::program_state.key_available;
}

bool event_look_due(bool now_anyway) {
    const std::uint64_t now = platform::now_us();
    // A clock that went back (another clock installed) looks at once.
    if (!now_anyway && runtime.events_looked_at && now >= runtime.events_looked_at_us &&
        now - runtime.events_looked_at_us < kEventLookIntervalUs)
        return false;
    runtime.events_looked_at = true;
    runtime.events_looked_at_us = now;
    return true;
}

bool key_pressed_paced() {
    if (runtime.abort_deferral_depth > 0) return false;
    if (!event_look_due(shell::program_state.application_terminate_requested))
        return shell::program_state.key_available;
    return key_pressed();
}

void set_lower_wait_stop(LowerWaitStop* hook) {
    g_lower_wait_stop = hook;
}

bool lower_wait_stop_came(LowerWait kind) {
    if (!g_lower_wait_stop) return false;
    if (kind == LowerWait::failed) runtime.events_looked_at = false;
    return g_lower_wait_stop->stop_came(kind);
}

bool lower_wait_stop_ends_run() {
    return !g_lower_wait_stop || g_lower_wait_stop->stop_ends_run();
}

void take_lower_wait_stop() {
    if (g_lower_wait_stop) g_lower_wait_stop->take_stop();
    end_run_on_request();
}

bool pause_until_stop(std::uint64_t us) {
    // The pieces add up to the whole pause, as one sleep of it would.
    while (us > 0) {
        const std::uint64_t step = std::min(us, kPauseStepUs);
        platform::sleep_us(step);
        us -= step;
        if (us > 0 && lower_wait_stop_came(LowerWait::pause)) return true;
    }
    return false;
}

void pause_or_stop(std::uint64_t us) {
    if (pause_until_stop(us)) take_lower_wait_stop();
}

char read_key() {
    if (runtime.abort_deferral_depth > 0) return ' ';
    shell::application_hooks().process_messages();
    char key = shell::program_state.key_available ? shell::program_state.last_key : ' ';
    shell::program_state.key_available = false;
    return key;
}

std::uint16_t read_key_extended() {
    if (runtime.abort_deferral_depth > 0) return kNoKeyExtended;
    shell::application_hooks().process_messages();
    std::uint16_t key =
        shell::program_state.key_available
            ? static_cast<std::uint16_t>(256 + static_cast<unsigned char>(shell::program_state.last_key))
            : kNoKeyExtended;
    shell::program_state.key_available = false;
    return key;
}

} // namespace engine
