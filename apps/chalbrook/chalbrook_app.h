// chalbrook's entry: module order, the windowless front end, and the program's main routine.
#pragma once

#include <string>
#include <vector>

#include "shell/startup.h"

namespace chalbrook {

std::vector<shell::ModuleEntry> module_list();

// The whole program: start-up, the script run, shut-down. Returns the process exit code.
int program_main(int argc, char** argv);

// Signals act as the abort button (SIGINT) and the window's close box (SIGTERM); once the run has ended
// they are ignored, so that none changes its exit code.
void install_signal_handlers();
void remove_signal_handlers();

} // namespace chalbrook
