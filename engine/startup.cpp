// Command-line options of both programs and the programmer's saved file names.
#include "engine/startup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/engine_hooks.h"
#include "engine/engine_state.h"
#include "engine/prog_io.h"
#include "engine/prog_module.h"
#include "engine/runtime/runtime.h"
#include "link/link_hooks.h"
#include "link/pod_driver.h"
#include "link/ports.h"
#include "platform/atomic_file.h"
#include "platform/dynlib.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/program_folder.h"
#include "platform/script_blanks.h"
#include "shell/desktop.h"
#include "shell/ini_access.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/strings.h"

namespace engine {

StartupState startup;

namespace {

bool begins(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

CommandLineError error(std::string message, int code, bool box = true) {
    return CommandLineError{std::move(message), box, code, {}};
}

// What makes the text after an option's own form a file name: a folder in it, or an extension (a dot and
// a last part that is not a number alone, so that PORT=192.168.1.10 stays an address).
bool file_name_mark(std::string_view rest) {
    if (rest.find_first_of("/\\") != std::string_view::npos) return true;
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == rest.size()) return false;
    const std::string_view last = rest.substr(dot + 1);
    return last.find_first_not_of("0123456789") != std::string_view::npos;
}

// A port of the table answers to this name (PORT= of a device whose name has a dot in it).
bool port_named(const std::string& up) {
    const std::string wanted = shell::Trim(up);
    for (const auto& r : targetlink::hub_state().port_table)
        for (const std::string& n : r.names)
            if (r.address != 0 && !wanted.empty() && shell::UpCaseStr(shell::Trim(n)) == wanted) return true;
    return false;
}

// An argument that a test takes by its first characters only, but that goes on past the option's own
// form with what makes a file name (lpt1board.cfg, usb1/board.cfg, interface=usbcorvex.cfg): in CHalbrook
// a script name, never the option. The option's own form: LPTn and PCIn, USB and a number, SHOWPORTS
// (with "=" the port list's name), INTERFACE= and the longest kind it begins with, PORT= and a port name.
// /PARAMd= and ACTIVATECOMMAND= take everything after their "=" as their value.
bool script_name_past_option(const std::string& up) {
    const auto past = [&up](std::size_t n) { return file_name_mark(std::string_view(up).substr(n)); };
    if (up.size() >= 4 && begins(up, "LPT") && up[3] >= '1' && up[3] <= '8') return past(4);
    if (up.size() >= 4 && begins(up, "PCI") && up[3] >= '1' && up[3] <= '9') return past(4);
    if (begins(up, "SHOWPORTS")) return !(up.size() > 9 && up[9] == '=') && past(9);
    if (begins(up, "USB")) {
        std::int32_t num = 0;
        return !shell::Str2Long(up.substr(3), num) && past(3);
    }
    if (begins(up, "INTERFACE=")) {
        // The longest kind it begins with: TOLVEN16/32 rather than TOLVEN16.
        std::size_t kind = 0;
        for (const targetlink::PodDriver* d : targetlink::pod_drivers())
            for (const std::string_view n : d->interface_names)
                if (up.compare(10, n.size(), n) == 0) kind = std::max(kind, n.size());
        if (kind > 0) return past(10 + kind);
    }
    if (begins(up, "PORT=")) return past(5) && !port_named(up.substr(5));
    return false;
}

} // namespace

std::optional<CommandLineError> parse_command_line(ProgramKind kind, const std::vector<std::string>& args,
                                                   CommandLineSettings& out,
                                                   platform::FileKind (*file_kind_fn)(const std::string&)) {
    const bool chalbrook = kind == ProgramKind::chalbrook;
    const std::size_t n = args.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& arg = args[i];
        const std::string up = shell::UpCaseStr(arg);
        // The value of an option that takes one: the next argument, or nothing past the last one.
        auto value = [&](std::string& v) {
            if (i + 1 >= n) {
                v.clear();
                return false;
            }
            v = args[++i];
            return true;
        };
        // Options whose value is the next argument: Str2Long (not negative) or Str2Word; bad or missing: 42.
        auto long_value = [&](const char* message,
                              std::optional<std::uint32_t>& into) -> std::optional<CommandLineError> {
            std::string text;
            std::int32_t x = 0;
            if (!value(text) || !shell::Str2Long(text, x) || x < 0) return error(message, 42, !chalbrook);
            into = static_cast<std::uint32_t>(x);
            return std::nullopt;
        };
        auto word_value = [&](const char* message,
                              std::optional<std::uint16_t>& into) -> std::optional<CommandLineError> {
            std::string text;
            std::uint16_t w = 0;
            if (!value(text) || !shell::Str2Word(text, w)) return error(message, 42, !chalbrook);
            into = w;
            return std::nullopt;
        };
        const auto names = [&] { return file_kind_fn ? file_kind_fn(arg) : platform::FileKind::none; };
        auto unrecognised = [&]() -> std::optional<CommandLineError> {
            if (chalbrook) {
                // Whatever it names is meant as the script; one that is no regular file (a FIFO, a
                // device) is refused with that reason when the script is opened.
                if (names() != platform::FileKind::none) {
                    out.script_file = arg;
                    return std::nullopt;
                }
                return error("Error - Invalid command line parameter (" + arg + ").", 43, false);
            }
            if (arg.size() == 1) return error("Error - Invalid command line parameter (" + arg + ").", 43);
            return error("Error - Invalid command line parameter(" + arg + ").", 43);
        };

        // An option's name that is also the name of a file there (LPT1, hideapp, V): neither reading is
        // chosen for the user. A folder is never a script, so it leaves the option alone.
        auto prefix_taken = [&](const std::string& option) -> std::optional<CommandLineError> {
            const platform::FileKind kind = names();
            if (!chalbrook || kind == platform::FileKind::none || kind == platform::FileKind::folder)
                return std::nullopt;
            const std::string as_path = platform::is_absolute(arg) ? "/." + arg : "./" + arg;
            return error("Error - Invalid command line parameter (" + arg + "): it reads as the option " +
                             option + " and names the file " + arg + "; write " + as_path +
                             " to run that file as the script.",
                         43, false);
        };

        // lpt1board.cfg is a script's name, whether or not the file is there.
        if (chalbrook && script_name_past_option(up)) {
            if (auto e = unrecognised()) return e;
            continue;
        }

        if (arg.size() == 1) {
            const char c = up[0];
            const bool option = (c >= '1' && c <= '8') || c == 'V' || (chalbrook && (c == '!' || c == '?'));
            if (option) {
                if (auto e = prefix_taken(up)) return e;
            }
            if (c >= '1' && c <= '8') {
                out.open_port = static_cast<std::uint16_t>(c - '0');
                out.parallel_interface = true;
            } else if (c == 'V') {
                out.range_check_skip = true;
            } else if (chalbrook && c == '!') {
                out.keep_open_on_error = true;
            } else if (chalbrook && c == '?') {
                out.keep_open_always = true;
            } else if (auto e = unrecognised()) {
                return e;
            }
            continue;
        }

        bool recognised = false;
        std::string v;
        if (up == "/DEBUGTIMEOUTS") recognised = true, out.debug_timeouts = true;
        if (up == "NOSORT") recognised = true, out.sort = false;
        if (up == "%PRJFILE.S19%") recognised = true;
        if (up == "NOSCAN") recognised = true, out.scan = false;
        if (up == "/LOGFILE") {
            recognised = true;
            if (!value(v)) return error("Error in logfile name on command line.(" + v + ")", 43, !chalbrook);
            // Trimmed as a name in a script is: a blank pasted after it made a file no one could see.
            out.log_file = platform::trim_script_blanks(v);
        }
        if (up == "/VERBOSE") recognised = true, out.verbose = true;
        if (up.size() >= 4 && begins(up, "LPT") && up[3] >= '1' && up[3] <= '8') {
            if (auto e = prefix_taken(up.substr(0, 4))) return e;
            recognised = true;
            out.open_port = static_cast<std::uint16_t>(targetlink::LPT_DRIVER.first_port + (up[3] - '1'));
            out.parallel_interface = true;
        }
        if (up == "LPTADDR") {
            recognised = true;
            std::int32_t addr = 0;
            const bool got = value(v);
            const std::string text = begins(v, "$") ? v : "$" + v;
            if (!got || !shell::Str2Long(text, addr))
                return error("Error in lptport address on command line.(" + v + ")", 42, !chalbrook);
            out.lpt_address = static_cast<std::uint32_t>(addr);
            out.open_port = targetlink::LPT_DRIVER.first_port;
            out.parallel_interface = true;
        }
        if (up.size() >= 4 && begins(up, "PCI") && up[3] >= '1' && up[3] <= '9') {
            if (auto e = prefix_taken(up.substr(0, 4))) return e;
            recognised = true;
            out.interface_class = targetlink::PCI_DRIVER.interface_type;
            out.port_given = true;
            out.port_name = arg;
        }
        if (begins(up, "SHOWPORTS")) {
            if (auto e = prefix_taken("SHOWPORTS")) return e;
            std::string file = "ports.txt";
            if (up.size() > 9 && up[9] == '=') file = platform::trim_script_blanks(arg.substr(10));
            if (platform::base_name(file) == file) file = platform::join(platform::program_folder(), file);
            out.show_ports_file = file;
            return std::nullopt; // the program lists the ports and ends: nothing after is looked at
        }
        if (begins(up, "USB")) {
            std::int32_t num = 0;
            const bool number = shell::Str2Long(up.substr(3), num);
            if (!number || num > 0) {
                if (auto e = prefix_taken(number ? "USB" + std::to_string(num) : std::string("USB")))
                    return e;
            }
            if (!number)
                return CommandLineError{"Error in Port/Interface settings on commandline.", !chalbrook, 54,
                                        "Error in Port setting in scriptfile."};
            if (num > 0) {
                recognised = true;
                // Pod n is port n of the USB pods' range; past the last port number it names the
                // number just below the range, which the table lacks.
                const targetlink::PodDriver& usb = targetlink::usb_pod_range();
                const int below = usb.first_port - 1;
                out.open_port =
                    static_cast<std::uint16_t>(num <= targetlink::MAX_PORT - below ? below + num : below);
                out.interface_class = usb.interface_type;
                out.port_given = true;
                out.port_name = arg;
            }
        }
        if (up.size() >= 8 && begins(up, "/PARAM") && up[6] >= '0' && up[6] <= '9' && up[7] == '=') {
            if (auto e = prefix_taken(up.substr(0, 8))) return e;
            recognised = true;
            const int d = up[6] - '0';
            // Kept whole: a path cut short would make UR or SS use another file.
            const std::string text = arg.substr(8);
            out.params[d] = text;
            out.notes.push_back("/PARAM" + std::string(1, up[6]) + " = " + text);
        }
        if (begins(up, "ACTIVATECOMMAND=")) {
            std::int32_t cmd = 0;
            if (shell::Str2Long(up.substr(16), cmd) && cmd >= 1 && cmd <= kCommandSlots) {
                if (auto e = prefix_taken("ACTIVATECOMMAND=")) return e;
                recognised = true;
                out.activated_commands.push_back(cmd);
            }
        }
        int type = 0, family = -1;
        if (begins(up, "INTERFACE=") && targetlink::interface_named(up.substr(10), type, family)) {
            if (auto e = prefix_taken("INTERFACE=")) return e;
            recognised = true;
            out.interface_class = type;
            if (family >= 0) out.interface_subtype = family;
        }
        if (begins(up, "PORT=")) {
            if (auto e = prefix_taken("PORT=")) return e;
            recognised = true;
            out.port_given = true;
            out.port_name = up.substr(5, 100);
        }
        if (up == "FREQ") {
            recognised = true;
            if (auto e = long_value("Error in frequency on command line.", out.bus_frequency_hz)) return e;
        }
        if (up == "PCI_DELAY" || up == "BDM_SPEED") {
            recognised = true;
            if (auto e = long_value("Error in pci_delay number on command line.", out.speed_setting))
                return e;
        }
        if (up == "IO_DELAY_CNT") {
            recognised = true;
            if (auto e = word_value("Error in io_delay_cnt number on command line.", out.io_delay_cnt))
                return e;
        }
        if (up == "RESET_DELAY") {
            recognised = true;
            if (auto e = word_value("Error in reset_delay number on command line.", out.reset_delay))
                return e;
        }
        if (up == "HS_ERROR") {
            recognised = true;
            std::uint16_t w1 = 0, w2 = 0;
            std::string v2;
            if (!value(v) || !shell::Str2Word(v, w1) || !value(v2) || !shell::Str2Word(v2, w2))
                return error("Error in hs_error number on command line.", 42, false);
            out.hs_error_reload = w1;
            out.hs_error_lpt_count = w2;
        }
        if (chalbrook && up == "HIDEAPP") recognised = true, out.hide_app = true;
        if (!recognised) {
            if (auto e = unrecognised()) return e;
        } else if (auto e = prefix_taken(up)) {
            // A whole-word option (NOSORT, HIDEAPP, FREQ...): the options taken by their first characters
            // have been looked at above.
            return e;
        }
    }

