// The engine core on the real link: the target operations of the algorithm-file pass, the dispatcher's
// link hooks, and the init/shut-down routines of the engine-core modules in their fixed order.
#pragma once

namespace engine {

// Installs the link-backed target of the keyword pass, the dispatcher's link hooks (register test,
// connect, go, cache) and what a stop means to the waits below the engine (set_lower_wait_stop).
void install_engine_link();

// Installs the hooks onto the shell's window models: the "Choose Programming Function" pick list, the
// status bar, the configuration panel labels and device checksum, the main window's start timer.
void install_shell_hooks();

// Module start-up of the engine core: state, algorithm files, command table and core handlers, start-up,
// object image; then install_engine_link and install_shell_hooks. Shut-down in reverse.
void init_engine_core();
void shutdown_engine_core();

} // namespace engine
