// Calls from the engine core into the programming commands (prog_* files), the link and the command-line
// runner. Each is installed by its owner's init routine; a hook left empty does nothing (or fails, where
// it answers), so the core runs and is tested without the layers above it.
#pragma once
#include <cstdint>
#include <string>

namespace engine {

using CommandHandler = void (*)();

struct EngineHooks {
    // LOAD_PRG, after the header lines: re-test the link (Halbrook) or apply the interface frequencies
    // again (CHalbrook). Skipped when the algorithm sets SPEED_SHIFT_AFTER_ENABLE.
    void (*retest_link_after_load)() = nullptr;
    // LOAD_PRG's download of the algorithm's S-records into target RAM; sets eng.command_error on failure.
    void (*download_algorithm_srecords)(const std::string& file) = nullptr;
    // RE: reset and check the target (init_prg with srecord_address 0xFFFFFFFF). True when it answered.
    bool (*init_prg)() = nullptr;
    // Dispatcher's link re-check: with a running algorithm that supports code 2, its sync; without a
    // running algorithm, the BDM register test. GO: connect and start the target's code.
    bool (*sync_running_algorithm)() = nullptr;
    bool (*bdm_register_test)() = nullptr;
    bool (*connect_target)() = nullptr;
    void (*bdm_go)() = nullptr;
    // Target memory cache: mark it stale after every command.
    void (*invalidate_target_cache)() = nullptr;
    // EM and EN.
    void (*erase_module)(std::uint32_t erase_entry, std::uint32_t start, std::uint32_t length) = nullptr;
    void (*blank_check_module)(std::uint32_t start, std::uint32_t length) = nullptr;
    // The engine's yes/no question (CHalbrook: confirm_yes). Empty: Yes.
    bool (*ask_yes_no)(const std::string& title, const std::string& text) = nullptr;
    // Saved serial file restored at start: read it at once, saying nothing; false when it cannot be read.
    bool (*restore_serial_file)() = nullptr;
    // Shut-down: release the programming blocks and the preserve-range data.
    void (*free_program_blocks)() = nullptr;
    // CHalbrook: next word of the current script line (DE reads its delay through it).
    std::string (*next_script_word)() = nullptr;
    // Main window: enable a command's tool button / menu item; for PT (27) show or hide the Program Trim
    // item.
    void (*set_command_controls_enabled)(std::uint16_t command, bool enabled) = nullptr;
    // The main window's Diagnostics menu: off while LOAD_PRG reads a file.
    void (*set_diagnostics_menu_enabled)(bool enabled) = nullptr;
    // The configuration panel's device checksum text: cleared before a command that changes the target,
    // unless it reads "Uncalculated".
    void (*clear_device_checksum_text)() = nullptr;
    // Configuration panel labels ("Module = none", "Base = ", "Object File = ..."); empty: no panel.
    void (*set_panel_label)(const std::string& label, const std::string& text) = nullptr;
    // Pick list window (Halbrook): show it, enable/disable it; status bar text.
    void (*show_pick_list)(std::uint16_t selected_row, std::uint16_t row_count) = nullptr;
    void (*set_pick_list_enabled)(bool enabled) = nullptr;
    void (*set_status_bar_text)(const std::string& text) = nullptr;
    // A command starts: the status window comes to the front with the focus in its lines; it ended: the
    // pick list comes back to the front with the focus.
    void (*bring_status_window_to_front)() = nullptr;
    void (*bring_pick_list_to_front)() = nullptr;
    // Start-up. The connection manager at start: false when the user cancelled (the program then ends).
    // Empty: there is no dialog; where one would be needed, the program ends as a Cancel does.
    bool (*connection_dialog_at_start)() = nullptr;
    // CHalbrook: the keep-open options, and choosing, pre-processing and opening the script (the named
    // one, else prog.cfg beside the program; ends with code 40 when there is none).
    void (*set_keep_open)(bool always, bool on_error) = nullptr;
    void (*choose_and_open_script)(const std::string& named_script) = nullptr;
    // CHalbrook: the script the run will read, so that the capture log never overwrites it.
    std::string (*script_file_name)(const std::string& named_script) = nullptr;
    // The main window's start timer, whose first tick runs current_command.
    void (*enable_start_timer)() = nullptr;
    // Help: open the manual or the help file; false when that failed.
    bool (*open_document)(const std::string& path) = nullptr;
};
extern EngineHooks hooks;

} // namespace engine