    // A bare cable number or PCI card with no interface named: the parallel cable.
    if (out.port_given && out.interface_class == 4) {
        const std::string& p = out.port_name;
        const bool lpt_name = p.size() == 1 && p[0] >= '1' && p[0] <= '4';
        const bool pci_name =
            p.size() == 4 && shell::UpCaseStr(p.substr(0, 3)) == "PCI" && p[3] >= '1' && p[3] <= '4';
        if (lpt_name || pci_name) {
            out.interface_class = targetlink::LPT_DRIVER.interface_type;
            out.notes.push_back("Note - Auto-selecting parallel port cable interface type.");
        }
    }
    return std::nullopt;
}

std::optional<std::string> file_in_use(const std::string& name, const std::vector<UsedFile>& files) {
    // A library cut short under the running program ends it with a bus error.
    switch (platform::file_in_use_by_process(name)) {
    case platform::FileInUse::program_file:
        return "the program itself";
    case platform::FileInUse::mapped_file:
        return "a library the program has loaded";
    case platform::FileInUse::no:
        break;
    }
    // A name a script line gives is found whatever its case: a file of another case written beside it is
    // read in its place.
    for (const UsedFile& f : files)
        if ((!f.path.empty() && platform::same_file(name, f.path)) ||
            (!f.typed.empty() && platform::found_case_blind(f.typed, name)))
            return f.what;
    return std::nullopt;
}

