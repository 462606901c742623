// The interactive main window without its view: what each tool button and menu item does (by its
// Tag), the close question, the answer to a second program start and the about box texts.
#pragma once

#include <cstdint>
#include <string>

namespace shell {

enum class MainAction {
    none,
    run_command, // command = the slot to run
    broadcast_maximize_ide,
    toggle_auto_show_crc,
    change_colours,
    reload_desktop,
    save_desktop,
    show_about,
    chip_select_diagnostics,
};

struct MainActionEntry {
    MainAction action = MainAction::none;
    std::uint16_t command = 0;
};

// The two tables: a Tag means one thing on a tool button and possibly another on a menu item.
MainActionEntry tool_button_action(int tag);
MainActionEntry menu_item_action(int tag);

// What the window needs of the layers above and of its view.
struct MainWindowHooks {
    void (*run_command)(std::uint16_t command) = nullptr; // the row of the command, as the pick list does
    void (*broadcast_maximize_ide)() = nullptr;
    bool (*auto_show_crc)() = nullptr; // the setting
    void (*set_auto_show_crc)(bool on) = nullptr;
    bool (*show_colour_dialog)() = nullptr; // modal; true when the colours changed
    void (*show_about)() = nullptr;
    void (*show_chip_select_diagnostics)() = nullptr;
};

struct HalbrookMainWindowState {
    MainWindowHooks hooks;
    bool close_guard = false;
    bool auto_show_checked = false; // the check mark of the auto-show item
};
extern HalbrookMainWindowState halbrook_main_window;

void init_halbrook_main_window();
void shutdown_halbrook_main_window();
void set_main_window_hooks(const MainWindowHooks& hooks);

// A click on a tool button (button true) or a menu item: during a command it only sets
// key_available; otherwise the Tag's action runs.
void main_window_control_click(bool button, int tag);
// The Verify or Windows menu opens: its check mark follows the setting.
void main_window_menu_opened();
// The close box: asks "Exit Application?"; true when the window may close (Yes). A second request
// while the question is open keeps the window open. While a step holds the run's end the question is
// asked without waiting (false): its Yes requests the program's end itself.
bool main_window_close_query();
// The application message hook: true (handled) for the instance message of this program.
bool main_window_app_message(std::uint16_t message);

// Captions of the main window and the about box.
std::string main_window_caption();
inline constexpr const char* kHalbrookTitle = "Halbrook Programmer";
inline constexpr const char* kAboutCopyright = "Copyright (C) Velkor Labs";
inline constexpr const char* kAboutComments = "Flash programmer for HC12 and HCS12 microcontrollers";
inline constexpr const char* kAboutOperatingSystem = "For Linux";

} // namespace shell
