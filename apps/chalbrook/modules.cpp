// The modules of chalbrook in their fixed initialisation order (shut down in reverse at exit): the order
// both programs share, with the script runner last.
#include "apps/chalbrook/chalbrook_app.h"

#include "cli/engine_host/chalbrook_host.h"
#include "cli/script_runner.h"
#include "cli/script_tokenizer.h"
#include "engine/module_order.h"

namespace chalbrook {

namespace {

void init_cli() {
    cli::init_script_tokenizer();
    cli::init_script_runner();
    cli::install_chalbrook_bindings();
}
void shutdown_cli() {
    cli::remove_chalbrook_bindings();
    cli::shutdown_script_runner();
    cli::shutdown_script_tokenizer();
}

} // namespace

std::vector<shell::ModuleEntry> module_list() {
    engine::ProgramModules own;
    own.after_status_window = {{"script runner", init_cli, shutdown_cli}};
    return engine::module_order(shell::ProgramKind::chalbrook, own);
}

} // namespace chalbrook
