/*
 * Binds the script runner to the real shell, engine and link. ChalbrookHost forwards each
 * ScriptHost call to the matching shell, engine or targetlink function. install_chalbrook_bindings
 * points the runner at one static instance and fills the engine's hook tables with runner
 * functions, and remove_chalbrook_bindings sets them back to null. BindingState records which
 * /PARAMd values the command line gave. It is refreshed each time start-up hands over a script, so
 * the runner replaces only those "/PARAMd" marks. The hooks that start-up calls are filled only
 * once install_chalbrook_bindings has run.
 */
#include "cli/engine_host/chalbrook_host.h"

#include <array>

#include "cli/script_runner.h"
#include "cli/script_tokenizer.h"
#include "engine/command_table.h"
#include "engine/dispatcher.h"
#include "engine/engine_hooks.h"
#include "engine/engine_state.h"
#include "engine/image_walk.h"
#include "engine/prog_block.h"
#include "engine/prog_erase.h"
#include "engine/prog_io.h"
#include "engine/prog_verify.h"
#include "engine/runtime/runtime.h"
#include "engine/startup.h"
#include "link/bdm.h"
#include "link/connection_settings.h"
#include "link/link_loss.h"
#include "link/pod.h"
#include "link/ports.h"
#include "shell/main_window_model.h"
#include "shell/number_parser.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/status_window_model.h"
#include "shell/timer.h"
#include "shell/trace.h"