namespace {

// The script is read as the run goes: a file written over it would be run in its place. prog.cfg beside the
// program is the script of every run that names none.
void add_script_files(std::vector<UsedFile>& files) {
    if (shell::program_state.program_kind == ProgramKind::chalbrook && hooks.script_file_name) {
        files.push_back(
            {hooks.script_file_name(startup.settings.script_file.value_or("")), "the script file"});
        files.push_back({hooks.script_file_name(""), "the default script file"});
    }
}

void add_other_program_files(std::vector<UsedFile>& files) {
    for (UsedFile& f : shell::other_program_files())
        files.push_back(std::move(f));
}

// The pod updater reads its images beside the program: one written over is lost, and the pod's next
// update refused.
void add_firmware_images(std::vector<UsedFile>& files) {
    for (std::string& f : targetlink::firmware_update_hook().image_files())
        files.push_back({std::move(f), "a pod firmware image"});
}

} // namespace

std::vector<UsedFile> files_run_from() {
    std::vector<UsedFile> files;
    add_script_files(files);
    for (std::string& f : shell::settings_files())
        files.push_back({std::move(f), "a settings file the program reads"});
    add_other_program_files(files);
    add_firmware_images(files);
    return files;
}

// The files the script's SS, CS and CM lines will read, found as those commands find them (whatever the
// case of the name, CM's after its base address is split off); a name that finds nothing is the file an
// output there would create for the line to read. `objects`: SS's too.
std::vector<UsedFile> files_the_script_names(bool objects) {
    std::vector<UsedFile> files;
    if (!prog_script_hooks.script_commands) return files;
    const std::string script = startup.settings.script_file.value_or("");
    for (const ScriptCommandAhead& c : prog_script_hooks.script_commands(script)) {
        std::string name = c.rest;
        std::string what;
        if (c.slot == CMD_SS && objects) {
            what = "the object file the script names";
        } else if (c.slot == CMD_CS) {
            what = "the serial file the script names";
        } else if (c.slot == CMD_CM) {
            what = "the algorithm file the script names";
            bool base_given = false;
            std::uint32_t base = 0;
            split_cm_script_line(c.rest, name, base_given, base);
        } else {
            continue;
        }
        if (name.empty()) continue;
        const std::string native = platform::to_native_separators(name);
        files.push_back({platform::find_file_case_blind(native).value_or(native), what, native});
    }
    return files;
}

