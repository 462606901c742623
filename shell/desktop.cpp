#include "shell/desktop.h"

#include "platform/atomic_file.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/program_folder.h"
#include "platform/registry.h"
#include "shell/dialogs.h"
#include "shell/ini_access.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/strings.h"

#include <algorithm>
#include <optional>
#include <unistd.h>

namespace shell {

bool force_file_dialog = false;

namespace {

struct DesktopModule {
    ScreenInfo screen;
    DesktopWindows windows;
    std::vector<std::string> default_files; // the definition and the default desktop read at start
};
DesktopModule dm;

// Installed by the engine's start-up before this module's init, so kept apart from its state.
std::vector<UsedFile> (*settings_write_files)() = nullptr;

constexpr const char* kIniError = "Error reading from INI File";
constexpr const char* kNoDefaultHalbrook =
    "Halbrook Programmer Error - Can't find default desktop files. Halting.";
constexpr const char* kNoDefaultChalbrook =
    "CHalbrook Programmer Error - Can't find default desktop files. Halting.";
constexpr const char* kNoDefaultDesktop = "Can't find default desktop files. Halting.";
constexpr const char* kDesktopError = "Error in desktop files. Halting.";

bool is_chalbrook() {
    return program_state.program_kind == ProgramKind::chalbrook;
}

std::string definition_file(ProgramKind kind) {
    return AddBackSlash(platform::program_folder()) +
           (kind == ProgramKind::chalbrook ? "CHLBVIDM.DEF" : "HLBVIDMD.DEF");
}

// Every default desktop the program's definition file names, under any screen's section and key: a start
// on another screen takes another of them. A bare name is in the program folder, where the start, with
// the program folder as its working folder, finds it.
std::vector<std::string> default_desktops(ProgramKind kind) {
    platform::IniFile def(definition_file(kind));
    std::vector<std::string> files;
    if (!def.load()) return files;
    for (const std::string& section : def.sections())
        for (const std::string& key : def.keys(section)) {
            const std::string d = platform::to_native_separators(Trim(def.get_string(section, key)));
            if (!d.empty()) files.push_back(JustPathname(d).empty() ? platform::in_program_folder(d) : d);
        }
    return files;
}

std::int32_t ini_int(const platform::IniFile& ini, const std::string& section, const std::string& key,
                     std::int32_t def) {
    if (!ini.has_key(section, key)) return def;
    std::int32_t v = def;
    if (!ini_text_to_int(ini.get_string(section, key), v)) return def;
    return v;
}

void put_layout(platform::IniFile& ini, const std::string& name, const WindowLayout& l) {
    const std::string n = Trim(name);
    ini.set_int(n, n + "_LEFT", l.left);
    ini.set_int(n, n + "_WIDTH", l.width);
    ini.set_int(n, n + "_TOP", l.top);
    ini.set_int(n, n + "_HEIGHT", l.height);
    ini.set_int(n, n + "_STATE", l.state);
    ini.set_bool(n, n + "_VISIBLE", l.visible);
    ini.set_int(n, n + "_DATA1", l.data1);
    ini.set_int(n, n + "_DATA2", l.data2);
    ini.set_int(n, n + "_DATA3", l.data3);
}

void get_layout(const platform::IniFile& ini, const std::string& name, WindowLayout& l) {
    const std::string n = Trim(name);
    l.left = ini_int(ini, n, n + "_LEFT", l.left);
    l.width = ini_int(ini, n, n + "_WIDTH", l.width);
    l.top = ini_int(ini, n, n + "_TOP", l.top);
    l.height = ini_int(ini, n, n + "_HEIGHT", l.height);
    l.state = ini_int(ini, n, n + "_STATE", l.state);
    l.visible = ini_int(ini, n, n + "_VISIBLE", l.visible ? 1 : 0) != 0;
    l.data1 = ini_int(ini, n, n + "_DATA1", l.data1);
    l.data2 = ini_int(ini, n, n + "_DATA2", l.data2);
    l.data3 = ini_int(ini, n, n + "_DATA3", l.data3);
}

void save_window(const std::string& file, const std::string& name, DesktopWindow* w) {
    if (!w) return;
    WindowLayout l = w->current_layout();
    l.data1 = l.data2 = l.data3 = 0;
    write_window_settings(file, name, l);
}

void load_window(const std::string& file, const std::string& name, DesktopWindow* w, bool apply_visible) {
    if (!w) return;
    WindowLayout l = w->current_layout();
    read_window_settings(file, name, l);
    w->apply_layout(l, apply_visible);
}

// "desc|pattern|desc|pattern": the field at index (0-based).
std::string filter_field(const std::string& filter, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        std::size_t bar = filter.find('|', start);
        if (bar == std::string::npos) return {};
        start = bar + 1;
    }
    std::size_t end = filter.find('|', start);
    return filter.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool ends_with_separator(const std::string& s) {
    return !s.empty() && (s.back() == '/' || s.back() == '\\');
}

// Ends the program after a desktop-file failure: a box and terminate (halbrook), or a status line and
// the halt routine with the given code (chalbrook).
[[noreturn]] void desktop_halt(const std::string& halbrook_text, const std::string& chalbrook_text,
                               std::int32_t code) {
    if (is_chalbrook()) {
        writeln_status(chalbrook_text);
        run_halt_routine(code);
    }
    safe_message_dlg(halbrook_text, mtError, mbOK, 0);
    terminate_program();
}

// The line that refuses a write of the desktop file at `path`.
std::string desktop_not_saved(const std::string& path, const std::string& why) {
    return "Desktop file " + path + " not saved: " + why + ".";
}

// Loads a file of the desktop check, or ends the program with a line that names it and says why: a file
// that cannot be read whole (UTF-16 text, a control character) is left as it is, never replaced by the
// defaults its lost entries would be read as.
void load_or_halt(platform::IniFile& ini, const char* what) {
    if (ini.load()) return;
    const std::string line = std::string(what) + " " + ini.path() + " cannot be read: " + ini.problem() + ".";
    writeln_status(line);
    desktop_halt(line + " Halting.", kDesktopError, 97);
}

std::string screen_type(const ScreenInfo& s) {
    if (s.width >= 1280 && s.height >= 1024) return "1280";
    if (s.width >= 1024 && s.height >= 768) return "1024";
    return std::to_string(s.width);
}

} // namespace

std::string exe_path() {
    return AddBackSlash(platform::program_folder()) + platform::base_name(platform::program_file());
}

bool is_existing_file(const std::string& name) {
    if (name.find_first_of("*?") != std::string::npos) return false;
    return platform::file_exists(platform::to_native_separators(name));
}

WindowLayout fit_layout(const WindowLayout& layout, const LayoutArea& area) {
    // 64-bit sums: every input is any 32-bit value.
    auto fit = [](std::int64_t pos, std::int64_t size, std::int64_t min_size, std::int64_t start,
                  std::int64_t extent, std::int32_t& out_pos, std::int32_t& out_size) {
        extent = std::max(extent, min_size);
        size = std::clamp(size, min_size, extent);
        pos = std::clamp(pos, start, start + extent - size);
        out_pos = static_cast<std::int32_t>(pos);
        out_size = static_cast<std::int32_t>(size);
    };
    WindowLayout l = layout;
    fit(layout.left, layout.width, kMinWindowWidth, area.left, area.width, l.left, l.width);
    fit(layout.top, layout.height, kMinWindowHeight, area.top, area.height, l.top, l.height);
    return l;
}

void set_screen_info(const ScreenInfo& info) {
    dm.screen = info;
}

ScreenInfo screen_info() {
    return dm.screen;
}

void init_desktop() {
    dm = DesktopModule{};
    force_file_dialog = false;
    platform::set_registry_write_check(&settings_write_refusal);
}

void shutdown_desktop() {
    platform::set_registry_write_check(nullptr);
    dm.windows = DesktopWindows{};
    force_file_dialog = false;
}

void write_window_settings(const std::string& file, const std::string& name, const WindowLayout& layout) {
    platform::IniFile ini(ini_path(file));
    if (!ini.load()) {
        writeln_status(kIniError);
        return;
    }
    ini.set_int("VIDEO MODE", "HEIGHT", dm.screen.height);
    ini.set_int("VIDEO MODE", "WIDTH", dm.screen.width);
    ini.set_int("VIDEO MODE", "FONTSIZE", dm.screen.pixels_per_inch);
    put_layout(ini, name, layout);
    (void)save_settings_file(ini); // the write-back failing is silent, as for every INI write
}

void read_window_settings(const std::string& file, const std::string& name, WindowLayout& layout) {
    platform::IniFile ini(ini_path(file));
    if (!ini.load()) {
        writeln_status(kIniError);
        return;
    }
    get_layout(ini, name, layout);
}

void set_desktop_windows(const DesktopWindows& windows) {
    dm.windows = windows;
}

void save_desktop_windows(const std::string& file) {
    const DesktopWindows& w = dm.windows;
    if (!is_chalbrook()) {
        save_window(file, "PROGRAMMING_CHOICE_WINDOW", w.pick_list);
        for (std::size_t i = 0; i < w.memory.size(); ++i) {
            if (!w.memory[i]) continue;
            const std::string n = std::to_string(i + 1);
            save_window(file, "MEMORY" + n, w.memory[i]);
            PUT_INI_BOOLEAN(file, "SETTINGS", "SHOWASCII" + n, w.memory[i]->show_ascii());
        }
        save_window(file, "PROGRAMMER_STATUS", w.programmer_status);
    }
    save_window(file, "STATUS", w.status);
    save_window(file, "MAINWIN", w.main);
}

void load_desktop_windows(const std::string& file) {
    const DesktopWindows& w = dm.windows;
    if (!is_chalbrook()) {
        for (std::size_t i = 0; i < w.memory.size(); ++i)
            load_window(file, "MEMORY" + std::to_string(i + 1), w.memory[i], false);
        load_window(file, "PROGRAMMING_CHOICE_WINDOW", w.pick_list, true);
        load_window(file, "PROGRAMMER_STATUS", w.programmer_status, true);
    }
    load_window(file, "STATUS", w.status, true);
    load_window(file, "MAINWIN", w.main, true);
}

void check_default_desktop(const std::string& desktop_name) {
    const std::string desktop = ini_path(desktop_name);
    std::string definition = definition_file(program_state.program_kind);
    if (!locate_file(definition)) desktop_halt(kNoDefaultHalbrook, kNoDefaultChalbrook, 99);

    platform::IniFile def(definition);
    load_or_halt(def, "Definition file");
    const ScreenInfo s = dm.screen;
    const std::string width = std::to_string(s.width);
    const std::string ppi = std::to_string(s.pixels_per_inch);
    std::string d;
    for (const auto& [section, key] : {std::pair<std::string, std::string>{width, ppi},
                                       {width, "DEFAULT"},
                                       {screen_type(s), "DEFAULT"},
                                       {"DEFAULT", "DEFAULT"}}) {
        d = def.get_string(section, key);
        if (!d.empty()) break;
    }
    d = platform::to_native_separators(Trim(d));
    if (d.empty() || !locate_file(d)) desktop_halt(kNoDefaultDesktop, kNoDefaultChalbrook, 98);
    dm.default_files = {definition, d};
    // The run writes the desktop file at its end whatever it does: through a link onto a file in use it
    // would replace that file, so the run does not start.
    if (auto why = settings_write_refusal(desktop)) {
        const std::string line = desktop_not_saved(desktop, *why);
        writeln_status(line);
        desktop_halt(line + " Halting.", kDesktopError, 97);
    }

    platform::IniFile source(d);
    load_or_halt(source, "Default desktop file");
    platform::IniFile user(desktop);
    std::string existing = desktop;
    if (locate_file(existing)) {
        load_or_halt(user, "Desktop file");
        const std::string f = user.get_string("SCREENTYPE", "FILENAME");
        const std::int32_t u = ini_int(user, "SETTINGS", "INIFILEVERSION", 0);
        if (UpCaseStr(Trim(f)) == UpCaseStr(Trim(JustFilename(d)))) {
            const std::int32_t v = ini_int(source, "SETTINGS", "INIFILEVERSION", 0);
            if (v == 0 || u >= v) return;
            if (!is_chalbrook())
                safe_message_dlg(
                    "The default desktop files have been upgraded to a newer version. Loading default "
                    "desktop file.",
                    mtInformation, mbOK, 0);
        } else if (!is_chalbrook()) {
            safe_message_dlg("Video mode has Changed. Loading default desktop file.", mtInformation, mbOK, 0);
        }
    }
    // Entries of the user's file that the default desktop lacks stay; shared ones take its values.
    // One atomic write: a failure leaves the user's file as it was.
    for (const std::string& section : source.sections())
        for (const std::string& key : source.keys(section))
            user.set_string(section, key, source.get_string(section, key));
    if (!user.save()) desktop_halt(kDesktopError, kDesktopError, 97);
}

std::vector<std::string> settings_files() {
    std::vector<std::string> files = dm.default_files;
    for (std::string& d : default_desktops(program_state.program_kind))
        files.push_back(std::move(d));
    files.push_back(ini_path(program_state.desktop_file_name));
    files.push_back(platform::registry_store_path());
    return files;
}

std::vector<UsedFile> other_program_files() {
    const ProgramKind other = is_chalbrook() ? ProgramKind::halbrook : ProgramKind::chalbrook;
    const std::string name = program_name(other);
    const std::string reads = "a settings file " + name + " reads";
    const std::string desktop = desktop_file_name(other);
    // Its desktop file is in the program folder, or in the per-user folder once it is there.
    std::vector<UsedFile> files = {
        {platform::in_program_folder(name), "the program " + name},
        {definition_file(other), reads},
        {platform::in_program_folder(desktop), reads},
        {platform::join(platform::user_config_folder(), desktop), reads},
    };
    for (std::string& d : default_desktops(other))
        files.push_back({std::move(d), reads});
    if (other == ProgramKind::chalbrook)
        files.push_back({platform::in_program_folder(kDefaultScriptName), "chalbrook's default script file"});
    return files;
}

void set_settings_write_guard(std::vector<UsedFile> (*files_in_use)()) {
    settings_write_files = files_in_use;
}

std::optional<std::string> settings_write_refusal(const std::string& path) {
    // The settings folder is the user's own, or their settings are not kept there: another user could
    // choose what the next run reads (the remembered object and serial files) and take what it writes.
    if (platform::dir_name(path) == platform::user_config_folder()) {
        if (auto why = platform::settings_folder_refusal(path)) return why;
    }
    if (auto other = platform::entry_of_another_user(path))
        return "it " + platform::foreign_entry_text(path, *other);
    if (!settings_write_files) return std::nullopt;
    // The rewrite keeps a link and replaces the file the link names; written under its own name (however
    // its folder is reached), the settings file is only itself.
    const std::string target = platform::file_behind_links(path);
    const std::optional<platform::FolderEntry> written = platform::folder_entry(target);
    if (!written || written == platform::folder_entry(path)) return std::nullopt;
    // A name a script line gives finds a file of another case in its folder: the file written there too.
    for (const UsedFile& f : settings_write_files())
        if ((!f.path.empty() && platform::folder_entry(platform::file_behind_links(f.path)) == written) ||
            (!f.typed.empty() && platform::found_case_blind(f.typed, target)))
            return "it is a link to " + target + ", " + f.what;
    return std::nullopt;
}

bool save_settings_file(const platform::IniFile& ini) {
    if (auto why = settings_write_refusal(ini.path())) {
        writeln_status(desktop_not_saved(ini.path(), *why));
        return false;
    }
    return ini.save();
}

std::string filter_default_extension(const std::string& filter) {
    const std::size_t bar = filter.find('|');
    if (bar == std::string::npos) return {};
    const std::size_t dot = filter.find('.', bar + 1);
    if (dot == std::string::npos) return {};
    const std::size_t end = filter.find_first_of(" *:;?\\|/", dot + 1);
    return filter.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1);
}

