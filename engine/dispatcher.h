// Runs commands: the pick list's entry points and the dispatcher that runs current_command with the busy
// flag set, drains the keys afterwards and re-checks the link. HE, QU, DE, GO, RE, EM and EN live here;
// the other commands are installed by their owners with set_command_handler.
#pragma once
#include <cstdint>

#include "engine/engine_hooks.h"
#include "shell/program_state.h"

namespace engine {

// Ends the running command, whose failure is already on the status lines: run_command takes it and the
// program goes on with the next command. A CommandException, so the catch-alls on its way let it pass;
// not a shell::RunEnding, so neither the program nor the script ends with it.
class CommandEnded : public shell::CommandException {
public:
    CommandEnded() : shell::CommandException("The command has ended.") {}
};

// Ends the running command that a stop (halbrook's ESC) met in a wait below the engine, where the
// command's own outcome cannot be: "Canceled by user." is said, and run_command takes it as the command's
// cancel. Not a CommandEnded: nothing failed.
class CommandStopped : public shell::CommandException {
public:
    CommandStopped() : shell::CommandException("The command was canceled.") {}
};

// Handler of a command slot (1..70). nullptr removes it.
void set_command_handler(std::uint16_t slot, CommandHandler handler);
CommandHandler command_handler(std::uint16_t slot);

// Entry points of halbrook: a pick-list row, a tool button/menu item (via find_command_row), the start
// timer. chalbrook's script loop (cli) takes its commands from the script and runs each through
// run_command.
void pickwindow_execute_command(std::uint16_t row);
void usr_pickwindow_response();
// The start timer's command: the one that was current when the command loop started (CM), once. A user
// quicker than the timer has run his command first (current_command is then his); when that was the
// start command itself, nothing is owed any more and nothing runs.
void run_start_command();

// One command as both programs run it: command_busy set while it runs (cleared also when it ends by an
// exception), a disabled command refused with "Selected command is not active for this module.", the
// handler (the slot's own, or `handler` for a command the script loop runs itself; CommandEnded and
// CommandStopped end it), the target cache marked stale; halbrook then drains the keys typed meanwhile.
void run_command(std::uint16_t n, CommandHandler handler = nullptr);
// The refusal of a command that is not active: an empty line, then "Selected command is not active for
// this module." with the bell. The pick list says it too when Enter finds no command to run.
void refuse_inactive_command();
// The link re-check after a command: the running algorithm's sync (when it offers one) or the BDM
// register test. False when the target did not answer.
bool link_answers_after_command();

void help_command();
void quit_command();
void delay_command();
void go_command();
void reset_command();
void erase_module_command();
void erase_if_not_blank_command();

// Installs the handlers above into their slots; the other slots keep what their owners installed, so
// the init routines may run in any order.
void install_core_handlers();
// Every slot without a handler (tests, and the engine core's shut-down).
void clear_command_handlers();

} // namespace engine
