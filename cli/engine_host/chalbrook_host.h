// The script runner bound to the real shell, engine and link: what chalbrook's entry code installs.
#pragma once

#include <string>
#include <vector>

#include "cli/script_host.h"

namespace cli {

// Installs the real script host, chalbrook's halt routine, and fills the engine's script hooks (script
// words, the script line for CM/SS/CS, the always-yes question, the frequencies after an algorithm
// load) and the range commands UR, PR, BR and VR.
void install_chalbrook_bindings();
void remove_chalbrook_bindings();

// chalbrook's part of the start: the command line (keep-open flags, script file), the connection
// settings, the script (chosen, pre-processed, opened), the port given on the command line, one try
// to connect. Every failure ends through internal_prog_halt with its code.
void chalbrook_programmer_startup(const std::vector<std::string>& args);

// The status window's destruction: target power-down when configured, connection and programmer
// settings written, object image and programming blocks freed.
void chalbrook_shutdown_programmer();

// The frequencies are applied again after an algorithm load instead of a link test.
void reapply_interface_frequencies();

// chalbrook's halt routine (installed into the shell).
void chalbrook_halt(std::int32_t code);

} // namespace cli
