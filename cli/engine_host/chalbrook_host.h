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

// chalbrook's start: the engine's start-up with the script hooks filled (keep-open flags; the script
// chosen, pre-processed and opened after the options, before the port is opened). Every failure ends
// through internal_prog_halt with its code.
void chalbrook_programmer_startup();

// The status window's destruction: target power-down when configured, connection and programmer
// settings written, object image and programming blocks freed.
void chalbrook_shutdown_programmer();

// The frequencies are applied again after an algorithm load instead of a link test.
void reapply_interface_frequencies();

// chalbrook's halt routine (installed into the shell).
void chalbrook_halt(std::int32_t code);

} // namespace cli