namespace {

void add_files_the_script_names(std::vector<UsedFile>& files) {
    for (UsedFile& f : files_the_script_names(true))
        files.push_back(std::move(f));
}

void add_files_restored(std::vector<UsedFile>& files) {
    if (eng.object_file_selected && eng.object_file_restored)
        files.push_back({eng.object_file_name, "the object file restored from the desktop file"});
    if (eng.serial_file_restored)
        files.push_back({eng.serial_file_name, "the serial file restored from the desktop file"});
    if (eng.prg_file_name_saved)
        files.push_back({eng.PRG_FILE_NAME, "the algorithm file restored from the desktop file"});
}

} // namespace

std::vector<UsedFile> files_read_at_start() {
    std::vector<UsedFile> files = files_run_from();
    add_files_restored(files);
    add_files_the_script_names(files);
    files.push_back({shell::capture_log_file(), "the capture log"});
    return files;
}

void add_files_used_now(std::vector<UsedFile>& files) {
    if (eng.serial_file_loaded) files.push_back({eng.serial_file_name, "the serial file chosen"});
    if (eng.algorithm_loaded) files.push_back({eng.PRG_FILE_NAME, "the algorithm file loaded"});
    files.push_back({shell::capture_log_file(), "the capture log"});
}

std::vector<UsedFile> files_settings_writes_keep() {
    // Asked first by the desktop check at start, before the programmer's start-up reads the options: the
    // script and the files it names are known only with them.
    if (!startup.command_line_read) (void)read_command_line();
    if (!startup.script_named_files) {
        // Read once: every setting written at the end asks again.
        startup.script_named_files.emplace();
        add_files_the_script_names(*startup.script_named_files);
    }
    std::vector<UsedFile> files = *startup.script_named_files;
    add_script_files(files);
    add_other_program_files(files);
    add_firmware_images(files);
    files.push_back({platform::program_file(), "the program itself"});
    add_files_restored(files);
    if (eng.object_file_selected) files.push_back({eng.object_file_name, "the object file chosen"});
    add_files_used_now(files);
    return files;
}

