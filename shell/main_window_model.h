// The main window without its view: the one-shot start timer and chalbrook's abort/quit button.
#pragma once

#include <string>

namespace shell {

enum class AbortButtonKind { abort, ok };

struct MainWindowModel {
    bool exists = false;
    bool hidden = false;         // chalbrook with HIDEAPP
    bool view_shown = false;     // a window shows this model (never without a display)
    bool timer1_enabled = false; // one-shot start timer
    AbortButtonKind button_kind = AbortButtonKind::abort;
    std::string button_caption = "Abort";
    bool button_is_active_control = false;
    bool focused = false;
    bool user_abort = false;            // the abort button, a close request or a signal was seen
    void (*timer1_handler)() = nullptr; // chalbrook: the script run; halbrook: the start command
};
extern MainWindowModel main_window;

void init_main_window_model();
void shutdown_main_window_model();

void main_window_create(bool hidden);
void set_timer1_handler(void (*handler)());
void enable_timer1();
// One tick of the start timer (nothing while it is disabled): it disables itself; unless the program is
// terminating, pending events are handled and then, still unless terminating, the handler runs. While
// a command runs the tick does nothing and the timer stays enabled: its view starts it again.
void timer1_tick();

// One tick of the 200 ms timer that runs for the program's whole life: a step of the busy indicator
// (nothing while none is running).
void timer2_tick();

// First click: ESC for the running command, code 1 kept, the button becomes "Quit". Second click:
// the program ends with the kept code (terminate_program, which raises CommandException), unless the
// run's end is held (RunEndHold): then it is one more first click.
void abort_button_click();
// The keep-open state after a halt: an OK-kind "Quit" button, focused.
void abort_button_to_quit();
void focus_abort_button();
// Closing the window (or SIGTERM): the run counts as aborted and the program ends with the kept code.
void main_window_close_request();

} // namespace shell
