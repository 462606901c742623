/*
 * Turns clicks on tool buttons and menu items into actions: each Tag is looked up in one of two
 * switch tables, and the resulting entry is carried out through the function-pointer hooks that
 * the layers above install, or directly for the desktop file actions. All state lives in the
 * global halbrook_main_window, which holds the hooks, the re-entry guard of the close question and
 * the auto-show check mark. While a command is busy, any click only asks that command to stop. The
 * close query asks its question either modally or, while a step holds the run's end, through a
 * callback that answers later.
 */
#include "shell/halbrook_main_window.h"
#include "shell/status_window_model.h"

#include "shell/colour_registry.h"
#include "shell/desktop.h"
#include "shell/dialogs.h"
#include "shell/program_state.h"
#include "shell/status.h"

namespace shell {

// init and shutdown both reset this to defaults, which also clears the hooks, so
// set_main_window_hooks has to be called after init_halbrook_main_window.
HalbrookMainWindowState halbrook_main_window;

namespace {

// Command slots by name, for the tables below.
enum : std::uint16_t {
    // Each value is the slot number handed to the run_command hook; the two tables below refer to
    // slots only through these names.
    BM = 1,
    BR = 2,
    EB = 3,
    EW = 4,
    EM = 5,
    PB = 6,
    PW = 7,
    PM = 8,
    CM = 9,
    VM = 10,
    VR = 11,
    UM = 12,
    UR = 13,
    SS = 14,
    SM = 15,
    HE = 16,
    QU = 17,
    RE = 18,
    VC = 26,
    PT = 27,
    SA = 28,
    CS = 29,
    PS = 30,
    SC = 34,
    VV = 35,
};

// Wraps a slot as a run_command entry, so table rows stay one line each.
MainActionEntry run(std::uint16_t command) {
    return {MainAction::run_command, command};
}

} // namespace

// An unknown Tag gives the default entry (none), and the click then does nothing. The same Tag can
// differ from the menu table: 12 here runs HE, while menu item 12 runs SA.
MainActionEntry tool_button_action(int tag) {
    switch (tag) {
    case 1:
        return {MainAction::broadcast_maximize_ide, 0};
    case 2:
        return run(CM);
    case 3:
        return run(SS);
    case 4:
        return run(RE);
    case 5:
        return run(EM);
    case 6:
        return run(BM);
    case 7:
        return run(PM);
    case 8:
        return run(VM);
    case 9:
        return run(UM);
    case 12:
        return run(HE);
    case 20:
        return run(SM);
    case 28:
        return run(SA);
    case 29:
        return run(CS);
    case 30:
        return run(PS);
    case 31:
        return run(PT);
    default:
        return {};
    }
}

// Most Tags run a slot; 48 and 61–63, 72 and 121 map to actions that carry no slot (command 0).
MainActionEntry menu_item_action(int tag) {
    switch (tag) {
    case 11:
        return run(SS);
    case 12:
        return run(SA);
    case 18:
        return run(QU);
    case 21:
        return run(CM);
    case 22:
        return run(SM);
    case 23:
        return run(RE);
    case 31:
        return run(PB);
    case 32:
        return run(PW);
    case 33:
        return run(PM);
    case 34:
        return run(EB);
    case 35:
        return run(EW);
    case 36:
        return run(EM);
    case 37:
        return run(PT);
    case 41:
        return run(VR);
    case 42:
        return run(VM);
    case 43:
        return run(BR);
    case 44:
        return run(BM);
    case 45:
        return run(VC);
    case 46:
        return run(SC);
    case 47:
        return run(VV);
    case 48:
        return {MainAction::toggle_auto_show_crc, 0};
    case 51:
        return run(UR);
    case 52:
        return run(UM);
    case 61:
        return {MainAction::change_colours, 0};
    case 62:
        return {MainAction::reload_desktop, 0};
    case 63:
        return {MainAction::save_desktop, 0};
    case 71:
        return run(HE);
    case 72:
        return {MainAction::show_about, 0};
    case 121:
        return {MainAction::chip_select_diagnostics, 0};
    default:
        return {};
    }
}

void init_halbrook_main_window() {
    halbrook_main_window = HalbrookMainWindowState{};
}

void shutdown_halbrook_main_window() {
    halbrook_main_window = HalbrookMainWindowState{};
}

void set_main_window_hooks(const MainWindowHooks& hooks) {
    halbrook_main_window.hooks = hooks;
}

void main_window_control_click(bool button, int tag) {
    // The busy test comes before the table lookup, so during a command even an unmapped Tag
    // requests an abort.
    if (program_state.command_busy) {
        // The click asks the running command to stop, as ESC does; nothing else starts.
        request_command_abort();
        return;
    }
    const auto& h = halbrook_main_window.hooks;
    const MainActionEntry e = button ? tool_button_action(tag) : menu_item_action(tag);
    switch (e.action) {
    case MainAction::none:
        break;
    case MainAction::run_command:
        if (h.run_command) h.run_command(e.command);
        break;
    case MainAction::broadcast_maximize_ide:
        if (h.broadcast_maximize_ide) h.broadcast_maximize_ide();
        break;
    case MainAction::toggle_auto_show_crc: {
        // A missing getter hook counts as off, so the toggle then turns the setting on. If the
        // getter returns true, now is false. The check mark is updated even when no setter hook is
        // installed.
        const bool now = !(h.auto_show_crc && h.auto_show_crc());
        if (h.set_auto_show_crc) h.set_auto_show_crc(now);
        halbrook_main_window.auto_show_checked = now;
        break;
    }
    case MainAction::change_colours:
        // The notice is written only when the dialog hook exists and reports a change;
        // end_partial_line runs first so the notice is written after the partial status line.
        if (h.show_colour_dialog && h.show_colour_dialog()) {
            end_partial_line();
            write_status("Colors have changed. Use the SAVEDESK menu option to save color change.");
        }
        break;
    case MainAction::reload_desktop:
        // Colours and window layouts come from one desktop file, and saving writes both to the
        // same file in the same order.
        load_colors("Halbrook.dsk");
        load_desktop_windows("Halbrook.dsk");
        break;
    case MainAction::save_desktop:
        save_colors("Halbrook.dsk");
        save_desktop_windows("Halbrook.dsk");
        break;
    case MainAction::show_about:
        if (h.show_about) h.show_about();
        break;
    case MainAction::chip_select_diagnostics:
        if (h.show_chip_select_diagnostics) h.show_chip_select_diagnostics();
        break;
    }
}

void main_window_menu_opened() {
    const auto& h = halbrook_main_window.hooks;
    // With no getter hook the item is shown unchecked.
    halbrook_main_window.auto_show_checked = h.auto_show_crc && h.auto_show_crc();
}

bool main_window_close_query() {
    // A second close request while the question is open is refused, so two boxes never stack.
    if (halbrook_main_window.close_guard) return false;
    halbrook_main_window.close_guard = true;
    // A step that holds the run's end (a pod's firmware update, an erase with data to put back) must not
    // stand still while the question is open: it is asked without waiting, and Yes ends the program once
    // that step has run to its end.
    if (run_end_held()) {
        // This returns false at once. The guard is cleared only inside the callback, so further
        // close requests stay refused until the question is answered, and Yes ends the program
        // through request_program_end rather than through this return value.
        dialog_impl().ask_without_waiting("Exit Application?", mtConfirmation, mbYesNo,
                                          [](std::int32_t answer) {
                                              halbrook_main_window.close_guard = false;
                                              if (answer == mrYes) request_program_end();
                                          });
        return false;
    }
    bool close = false;
    try {
        close = safe_message_dlg("Exit Application?", mtConfirmation, mbYesNo, 0) == mrYes;
    } catch (...) {
        // safe_message_dlg lets CommandException through; clearing the guard before rethrowing
        // keeps a later close request from being refused forever.
        halbrook_main_window.close_guard = false;
        throw;
    }
    halbrook_main_window.close_guard = false;
    if (close) program_state.key_available = true; // a running command stops at its next key poll
    return close;
}

bool main_window_app_message(std::uint16_t message) {
    // Comparing with 0 first keeps a message slot that was never registered (0) from claiming
    // message 0.
    return message != 0 && message == program_state.registered_messages[0];
}

std::string main_window_caption() {
    // With version_text "X" the caption is "Halbrook Programmer - X".
    return std::string(kHalbrookTitle) + " - " + program_state.version_text;
}

} // namespace shell
