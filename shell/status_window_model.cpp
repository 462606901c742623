/*
 * Holds the status window's state in one global model and carries out the window's creation,
 * destruction, key handling and status-bar text. Creation and destruction read and write the
 * DEFAULT_SOURCE_PATH setting, and then call the hooks installed by set_status_window_hooks, so
 * hooks set before creation take effect. An ESC while a command is busy becomes abort flags in
 * program_state. Attaching the view registers a sink with the status line store, and every detach
 * removes it again.
 */
#include "shell/status_window_model.h"

#include <cctype>

#include "platform/program_folder.h"
#include "shell/halbrook_status_view.h"
#include "shell/ini_access.h"
#include "shell/instance_guard.h"
#include "shell/program_state.h"
#include "shell/status.h"

namespace shell {

StatusWindowModel status_window;

namespace {

// The view state's own sink, attached for chalbrook's window.
StatusViewSink window_view_sink;
// Guards the sink so that it is added to, and removed from, the status sink list at most once.
bool window_view_attached = false;

// Drops characters with codes up to 32 from both ends and upper-cases the rest. Its only use is
// the "READY" comparison.
std::string trimmed_upper(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    std::string t = s.substr(b, e - b);
    for (auto& c : t)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
}

} // namespace

void init_status_window_model() {
    // Detaching before the reset takes the window's sink out of the status sink list. The
    // assignment then clears the hooks together with every other field.
    status_window_view_detach();
    status_window = StatusWindowModel{};
}
void shutdown_status_window_model() {
    status_window_view_detach();
    status_window = StatusWindowModel{};
}
void set_status_window_hooks(const StatusWindowHooks& hooks) {
    status_window.hooks = hooks;
}

void status_window_create() {
    status_window.exists = true;
    status_window.poll_interval_ms = 0;
    status_window.ready_text = "Ready";
    program_state.working_directory = GET_INI_STRING(program_state.desktop_file_name, "SETTINGS",
                                                     "DEFAULT_SOURCE_PATH", platform::program_folder());
    status_window.status_bar_color = PanelColor::navy;
    // In the non-chalbrook case the text "Ready" is mapped by set_status_bar_text to ready_text,
    // which was just reset to "Ready".
    set_status_bar_text(
        program_state.program_kind == ProgramKind::chalbrook ? "Running programming script ..." : "Ready");
    // Runs last, after the working directory and the status bar are set.
    if (status_window.hooks.on_create) status_window.hooks.on_create();
}

void status_window_destroy() {
    // A second destroy returns at once, so the teardown runs only once per creation.
    if (!status_window.exists) return;
    status_window.exists = false;
    // Output is suppressed first, so nothing the teardown steps below print reaches the window,
    // the console or the log.
    set_output_suppressed(true);
    PUT_INI_STRING(program_state.desktop_file_name, "SETTINGS", "DEFAULT_SOURCE_PATH",
                   program_state.working_directory);
    if (capture_log_open()) close_capture_log();
    set_logfile_open(program_state.gui_status, false);
    // Runs only after the capture log has been closed, as the hook's contract requires.
    if (status_window.hooks.free_script_tables) status_window.hooks.free_script_tables();
    // The shut-down writes settings and may power the target down; nothing of it may stop the exit.
    try {
        if (status_window.hooks.shutdown_programmer) status_window.hooks.shutdown_programmer();
    } catch (...) {
    }
    CloseInstanceMarker();
}

void request_command_abort() {
    // Sets the same state a typed ESC leaves behind, so a key poll in the running command sees ESC
    // and abort_requested.
    program_state.last_key = 27;
    program_state.key_available = true;
    program_state.abort_requested = true;
}

void status_window_key_press(char& key) {
    // Every key is recorded. An ESC while no command is busy passes through unchanged.
    program_state.last_key = key;
    if (key == 27 && program_state.command_busy) {
        request_command_abort();
        key = 0;
    }
}

void chalbrook_forward_key(char& key) {
    if (!status_window.exists || program_state.application_terminate_requested) {
        // The key is left unchanged here. On the other path it is always set to 0, whatever the
        // key handler did with it.
        beep();
        return;
    }
    status_window_key_press(key);
    key = 0;
}

void set_status_bar_text(const std::string& text) {
    const std::string t = trimmed_upper(text);
    // Example: "  ready " shows ready_text. Any other text is stored as given, untrimmed.
    status_window.status_bar_text = (t == "READY" || t.empty()) ? status_window.ready_text : text;
}

void set_status_panel(const std::string& text, PanelColor color) {
    // Stores the text directly, without the "READY" mapping.
    status_window.status_bar_text = text;
    status_window.status_bar_color = color;
}

void set_status_poll_interval(std::uint16_t ms) {
    status_window.poll_interval_ms = ms;
}

void status_window_view_attach(void (*changed)()) {
    // Detaching first keeps a repeated attach from adding the sink twice. init_status_view then
    // starts the view from fresh state.
    status_window_view_detach();
    init_status_view();
    status_view.changed = changed;
    // Lines written before the window opened are shown too.
    status_view.row_count = status_line_count();
    add_status_sink(&window_view_sink);
    window_view_attached = true;
}

void status_window_view_detach() {
    if (!window_view_attached) return;
    remove_status_sink(&window_view_sink);
    window_view_attached = false;
    // After detach the view gets no more repaint calls.
    status_view.changed = nullptr;
}

bool status_window_view_attached() {
    return window_view_attached;
}

} // namespace shell
