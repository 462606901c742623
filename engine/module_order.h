// The modules both programs start, in the fixed initialisation order (shut down in reverse at exit),
// with the points where each program adds its own.
#pragma once

#include <vector>

#include "shell/program_state.h"
#include "shell/startup.h"

namespace engine {

// A program's own modules, each group started at its fixed point in the shared order.
struct ProgramModules {
    std::vector<shell::ModuleEntry> after_instance_guard; // before the window models (colour items)
    std::vector<shell::ModuleEntry> after_main_window;    // the main window's own controls
    std::vector<shell::ModuleEntry> after_status_window;  // the remaining window models, the script runner
};

// The program kind comes first (the command table and the dialogs read it when they start); the
// object image starts right after the object files it walks; the window models come last.
std::vector<shell::ModuleEntry> module_order(shell::ProgramKind kind, const ProgramModules& own = {});

} // namespace engine
