// Program start-up pieces shared by both entry points: the fixed module initialisation order (run in
// reverse at exit), the display test and the early scan for HIDEAPP.
#pragma once

#include <string>
#include <vector>

namespace shell {

struct ModuleEntry {
    const char* name;
    void (*init)();
    void (*shutdown)();
};

// Runs the init routines in the given order and remembers them; run_module_shutdowns undoes exactly
// the ones that ran, in reverse order. Running the list again first shuts the earlier run down.
void run_module_inits(const std::vector<ModuleEntry>& modules);
void run_module_shutdowns();
std::size_t modules_initialised();

// A display is there when DISPLAY or WAYLAND_DISPLAY is set and not empty.
bool display_available();

// chalbrook's command-line pre-scan: every argument that upper-cases to "HIDEAPP" hides the program;
// then an argument that is exactly "?" shows it again.
bool scan_hide_application(const std::vector<std::string>& args);

} // namespace shell
