#include "shell/main_window_model.h"
#include "shell/status_window_model.h"

#include "shell/program_state.h"
#include "shell/timer.h"

namespace shell {

MainWindowModel main_window;

void init_main_window_model() {
    main_window = MainWindowModel{};
}
void shutdown_main_window_model() {
    main_window = MainWindowModel{};
}

void main_window_create(bool hidden) {
    main_window.exists = true;
    main_window.hidden = hidden;
    main_window.timer1_enabled = false;
}

void set_timer1_handler(void (*handler)()) {
    main_window.timer1_handler = handler;
}

void enable_timer1() {
    main_window.timer1_enabled = true;
}

void timer1_tick() {
    if (!main_window.timer1_enabled) return; // a late event of a timer already stopped
    // One command at a time: a command the user started before the timer came (its dialog lets the
    // timer in) runs to its end first; the timer comes again (its view starts it anew).
    if (program_state.command_busy) return;
    main_window.timer1_enabled = false;
    if (program_state.program_terminating || program_state.application_terminate_requested) return;
    application_hooks().process_messages();
    if (program_state.program_terminating || program_state.application_terminate_requested) return;
    if (main_window.timer1_handler) main_window.timer1_handler();
}

void timer2_tick() {
    TwiddleStep();
}

void abort_button_click() {
    if (main_window.button_kind == AbortButtonKind::abort || run_end_held()) {
        request_command_abort();
        main_window.button_kind = AbortButtonKind::ok;
        main_window.button_caption = "Quit";
        program_state.pending_exit_code = 1;
        main_window.user_abort = true;
        focus_abort_button();
        return;
    }
    terminate_program(program_state.pending_exit_code);
}

void abort_button_to_quit() {
    main_window.button_kind = AbortButtonKind::ok;
    main_window.button_caption = "Quit";
    focus_abort_button();
}

void focus_abort_button() {
    main_window.focused = true;
    main_window.button_is_active_control = true;
}

void main_window_close_request() {
    // A run closed before its end reports the abort; once the button says "Quit" the run is over (or
    // already aborted) and its code stands.
    if (main_window.button_kind == AbortButtonKind::abort) {
        main_window.user_abort = true;
        program_state.pending_exit_code = 1;
    }
    program_state.key_available = true;
    terminate_program(program_state.pending_exit_code);
}

} // namespace shell
