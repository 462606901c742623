// The modules of halbrook in their fixed initialisation order (shut down in reverse at exit): the order
// both programs share, with the interactive programmer's window models at their points.
#include "apps/halbrook/halbrook_app.h"

#include "engine/module_order.h"
#include "shell/colour_registry.h"
#include "shell/config_panel.h"
#include "shell/halbrook_main_window.h"
#include "link/address_dialogs.h"
#include "link/connection_manager.h"
#include "shell/halbrook_status_view.h"
#include "shell/memory_window.h"
#include "shell/pick_list.h"

namespace halbrook {

std::vector<shell::ModuleEntry> module_list() {
    engine::ProgramModules own;
    own.after_instance_guard = {
        {"colour items", shell::init_colour_registry, shell::shutdown_colour_registry},
    };
    own.after_main_window = {
        {"main window controls", shell::init_halbrook_main_window, shell::shutdown_halbrook_main_window},
    };
    own.after_status_window = {
        {"status view", shell::init_status_view, shell::shutdown_status_view},
        {"pick lists", shell::init_pick_lists, shell::shutdown_pick_lists},
        {"configuration panel", shell::init_config_panel, shell::shutdown_config_panel},
        {"memory windows", shell::init_memory_windows, shell::shutdown_memory_windows},
        {"connection manager", targetlink::init_connection_manager, targetlink::shutdown_connection_manager},
        {"address dialogs", targetlink::init_address_dialogs, [] {}},
    };
    return engine::module_order(shell::ProgramKind::halbrook, own);
}

} // namespace halbrook
