// chalbrook's script runner: pre-processor, line reader, word readers, range commands, the halt that
// ends a run with its exit code, and the loop that hands every command line to the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/script_host.h"
#include "engine/runtime/command_slots.h"
#include "engine/runtime/exit_codes.h"

namespace cli {

constexpr int max_param_replacements = 64;

void init_script_runner();
void shutdown_script_runner();

// Keep-open options "?" and "!" of the command line.
void set_keep_open(bool always, bool on_error);
bool keep_open_always();
bool keep_open_on_error();
bool quit_requested();

// Replaces %PARAMd (and /PARAMd for a d given on the command line) and notes the original line.
std::string substitute_script_params(const std::string& line);

// Reads the whole script once and applies its directives (codes 47 on a bad directive).
void preprocess_script(const std::string& file_name);
// Opens the script for the run; false when it cannot be read.
bool open_script(const std::string& file_name);
// The script a run reads: the named one, else prog.cfg in the program folder.
std::string script_file_name(const std::string& named_script);
// Chooses the script (script_file_name), pre-processes and opens it; ends with code 40 when there is
// none, or when it cannot be read or is not 8-bit text.
void choose_and_open_script(const std::string& named_script);

void start_script();
void run_next_script_line();
int current_command();
const std::string& current_script_line();
std::size_t scan_position();
// The rest of the command line after the scan position, trimmed (CM, SS and CS take their name here).
std::string script_line_rest();

// The command lines after the current one, in order, remarks left out: the slot, the rest of the line
// after the mnemonic (cut at its comment, trimmed) and the line's number. The list ends before a line at
// which the runner would end the run (a command the algorithm does not offer, a comment cut inside a
// parameter's value).
struct UpcomingCommand {
    int slot = 0;
    std::string rest;
    std::size_t line = 0;
};
std::vector<UpcomingCommand> upcoming_commands();
// Every command line of the script choose_and_open_script would open, read now without a word, before
// the port opens (the algorithm's offer not known yet: a line is left out only where a comment cut
// inside a parameter's value ends the run); empty when it is no regular file or cannot be read.
std::vector<UpcomingCommand> script_commands(const std::string& named_script);
// The number of the script line the runner is at (1-based; 0 before the first).
std::size_t current_line_number();

std::string next_script_word();
std::uint32_t next_script_hex_param();
std::uint32_t next_script_hex_param_msg(const std::string& error_text);

[[noreturn]] void script_line_error(int line_number, const std::string& text, const std::string& line);
bool confirm_yes(const std::string& title, const std::string& text);
[[noreturn]] void internal_prog_halt(int code);
// A halt has run: the run's exit code is decided, and nothing that comes later (a signal, a click) may
// change it.
bool run_ended();
// QU: the run ends with 0 at once, whatever the keep-open options say.
[[noreturn]] void quit_script();

void upload_range();
void program_range();
void blank_check_range();
void verify_range();

// chalbrook's dispatcher: one call runs the whole script (the start timer's handler calls it).
void usr_pickwindow_response();
// Runs one step of the program (a start-up step, the start timer's handler, a window's event) so that no
// exception leaves it: a run ending (shell::RunEnding: the termination, the keep-open halt) ends it
// quietly; any other exception is written as the status line "WARNING!!!! = " + its message and ends
// the run with code 96. False when the step did not end normally.
bool run_guarded(void (*step)());
// The start timer's handler: the whole script inside run_guarded.
void run_script_guarded();

// Frees the lookup tables and the line store (the status window's destruction).
void free_script_tables();

} // namespace cli
