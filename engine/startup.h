// Programmer start-up: the command-line options of both programs, the restore of the programmer's file
// names from the desktop file, the connection to the target, the command loop start and the shut-down.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/command_table.h"
#include "platform/paths.h"
#include "shell/desktop.h"

namespace engine {

// Everything the option loop decides. parse_command_line fills it without touching a target, a window or
// a file (SHOWPORTS and /LOGFILE only record their names); apply_command_line hands it to the owners.
struct CommandLineSettings {
    bool scan = true; // NOSCAN clears it
    bool sort = true; // NOSORT clears it
    bool range_check_skip = false;
    bool verbose = false;
    bool debug_timeouts = false; // /DEBUGTIMEOUTS: the three link time-outs := 5000000
    std::optional<std::string> log_file;
    std::optional<std::uint16_t> open_port; // 1..8, LPTn, LPTADDR, USBn
    bool parallel_interface = false;        // 1..8, LPTn, LPTADDR set the parallel interface type
    std::optional<std::uint32_t> lpt_address;
    int interface_class = 4;   // 0 parallel/PCI, 1 USB pod, 2 stand-alone layer, 4 none given
    int interface_subtype = 3; // 0 stand-alone programmer, 1 trace pod, 2 OpenSDA, 3 none given
    bool port_given = false;
    std::string port_name;
    std::array<std::optional<std::string>, 10> params{};
    std::vector<int> activated_commands;
    std::optional<std::uint32_t> bus_frequency_hz;
    std::optional<std::uint32_t> speed_setting; // PCI_DELAY / BDM_SPEED
    std::optional<std::uint16_t> io_delay_cnt;
    std::optional<std::uint16_t> reset_delay;
    std::optional<std::uint16_t> hs_error_reload;
    std::optional<std::uint16_t> hs_error_lpt_count;
    std::optional<std::string> show_ports_file; // SHOWPORTS: list the ports and end
    // CHalbrook only.
    bool keep_open_always = false;   // ?
    bool keep_open_on_error = false; // !
    bool hide_app = false;
    std::optional<std::string> script_file;
    // Status lines the loop writes on its way (the /PARAM echo).
    std::vector<std::string> notes;
};

// The loop's verdict: ok, or an error with its status line, whether an error box goes with it, and the
// halt code.
struct CommandLineError {
    std::string message;
    bool show_box = true;
    int halt_code = 0;
    std::string box_text; // when the box says something else than the status line
};

// args: the arguments after the program name. file_kind tells what an argument names: an unrecognised
// argument of CHalbrook that names something is its script, and one that an option takes by its first
// characters (LPT1..., SHOWPORTS...) while it names something is refused. The capture log is only named
// here: it is created once the whole command line is read (open_log_file), when the script it must not
// overwrite is known.
std::optional<CommandLineError>
parse_command_line(ProgramKind kind, const std::vector<std::string>& args, CommandLineSettings& out,
                   platform::FileKind (*file_kind)(const std::string&) = nullptr);
// A file the run reads that no output of the run may replace, and what it is to the run ("the script
// file", "a settings file the program reads").
using shell::UsedFile;
// What `name` is to the run when writing there would destroy a file it runs from or has read: the program
// itself, a library it has loaded, or one of `files`, however named (through a link, or a hard link);
// nothing when it is none of them.
std::optional<std::string> file_in_use(const std::string& name, const std::vector<UsedFile>& files);
// The files the program runs from besides itself and its libraries: in CHalbrook the script and prog.cfg
// beside the program, the settings files (the default-desktop definition and file, the desktop file, the
// per-user store), what the other program of the pair reads in the folder both share, and the pod firmware
// images beside the program that an update may read (targetlink::FirmwareUpdateHook::image_files).
std::vector<UsedFile> files_run_from();
// The files the script's SS (with `objects`), CS and CM lines name, found as those commands find them, each
// with the name the line gives (UsedFile::typed); a name that finds nothing is the file an output there would
// create for the line to read.
std::vector<UsedFile> files_the_script_names(bool objects);
// Those, and what the start has read or the script will read: the object, serial and algorithm files
// restored from the desktop file, those the script's SS, CS and CM lines name, and the capture log once it
// is open. No output named on the command line (the capture log, the port list) may be one of them.
std::vector<UsedFile> files_read_at_start();
// The files the run uses now: the serial file chosen, the algorithm file loaded and the capture log.
void add_files_used_now(std::vector<UsedFile>& files);
// What no write of the program's own settings files (the desktop file, the per-user store) may replace
// (shell::settings_write_refusal): files_read_at_start less those settings files, which such a write
// keeps section by section, with the program itself and the files the run uses now, the object file
// chosen among them. The start-up installs it.
std::vector<UsedFile> files_settings_writes_keep();
// Why no output could be made at `name` (`err`: the failed call's errno), as the end of "the log file ...":
// what is there when it is no regular file (a folder, a FIFO, a link to nothing), else the system's
// reason. `fifo_needs_reader`: a FIFO with a reader would have taken the output (the capture log).
std::string output_failure(const std::string& name, int err, bool fifo_needs_reader);
// Creates the capture log the command line names; an error when it cannot be created (saying why), or
// is one of the files in use (file_in_use), which is then left as it was.
std::optional<CommandLineError> open_log_file(const std::string& name, const std::vector<UsedFile>& files,
                                              bool (*open_log)(const std::string&));

// Entry code gives the arguments (and the whole command line for the "Command Line :" status line), before
// the desktop check at start: that asks for the files the command line names.
void set_command_line(const std::vector<std::string>& argv);
// The options read into startup.settings (parse_command_line), and the /PARAMd values the script's lines
// take; the error the option loop found.
std::optional<CommandLineError> read_command_line();
std::string get_command_line();

void programmer_startup();
void start_command_loop();
void shutdown_programmer();
void load_programmer_settings();
void save_programmer_settings();

// Until the connection manager exists it returns at once; true when the user chose to go on.
bool show_connection_dialog_at_start();

struct StartupState {
    std::vector<std::string> args; // argv[1..]
    std::string command_line;
    CommandLineSettings settings;
    bool command_line_read = false; // settings hold what read_command_line found
    // The files the script names, read once for files_settings_writes_keep.
    std::optional<std::vector<UsedFile>> script_named_files;
    std::string help_file; // the help's contents page (contents.html) when it exists
};
extern StartupState startup;

void init_startup();
void shutdown_startup();

} // namespace engine
