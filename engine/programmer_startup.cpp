// The start-up sequence against the link: ports, connection settings, options, the connection, the
// command menu; the command loop start and the shut-down.
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

#include "engine/command_table.h"
#include "engine/dispatcher.h"
#include "engine/engine_hooks.h"
#include "engine/engine_state.h"
#include "engine/image_walk.h"
#include "engine/prog_verify.h"
#include "engine/runtime/exit_codes.h"
#include "engine/runtime/runtime.h"
#include "engine/startup.h"
#include "link/bdm.h"
#include "link/connection_manager.h"
#include "link/connection_settings.h"
#include "link/pod.h"
#include "link/pod_driver.h"
#include "link/ports.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/program_folder.h"
#include "shell/desktop.h"
#include "shell/dialogs.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/strings.h"

namespace engine {

namespace {

bool is_chalbrook() {
    return shell::program_state.program_kind == shell::ProgramKind::chalbrook;
}

// Status line, the error box in Halbrook, then the halt.
[[noreturn]] void option_error(const CommandLineError& e) {
    shell::writeln_status(e.message);
    if (e.show_box && !is_chalbrook())
        shell::safe_message_dlg(e.box_text.empty() ? e.message : e.box_text, shell::mtError, shell::mbAbort,
                                0);
    internal_prog_halt(e.halt_code);
}

bool open_log(const std::string& name) {
    if (!shell::open_capture_log(name)) return false;
    shell::set_logfile_open(shell::program_state.gui_status, true);
    return true;
}

[[noreturn]] void show_ports(const std::string& file) {
    std::vector<std::string> lines;
    targetlink::list_ports(&lines);
    shell::end_partial_line();
    shell::writeln_status("Ports available for connection :");
    std::string text;
    for (const auto& l : lines) {
        shell::writeln_status("  " + l);
        text += l + "\n";
    }
    const std::string message = "Unable to write port list file " + file + " - the port list file ";
    // Never over a file the run runs from or has read, as the capture log.
    if (auto what = file_in_use(file, files_read_at_start())) {
        shell::writeln_status(message + "is " + *what + ".");
        internal_prog_halt(exit_port_list_error);
    }
    if (!platform::write_file_atomic(file, text)) {
        // The run ends with its code and the reason: a FIFO, a folder or a file the user may not write.
        const int err = errno;
        shell::writeln_status(message + output_failure(file, err, false) + ".");
        internal_prog_halt(exit_port_list_error);
    }
    internal_prog_halt(exit_success);
}

// Hands what the option loop decided to the modules that own it.
void apply_settings(const CommandLineSettings& s, std::uint16_t& open_port) {
    eng.sort_option = eng.sort_option && s.sort;
    eng.sort_enabled = eng.sort_enabled && s.sort;
    eng.range_check_skip = s.range_check_skip;
    eng.verbose = eng.verbose || s.verbose;
    for (int n : s.activated_commands)
        activate_command_default(n);
    if (s.bus_frequency_hz) {
        eng.bus_frequency_hz = *s.bus_frequency_hz;
        eng.bus_frequency_given = true;
    }
    auto& cs = targetlink::connection_settings();
    if (s.speed_setting) {
        cs.user_frequencies.fill(*s.speed_setting);
        cs.current_frequencies.fill(*s.speed_setting);
        targetlink::set_interface_frequencies(cs.current_frequencies);
    }
    auto& b = targetlink::bdm_state();
    if (s.io_delay_cnt) {
        b.IO_DELAY_CNT = *s.io_delay_cnt;
        b.IO_DELAY_SET = true;
    }
    if (s.reset_delay) targetlink::set_reset_delay(*s.reset_delay);
    // Every transport that has longer time-outs for debugging, each once.
    std::vector<void (*)(bool)> told;
    for (const targetlink::PodDriver* d : targetlink::pod_drivers()) {
        if (!d->debug_timeouts || std::find(told.begin(), told.end(), d->debug_timeouts) != told.end())
            continue;
        d->debug_timeouts(s.debug_timeouts);
        told.push_back(d->debug_timeouts);
    }
    if (s.hs_error_reload) {
        b.hs_error_reload = *s.hs_error_reload;
        b.lpt_handshake_count = *s.hs_error_lpt_count;
    }
    auto& hub = targetlink::hub_state();
    if (s.open_port) open_port = *s.open_port;
    if (s.parallel_interface) targetlink::select_parallel_ports();
    if (s.lpt_address) {
        hub.cmdline_lpt_address = *s.lpt_address;
        hub.cmdline_lpt_address_given = true;
        hub.port_table_valid = false;
        targetlink::refresh_port_table();
        const auto& lpt = targetlink::LPT_DRIVER;
        for (int i = lpt.first_port; i < lpt.first_port + lpt.detected_ports; ++i)
            if (hub.port_table[i].address == *s.lpt_address) open_port = static_cast<std::uint16_t>(i);
    }
}

} // namespace

bool show_connection_dialog_at_start() {
    return hooks.connection_dialog_at_start ? hooks.connection_dialog_at_start() : true;
}

void programmer_startup() {
    const bool chalbrook = is_chalbrook();
    auto& hub = targetlink::hub_state();
    for (const auto& a : startup.args)
        if (shell::UpCaseStr(a) == "NOSCAN") hub.ethernet_scan_enabled = false;
    try {
        targetlink::refresh_port_table();
    } catch (const shell::CommandException&) {
        throw;
    } catch (...) {
        // A failed first scan leaves an empty table; the connection step reports what is missing.
    }

    if (!chalbrook) {
        // The help is the contents page of the HTML help shipped in the program folder.
        std::string help = platform::join(platform::program_folder(), "contents.html");
        if (auto found = platform::find_file_case_blind(help)) startup.help_file = *found;
    }
    targetlink::load_connection_settings();
    std::uint16_t open_port = targetlink::connection_settings().PORT;

    eng.object_file_selected = false;
    eng.object_file_name = "none";
    eng.algorithm_descriptor[desc_timing] = 0;
    eng.srecord_address = 0;
    eng.range_check_skip = false;
    shell::end_partial_line();
    shell::writeln_status("Command Line :" + get_command_line());
    load_programmer_settings();

    const auto error = read_command_line();
    const CommandLineSettings& s = startup.settings;
    // The log opens once the whole command line is read: only then is the script it must never overwrite
    // known. A log named before an option error still holds that error.
    if (s.log_file) {
        if (auto e = open_log_file(*s.log_file, files_read_at_start(), &open_log)) option_error(*e);
    }
    for (const auto& note : s.notes)
        shell::writeln_status(note);
    if (error) option_error(*error);
    if (s.show_ports_file) show_ports(*s.show_ports_file);
    apply_settings(s, open_port);

    if (chalbrook) {
        if (hooks.set_keep_open) hooks.set_keep_open(s.keep_open_always, s.keep_open_on_error);
        if (hooks.choose_and_open_script) hooks.choose_and_open_script(s.script_file.value_or(""));
        // An upload over a file a later line reads would end the run there, after the lines before it
        // wrote the board: refused before anything is written.
        if (const auto refused = script_upload_refusal()) {
            shell::writeln_status(*refused);
            internal_prog_halt(exit_upload_open_error);
        }
        if (!s.port_given && !s.open_port) {
            shell::writeln_status("Error - Please specify the PORT and INTERFACE on the command line.");
            internal_prog_halt(exit_no_port);
        }
    }
    if (s.port_given) {
        std::uint16_t found = 0;
        const bool ok =
            targetlink::find_port_by_name(true, static_cast<std::uint8_t>(s.interface_class), found,
                                          s.port_name, static_cast<std::uint8_t>(s.interface_subtype));
        if (ok) {
            open_port = found;
        } else if (chalbrook) {
            shell::writeln_status(
                "Error - Specified port not found. Specify INTERFACE and PORT. (Port=" + s.port_name + ")");
            internal_prog_halt(exit_port_not_found);
        } else {
            open_port = static_cast<std::uint16_t>(targetlink::usb_pod_range().first_port - 1);
        }
    }

    if (chalbrook) {
        // One try only: without a dialog to choose another port, the line says which one failed.
        if (!targetlink::LOAD_PORT_DRIVER(open_port)) {
            shell::end_partial_line();
            shell::writeln_status("Error - Port could not be opened (" +
                                  targetlink::port_description(open_port) + ").");
            internal_prog_halt(exit_port_not_found);
        }
    } else {
        for (;;) {
            const std::uint16_t saved = open_port;
            if (!show_connection_dialog_at_start()) exit_application();
            // The port the user chose in the connection manager, else the one the settings named.
            const std::uint16_t chosen = targetlink::connection_dialog_chosen_port();
            open_port = chosen != 0 ? chosen : saved;
            if (targetlink::LOAD_PORT_DRIVER(open_port)) break;
            targetlink::connection_settings().show_dialog_at_start = true;
            // Without the connection manager there is nobody to choose another port: end as its Cancel
            // does, but say which port failed first (the windows go with the program).
            if (!hooks.connection_dialog_at_start) {
                const std::string text =
                    "Error - Port could not be opened (" + targetlink::port_description(open_port) + ").";
                shell::end_partial_line();
                shell::writeln_status(text);
                shell::safe_message_dlg(text, shell::mtError, shell::mbAbort, 0);
                exit_application();
            }
        }
    }
    targetlink::ensure_target_connected(open_port);

    if (open_port > targetlink::MAX_PORT || hub.port_table[open_port].address == 0) {
        shell::end_partial_line();
        shell::writeln_status("Error - Port is not available.");
        if (!chalbrook)
            shell::safe_message_dlg("Error - Port is not available($0000).", shell::mtError, shell::mbAbort,
                                    0);
        internal_prog_halt(exit_port_not_found);
    }
    if (!chalbrook) {
        build_command_menu();
        if (hooks.show_pick_list)
            hooks.show_pick_list(find_command_row(cmdtab.current_command), cmdtab.menu_row_count);
    }
    reset_programmer_state();
}

void start_command_loop() {
    cmdtab.start_command = cmdtab.current_command;
    if (hooks.enable_start_timer) hooks.enable_start_timer();
    if (hooks.show_pick_list)
        hooks.show_pick_list(find_command_row(cmdtab.current_command), cmdtab.menu_row_count);
}

void shutdown_programmer() {
    runtime.way_out = true;
    runtime.lower_stop_seen = false;
    // A run that ended by a stop ends at once: the supply is switched off, not waited for. A stop signal
    // on the way out ends the wait, and a reply of the pod that does not come in the cancel's grace; the
    // settings are saved all the same.
    try {
        targetlink::power_down_target_at_exit(shell::program_state.pending_exit_code != exit_canceled);
    } catch (const CommandStopped&) {
    }
    targetlink::save_connection_settings();
    save_programmer_settings();
    clear_object_image();
    if (hooks.free_program_blocks) hooks.free_program_blocks();
}

} // namespace engine
