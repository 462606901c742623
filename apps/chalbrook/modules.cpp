// The modules of chalbrook in their fixed initialisation order (shut down in reverse at exit): the order
// both programs share, with the script runner last.
#include "apps/chalbrook/chalbrook_app.h"

#include "cli/engine_host/chalbrook_host.h"
#include "cli/script_runner.h"
#include "cli/script_tokenizer.h"
#include "engine/module_order.h"
#include "firmware/bootloader.h"
#include "firmware/bootloader_procedures.h"
#include "firmware/progress_window.h"
#include "firmware/update_decision.h"

namespace chalbrook {

namespace {

void init_cli() {
    cli::init_script_tokenizer();
    cli::init_script_runner();
    cli::install_chalbrook_bindings();
}
// The firmware window's texts are status lines here.
firmware::StatusLineProgressView firmware_status_lines;
void init_firmware() {
    firmware::init_bootloader();
    firmware::init_firmware_update();
    firmware::set_update_procedures(&firmware::link_update_procedures());
    firmware::set_progress_view(&firmware_status_lines);
}
void shutdown_firmware() {
    firmware::set_progress_view(nullptr);
    firmware::set_update_procedures(nullptr);
    firmware::shutdown_firmware_update();
    firmware::shutdown_bootloader();
}

void shutdown_cli() {
    cli::remove_chalbrook_bindings();
    cli::shutdown_script_runner();
    cli::shutdown_script_tokenizer();
}

} // namespace

std::vector<shell::ModuleEntry> module_list() {
    engine::ProgramModules own;
    own.after_status_window = {{"firmware update", init_firmware, shutdown_firmware},
                               {"script runner", init_cli, shutdown_cli}};
    return engine::module_order(shell::ProgramKind::chalbrook, own);
}

} // namespace chalbrook
