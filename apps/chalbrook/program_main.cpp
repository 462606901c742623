// chalbrook's program entry: modules, single instance, the windows' models, the programmer's start-up,
// the script run and the orderly end with the run's exit code.
#include "apps/chalbrook/chalbrook_app.h"
#include "apps/chalbrook/front_end.h"

#include <csignal>
#include <cstdio>
#include <exception>

#include "cli/engine_host/chalbrook_host.h"
#include "cli/script_runner.h"
#include "cli/script_tokenizer.h"
#include "engine/runtime/exit_codes.h"
#include "engine/startup.h"
#include "shell/desktop.h"
#include "shell/instance_guard.h"
#include "shell/main_window_model.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/status_window_model.h"

namespace chalbrook {

namespace {

volatile std::sig_atomic_t interrupt_count = 0;
volatile std::sig_atomic_t terminate_count = 0;

extern "C" void on_interrupt(int) {
    interrupt_count = interrupt_count + 1;
}
extern "C" void on_terminate(int) {
    terminate_count = terminate_count + 1;
}

// Without windows the events are the signals and the activation requests of a second start.
class HeadlessEvents : public shell::ApplicationHooks {
public:
    FrontEnd* window = nullptr;
    void process_messages() override {
        if (window) window->process_events();
        // A second start of this program file: the window comes to the front (nothing to show without).
        if (shell::poll_activate_request() && window) window->activate();
        while (handled_interrupts < interrupt_count) {
            ++handled_interrupts;
            shell::abort_button_click(); // the second one ends the program
        }
        while (handled_terminates < terminate_count) {
            ++handled_terminates;
            // A step that must finish (EM writing the preserved data back) takes it as Ctrl-C.
            if (shell::run_end_held()) {
                shell::abort_button_click();
                continue;
            }
            // Once the button says "Quit" (the run is over and kept open, or already aborted) this is
            // the window's close box: the program ends with the code it has.
            if (shell::main_window.button_kind == shell::AbortButtonKind::ok)
                shell::main_window_close_request();
            // During the run it is an abort that still reports how the run ended.
            shell::main_window.user_abort = true;
            shell::program_state.pending_exit_code = engine::exit_canceled;
            shell::run_halt_routine(engine::exit_canceled);
        }
    }
    void request_terminate() override {}

private:
    int handled_interrupts = 0;
    int handled_terminates = 0;
};

bool terminating() {
    return shell::program_state.program_terminating || shell::program_state.application_terminate_requested;
}

// Runs a start-up step; a step that does not end normally (termination, keep-open, or any other
// exception, which ends the run with 96) leaves the program terminating.
void start_step(void (*step)()) {
    if (!cli::run_guarded(step)) shell::program_state.program_terminating = true;
}

} // namespace

void install_signal_handlers() {
    interrupt_count = 0;
    terminate_count = 0;
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_terminate);
    // A closed terminal ends the run like a termination request, with its exit code and shut-down.
    std::signal(SIGHUP, on_terminate);
    // A reader that went away must not kill the run: the write fails and the output stops instead.
    std::signal(SIGPIPE, SIG_IGN);
}

void remove_signal_handlers() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

int program_main(int argc, char** argv) {
    const std::vector<std::string> argv_text(argv, argv + argc);
    const std::vector<std::string> args(argv_text.size() > 1 ? argv_text.begin() + 1 : argv_text.end(),
                                        argv_text.end());
    shell::run_module_inits(module_list());

    static_assert(engine::exit_second_instance == shell::kInstanceRefusedExitCode);
    if (shell::OtherInstanceRunning()) {
        if (shell::instance_guard.failure.empty()) shell::send_activate_to_first_instance();
        std::fputs((shell::instance_refusal_text("chalbrook") + "\n").c_str(), stderr);
        shell::run_module_shutdowns();
        return engine::exit_second_instance;
    }

    shell::program_state.program_terminating = false;
    const bool hide_application = shell::scan_hide_application(args);

    // With a display the message boxes are shown, and without HIDEAPP the small window is too;
    // without a window every status line goes to standard output.
    std::unique_ptr<FrontEnd> window;
    if (shell::display_available()) window = make_windowed_front_end(argc, argv, hide_application);
    shell::ConsoleStatusSink console;
    const bool console_output = !window || hide_application;
    if (console_output) shell::add_status_sink(&console);
    HeadlessEvents events;
    events.window = window.get();
    shell::set_application_hooks(&events);
    install_signal_handlers();

    // The main window: its creation checks the default desktop (halts 97, 98, 99).
    shell::main_window_create(hide_application);
    if (window) window->show_main_window();
    shell::set_timer1_handler(&cli::run_script_guarded);
    start_step([] { shell::check_default_desktop(shell::program_state.desktop_file_name); });

    // The status window: its creation loads the directive table.
    if (!terminating()) {
        shell::set_status_window_hooks(
            {&cli::load_script_directives, &cli::free_script_tables, &cli::chalbrook_shutdown_programmer});
        start_step([] { shell::status_window_create(); });
    }

    if (!terminating()) {
        engine::set_command_line(argv_text);
        start_step([] { cli::chalbrook_programmer_startup(); });
    }
    if (!terminating()) start_step([] { cli::start_script(); });

    // The message loop: the start timer's one tick runs the whole script.
    if (window && window->has_window()) {
        window->run_event_loop();
    } else {
        // The tick handles a signal that came during start-up before the script: the halt it causes
        // ends here like any other.
        while (!terminating() && shell::main_window.timer1_enabled)
            start_step([] { shell::timer1_tick(); });
    }

    shell::status_window_destroy();
    remove_signal_handlers();
    shell::set_application_hooks(nullptr);
    if (console_output) shell::remove_status_sink(&console);

    int code = shell::program_state.exit_code_set ? shell::program_state.exit_code
                                                  : shell::program_state.pending_exit_code;
    // A run that stopped without any halt has not reported how it went: never let that pass as success.
    if (!shell::program_state.exit_code_set && !terminating() && code == 0)
        code = engine::exit_unexpected_exception;
    shell::run_module_shutdowns();
    window.reset();
    return code;
}

} // namespace chalbrook