std::string output_failure(const std::string& name, int err, bool fifo_needs_reader) {
    const std::string reason = std::strerror(err);
    if (const auto other = platform::entry_of_another_user(name))
        return platform::foreign_entry_text(name, *other);
    const platform::FileKind kind = platform::file_kind(name);
    struct stat st {};
    if (kind == platform::FileKind::none && ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::string target(4096, '\0');
        const ssize_t n = ::readlink(name.c_str(), target.data(), target.size());
        target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return "is a link to " + target + ", which names nothing: " + reason;
    }
    switch (kind) {
    case platform::FileKind::none:
        return "cannot be created: " + reason;
    case platform::FileKind::regular:
        return "cannot be written: " + reason;
    case platform::FileKind::folder:
        return "is a folder";
    case platform::FileKind::fifo:
        return fifo_needs_reader ? "is a FIFO that nobody reads" : "is a FIFO, not a regular file";
    default:
        return "is " + platform::file_kind_text(kind) +
               (fifo_needs_reader ? ": " + reason : ", not a regular file");
    }
}

std::optional<CommandLineError> open_log_file(const std::string& name, const std::vector<UsedFile>& files,
                                              bool (*open_log)(const std::string&)) {
    const std::string message = "Error in logfile name on command line.(" + name + ") - the log file ";
    // Opening the log truncates it: the script would be gone before its first line is read, a library
    // or a settings file before they are used.
    if (auto what = file_in_use(name, files)) return error(message + "is " + *what + ".", 43);
    if (!open_log(name)) {
        const int err = errno;
        return error(message + output_failure(name, err, true) + ".", 43);
    }
    return std::nullopt;
}

void set_command_line(const std::vector<std::string>& argv) {
    startup.args.assign(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
    startup.command_line.clear();
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i) startup.command_line += ' ';
        startup.command_line += argv[i];
    }
}

std::string get_command_line() {
    return startup.command_line;
}

