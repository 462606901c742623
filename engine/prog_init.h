#pragma once
// Start and end of the programming commands: module state reset, the command handlers installed into
// their slots, the engine hooks the core calls, and the engine's view that the link's cache reads.

#include <cstdint>

namespace engine {

void init_programming();
void shutdown_programming();

// A reconnect reset the target (halbrook's Connect): the programmer state is reset, the blocks not sent
// are dropped, and a running command ends as failed (engine::CommandEnded).
void end_command_after_target_reset();

// The address read at module selection for FIXED_ADDRESS_READ.
std::uint32_t& prog_fixed_read_address();

// Command handlers of the slots (exposed for the command-line runner and tests).
void command_cm();
void command_pm();
void command_vm();
void command_um();
void command_bm();

} // namespace engine
