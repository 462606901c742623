/*
 * Keeps the modules whose init has run so that their shutdowns run in reverse order, and answers
 * two start-up questions from the environment and arguments. run_module_inits shuts down any
 * earlier run before starting, so the list only ever holds one run.
 */
#include "shell/startup.h"

#include <cctype>
#include <cstdlib>

namespace shell {

namespace {

struct StartupState {
    std::vector<ModuleEntry> running; // initialised, in order
};
StartupState state;

} // namespace

// An entry with no init routine is still recorded, so its shutdown runs later.
void run_module_inits(const std::vector<ModuleEntry>& modules) {
    run_module_shutdowns();
    for (const auto& m : modules) {
        if (m.init) m.init();
        state.running.push_back(m);
    }
}

// Each entry is popped before its shutdown is called, so a shutdown that re-enters sees the list
// without itself.
void run_module_shutdowns() {
    while (!state.running.empty()) {
        const ModuleEntry m = state.running.back();
        state.running.pop_back();
        if (m.shutdown) m.shutdown();
    }
}

std::size_t modules_initialised() {
    return state.running.size();
}

bool display_available() {
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* s = std::getenv(v);
        if (s && *s) return true;
    }
    return false;
}

// The "?" pass runs after the HIDEAPP pass, so order does not matter: {"?", "hideapp"} still gives
// false.
bool scan_hide_application(const std::vector<std::string>& args) {
    bool hide = false;
    for (const auto& a : args) {
        std::string u = a;
        for (auto& c : u)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (u == "HIDEAPP") hide = true;
    }
    for (const auto& a : args)
        if (a == "?") hide = false;
    return hide;
}

} // namespace shell
