// The status window without its view: what its creation and destruction do, its status bar, its result
// panel and its poll interval. The Qt window (and chalbrook's console) show this state.
#pragma once

#include <cstdint>
#include <string>

namespace shell {

enum class PanelColor { navy, maroon };

// Work that belongs to the layers above the shell, installed by the entry code.
struct StatusWindowHooks {
    void (*on_create)() = nullptr;           // chalbrook: load_script_directives
    void (*free_script_tables)() = nullptr;  // chalbrook: after the capture log is closed
    void (*shutdown_programmer)() = nullptr; // the engine's shut-down
};

struct StatusWindowModel {
    bool exists = false;
    std::uint16_t poll_interval_ms = 0;
    std::string ready_text = "Ready";
    std::string status_bar_text;
    PanelColor status_bar_color = PanelColor::navy;
    StatusWindowHooks hooks;
};
extern StatusWindowModel status_window;

void init_status_window_model(); // keeps nothing but the defaults; hooks cleared
void shutdown_status_window_model();
void set_status_window_hooks(const StatusWindowHooks& hooks);

// Creation: poll interval 0, working directory from DEFAULT_SOURCE_PATH (section SETTINGS of the
// desktop file, the program folder by default), the status bar ("Running programming script ..." in
// chalbrook, else "Ready"), then the on_create hook.
void status_window_create();
// Destruction: output suppressed, DEFAULT_SOURCE_PATH saved, capture log closed, script tables freed,
// the programmer shut down, the instance marker closed.
void status_window_destroy();

// The key-entry box's key handler: the key becomes the last key; ESC while a command runs is a cancel
// and is swallowed (set to 0).
void status_window_key_press(char& key);
// What ESC does during a command, for every other way of asking it to stop (a click on a tool button or
// menu item, the cancel button): the running command stops at its next key poll.
void request_command_abort();
// chalbrook's key path: a key typed in its window goes to the key-entry box and is consumed; without a
// status window, or once the program is ending, it only beeps.
void chalbrook_forward_key(char& key);

// "READY" (any case, trimmed) or an empty text shows the ready text.
void set_status_bar_text(const std::string& text);
void set_status_panel(const std::string& text, PanelColor color);
void set_status_poll_interval(std::uint16_t ms);

// chalbrook's window shows the status lines through the status window's view state
// (halbrook_status_view.h): its rows follow the line store, the pending partial line included as it
// grows (backspaces applied, so the busy indicator and "Programming Address" counters change in place),
// the last line is kept in view, and each row splits its colours at the code 1 mark. Unlike the
// interactive window it registers no colour items: chalbrook has no colour dialog to list them in.
// changed: the view repaints (nullptr: nothing to tell). Attaching again starts from fresh view state.
void status_window_view_attach(void (*changed)());
void status_window_view_detach();
bool status_window_view_attached();

} // namespace shell
