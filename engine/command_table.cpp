/*
 * Keeps two copies of a command slot table: defaults, built once from a fixed list, and a working
 * copy that commands and reset_programmer_state change. build_command_menu turns the working copy
 * into menu rows grouped under headers, and find_command_row and pickwindow_get_item read those
 * rows. All of this state lives in the global cmdtab, so init_command_table must run before
 * anything else here. command_help_text supplies each row's text and, for the non-chalbrook
 * program, also enables that command's main-window controls.
 */
#include "engine/command_table.h"

#include <algorithm>

#include "engine/algfile.h"
#include "engine/engine_hooks.h"
#include "shell/program_state.h"
#include "shell/strings.h"

namespace engine {

CommandTableState cmdtab;

namespace {

struct DefaultSlot {
    int n;
    const char* mnemonic;
    std::uint8_t group;
    bool enabled_now;
    bool offered;
};

// Slots not listed here keep the filler values init_command_table writes before applying this
// list.
constexpr DefaultSlot kDefaults[] = {
    {1, "BM", 1, false, true},   {2, "BR", 1, false, true},   {3, "EB", 1, false, true},
    {4, "EW", 1, false, true},   {5, "EM", 1, false, true},   {6, "PB", 2, false, true},
    {7, "PW", 2, false, true},   {8, "PM", 2, false, true},   {9, "CM", 0, true, true},
    {10, "VM", 3, false, true},  {11, "VR", 3, false, true},  {12, "UM", 6, false, true},
    {13, "UR", 6, false, true},  {14, "SS", 0, true, true},   {15, "SM", 0, false, true},
    {16, "HE", 6, true, true},   {17, "QU", 6, true, true},   {18, "RE", 0, true, true},
    {25, "DE", 7, true, false},  {26, "VC", 3, false, false}, {27, "PT", 2, false, false},
    {28, "SA", 6, false, true},  {29, "CS", 0, false, true},  {30, "PS", 2, false, true},
    {31, "GO", 6, true, false},  {32, "EN", 1, false, true},  {33, "PR", 2, false, true},
    {34, "SC", 3, false, false}, {35, "VV", 3, false, false}, {36, "RT", 4, false, false},
    {37, "DF", 4, false, false}, {38, "PF", 4, false, false}, {39, "OF", 4, false, false},
};

// Indexed by slot number below 40. A nullptr entry makes command_help_text use a computed text,
// the user command's name or 25 spaces instead.
const char* const kHelpTexts[40] = {
    nullptr,
    "  BM Blank check module  ",
    "  BR Blank check range   ",
    "  EB Erase byte range    ",
    "  EW Erase word range    ",
    "  EM Erase module        ",
    "  PB Program bytes       ",
    "  PW Program words       ",
    "  PM Program module      ",
    nullptr, // CM: built from the family digits
    "  VM Verify module (All Bytes)",
    "  VR Verify range        ",
    "  UM Upload module       ",
    "  UR Upload range        ",
    "  SS Specify Object File ",
    "  SM Show module         ",
    "  HE Help                ",
    "  QU Quit                ",
    "  RE Reset chip          ",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr, // user commands
    "  DE Delay N Msecs       ",
    "  VC Verify CRC of Object File to Module",
    "  PT Program Trim Value  ",
    "  SA Show Algorithm Source  ",
    "  CS Choose Serial File  ",
    "  PS Program Serial Number ",
    "  GO Start Code Running  ",
    "  EN Erase if not Blank ",
    "  PR Program Module Range",
    "  SC Show Module CRC",
    "  VV Verify Module CRC to Value",
    "  RT Run Code in Test/Calibration Mode",
    "  DF Display Feature Data",
    "  PF Program Feature Data to Address",
    "  OF Overlay Feature Data over File Data",
};

// Indexed by group 0..6. Group 7, which unlisted slots get, has no header, so build_command_menu
// never lists those slots.
const char* const kGroupHeaders[7] = {
    "Configuration and Display Commands",
    "Erase and Blank Check Commands",
    "Program Commands",
    "Verify Commands",
    "Test/Calibration Commands",
    "Algorithm Specific Commands",
    "Other Commands",
};

bool is_chalbrook() {
    return shell::program_state.program_kind == shell::ProgramKind::chalbrook;
}

// The pre-increment keeps rows 1-based with row 0 unused. Once kMenuRows (70) rows exist, further
// rows are silently dropped.
void add_row(const std::string& text, bool enabled, std::uint32_t command) {
    if (cmdtab.menu_row_count >= kMenuRows) return;
    auto& row = cmdtab.command_menu_rows[++cmdtab.menu_row_count];
    row.text = text.substr(0, 90);
    row.enabled = enabled;
    row.command = command;
}

} // namespace

void set_command_enabled(int n, bool enabled) {
    if (n >= 1 && n <= kCommandSlots) cmdtab.command_slot_table[n].enabled_now = enabled;
}

void set_command_offered(int n, bool offered) {
    if (n >= 1 && n <= kCommandSlots) cmdtab.command_slot_table[n].offered = offered;
}

// Changes only the defaults, so the command is offered only after the next reset_programmer_state
// copies defaults into the working table.
bool activate_command_default(int n) {
    if (n < 1 || n > kCommandSlots) return false;
    cmdtab.defaults[n].offered = true;
    return true;
}

const char* menu_group_header(int group) {
    return group >= 0 && group < 7 ? kGroupHeaders[group] : "";
}

void init_command_table() {
    // The passes run in order and each overwrites the last. First, every slot gets the "!}" filler
    // in group 7. Next, the user-slot range gets "uc" in group 5. Last, kDefaults sets the listed
    // slots.
    cmdtab = CommandTableState{};
    for (int n = 1; n <= kCommandSlots; ++n)
        cmdtab.defaults[n] = CommandSlot{"!}", 7, false, false};
    for (int n = kFirstUserSlot; n <= kLastUserSlot; ++n)
        cmdtab.defaults[n] = CommandSlot{"uc", 5, false, false};
    for (const auto& d : kDefaults)
        cmdtab.defaults[d.n] = CommandSlot{d.mnemonic, d.group, d.enabled_now, d.offered};
    cmdtab.command_slot_table = cmdtab.defaults;
    cmdtab.current_command = CMD_CM;
    eng.device_family_digits = "12";
    // With digits "12" the mask becomes "*.12P".
    eng.algorithm_file_mask = "*." + eng.device_family_digits + "P";
}

void shutdown_command_table() {
    cmdtab.menu_row_count = 0;
}

std::string command_help_text(std::uint16_t n) {
    std::string text;
    // CM's text follows the family digits, so "12" gives "  CM Choose module .12P  ".
    if (n == CMD_CM) {
        text = "  CM Choose module ." + eng.device_family_digits + "P  ";
    } else if (n >= kFirstUserSlot && n <= kLastUserSlot) {
        text = "  " + shell::Pad(user_command_def(n).name, 23);
    } else if (n >= 1 && n < 40 && kHelpTexts[n]) {
        text = kHelpTexts[n];
    } else {
        text = std::string(25, ' ');
    }
    // Slots 1..18 and 28..30 follow enabled_now, while PT follows offered. Any other slot leaves
    // the controls unchanged.
    if (!is_chalbrook() && hooks.set_command_controls_enabled) {
        if ((n >= 1 && n <= 18) || (n >= 28 && n <= 30))
            hooks.set_command_controls_enabled(n, cmdtab.command_slot_table[n].enabled_now);
        else if (n == CMD_PT)
            hooks.set_command_controls_enabled(n, cmdtab.command_slot_table[n].offered);
    }
    return text;
}

// Each group gets a disabled header row tagged CMD_HEADER_ROW, even when no command follows it.
// Membership comes from the defaults' group, not the working copy. Non-chalbrook lists only slots
// both offered and enabled, while chalbrook lists every slot of groups 0..6.
void build_command_menu() {
    cmdtab.menu_row_count = 0;
    const bool all = is_chalbrook();
    for (int group = 0; group <= 6; ++group) {
        add_row(kGroupHeaders[group], false, CMD_HEADER_ROW);
        for (int n = 1; n <= kCommandSlots; ++n) {
            const CommandSlot& s = cmdtab.command_slot_table[n];
            if (cmdtab.defaults[n].group != group) continue;
            if (!all && !(s.offered && s.enabled_now)) continue;
            add_row(command_help_text(static_cast<std::uint16_t>(n)), s.enabled_now,
                    static_cast<std::uint32_t>(n));
        }
    }
}

// A linear scan that returns the first match. It also returns 1 when nothing matches, including
// when the menu is empty.
std::uint16_t find_command_row(std::uint32_t command) {
    for (std::uint16_t r = 1; r <= cmdtab.menu_row_count; ++r)
        if (cmdtab.command_menu_rows[r].command == command) return r;
    return 1;
}

// Copying the defaults back undoes every enable or offer that commands changed, while keeping
// ACTIVATECOMMAND= changes. The menu is then rebuilt from the restored table.
void reset_programmer_state() {
    auto& d = algfile.algorithm_directives;
    d.running_algorithm = false;
    d.no_base_address = false;
    d.paging_given = false;
    eng.mailbox_sync_supported = false;
    eng.algorithm_descriptor[desc_timing] = 0;
    algfile.user_command_count = 18;
    for (int n = 1; n <= kCommandSlots; ++n)
        cmdtab.command_slot_table[n] = cmdtab.defaults[n];
    eng.erase_if_not_blank_mode = false;
    eng.blank_check_passed = false;
    build_command_menu();
    if (!is_chalbrook() && hooks.set_panel_label) {
        hooks.set_panel_label("Windows_Prg_File_name", "Module = none");
        hooks.set_panel_label("Windows_Module_Base", "Base = ");
        hooks.set_panel_label("Windows_Object_File_Name", "Object File = " + eng.object_file_name);
    }
    eng.algorithm_loaded = false;
}

// A row outside 1..menu_row_count yields 22 spaces and is disabled.
void pickwindow_get_item(std::uint16_t row, std::string& text, bool& item_enabled) {
    if (row >= 1 && row <= cmdtab.menu_row_count) {
        text = cmdtab.command_menu_rows[row].text;
        item_enabled = cmdtab.command_menu_rows[row].enabled;
    } else {
        text = std::string(22, ' ');
        item_enabled = false;
    }
}

} // namespace engine
