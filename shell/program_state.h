// Program-wide state, the termination exception and the few services that decide where files named
// without a directory are looked for.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace shell {

// Which program runs: chosen by the entry code at start-up, never by #ifdef.
enum class ProgramKind { halbrook, chalbrook };

// The messages of the two run endings below.
inline constexpr const char* kExitingApplication = "Exiting Application..."; // ends the program
inline constexpr const char* kHaltingScript = "Halting Script...";           // chalbrook keeps its window

// Unwinds the running command. A catch-all never swallows it: it catches this type first and rethrows.
// Raised as it is (for example "Elf Load Error...") it ends that command and is shown as an error. How
// far an exception goes is its type, never its text: RunEnding below, engine::CommandEnded (the
// command ends, its failure already written).
class CommandException : public std::runtime_error {
public:
    explicit CommandException(const std::string& message) : std::runtime_error(message) {}
};

// The run ends: the program, or chalbrook's script. Never shown as an error; a handler that ends a
// failure on its own (the firmware updater's "Error.") lets it pass.
class RunEnding : public CommandException {
protected:
    explicit RunEnding(const char* message) : CommandException(message) {}
};

// The program ends (terminate_program): the event loop has been told to end.
class ExitingApplication : public RunEnding {
public:
    ExitingApplication() : RunEnding(kExitingApplication) {}
};

// chalbrook's halt that keeps its window open: the script ends, the program waits for Quit.
class HaltingScript : public RunEnding {
public:
    HaltingScript() : RunEnding(kHaltingScript) {}
};

// The capture-log state object; its one field is the log's open state.
class Tgui_status {
public:
    bool logfile_open = false;
};
void set_logfile_open(Tgui_status& status, bool value);

// What the windowed shell (or a test) lets the core call upward. Headless, both are no-ops.
class ApplicationHooks {
public:
    virtual ~ApplicationHooks() = default;
    // Handle pending window events while a command polls for keys.
    virtual void process_messages() {}
    // Ask the event loop to end when it next looks for events.
    virtual void request_terminate() {}
};
// nullptr restores the headless hooks. The caller keeps ownership.
void set_application_hooks(ApplicationHooks* hooks);
ApplicationHooks& application_hooks();

// The routine that ends the program with a halt code (internal_prog_halt): each program installs its
// own (engine_runtime installs the standard one at its init). It must not return; if it does, the
// caller still raises ExitingApplication.
using HaltRoutine = void (*)(std::int32_t code);
void install_halt_routine(HaltRoutine routine); // nullptr: fallback (pending_exit_code + terminate)
// Writes the halt note first (below), then runs the program's halt.
[[noreturn]] void run_halt_routine(std::int32_t code);

// What a command must still say when the run ends in its middle (EM's preserved data not yet back, PS's
// number that may be in flash): the command installs the writer for the step, and every ending writes it
// once, before the user is asked anything or the program ends: a halt, the program's end
// (terminate_program), and the link's recovery before it shows the connection manager or ends the run.
using HaltNoteWriter = void (*)();
void set_halt_note(HaltNoteWriter writer);
// Writes the note once (nothing when none is installed); its lines are shown and logged though the
// program is ending.
void write_halt_note();
// Installs the writer for a command's step (nothing when `on` is false) and takes it away at its end.
class HaltNoteScope {
public:
    explicit HaltNoteScope(HaltNoteWriter write, bool on = true) {
        if (on) set_halt_note(write);
    }
    ~HaltNoteScope() { set_halt_note(nullptr); }
    HaltNoteScope(const HaltNoteScope&) = delete;
    HaltNoteScope& operator=(const HaltNoteScope&) = delete;
};

struct ProgramState {
    ProgramKind program_kind = ProgramKind::halbrook;
    bool program_terminating = false;
    // The application has been told to terminate (the event loop ends at its next look).
    bool application_terminate_requested = false;
    bool key_available = false;
    bool abort_requested = false;
    char last_key = 0;
    bool command_busy = false;
    Tgui_status gui_status;
    std::string desktop_file_name = "Halbrook.dsk";
    std::string working_directory;
    std::uint32_t address_mask = 0xFFFFFF;
    std::uint8_t address_digits = 6;
    std::uint32_t range_low = 0;
    std::uint32_t range_high = 0xFFFFFF;
    std::uint32_t address_offset = 0;
    std::uint16_t registered_messages[4] = {0, 0, 0, 0};
    bool path_checks_enabled = true;
    std::int32_t pending_exit_code = 0;
    // Process exit code set by terminate_program(code); the entry code returns it.
    std::int32_t exit_code = 0;
    bool exit_code_set = false;
    std::string version_text = "Version 5.74.00.00";
    // Steps under way that must finish before the program or the run may end (RunEndHold).
    int run_end_holds = 0;
};
extern ProgramState program_state;

// Held while a step runs that must finish before the run can end: EM from its erase until the preserved
// data is written back. Meanwhile the abort button (its second click too), the close box and the
// termination signals only abort the running command, as the first click does: the command ends its own
// way (EM writes the preserved data back) and the run ends after it.
class RunEndHold {
public:
    RunEndHold() { ++program_state.run_end_holds; }
    ~RunEndHold() { --program_state.run_end_holds; }
    RunEndHold(const RunEndHold&) = delete;
    RunEndHold& operator=(const RunEndHold&) = delete;
};
inline bool run_end_held() {
    return program_state.run_end_holds > 0;
}

// The program's file name, and its desktop file's ("Halbrook.dsk", "CHalbrook.dsk").
std::string program_name(ProgramKind kind);
std::string desktop_file_name(ProgramKind kind);
// The script chalbrook runs when none is named, in the program folder.
inline constexpr const char* kDefaultScriptName = "prog.cfg";

// Resets the state for the given program (desktop file "Halbrook.dsk" or "CHalbrook.dsk", working
// directory = program folder, address width, flags) and runs choose_working_directory.
void init_program_state(ProgramKind kind = ProgramKind::halbrook);
void shutdown_program_state();

// 4..8 hexadecimal digits for the largest target address.
std::uint8_t address_digits_for(std::uint32_t mask);

// A stop signal (Ctrl-C, a termination request, a closed terminal) has come to the process since the
// program state was set up. The programs' signal handlers note it (async-signal-safe: it sets a flag); the
// waits on the program's way out, which look at no events, end at it.
void note_stop_signal();
bool stop_signal_came();

// The program's end asked for without raising (the close box, a termination signal): sets the
// terminate flags and asks the event loop to end (once). A running command stops at its next key poll,
// the dialogs that are open close as cancelled, and the forms are destroyed in their order.
void request_program_end();
// The only orderly way to end the program: the halt note, request_program_end, then ExitingApplication.
[[noreturn]] void terminate_program();
[[noreturn]] void terminate_program(std::int32_t exit_code);

// Prompt for a text through the guarded input query; the answer is cut to max_length (1..255).
void input_string_dialog(const std::string& prompt, std::size_t max_length, std::string& value,
                         bool& cancelled);

// True when the directory part of the name exists (or is empty); with report a failure writes
// "Error : Invalid Path.(" + name + ")".
bool path_is_valid(const std::string& name, bool report);
bool path_is_writable(const std::string& name, bool report);
void choose_working_directory();

// A bare name is looked for in the working directory, then in the program folder; on success name
// becomes the found path. A name with a directory part is only tested. Wildcards never match.
bool locate_file(std::string& name);

} // namespace shell
