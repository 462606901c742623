#pragma once
// Module selection (CM): the algorithm file is chosen, the target initialised, the algorithm
// downloaded and checked, its descriptor read, the module enabled and timed, and the base address
// asked for.

#include <cstdint>
#include <string>

namespace engine {

void PICK_SETUP_FILE();
void reload_algorithm();
// Where the descriptor is read from: the target once the algorithm is downloaded, or (EM's look at the
// script ahead) the bytes the download would write there.
using AlgorithmBytes = bool (*)(std::uint32_t address, std::uint8_t* data, std::uint32_t length);
bool read_from_target(std::uint32_t address, std::uint8_t* data, std::uint32_t length);
// Reads the descriptor of a table-function algorithm (short, long or forced layout).
bool read_algorithm_descriptor(AlgorithmBytes read = read_from_target);
// Reads the running header of a mailbox algorithm into the descriptor and the mailbox state.
bool read_running_header(AlgorithmBytes read = read_from_target);
// Why CM refuses the algorithm for its descriptor (the buffer, the rows only the module's size can judge),
// or nothing; said and halted on by the enable step.
std::string module_misfit();
// An algorithm that programs words and names no BLOCKING_MASK= programs 2-byte units (CM's last step).
void units_of_word_programming();
// The enable step of CM after the download (steps of a running or a table-function algorithm); false,
// with the message written and the algorithm unloaded, when the module could not be enabled.
bool enable_running_algorithm();
bool enable_table_algorithm();
// The commands a table-function algorithm lets run, by its descriptor and directives; the menu is left as
// it is.
void set_commands_of_table_algorithm();
// Whether a script line of command `slot` would run once the algorithm whose settings are in place is
// loaded, or end the script as a command inactive for it. A running algorithm's capability list is known
// only once it runs: each capability is taken as offered. The command table is left as it is.
bool command_runs_once_loaded(int slot);
// "Module = " text of a file name for the configuration panel.
std::string module_label(const std::string& file_name);
// chalbrook's CM line: file name and, when the last word is hexadecimal, the base address.
void split_cm_script_line(const std::string& rest, std::string& file, bool& base_given, std::uint32_t& base);

} // namespace engine