namespace {
const char* desktop() {
    return shell::program_state.desktop_file_name.c_str();
}

// The file chosen, by its absolute path: the desktop file serves runs from every folder, and a name kept
// as typed would find another folder's file of that name. Names kept as typed by earlier versions are
// read from the folder the run starts in, as they always were. A file whose absolute path is not known
// (the working folder's path is longer than the system gives) or that the desktop file cannot keep as it
// is (a blank at either end) is not remembered: kept otherwise, it named another file in a later run.
std::string remembered_path(const std::string& name) {
    if (name.empty()) return name;
    const std::string absolute = platform::absolute_path(name);
    if (!platform::is_absolute(absolute)) return {};
    std::filesystem::path path;
    for (const auto& part : std::filesystem::path(absolute))
        if (part != ".") path /= part;
    return platform::IniFile::keeps_value(path.string()) ? path.string() : std::string();
}
} // namespace

void load_programmer_settings() {
    // The next file choice shows its dialog even for the remembered algorithm file.
    shell::force_file_dialog = true;
    const std::string path = shell::Trim(
        shell::GET_INI_STRING(desktop(), "SAVESETTINGS", "PRGFILEPATH", platform::program_folder()));
    runtime.prg_file_path = path.empty() ? platform::program_folder() : path;

    const std::string prg = shell::GET_INI_STRING(desktop(), "SAVESETTINGS", "PRGFILENAME", "");
    if (!prg.empty()) {
        if (auto found = platform::find_file_case_blind(prg)) {
            eng.PRG_FILE_NAME = *found;
            eng.prg_file_name_saved = true;
        }
    }
    const std::string s19 = shell::GET_INI_STRING(desktop(), "SAVESETTINGS", "S19FILENAME", "");
    if (!s19.empty()) {
        if (auto found = platform::find_file_case_blind(remembered_path(s19))) {
            eng.object_file_name = *found;
            eng.object_file_selected = true;
            eng.object_file_restored = true;
            if (hooks.set_panel_label)
                hooks.set_panel_label("Windows_Object_File_Name", "Object File = " + *found);
        }
    }
    const std::string ser = shell::GET_INI_STRING(desktop(), "SAVESETTINGS", "SERIALFILENAME", "");
    if (!ser.empty() && algfile.algorithm_directives.serialize_allowed) {
        if (auto found = platform::find_file_case_blind(remembered_path(ser))) {
            eng.serial_file_name = *found;
            if (hooks.restore_serial_file && !hooks.restore_serial_file()) {
                // A file that cannot be read must not end every later run at its start: it is dropped
                // (no longer used nor remembered; the file stays as it is), and only a PS needs another.
                shell::end_partial_line();
                shell::writeln_status("Note - Serial File " + *found +
                                      " restored from the desktop file cannot be read: not used.");
                eng.serial_file_name.clear();
            } else {
                eng.serial_file_loaded = true;
                eng.serial_file_restored = true;
                if (hooks.set_panel_label)
                    hooks.set_panel_label("Windows_Serial_File_Name", "Serial File = " + *found);
            }
        }
    }
}

void save_programmer_settings() {
    shell::PUT_INI_STRING(desktop(), "SAVESETTINGS", "S19FILENAME",
                          eng.object_file_selected ? remembered_path(eng.object_file_name) : "");
    shell::PUT_INI_STRING(desktop(), "SAVESETTINGS", "PRGFILENAME",
                          eng.algorithm_loaded ? eng.PRG_FILE_NAME : "");
    shell::PUT_INI_STRING(desktop(), "SAVESETTINGS", "PRGFILEPATH", runtime.prg_file_path);
    shell::PUT_INI_STRING(desktop(), "SAVESETTINGS", "SERIALFILENAME", remembered_path(eng.serial_file_name));
}

std::optional<CommandLineError> read_command_line() {
    CommandLineSettings& s = startup.settings;
    s = CommandLineSettings{};
    auto error = parse_command_line(shell::program_state.program_kind, startup.args, s, &platform::file_kind);
    // The script's lines take the parameters: the files they name are known only with them.
    for (int d = 0; d < 10; ++d)
        if (s.params[d]) eng.param_values[d] = *s.params[d];
    startup.command_line_read = true;
    return error;
}

void init_startup() {
    startup = StartupState{};
    shell::set_settings_write_guard(&files_settings_writes_keep);
}
void shutdown_startup() {
    shell::set_settings_write_guard(nullptr);
    startup = StartupState{};
}

} // namespace engine
