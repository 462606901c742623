// The engine's hooks into the shell's windows: pick list, status bar, configuration panel, start timer.
#include "engine/command_table.h"
#include "engine/dispatcher.h"
#include "engine/engine_hooks.h"
#include "engine/engine_link.h"
#include "shell/config_panel.h"
#include "shell/main_window_model.h"
#include "shell/pick_list.h"
#include "shell/status_window_model.h"

namespace engine {

namespace {

// Opens the pick list on the command table, with pickwindow_execute_command run for the chosen row
// and refuse_inactive_command when Enter finds no command to run.
void show_command_pick_list(std::uint16_t selected_row, std::uint16_t row_count) {
    std::uint16_t selected = selected_row;
    shell::show_pick_list(
        "Choose Programming Function", &pickwindow_get_item, &pickwindow_execute_command, row_count, selected,
        [](std::uint16_t row) {
            // True only for rows 1..menu_row_count whose entry is CMD_HEADER_ROW; row 0 and rows
            // past the count answer false without touching the table.
            return row >= 1 && row <= cmdtab.menu_row_count &&
                   cmdtab.command_menu_rows[row].command == CMD_HEADER_ROW;
        },
        &refuse_inactive_command);
}

} // namespace

// Sets only these six hooks; the other hooks keep whatever their owners installed, so init order
// does not matter.
void install_shell_hooks() {
    hooks.show_pick_list = &show_command_pick_list;
    hooks.set_pick_list_enabled = [](bool on) { shell::set_pick_list_enabled(on); };
    hooks.set_status_bar_text = [](const std::string& text) { shell::set_status_bar_text(text); };
    hooks.set_panel_label = [](const std::string& label, const std::string& text) {
        shell::set_config_panel_label(label, text);
    };
    hooks.clear_device_checksum_text = [] {
        // "Uncalculated" anywhere in the text keeps it; any other text is cleared.
        if (shell::get_device_checksum_text().find("Uncalculated") == std::string::npos)
            shell::set_device_checksum_text("");
    };
    hooks.enable_start_timer = [] { shell::enable_timer1(); };
}

} // namespace engine
