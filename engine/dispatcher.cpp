#include "engine/dispatcher.h"

#include <algorithm>
#include <array>

#include "engine/algfile.h"
#include "engine/command_table.h"
#include "engine/engine_state.h"
#include "engine/prog_erase.h"
#include "engine/prog_mailbox.h"
#include "engine/runtime/exit_codes.h"
#include "engine/runtime/runtime.h"
#include "engine/startup.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/program_folder.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/strings.h"
#include "shell/timer.h"
#include "shell/trace.h"

namespace engine {

namespace {

struct DispatcherState {
    std::array<CommandHandler, kCommandSlots + 1> handlers{};
};
DispatcherState disp;

bool is_chalbrook() {
    return shell::program_state.program_kind == shell::ProgramKind::chalbrook;
}

bool application_terminating() {
    return shell::program_state.program_terminating || shell::program_state.application_terminate_requested;
}

void trace(const std::string& line) {
    if (shell::debugout_enabled()) shell::debugout_writeln(line);
}

// Commands that leave the target's contents alone keep the device checksum shown on the panel.
bool keeps_checksum(int n) {
    switch (n) {
    case 1:
    case 2:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 25:
    case 26:
    case 28:
    case 29:
    case 34:
    case 35:
        return true;
    default:
        return false;
    }
}

// command_busy is true exactly while a command runs, also when it ends by an exception.
struct BusyGuard {
    BusyGuard() {
        shell::program_state.command_busy = true;
        shell::program_state.key_available = false;
        // An abort (ESC, the abort button) belongs to the command it came in: a later one, and a pod
        // update that a later connect offers, start without it.
        shell::program_state.abort_requested = false;
        // Output of this command never takes up a line that a message ended before it.
        shell::forget_interrupted_line();
        runtime.lower_stop_seen = false;
        runtime.link_left_at_stop = false;
    }
    ~BusyGuard() {
        // The busy indicator ends with its command however that ended (a lost link, an error).
        shell::TwiddleStop();
        shell::program_state.command_busy = false;
        shell::program_state.key_available = false;
        shell::program_state.abort_requested = false;
        runtime.lower_stop_seen = false;
    }
};

// The algorithm offers a command this program cannot carry out yet: never let it pass as done.
void no_handler(std::uint16_t n) {
    shell::writeln_status("");
    shell::write_status("Command " + command_slot(n).mnemonic + " is not available in this version.");
    if (is_chalbrook()) internal_prog_halt(exit_unexpected_exception);
}

// chalbrook: a stop that no key poll of the command took (one that came while the command cleaned up
// after its last poll: a restore of the target, a read-back, the algorithm's sync; or one a wait below
// the engine took as an abort and the command then had no poll for) ends the run here, as a stop in the
// command itself does, before the target is asked anything more and before the next script line.
// halbrook: the program's end asked for meanwhile (the close box answered Yes, a signal) ends it here as
// one a poll of the command takes does, "Canceled by user." and the halt note, unless the command said
// its cancel already (a step that held the run's end took it as its cancel; run_command then ends the
// program). ESC belongs to the command only.
void pass_on_stop() {
    if (!is_chalbrook()) {
        if (!eng.command_cancelled) key_pressed(); // ends the run on a request to end, nothing else
        return;
    }
    if (!key_pressed()) return;
    shell::program_state.abort_requested = true;
    end_run_on_request();
}

void check_link_after(std::uint16_t n) {
    if (n == CMD_GO || link_answers_after_command()) return;
    shell::writeln_status("Error communicating to target processor - try a RESET.");
    trace("Sync Error : Error communicating to target processor - try a RESET");
}

} // namespace

void run_command(std::uint16_t n, CommandHandler handler) {
    BusyGuard busy;
    bool ran = false;
    const bool in_range = n >= 1 && n <= kCommandSlots;
    if (in_range && command_enabled(n)) {
        trace("*************************************");
        trace("COMMAND " + command_help_text(n));
        trace("*************************************");
    }
    if (in_range) {
        if (!command_enabled(n)) {
            refuse_inactive_command();
        } else {
            if (!is_chalbrook() && !keeps_checksum(n) && hooks.clear_device_checksum_text)
                hooks.clear_device_checksum_text();
            trace("command_choice(" + std::to_string(n) + ") case statement - Before");
            // A cancel belongs to the command that saw it: the next one starts without it.
            eng.command_cancelled = false;
            if (!handler) handler = disp.handlers[n];
            try {
                restored_units_before_command(n);
                if (handler) {
                    handler();
                } else {
                    no_handler(n);
                }
            } catch (const CommandEnded&) {
            } catch (const CommandStopped&) {
            }
            // A command leaves the running algorithm running, as it found it: a stop in that start's wait
            // (halbrook's ESC, the reply late) or a lost link there ends the command as one in it does.
            try {
                resume_algorithm_stopped_for_reads();
            } catch (const CommandEnded&) {
            } catch (const CommandStopped&) {
            }
            ran = true;
        }
    }
    if (hooks.invalidate_target_cache) hooks.invalidate_target_cache();
    if (ran) pass_on_stop();
    trace("command_choice(" + std::to_string(n) + ") case statement - After");
    // Keys typed during the command must not reach the next one; chalbrook has no keys but the abort.
    if (!is_chalbrook()) {
        // The program was told to end, and the command has come to its end first (a step held it to its
        // end and said its cancel): it has said how it ended, and the program ends now.
        if (shell::program_state.application_terminate_requested) shell::terminate_program();
        while (key_pressed())
            read_key_extended();
    }
}

void refuse_inactive_command() {
    shell::writeln_status("");
    shell::write_status("Selected command is not active for this module.\x07");
}

bool link_answers_after_command() {
    // The check is the command's last step: a stop while it waits is the command's, said as its cancel,
    // and no other command starts meanwhile.
    struct StillBusy {
        bool was = shell::program_state.command_busy;
        StillBusy() { shell::program_state.command_busy = true; }
        ~StillBusy() { shell::program_state.command_busy = was; }
    } busy;
    // The command's stop left the link failed: its next use recovers it.
    if (runtime.link_left_at_stop) return true;
    try {
        bool answers = true;
        if (algfile.algorithm_directives.running_algorithm)
            answers = !eng.mailbox_sync_supported || !hooks.sync_running_algorithm ||
                      hooks.sync_running_algorithm();
        else
            answers = !hooks.bdm_register_test || hooks.bdm_register_test();
        pass_on_stop();
        return answers;
    } catch (const CommandStopped&) {
        // Said as the command's cancel; the link was not heard out.
        return true;
    } catch (const CommandEnded&) {
        // The link was lost and Connect reset the target: the recovery said so as the command's failure,
        // the state is reset, and the link answers again. Nothing of it may leave the command's frame.
        return true;
    }
}

void set_command_handler(std::uint16_t slot, CommandHandler handler) {
    if (slot >= 1 && slot <= kCommandSlots) disp.handlers[slot] = handler;
}

CommandHandler command_handler(std::uint16_t slot) {
    return slot >= 1 && slot <= kCommandSlots ? disp.handlers[slot] : nullptr;
}

// halbrook's pass over current_command; chalbrook's script loop (cli) runs each command through
// run_command itself.
void usr_pickwindow_response() {
    if (application_terminating()) {
        trace("Error : Application.terminated := true");
        return;
    }
    const std::uint16_t n = cmdtab.current_command;
    {
        // A link the command's stop left failed is recovered by its next use, not by this command.
        struct LinkLeft {
            ~LinkLeft() { runtime.link_left_at_stop = false; }
        } left;
        run_command(n);
        check_link_after(n);
    }
    trace("usr_pickwindow_response - exit");
}

void pickwindow_execute_command(std::uint16_t row) {
    const std::uint32_t command = row >= 1 && row <= cmdtab.menu_row_count
                                      ? cmdtab.command_menu_rows[row].command
                                      : std::uint32_t{CMD_HEADER_ROW};
    cmdtab.current_command = static_cast<std::uint16_t>(command);
    if (cmdtab.current_command == cmdtab.start_command) cmdtab.start_command = 0; // run now: not owed
    const bool help = cmdtab.current_command == CMD_HE;
    if (!help) {
        if (hooks.set_pick_list_enabled) hooks.set_pick_list_enabled(false);
        if (hooks.bring_status_window_to_front) hooks.bring_status_window_to_front();
        if (hooks.set_status_bar_text) hooks.set_status_bar_text("Executing command (ESC to Abort)...");
    }
    auto restore = [] {
        if (application_terminating()) return;
        if (hooks.set_pick_list_enabled) hooks.set_pick_list_enabled(true);
        if (hooks.bring_pick_list_to_front) hooks.bring_pick_list_to_front();
        if (hooks.set_status_bar_text) hooks.set_status_bar_text("Ready");
    };
    try {
        usr_pickwindow_response();
    } catch (...) {
        restore();
        throw;
    }
    restore();
    if (hooks.show_pick_list)
        hooks.show_pick_list(find_command_row(cmdtab.current_command), cmdtab.menu_row_count);
}

void run_start_command() {
    const std::uint16_t n = cmdtab.start_command;
    if (n == 0) return;
    pickwindow_execute_command(find_command_row(n));
}

// ---- Commands that need no algorithm ------------------------------------------------------------------

void help_command() {
    if (startup.help_file.empty()) {
        const std::string manual = platform::join(platform::program_folder(), "Quillon_User_Manual.PDF");
        const auto found = platform::find_file_case_blind(manual);
        if (!found) {
            shell::end_partial_line();
            shell::write_status("Help file not found.");
            return;
        }
        if (hooks.open_document) hooks.open_document(*found);
        return;
    }
    if (!hooks.open_document || !hooks.open_document(startup.help_file)) {
        shell::end_partial_line();
        shell::write_status("Error loading help file.");
    }
}

void quit_command() {
    internal_prog_halt(exit_success);
}

void delay_command() {
    shell::writeln_status("");
    const std::string word = shell::Trim(hooks.next_script_word ? hooks.next_script_word() : std::string());
    std::int32_t ms = 0;
    // A negative count would run for ever as an unsigned number.
    if (!shell::Str2Long(word, ms) || ms <= 0) {
        shell::write_status("Error specifying decimal delay in milliseconds.");
        internal_prog_halt(exit_bad_delay);
    }
    shell::write_status("Delaying.");
    shell::TwiddleStart();
    // Slept in steps of at most 10 ms, each followed by a look for ESC: the processor is free for the
    // whole delay, and the steps keep to the end time however long one sleep lasted.
    constexpr std::uint64_t kStepUs = 10'000;
    const std::uint64_t end = platform::now_us() + static_cast<std::uint64_t>(ms) * 1000u;
    for (std::uint64_t now = platform::now_us(); now < end; now = platform::now_us()) {
        platform::sleep_us(std::min(end - now, kStepUs));
        if (key_pressed() && read_key_extended() == kExtendedEsc) {
            shell::TwiddleStop();
            shell::write_status("Canceled by user.");
            internal_prog_halt(exit_canceled);
        }
    }
    shell::TwiddleStop();
    shell::write_status("Done.");
}

void go_command() {
    if (hooks.connect_target && hooks.connect_target() && hooks.bdm_go) hooks.bdm_go();
    // The algorithm is gone once the target runs its own code.
    for (int n = 1; n <= kCommandSlots; ++n)
        cmdtab.command_slot_table[n].enabled_now = cmdtab.defaults[n].enabled_now;
    build_command_menu();
}

void reset_command() {
    eng.srecord_address = 0xFFFFFFFF;
    reset_programmer_state();
    const bool ok = hooks.init_prg && hooks.init_prg();
    if (!ok) {
        eng.algorithm_loaded = false;
        set_command_enabled(CMD_CM, false);
        set_command_enabled(CMD_SS, false);
        cmdtab.current_command = CMD_RE;
        build_command_menu();
    } else {
        cmdtab.current_command = CMD_CM;
    }
}

void erase_module_command() {
    eng.erase_if_not_blank_mode = false;
    const auto& d = algfile.algorithm_directives;
    if (d.erase_confirmation) {
        const bool yes =
            hooks.ask_yes_no ? hooks.ask_yes_no("CONFIRM ERASE REQUEST", d.erase_confirmation_text) : true;
        if (!yes) {
            shell::writeln_status("Erase Aborted.");
            return;
        }
    }
    if (hooks.erase_module)
        hooks.erase_module(descriptor(desc_erase_module), descriptor(desc_module_start),
                           descriptor(desc_module_size));
}

void erase_if_not_blank_command() {
    eng.erase_if_not_blank_mode = true;
    eng.blank_check_passed = false;
    eng.blank_check_finished = false;
    if (hooks.blank_check_module)
        hooks.blank_check_module(descriptor(desc_module_start), descriptor(desc_module_size));
    eng.erase_if_not_blank_mode = false;
    // Only a blank check that found data leads to the erase: after ESC, a time-out or a check the
    // algorithm cannot do, nothing more runs.
    if (eng.blank_check_finished && !eng.blank_check_passed && hooks.erase_module)
        hooks.erase_module(descriptor(desc_erase_module), descriptor(desc_module_start),
                           descriptor(desc_module_size));
}

void clear_command_handlers() {
    disp = DispatcherState{};
}

void install_core_handlers() {
    set_command_handler(CMD_EM, erase_module_command);
    set_command_handler(CMD_HE, help_command);
    set_command_handler(CMD_QU, quit_command);
    set_command_handler(CMD_RE, reset_command);
    set_command_handler(CMD_DE, delay_command);
    set_command_handler(CMD_GO, go_command);
    set_command_handler(CMD_EN, erase_if_not_blank_command);
}

} // namespace engine
