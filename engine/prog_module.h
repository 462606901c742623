#pragma once
// Module selection (CM): the algorithm file is chosen, the target initialised, the algorithm
// downloaded and checked, its descriptor read, the module enabled and timed, and the base address
// asked for.

#include <cstdint>
#include <string>

namespace engine {

void PICK_SETUP_FILE();
void reload_algorithm();
// Reads the descriptor of a table-function algorithm (short, long or forced layout).
bool read_algorithm_descriptor();
// Reads the running header of a mailbox algorithm into the descriptor and the mailbox state.
bool read_running_header();
// The enable step of CM after the download (steps of a running or a table-function algorithm); false,
// with the message written and the algorithm unloaded, when the module could not be enabled.
bool enable_running_algorithm();
bool enable_table_algorithm();
// "Module = " text of a file name for the configuration panel.
std::string module_label(const std::string& file_name);
// chalbrook's CM line: file name and, when the last word is hexadecimal, the base address.
void split_cm_script_line(const std::string& rest, std::string& file, bool& base_given, std::uint32_t& base);

} // namespace engine
