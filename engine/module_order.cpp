/*
 * Builds the shared start-up order of modules as a list of name, init and shutdown entries, and
 * starts named slices of it. module_order lays out the fixed modules in sequence. It puts the pod
 * drivers' early modules after the runtime and their other modules after the pod, then adds the
 * program's own groups around the two window models. module_slice finds both ends by name and
 * returns the range between them, both included. ModuleRun::start runs each init in that order and
 * records the entry; stop pops the records and runs each shutdown, last started first.
 */
#include "engine/module_order.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/engine_link.h"
#include "engine/prog_init.h"
#include "engine/runtime/mcu_registers.h"
#include "engine/runtime/runtime.h"
#include "link/bdm.h"
#include "link/connection_settings.h"
#include "link/pod.h"
#include "link/pod_driver.h"
#include "link/ports.h"
#include "link/target_cache.h"
#include "objfiles/objfiles.h"
#include "shell/desktop.h"
#include "shell/dialogs.h"
#include "shell/instance_guard.h"
#include "shell/main_window_model.h"
#include "shell/number_parser.h"
#include "shell/status.h"
#include "shell/status_window_model.h"
#include "shell/text_vars.h"
#include "shell/timer.h"
#include "shell/trace.h"

namespace engine {

namespace {

// The entry's init routine takes no arguments, so each program kind has its own.
void init_halbrook_program_state() {
    shell::init_program_state(shell::ProgramKind::halbrook);
}
void init_chalbrook_program_state() {
    shell::init_program_state(shell::ProgramKind::chalbrook);
}

void append(std::vector<shell::ModuleEntry>& list, const std::vector<shell::ModuleEntry>& more) {
    list.insert(list.end(), more.begin(), more.end());
}

// The transports' modules as the pod driver table names them: in table order, each once (the rows of
// one transport share its modules).
void append_transports(std::vector<shell::ModuleEntry>& list, bool early) {
    // Modules are told apart by name text, so when two driver rows list a module of the same name,
    // only the first one met is kept, at the place of its first appearance.
    std::vector<shell::ModuleEntry> seen;
    for (const targetlink::PodDriver* d : targetlink::pod_drivers()) {
        for (const shell::ModuleEntry& m : early ? d->early_modules : d->modules) {
            const auto same = [&](const shell::ModuleEntry& e) { return std::string_view(e.name) == m.name; };
            // A linear search per module is quadratic in the number of transport modules, which
            // stays small here.
            if (std::none_of(seen.begin(), seen.end(), same)) seen.push_back(m);
        }
    }
    append(list, seen);
}

} // namespace

std::vector<shell::ModuleEntry> module_order(shell::ProgramKind kind, const ProgramModules& own) {
    // The program state comes first and picks its init routine by kind; both kinds share one
    // shutdown routine.
    std::vector<shell::ModuleEntry> list = {
        {"program state",
         kind == shell::ProgramKind::chalbrook ? init_chalbrook_program_state : init_halbrook_program_state,
         shell::shutdown_program_state},
        {"trace", shell::init_trace, shell::shutdown_trace},
        {"timer", shell::init_timer, shell::shutdown_timer},
        {"runtime", engine::init_runtime, engine::shutdown_runtime},
    };
    append_transports(list, true);
    append(list, {
                     {"object files", objfiles::init_object_files, objfiles::shutdown_object_files},
                     {"engine core", engine::init_engine_core, engine::shutdown_engine_core},
                     {"text variables", shell::init_text_variables, shell::shutdown_text_variables},
                     {"target cache", targetlink::init_target_cache, targetlink::shutdown_target_cache},
                     {"bdm", targetlink::init_bdm, targetlink::shutdown_bdm},
                     {"ports", targetlink::init_ports, targetlink::shutdown_ports},
                     {"pod", targetlink::init_pod, targetlink::shutdown_pod},
                 });
    append_transports(list, false);
    append(list, {
                     {"connection settings", targetlink::init_connection_settings,
                      targetlink::shutdown_connection_settings},
                     {"cpu registers", engine::init_mcu_registers, engine::shutdown_mcu_registers},
                     {"programming commands", engine::init_programming, engine::shutdown_programming},
                     {"number parser", shell::init_number_parser, shell::shutdown_number_parser},
                     {"status", shell::init_status, shell::shutdown_status},
                     {"dialogs", shell::init_dialogs, shell::shutdown_dialogs},
                     {"desktop", shell::init_desktop, shell::shutdown_desktop},
                     {"instance guard", shell::init_instance_guard, shell::shutdown_instance_guard},
                 });
    append(list, own.after_instance_guard);
    list.push_back({"main window", shell::init_main_window_model, shell::shutdown_main_window_model});
    append(list, own.after_main_window);
    list.push_back({"status window", shell::init_status_window_model, shell::shutdown_status_window_model});
    append(list, own.after_status_window);
    return list;
}

std::vector<shell::ModuleEntry> module_slice(const std::vector<shell::ModuleEntry>& order,
                                             std::string_view first, std::string_view last) {
    // The first entry with the name is the one found, so a later entry with the same name can
    // never be a slice end.
    auto find = [&](std::string_view name) {
        auto it = std::find_if(order.begin(), order.end(),
                               [&](const shell::ModuleEntry& m) { return name == m.name; });
        if (it == order.end()) throw std::invalid_argument("no module named \"" + std::string(name) + "\"");
        return it;
    };
    const auto from = find(first);
    const auto to = find(last);
    // The check compares positions in the order, not names. The same name given twice yields a
    // slice of one module; for example, "trace" through "timer" yields entries 1 and 2.
    if (to < from)
        throw std::invalid_argument("module \"" + std::string(last) + "\" starts before \"" +
                                    std::string(first) + "\"");
    // Taking to + 1 as the end makes the slice include `last`.
    return {from, to + 1};
}

std::vector<shell::ModuleEntry> ModuleRun::start(const std::vector<shell::ModuleEntry>& order,
                                                 std::string_view first, std::string_view last) {
    const auto slice = module_slice(order, first, last);
    for (const auto& m : slice) {
        // An entry with no init routine is still recorded as running, so its shutdown still runs
        // at stop.
        if (m.init) m.init();
        running_.push_back(m);
    }
    return slice;
}

std::vector<shell::ModuleEntry> ModuleRun::start(shell::ProgramKind kind, std::string_view first,
                                                 std::string_view last) {
    // This order is built without program modules, so a slice cannot name any of a program's own
    // groups.
    return start(module_order(kind), first, last);
}

std::vector<shell::ModuleEntry> ModuleRun::start_through(shell::ProgramKind kind, std::string_view last) {
    const auto order = module_order(kind);
    // The front of every order is the program state entry, so the slice starts at the very first
    // module.
    return start(order, order.front().name, last);
}

void ModuleRun::stop() {
    while (!running_.empty()) {
        // The entry is copied and popped before its shutdown runs. If a shutdown throws, that
        // module is already off the list, and a later stop or the destructor does not shut it down
        // a second time.
        const shell::ModuleEntry m = running_.back();
        running_.pop_back();
        if (m.shutdown) m.shutdown();
    }
}

} // namespace engine
