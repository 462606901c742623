// What chalbrook's script runner needs from the shell, the engine, the link and the windows.
//
// The runner is the top of the command-line programmer; everything it drives lives below it or in the
// front end. The entry code installs one implementation bound to the real modules; the tests install a
// recording one, so a whole script can be run against a fake engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cli {

enum class LinkCheck { ok, resync_failed, link_lost };

class ScriptHost {
public:
    virtual ~ScriptHost() = default;

    // Status output (the shell's writeln_status, write_status, end_partial_line, error_call).
    virtual void writeln_status(const std::string& text) = 0;
    virtual void write_status(const std::string& text) = 0;
    virtual void end_partial_line() = 0;
    virtual void error_call(int n) = 0;
    virtual void trace(const std::string& text) = 0;

    // Program state.
    virtual void request_abort() = 0; // key_available and abort_requested, as a cancel does
    virtual int pending_exit_code() = 0;
    virtual void set_pending_exit_code(int code) = 0;
    virtual bool user_aborted() = 0; // the abort button, closing the window or a signal
    virtual bool terminating() = 0;
    // Handles what arrived from outside (the abort button, a signal, a close request) between commands.
    virtual void poll_events() = 0;
    // Ends the program with the code: raises the shell's ExitingApplication and does not return.
    [[noreturn]] virtual void terminate_program(int code) = 0;
    virtual void twiddle_stop() = 0;
    virtual void beep() = 0;

    // Number parser: a directive's value (default radix 10 while the script is pre-processed).
    virtual std::optional<std::int32_t> parse_number(const std::string& text, int default_radix) = 0;

    // Windows. Without a display there is no window, and nothing is kept open.
    virtual bool has_window() = 0;
    virtual void show_result_panel(const std::string& text, bool error) = 0;
    virtual void abort_button_to_quit() = 0; // OK-kind button "Quit", focused
    virtual void focus_abort_button() = 0;   // the button becomes the active control
    virtual void set_status_poll_interval(unsigned ms) = 0;
    virtual void enable_start_timer() = 0;

    // Command-line values of the engine.
    virtual std::string param_value(int digit) = 0; // /PARAMd=
    virtual bool param_given(int digit) = 0;

    // Command table and dispatch.
    virtual std::string slot_mnemonic(int slot) = 0; // 1..70
    virtual bool slot_enabled(int slot) = 0;
    virtual void set_current_command(int slot) = 0;
    // Runs one command through the engine's command step (busy flag set, a disabled command refused,
    // the memory cache marked stale afterwards): the engine's handler of the slot, or `runner_step` for
    // a command the runner carries out itself (HE, SA and the range commands).
    virtual void run_command(int slot, void (*runner_step)()) = 0;
    // The link check after a command (not after GO).
    virtual LinkCheck check_link_after_command() = 0;
    // The status line that names the port of a lost link and what was lost (once per loss).
    virtual void report_link_loss() = 0;

    // Selected module and the command cores behind the range commands.
    virtual std::uint32_t module_start() = 0;
    virtual std::uint32_t module_size() = 0;
    virtual std::uint32_t algorithm_module_start() = 0; // descriptor entry 3
    virtual bool object_file_chosen() = 0;
    virtual void check_range_in_module(std::uint32_t start, std::uint32_t end) = 0;
    virtual void upload_module(std::uint32_t start, std::uint32_t end) = 0;
    virtual void program_module(std::uint32_t start, std::uint32_t end) = 0;
    virtual void verify_module(std::uint32_t start, std::uint32_t end) = 0;
    virtual void blank_check_module(std::uint32_t offset, std::uint32_t length) = 0;

    // Connection settings that the directives overwrite (section STARTUP).
    virtual void set_power_down_delay(std::uint32_t ms) = 0;
    virtual void set_power_up_delay(std::uint32_t ms) = 0;
    virtual void set_current_voltage(int value) = 0; // 0, 128 or 255
    virtual void set_power_off_on_exit(bool on) = 0;
    virtual void set_use_relays(bool on) = 0;
};

void set_script_host(ScriptHost* host);
ScriptHost* script_host();

} // namespace cli
