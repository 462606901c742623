#pragma once
// The algorithm's own commands (USER= lines, slots 19..24): their typed parameters, asked for or read
// from the script line and checked against the bounds of the definition, then run by the algorithm.

#include <cstdint>
#include <string>

namespace engine {

// Runs the user command of a slot (19..24).
void run_user_command(int slot);
// "User parameter N is not in the range LLLLLLLL to HHHHHHHH."
std::string user_range_text(int parameter, std::uint32_t low, std::uint32_t high);

// Installs the handlers of slots 19..24; removes them again.
void init_prog_user();
void shutdown_prog_user();

} // namespace engine