std::string complete_chosen_name(const std::string& name, const std::string& filter) {
    // Only the file part is cut at "..": a path may well climb with "../".
    const std::size_t file_start = name.size() - JustFilename(name).size();
    std::string result = name;
    const std::size_t dots = result.find("..", file_start);
    if (dots != std::string::npos) result.resize(dots);
    const std::size_t marker = result.find("$_~");
    if (marker != std::string::npos) {
        const std::size_t dotted = result.find(".$_~");
        if (dotted != std::string::npos)
            result = result.substr(0, dotted + 1) + filter_default_extension(filter);
        else
            result = filter_default_extension(filter);
    }
    return result;
}

bool choose_file(std::string& name, const std::string& title, const std::string& filter,
                 std::string& default_directory, bool remember_directory) {
    try {
        if (!path_is_valid(AddBackSlash(default_directory) + "test.tst", false)) {
            writeln_status(
                short_string("Default directory path is invalid.(" + default_directory).substr(0, 254) + ")");
            writeln_status("Switching to working directory.");
            default_directory = platform::program_folder();
            if (::chdir(default_directory.c_str()) != 0) {
                // The default directory is used by full path below, so a failed change is harmless.
            }
            const std::string t = Trim(name);
            if (JustPathname(t).empty()) name = AddBackSlash(default_directory) + JustFilename(t);
        }
        std::string candidate = Trim(name);
        if (ends_with_separator(candidate)) candidate += Trim(filter_field(filter, 1));

        if (candidate.empty() || candidate.find('*') != std::string::npos || force_file_dialog) {
            force_file_dialog = false;
            std::string directory = default_directory;
            if (!JustPathname(candidate).empty()) {
                directory = JustPathname(candidate);
                candidate = JustFilename(candidate);
            }
            while (true) {
                std::string picked = candidate;
                if (!safe_open_file(title, filter, directory, picked)) return false;
                // A name typed without extension gets the dialog's marker extension, which
                // complete_chosen_name replaces by the first filter's.
                if (!HasExtension(picked)) picked += ".$_~";
                std::string chosen = complete_chosen_name(picked, filter);
                if (JustPathname(chosen).empty()) chosen = AddBackSlash(directory) + chosen;
                if (!is_existing_file(chosen)) {
                    safe_message_dlg("Error - File " + chosen + " does not exist.", mtError, mbOK, 0);
                    continue;
                }
                name = chosen;
                if (remember_directory) default_directory = JustPathname(FullPathName(chosen));
                return true;
            }
        }

        if (!JustPathname(candidate).empty() && !path_is_valid(candidate, true)) return false;
        candidate = DefaultExtension(candidate, filter_default_extension(filter));
        if (locate_file(candidate)) {
            name = candidate;
            if (remember_directory) default_directory = JustPathname(FullPathName(candidate));
            force_file_dialog = false;
            return true;
        }
        std::string second = AddBackSlash(default_directory) + JustFilename(candidate);
        force_file_dialog = false;
        if (locate_file(second)) {
            name = second;
            return true;
        }
        return false;
    } catch (const CommandException&) {
        throw;
    } catch (...) {
        force_file_dialog = false;
        return false;
    }
}

} // namespace shell
