#pragma once
// Short forms of the shell, runtime and clock services that the programming commands use on every
// line: status output, keys, time, the halt and the prompts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/runtime/exit_codes.h"
#include "shell/program_state.h"

namespace engine {

constexpr char BEL = '\x07';
constexpr char BS = '\x08';
constexpr std::uint16_t KEY_ESC = 283;

void out_line(std::string_view text);     // writeln_status: a whole line
void out(std::string_view text);          // write_status
void out_end_partial();                   // end_partial_line
void out_end_line(std::string_view text); // end_status_line: the result that ends a progress line
void out_beep();
// An empty status line, then the message (the form of every message that stops an operation).
void out_error(std::string_view text);
// The same message as a whole line, for one that stops an operation whose progress line is open: that
// line ends first and goes on below the message to its result ("Programming. Error during
// programming."), its address field taken back when no address filled it; the empty line comes first
// only where no line goes on.
void out_error_line(std::string_view text);

bool cli_mode(); // running as chalbrook
[[noreturn]] void halt_run(std::int32_t code);
// The halt note (EM's preserved data not yet restored, PS's number that may be in flash) lives with the
// halt in the shell, where every ending reaches it: the halt, the program's end, the link's recovery.
using shell::HaltNoteScope;
using shell::write_halt_note;
// A cancelled command ends the run once it has said so: always in chalbrook; in halbrook when the cancel
// came from the program's end (the close box, a termination signal), as chalbrook's signals end its run.
bool cancel_ends_run();

bool poll_key();              // key_pressed
bool poll_key_paced();        // key_pressed_paced: for loops that ask at every byte
std::uint16_t read_key_ext(); // read_key_extended
std::uint64_t clock_now_us(); // platform clock
void clock_delay_us(std::uint64_t us);
// After a question: one that a request to end closed (the close box, a termination signal) was not
// answered, and its answer must not be taken. The request is the command's stop, seen through the key
// poll as every wait sees it: "Canceled by user." and the end of the run, nothing done after it.
void stop_if_question_closed();
// The pause between two polls of a wait that has lasted `waited_us`: slept, at least `least_us`, and a
// sixteenth of the wait so far up to 10 ms, so that a long erase costs few status reads and little
// processor time while a quick command is still seen at once.
void clock_poll_pause(std::uint64_t waited_us, std::uint64_t least_us);
void busy_start();
void busy_stop();

// Text prompt; false when cancelled.
bool prompt_text(std::string_view prompt, std::string& answer, std::size_t max_length);
// Hexadecimal address prompt ("$" put in front), asked again until it parses; false when cancelled.
bool prompt_hex(std::string_view prompt, std::uint32_t& value, std::string_view default_answer = "");
// Error box (one OK button).
void error_box(std::string_view text);

// Script words of chalbrook's current line (empty at the end of the line).
std::string script_word();
// Hexadecimal script word; false when missing or not a number.
bool script_hex(std::uint32_t& value);
// A script word read as script_hex reads it (EM's look at the lines ahead reads them alike).
std::optional<std::uint32_t> script_hex_value(const std::string& word);
// The text of the current script line from the scan position after the mnemonic, untrimmed: it starts
// with the blank that ended the mnemonic, whatever column the mnemonic stood in.
std::string script_line_rest();
// A file name on the current script line (SS, CS, UM, UR): the rest of the line from the scan position,
// cut at a ";" comment and trimmed, so that a name may hold blanks.
std::string script_file_name();

// Installed by the command-line runner: the current script line (the engine hooks give only words) and
// the 1-based scan position in it. Without the position, the one after the line's first word (the
// mnemonic) is taken.
// A command line the script comes to after the current one (remarks left out): its command slot, the
// rest of the line after the mnemonic (without its comment) and the line's number.
struct ScriptCommandAhead {
    std::uint16_t slot = 0;
    std::string rest;
    std::size_t line = 0;
};
struct ProgScriptHooks {
    std::string (*current_script_line)() = nullptr;
    std::size_t (*scan_position)() = nullptr;
    // The command lines after the current one, up to the end of the script or the first line the runner
    // would end the run at (before any CM line: a command the algorithm loaded now does not offer).
    std::vector<ScriptCommandAhead> (*upcoming_commands)() = nullptr;
    // The number of the script line that runs now.
    std::size_t (*current_line_number)() = nullptr;
    // Every command line of the script the run will read (named, else the default one), read before it
    // is opened: the start knows the files its lines name before any output is made. Empty when it
    // cannot be read now; its opening says why.
    std::vector<ScriptCommandAhead> (*script_commands)(const std::string& named_script) = nullptr;
};
extern ProgScriptHooks prog_script_hooks;

} // namespace engine
