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
#include "engine/runtime/runtime.h"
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
    shell::note_stop_signal();
}
extern "C" void on_terminate(int) {
    terminate_count = terminate_count + 1;
    shell::note_stop_signal();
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
            if (cli::run_ended()) {
                // The run's code stands; a window kept open for "Quit" takes it as that click.
                if (kept_open()) shell::abort_button_click();
                continue;
            }
            // The first one aborts the command, as the abort button does; so does every one while a
            // step that must finish runs (EM writing the preserved data back).
            if (shell::main_window.button_kind == shell::AbortButtonKind::abort || shell::run_end_held()) {
                shell::abort_button_click();
                continue;
            }
            // Another one before the command has ended on the first: the run ends now.
            end_run_as_cancelled();
        }
        while (handled_terminates < terminate_count) {
            ++handled_terminates;
            if (cli::run_ended()) {
                // The window kept open after the run: the close box, the program ends with the run's code.
                if (kept_open()) shell::main_window_close_request();
                continue;
            }
            // A step that must finish (EM writing the preserved data back) takes it as Ctrl-C.
            if (shell::run_end_held()) {
                shell::abort_button_click();
                continue;
            }
            // During the run it is an abort that still reports how the run ended.
            end_run_as_cancelled();
        }
    }
    void request_terminate() override {}

private:
    int handled_interrupts = 0;
    int handled_terminates = 0;

    // The run has ended and its window waits for "Quit" (a keep-open option), rather than the program
    // ending already.
    static bool kept_open() {
        return shell::main_window.button_kind == shell::AbortButtonKind::ok &&
               !shell::program_state.application_terminate_requested;
    }
    // The run ends with 1 and its ERROR line, as halbrook's close box ends its program: a command under way
    // says it was cancelled, and so does the run after Ctrl-C (an abort already asked for) between commands.
    [[noreturn]] static void end_run_as_cancelled() {
        if (shell::main_window.user_abort) shell::program_state.abort_requested = true;
        shell::main_window.user_abort = true;
        shell::program_state.pending_exit_code = engine::exit_canceled;
        engine::end_run_on_request();
    }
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
    // The run's code is decided: a late Ctrl-C or termination request must not end the process with
    // another one (128 + the signal's number) on its way out.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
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

    // Before the desktop check: a desktop file that is a link to the script or a file it names is refused.
    engine::set_command_line(argv_text);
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

    if (!terminating()) start_step([] { cli::chalbrook_programmer_startup(); });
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
