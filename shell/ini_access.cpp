/*
 * Resolves an INI file name to a full path, then reads or writes one entry, with integer and
 * boolean forms layered on the text form. Each GET and PUT resolves the path first, gives the
 * default (or does nothing) when section or key is empty, and then goes through read_entry or
 * write_entry. Those load a fresh file object on every call, so no state is kept between calls. A
 * file that cannot be loaded yields the default plus one status line, and each call is traced when
 * debug output is on.
 */
#include "shell/ini_access.h"

#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/program_folder.h"
#include "shell/desktop.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/strings.h"
#include "shell/trace.h"

#include <unistd.h>

namespace shell {

namespace {

// The one status text for both directions: write_entry fails only when its load fails, so a failed
// put also reports "reading".
constexpr const char* kIniError = "Error reading from INI File";

void trace_get(const char* op, const std::string& file, const std::string& section, const std::string& key,
               const std::string& def, const std::string& result) {
    if (debugout_enabled())
        debugout_writeln(std::string(op) + "(" + file + "," + section + "," + key + "," + def +
                         ")=" + result);
}

void trace_put(const char* op, const std::string& file, const std::string& section, const std::string& key,
               const std::string& value) {
    if (debugout_enabled())
        debugout_writeln(std::string(op) + "(" + file + "," + section + "," + key + "," + value + ")");
}

// Loads the file (a missing one is empty); false when it exists and cannot be read.
bool load(platform::IniFile& ini, const std::string& path) {
    ini.set_path(path);
    return ini.load();
}

// Reads one entry as text; nullopt when missing; false result on a read error.
bool read_entry(const std::string& path, const std::string& section, const std::string& key, bool& found,
                std::string& value) {
    platform::IniFile ini;
    if (!load(ini, path)) return false;
    // Section and key are upper-cased on read and write alike, so "Settings"/"key" and
    // "SETTINGS"/"KEY" name the same entry.
    found = ini.has_key(UpCaseStr(section), UpCaseStr(key));
    if (found) value = ini.get_string(UpCaseStr(section), UpCaseStr(key));
    return true;
}

// Sets one entry and writes the whole file back; the write-back failing is silent.
bool write_entry(const std::string& path, const std::string& section, const std::string& key,
                 const std::string& value) {
    platform::IniFile ini;
    if (!load(ini, path)) return false;
    // The file was loaded first, so every other entry is written back unchanged beside the new
    // one.
    ini.set_string(UpCaseStr(section), UpCaseStr(key), value);
    (void)save_settings_file(ini);
    return true;
}

} // namespace

std::string user_desktop_path(const std::string& name) {
    const std::string per_user = platform::join(platform::user_config_folder(), name);
    if (platform::file_exists(per_user)) return per_user;
    // An existing per-user file wins even when the program folder is writable.
    const std::string folder = platform::program_folder();
    // A rewrite needs a new file beside the old one, so the folder itself must be writable.
    if (::access(folder.c_str(), W_OK) == 0) return AddBackSlash(folder) + name;
    (void)platform::make_dirs(platform::user_config_folder());
    // Reached only when the program folder is not writable; the per-user path is returned whether
    // or not its folder could be made.
    return per_user;
}

std::string ini_path(const std::string& file) {
    const std::string native = platform::to_native_separators(file);
    // Any directory part means the name is used as given, with no folder prefix.
    if (!JustPathname(native).empty()) return native;
    // Compared without regard to case, so "Desk.ini" and "DESK.INI" both count as the desktop
    // file.
    if (platform::iequals(native, program_state.desktop_file_name)) return user_desktop_path(native);
    return AddBackSlash(platform::program_folder()) + native;
}

bool ini_text_to_int(const std::string& text, std::int32_t& value) {
    std::string t = Trim(text);
    // The number routine also takes a trailing "h" for hexadecimal; an INI value does not.
    if (!t.empty() && (t.back() == 'h' || t.back() == 'H')) return false;
    // For example " 0x1F " trims to "0x1F" and becomes "$1F", the "$" form of hexadecimal.
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = "$" + t.substr(2);
    std::int32_t v = 0;
    if (!Str2Long(t, v)) return false;
    // Written only on success, so a caller's default survives text such as "abc".
    value = v;
    return true;
}

std::string GET_INI_STRING(const std::string& file, const std::string& section, const std::string& key,
                           const std::string& default_value) {
    const std::string path = ini_path(file);
    // The path is already resolved, so a desktop-file name may create the per-user folder even
    // here; nothing is read, reported or traced.
    if (section.empty() || key.empty()) return default_value;
    std::string result = default_value;
    bool found = false;
    std::string value;
    // A missing entry gives the default silently; only a load failure writes the status line.
    if (!read_entry(path, section, key, found, value))
        writeln_status(kIniError);
    else if (found)
        result = value;
    // Not cut: the desktop file keeps paths (object, algorithm and serial files, folders) that are
    // opened as they stand, and Linux paths can be longer than 255 characters.
    trace_get("GET_INI_STRING", path, section, key, default_value, result);
    return result;
}

void PUT_INI_STRING(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value) {
    const std::string path = ini_path(file);
    if (section.empty() || key.empty()) return;
    if (!write_entry(path, section, key, value)) writeln_status(kIniError);
    // Traced even when the write failed.
    trace_put("PUT_INI_STRING", path, section, key, value);
}

std::int32_t GET_INI_INTEGER(const std::string& file, const std::string& section, const std::string& key,
                             std::int32_t default_value) {
    const std::string path = ini_path(file);
    if (section.empty() || key.empty()) return default_value;
    std::int32_t result = default_value;
    bool found = false;
    std::string value;
    if (!read_entry(path, section, key, found, value))
        writeln_status(kIniError);
    else if (found && !ini_text_to_int(value, result))
        result = default_value;
    trace_get("GET_INI_INTEGER", path, section, key, Long2Str(default_value), Long2Str(result));
    return result;
}

void PUT_INI_INTEGER(const std::string& file, const std::string& section, const std::string& key,
                     std::int32_t value) {
    const std::string path = ini_path(file);
    if (section.empty() || key.empty()) return;
    if (!write_entry(path, section, key, Long2Str(value))) writeln_status(kIniError);
    trace_put("PUT_INI_INTEGER", path, section, key, Long2Str(value));
}

bool GET_INI_BOOLEAN(const std::string& file, const std::string& section, const std::string& key,
                     bool default_value) {
    const std::string path = ini_path(file);
    if (section.empty() || key.empty()) return default_value;
    bool result = default_value;
    bool found = false;
    std::string value;
    std::int32_t n = 0;
    if (!read_entry(path, section, key, found, value))
        writeln_status(kIniError);
    else if (found && ini_text_to_int(value, n))
        result = n != 0;
    trace_get("GET_INI_BOOLEAN", path, section, key, Bool2Str(default_value), Bool2Str(result));
    return result;
}

void PUT_INI_BOOLEAN(const std::string& file, const std::string& section, const std::string& key,
                     bool value) {
    const std::string path = ini_path(file);
    if (section.empty() || key.empty()) return;
    // Stored as "1"/"0", so GET_INI_INTEGER on the same key reads 1 or 0.
    if (!write_entry(path, section, key, value ? "1" : "0")) writeln_status(kIniError);
    trace_put("PUT_INI_BOOLEAN", path, section, key, Bool2Str(value));
}

} // namespace shell
