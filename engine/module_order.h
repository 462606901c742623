// The modules both programs start, in the fixed initialisation order (shut down in reverse at exit),
// with the points where each program adds its own.
#pragma once

#include <string_view>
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

// The modules of `order` from `first` through `last`, both included, in order. A name that is not in
// the order, or a `last` before `first`, throws std::invalid_argument: a fixture that names a module
// the order no longer has must fail, not start less than it thinks.
std::vector<shell::ModuleEntry> module_slice(const std::vector<shell::ModuleEntry>& order,
                                             std::string_view first, std::string_view last);

// Modules started from named slices of the real order and shut down in reverse: what tests, fuzz
// targets and benchmarks use instead of copies of the start-up sequence. Each start appends its slice
// to the modules already running; stop (and the destructor) shuts all of them down, last started first.
class ModuleRun {
public:
    ModuleRun() = default;
    ModuleRun(const ModuleRun&) = delete;
    ModuleRun& operator=(const ModuleRun&) = delete;
    ~ModuleRun() { stop(); }

    // Answers the modules this call started.
    std::vector<shell::ModuleEntry> start(const std::vector<shell::ModuleEntry>& order,
                                          std::string_view first, std::string_view last);
    std::vector<shell::ModuleEntry> start(shell::ProgramKind kind, std::string_view first,
                                          std::string_view last);
    // From the first module of the order (the program state) up to and including `last`.
    std::vector<shell::ModuleEntry> start_through(shell::ProgramKind kind, std::string_view last);
    void stop();

    const std::vector<shell::ModuleEntry>& running() const { return running_; }

private:
    std::vector<shell::ModuleEntry> running_; // started, in order
};

} // namespace engine
