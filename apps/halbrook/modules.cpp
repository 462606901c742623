// The modules of halbrook in their fixed initialisation order (shut down in reverse at exit).
#include "apps/halbrook/halbrook_app.h"

#include "engine/engine_link.h"
#include "engine/prog_init.h"
#include "engine/runtime/mcu_registers.h"
#include "engine/runtime/runtime.h"
#include "link/bdm.h"
#include "link/connection_settings.h"
#include "link/pod.h"
#include "link/ports.h"
#include "link/target_cache.h"
#include "link/transports/ftdi245.h"
#include "objfiles/objfiles.h"
#include "shell/colour_registry.h"
#include "shell/config_panel.h"
#include "shell/desktop.h"
#include "shell/dialogs.h"
#include "shell/halbrook_main_window.h"
#include "shell/halbrook_status_view.h"
#include "shell/instance_guard.h"
#include "shell/main_window_model.h"
#include "shell/number_parser.h"
#include "shell/pick_list.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/status_window_model.h"
#include "shell/text_vars.h"
#include "shell/timer.h"
#include "shell/trace.h"

namespace halbrook {

namespace {

void init_halbrook_program_state() {
    shell::init_program_state(shell::ProgramKind::halbrook);
}

} // namespace

std::vector<shell::ModuleEntry> module_list() {
    // The program kind comes first: the command table and the dialogs read it when they start. Then
    // the order of the interactive programmer: timer and busy indicator, runtime, FTDI library, object
    // files, object image (engine core), text variables, cache, BDM layer, ports, connection settings,
    // command table and CPU registers, number parser, status output, desktop; the window models last.
    return {
        {"program state", init_halbrook_program_state, shell::shutdown_program_state},
        {"trace", shell::init_trace, shell::shutdown_trace},
        {"timer", shell::init_timer, shell::shutdown_timer},
        {"runtime", engine::init_runtime, engine::shutdown_runtime},
        {"ftdi", link::init_ftdi, link::shutdown_ftdi},
        {"object files", objfiles::init_object_files, objfiles::shutdown_object_files},
        {"engine core", engine::init_engine_core, engine::shutdown_engine_core},
        {"text variables", shell::init_text_variables, shell::shutdown_text_variables},
        {"target cache", link::init_target_cache, link::shutdown_target_cache},
        {"bdm", link::init_bdm, link::shutdown_bdm},
        {"ports", link::init_ports, link::shutdown_ports},
        {"pod", link::init_pod, link::shutdown_pod},
        {"connection settings", link::init_connection_settings, link::shutdown_connection_settings},
        {"cpu registers", engine::init_mcu_registers, engine::shutdown_mcu_registers},
        {"programming", engine::init_programming, engine::shutdown_programming},
        {"number parser", shell::init_number_parser, shell::shutdown_number_parser},
        {"status", shell::init_status, shell::shutdown_status},
        {"dialogs", shell::init_dialogs, shell::shutdown_dialogs},
        {"desktop", shell::init_desktop, shell::shutdown_desktop},
        {"instance guard", shell::init_instance_guard, shell::shutdown_instance_guard},
        {"colour items", shell::init_colour_registry, shell::shutdown_colour_registry},
        {"main window", shell::init_main_window_model, shell::shutdown_main_window_model},
        {"main window controls", shell::init_halbrook_main_window, shell::shutdown_halbrook_main_window},
        {"status window", shell::init_status_window_model, shell::shutdown_status_window_model},
        {"status view", shell::init_status_view, shell::shutdown_status_view},
        {"pick lists", shell::init_pick_lists, shell::shutdown_pick_lists},
        {"configuration panel", shell::init_config_panel, shell::shutdown_config_panel},
    };
}

} // namespace halbrook