namespace cli {

namespace {

// One flag per parameter digit 0..9, all false until note_given_params reads the start-up
// settings.
struct BindingState {
    std::array<bool, 10> param_given{};
};
// Reset by install_chalbrook_bindings, so flags from an earlier install do not outlive it.
BindingState binding;

class ChalbrookHost : public ScriptHost {
public:
    void writeln_status(const std::string& t) override { shell::writeln_status(t); }
    void write_status(const std::string& t) override { shell::write_status(t); }
    void end_partial_line() override { shell::end_partial_line(); }
    void error_call(int n) override { shell::error_call(n); }
    // Trace text is dropped unless the shell's debug output is enabled.
    void trace(const std::string& t) override {
        if (shell::debugout_enabled()) shell::debugout_writeln(t);
    }
    void request_abort() override {
        shell::program_state.key_available = true;
        shell::program_state.abort_requested = true;
    }
    int pending_exit_code() override { return shell::program_state.pending_exit_code; }
    void set_pending_exit_code(int c) override { shell::program_state.pending_exit_code = c; }
    bool user_aborted() override { return shell::main_window.user_abort; }
    bool terminating() override {
        return shell::program_state.program_terminating ||
               shell::program_state.application_terminate_requested;
    }
    void poll_events() override { shell::application_hooks().process_messages(); }
    [[noreturn]] void terminate_program(int code) override { shell::terminate_program(code); }
    void twiddle_stop() override { shell::TwiddleStop(); }
    void beep() override { shell::beep(); }
    // The shell parser takes its radix from a global default, so that default is swapped in for
    // this call and restored before the error flag is read. Parsing "10" with radix 10 gives 10,
    // and with radix 16 gives 16.
    std::optional<std::int32_t> parse_number(const std::string& text, int radix) override {
        const std::uint8_t old = shell::default_radix();
        shell::set_default_radix(static_cast<std::uint8_t>(radix));
        shell::parse_number_string(text);
        shell::set_default_radix(old);
        if (shell::parse_error_flag()) return std::nullopt;
        return shell::parsed_value();
    }
    // A window counts only while its view is shown and not hidden; without one, nothing is kept
    // open after a halt.
    bool has_window() override { return shell::main_window.view_shown && !shell::main_window.hidden; }
    // Errors show on a maroon panel and successes on a navy one.
    void show_result_panel(const std::string& t, bool error) override {
        shell::set_status_panel(t, error ? shell::PanelColor::maroon : shell::PanelColor::navy);
    }
    void abort_button_to_quit() override { shell::abort_button_to_quit(); }
    void focus_abort_button() override { shell::focus_abort_button(); }
    // The interval is narrowed to 16 bits: 70000 would wrap to 4464.
    void set_status_poll_interval(unsigned ms) override {
        shell::set_status_poll_interval(static_cast<std::uint16_t>(ms));
    }
    void enable_start_timer() override { shell::enable_timer1(); }
    // Both vectors are read with at(), so a digit outside their range throws std::out_of_range
    // instead of reading past the end.
    std::string param_value(int d) override { return engine::eng.param_values.at(d); }
    bool param_given(int d) override { return binding.param_given.at(d); }
    std::string slot_mnemonic(int s) override { return engine::command_slot(s).mnemonic; }
    bool slot_enabled(int s) override { return engine::command_enabled(s); }
    void set_current_command(int s) override { engine::current_command() = static_cast<std::uint16_t>(s); }
    void run_command(int slot, void (*runner_step)()) override {
        engine::run_command(static_cast<std::uint16_t>(slot), runner_step);
    }
    // HS_ERROR is read both before and after the link test, since the test can change it. Zero at
    // either point ends the run as a lost link, after bdm_stop_before_link_loss. Otherwise the
    // test's answer picks ok or resync_failed.
    LinkCheck check_link_after_command() override {
        // A link that failed while a stop was on its way ends the run as the stop.
        auto lost = [] {
            targetlink::bdm_stop_before_link_loss();
            return LinkCheck::link_lost;
        };
        if (targetlink::bdm_state().HS_ERROR == 0) return lost();
        const bool ok = engine::link_answers_after_command();
        if (targetlink::bdm_state().HS_ERROR == 0) return lost();
        return ok ? LinkCheck::ok : LinkCheck::resync_failed;
    }
    void report_link_loss() override { targetlink::report_link_loss(); }
    std::uint32_t module_start() override { return engine::eng.base_address; }
    std::uint32_t module_size() override { return engine::descriptor(engine::desc_module_size); }
    std::uint32_t algorithm_module_start() override { return engine::descriptor(engine::desc_module_start); }
    bool object_file_chosen() override { return engine::eng.object_file_selected; }
    void check_range_in_module(std::uint32_t s, std::uint32_t e) override {
        engine::check_range_in_module(s, e);
    }
    void upload_module(std::uint32_t s, std::uint32_t e) override { engine::upload_module(s, e); }
    void program_module(std::uint32_t s, std::uint32_t e) override { engine::program_module(s, e); }
    void verify_module(std::uint32_t s, std::uint32_t e) override { engine::verify_module(s, e, false); }
    void blank_check_module(std::uint32_t o, std::uint32_t l) override { engine::blank_check_module(o, l); }
    void set_power_down_delay(std::uint32_t ms) override { targetlink::set_power_down_delay(ms); }
    void set_power_up_delay(std::uint32_t ms) override { targetlink::set_power_up_delay(ms); }
    // The runner passes 0, 128 or 255, chosen from the :DEVICE power value, and the value is
    // stored unchanged.
    void set_current_voltage(int v) override {
        targetlink::connection_settings().VortanPro_currentvoltage = static_cast<std::uint32_t>(v);
    }
    void set_power_off_on_exit(bool on) override {
        targetlink::connection_settings().VortanPro_poweroffonexit = on;
    }
    void set_use_relays(bool on) override { targetlink::connection_settings().USE_VORTANPRO_RELAYS = on; }
};

// The single host the runner is given; remove_chalbrook_bindings clears the runner's host only
// while it is still this one.
ChalbrookHost real_host;

// Converts the runner's look-ahead entries to the engine's type in the same order, narrowing each
// slot to 16 bits.
std::vector<engine::ScriptCommandAhead> engine_commands(const std::vector<UpcomingCommand>& commands) {
    std::vector<engine::ScriptCommandAhead> ahead;
    for (const UpcomingCommand& c : commands)
        ahead.push_back({static_cast<std::uint16_t>(c.slot), c.rest, c.line});
    return ahead;
}

std::string script_line_for_engine() {
    return current_script_line();
}

// Every question is answered yes, since confirm_yes ignores its title and text and returns true.
bool chalbrook_ask_yes_no(const std::string& title, const std::string& text) {
    return confirm_yes(title, text);
}

// The /PARAMd given on the command line (only those replace "/PARAMd" inside a line).
void note_given_params() {
    // Reread on each hand-over, because pre-processing and the look-ahead substitute parameters as
    // they read lines.
    for (int d = 0; d < 10; ++d)
        binding.param_given[d] = engine::startup.settings.params[d].has_value();
}

// The engine's start-up hands the script over here once the options are read.
void choose_and_open_script_hook(const std::string& named_script) {
    // The flags must be current before the script is opened, because opening pre-processes the
    // directives with their parameters put in.
    note_given_params();
    choose_and_open_script(named_script);
}

// The engine's start-up reads the script's lines here before the capture log is made.
std::vector<engine::ScriptCommandAhead> script_commands_hook(const std::string& named_script) {
    // The same flags decide which "/PARAMd" marks the listed lines take.
    note_given_params();
    return engine_commands(script_commands(named_script));
}

} // namespace

// internal_prog_halt does not come back normally: it terminates the program or throws to unwind
// the run.
void chalbrook_halt(std::int32_t code) {
    internal_prog_halt(code);
}

void chalbrook_shutdown_programmer() {
    engine::shutdown_programmer();
    // Closing the channel lets the pod library finish its work (the simulated one writes its flash file).
    targetlink::close_port_driver();
}

// The stored current frequencies are applied again unchanged; the engine calls this through
// retest_link_after_load.
void reapply_interface_frequencies() {
    targetlink::set_interface_frequencies(targetlink::connection_settings().current_frequencies);
}

void install_chalbrook_bindings() {
    // Cleared first, so a second install starts with no parameter marked as given.
    binding = BindingState{};
    set_script_host(&real_host);
    shell::install_halt_routine(&chalbrook_halt);
    engine::hooks.next_script_word = &next_script_word;
    engine::hooks.ask_yes_no = &chalbrook_ask_yes_no;
    engine::hooks.retest_link_after_load = &reapply_interface_frequencies;
    engine::prog_script_hooks.current_script_line = &script_line_for_engine;
    engine::prog_script_hooks.scan_position = &scan_position;
    // A lambda, because the runner's UpcomingCommand list must be converted to the engine's
    // ScriptCommandAhead type on each call.
    engine::prog_script_hooks.upcoming_commands = [] { return engine_commands(upcoming_commands()); };
    engine::prog_script_hooks.script_commands = &script_commands_hook;
    engine::prog_script_hooks.current_line_number = &current_line_number;
    engine::hooks.set_keep_open = &set_keep_open;
    engine::hooks.choose_and_open_script = &choose_and_open_script_hook;
    engine::hooks.script_file_name = &script_file_name;
}

void remove_chalbrook_bindings() {
    // A host installed by someone else after this one, such as a test's, is left in place.
    if (script_host() == &real_host) set_script_host(nullptr);
    shell::install_halt_routine(nullptr);
    engine::hooks.next_script_word = nullptr;
    engine::hooks.ask_yes_no = nullptr;
    engine::hooks.retest_link_after_load = nullptr;
    engine::prog_script_hooks.current_script_line = nullptr;
    engine::prog_script_hooks.scan_position = nullptr;
    engine::prog_script_hooks.upcoming_commands = nullptr;
    engine::prog_script_hooks.script_commands = nullptr;
    engine::prog_script_hooks.current_line_number = nullptr;
    engine::hooks.set_keep_open = nullptr;
    engine::hooks.choose_and_open_script = nullptr;
    engine::hooks.script_file_name = nullptr;
}

// Once the bindings are installed, each failure in start-up ends through internal_prog_halt with
// its exit code.
void chalbrook_programmer_startup() {
    engine::programmer_startup();
}

} // namespace cli
