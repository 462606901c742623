// halbrook's entry: the modules in their fixed order, the Qt forms behind the entry steps, and the
// program's main routine.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "link/connection_manager.h"
#include "shell/dialogs.h"
#include "shell/startup.h"

namespace halbrook {

std::vector<shell::ModuleEntry> module_list();

// What a caller (the program's main, or a test driving the windows) may set.
struct EntryOptions {
    int start_timer_ms = 100;                      // Timer1: the first command after start
    shell::DialogImpl* dialogs = nullptr;          // nullptr: Qt message boxes and file choosers
    std::function<void()> after_modules;           // after module start (a test binds its pod here)
    std::function<void()> on_loop_started;         // once the message loop runs
    std::function<void(const QString&)> error_box; // nullptr: the error message box
    // nullptr: the connection manager's Qt window; a test answers it through its own view.
    targetlink::ConnectionDialogView* connection_view = nullptr;
};

// The whole program: modules, entry steps, message loop, shut-down. A QApplication must exist.
// Returns the process exit code.
int program_main(const std::vector<std::string>& argv, const EntryOptions& options = {});

} // namespace halbrook
