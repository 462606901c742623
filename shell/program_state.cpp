/*
 * Holds the process-wide ProgramState, together with the hooks the program installs to end a run.
 * When none are installed, headless hooks and a built-in halt are used. The ending paths,
 * run_halt_routine and terminate_program, write any pending halt note, request termination through
 * the hooks at most once, and leave by throwing ExitingApplication. Initialisation sets the 24-bit
 * address mask, the shared range, the desktop file name and the working directory. The path checks
 * and locate_file later fall back from that working directory to the program folder.
 */
#include "shell/program_state.h"

#include "platform/paths.h"
#include "platform/program_folder.h"
#include "shell/desktop.h"
#include "shell/dialogs.h"
#include "shell/status.h"
#include "shell/strings.h"
#include "shell/trace.h"

#include <csignal>
#include <exception>
#include <utility>

namespace shell {

ProgramState program_state;

namespace {

struct ProgramStateModule {
    ApplicationHooks headless_hooks;
    ApplicationHooks* hooks = nullptr;
    HaltRoutine halt = nullptr;
    HaltNoteWriter halt_note = nullptr;
};
ProgramStateModule module;

// Written by the signal handlers: a plain flag is all they may touch.
volatile std::sig_atomic_t g_stop_signal = 0;

} // namespace

void note_stop_signal() {
    // Only sets the flag; it is read later through stop_signal_came, outside the handler.
    g_stop_signal = 1;
}

bool stop_signal_came() {
    return g_stop_signal != 0;
}

void set_logfile_open(Tgui_status& status, bool value) {
    status.logfile_open = value;
}

void set_application_hooks(ApplicationHooks* hooks) {
    module.hooks = hooks;
}

ApplicationHooks& application_hooks() {
    // Callers always get a usable object, even before the program installs its own hooks.
    return module.hooks ? *module.hooks : module.headless_hooks;
}

void install_halt_routine(HaltRoutine routine) {
    module.halt = routine;
}

void set_halt_note(HaltNoteWriter writer) {
    module.halt_note = writer;
}

void write_halt_note() {
    // The writer is cleared before it runs, so a note that ends the program itself (and so reaches
    // terminate_program) is not written twice.
    if (HaltNoteWriter write = std::exchange(module.halt_note, nullptr)) {
        RunEndHold shown;
        write();
    }
}

void run_halt_routine(std::int32_t code) {
    // A run that ends inside a quiet step still shows why and how it ended.
    show_held_output();
    write_halt_note();
    if (module.halt) {
        module.halt(code);
    } else {
        // No program installed its halt: keep the code as the standard halt does and end.
        program_state.key_available = true;
        // A pending exit code of 1 is kept over the new code.
        if (program_state.pending_exit_code != 1) program_state.pending_exit_code = code;
        terminate_program();
    }
    // A halt routine must not return; make sure the command still ends.
    throw ExitingApplication();
}

std::uint8_t address_digits_for(std::uint32_t mask) {
    // Example: the default mask 0xFFFFFF gives 6 digits; 0xFFFF gives 4.
    if (mask < 0x10000u) return 4;
    if (mask < 0x100000u) return 5;
    if (mask < 0x1000000u) return 6;
    if (mask < 0x10000000u) return 7;
    return 8;
}

std::string program_name(ProgramKind kind) {
    return kind == ProgramKind::chalbrook ? "chalbrook" : "halbrook";
}

std::string desktop_file_name(ProgramKind kind) {
    return kind == ProgramKind::chalbrook ? "CHalbrook.dsk" : "Halbrook.dsk";
}

void init_program_state(ProgramKind kind) {
    program_state = ProgramState{};
    g_stop_signal = 0;
    program_state.program_kind = kind;
    module.halt_note = nullptr;
    program_state.address_mask = 0xFFFFFF;
    program_state.working_directory = platform::program_folder();
    program_state.range_low = 0;
    program_state.address_offset = 0;
    // The upper bound equals the mask, so the shared range first covers the whole address space.
    program_state.range_high = program_state.address_mask;
    program_state.address_digits = address_digits_for(program_state.address_mask);
    set_logfile_open(program_state.gui_status, false);
    program_state.desktop_file_name = desktop_file_name(kind);
    // Runs after working_directory has been set to the program folder, which is the fallback it
    // restores.
    choose_working_directory();
}

void shutdown_program_state() {
    module.hooks = nullptr;
    module.halt = nullptr;
    module.halt_note = nullptr;
}

void request_program_end() {
    program_state.program_terminating = true;
    program_state.key_available = true;
    // The hook is asked only once until init_program_state clears the flag.
    if (!program_state.application_terminate_requested) {
        program_state.application_terminate_requested = true;
        application_hooks().request_terminate();
    }
}

void terminate_program() {
    if (debugout_enabled()) debugout_writeln("terminate_program");
    write_halt_note();
    request_program_end();
    throw ExitingApplication();
}

void terminate_program(std::int32_t exit_code) {
    // Recorded before the plain overload runs, because that overload never returns.
    program_state.exit_code = exit_code;
    program_state.exit_code_set = true;
    if (debugout_enabled()) debugout_writeln("terminate_program(" + Long2Str(exit_code) + ")");
    terminate_program();
}

void input_string_dialog(const std::string& prompt, std::size_t max_length, std::string& value,
                         bool& cancelled) {
    std::string answer = value;
    const bool confirmed = safe_input_query(prompt, prompt, answer, max_length);
    cancelled = !confirmed;
    // On Cancel the value is left as it was, but the cut below still applies, so even a cancelled
    // value may be shortened to max_length (at most kShortStringMax).
    if (confirmed) value = answer;
    if (max_length > kShortStringMax) max_length = kShortStringMax;
    if (value.size() > max_length) value.resize(max_length);
}

bool path_is_valid(const std::string& name, bool report) {
    // Only the directory part is checked: with checks off, or for a bare name with no folder, the
    // name passes. CommandException is rethrown so that command aborts are not reported as path
    // errors.
    if (!program_state.path_checks_enabled) return true;
    try {
        const std::string dir = JustPathname(platform::to_native_separators(name));
        if (dir.empty() || platform::dir_exists(dir)) return true;
        if (report) writeln_status("Error : Invalid Path.(" + name + ")");
        return false;
    } catch (const CommandException&) {
        throw;
    } catch (...) {
        if (report) writeln_status("Error - Exception occured while reading path.(" + name + ").");
        return false;
    }
}

bool path_is_writable(const std::string&, bool) {
    return true;
}

void choose_working_directory() {
    program_state.path_checks_enabled = true;
    // When the program's own folder does not count as valid, path checks are turned off for the
    // rest of the run.
    if (!path_is_valid(platform::program_file(), false)) {
        program_state.path_checks_enabled = false;
        program_state.working_directory = platform::program_folder();
    }
}

bool locate_file(std::string& name) {
    // The probe name only makes the directory part of the working directory get checked; when that
    // fails, the program folder is used instead.
    if (!path_is_valid(AddBackSlash(program_state.working_directory) + "test.tst", false))
        program_state.working_directory = platform::program_folder();
    const std::string trimmed = Trim(name);
    // A bare name is tried first in the working directory, then in the program folder, and the
    // first existing file wins. Example: "A.SCR" becomes the working directory plus "A.SCR".
    if (!trimmed.empty() && JustPathname(trimmed).empty()) {
        for (const std::string& dir : {program_state.working_directory, platform::program_folder()}) {
            const std::string candidate = AddBackSlash(dir) + platform::to_native_separators(trimmed);
            if (is_existing_file(candidate)) {
                name = candidate;
                return true;
            }
        }
    }
    // Names with a path, and bare names found in neither folder, are tested as given.
    if (!is_existing_file(name)) return false;
    // Names from scripts and algorithm files may use "\": hand back one that opens as it stands.
    name = platform::to_native_separators(name);
    return true;
}

} // namespace shell
