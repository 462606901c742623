// The 70 command slots, which commands may run with the loaded algorithm and which are offered, and the
// command menu that the "Choose Programming Function" pick list shows.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "engine/engine_state.h"
#include "shell/program_state.h"

namespace engine {

struct CommandSlot {
    std::string mnemonic; // at most 2 characters
    std::uint8_t group = 7;
    bool enabled_now = false;
    bool offered = false;
};

struct CommandMenuRow {
    std::string text; // at most 90 characters
    bool enabled = false;
    std::uint32_t command = 0;
};

inline constexpr int kMenuRows = 70;

// The two programs differ in the menu (CHalbrook lists every command of groups 0..6): the program kind
// is shell::program_state.program_kind.
using shell::ProgramKind;

struct CommandTableState {
    // Index 1..70; index 0 unused. Defaults are refreshed into the working copies by
    // reset_programmer_state; ACTIVATECOMMAND= changes the default offered flag.
    std::array<CommandSlot, kCommandSlots + 1> defaults{};
    std::array<CommandSlot, kCommandSlots + 1> command_slot_table{};
    std::array<CommandMenuRow, kMenuRows + 1> command_menu_rows{}; // rows 1..row_count
    std::uint16_t menu_row_count = 0;
    std::uint16_t current_command = CMD_CM;
    // The command the start timer owes (0: none): the current one when the command loop started.
    std::uint16_t start_command = 0;
};
extern CommandTableState cmdtab;

inline CommandSlot& command_slot(int n) {
    return cmdtab.command_slot_table.at(n);
}
inline std::uint16_t& current_command() {
    return cmdtab.current_command;
}
inline bool command_enabled(int n) {
    return n >= 1 && n <= kCommandSlots && cmdtab.command_slot_table[n].enabled_now;
}
void set_command_enabled(int n, bool enabled);
void set_command_offered(int n, bool offered);
// ACTIVATECOMMAND=n: the default offered flag (survives every reset). False for n outside 1..70.
bool activate_command_default(int n);

// Module initialisation: default table, current_command := 9, family digits "12", mask "*.12P",
// directive start values. Reads the program kind from shell::program_state.
void init_command_table();
void shutdown_command_table();

// Menu group header texts (0..6); group 7 is never listed.
const char* menu_group_header(int group);

void build_command_menu();
// First row carrying the command; 1 when no row does.
std::uint16_t find_command_row(std::uint32_t command);
// The command's menu text (side effect: enables its main-window controls).
std::string command_help_text(std::uint16_t n);
// Back to the no-algorithm state.
void reset_programmer_state();

// Pick list callbacks.
void pickwindow_get_item(std::uint16_t row, std::string& text, bool& item_enabled);

} // namespace engine
