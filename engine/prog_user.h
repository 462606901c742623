#pragma once
// The algorithm's own commands (USER= lines, slots 19..24): their typed parameters, asked for or read
// from the script line and checked against the bounds of the definition, then run by the algorithm.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_state.h"

namespace engine {

// Runs the user command of a slot (19..24).
void run_user_command(int slot);
// Whether a chalbrook line's words (after the command's name) give each typed parameter of the command a
// value it takes: a hexadecimal word within the parameter's bounds, as the command reads and checks them.
bool user_words_taken(const UserCommandDef& def, const std::vector<std::string>& words);
// "User parameter N is not in the range LLLLLLLL to HHHHHHHH."
std::string user_range_text(int parameter, std::uint32_t low, std::uint32_t high);

// Installs the handlers of slots 19..24; removes them again.
void init_prog_user();
void shutdown_prog_user();

} // namespace engine
