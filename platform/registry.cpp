#include "platform/registry.h"
#include "platform/ini_file.h"
#include "platform/paths.h"

#include <cerrno>
#include <cstring>
#include <optional>

namespace platform {
namespace {

void (*g_reporter)(const std::string&) = nullptr;
std::optional<std::string> (*g_write_check)(const std::string&) = nullptr;
std::string g_read_refusal_said; // the store whose refused read a line has named

void report(const std::string& text) {
    if (g_reporter) g_reporter(text);
}

// The store is kept in the settings folder, which must be the user's own: in one another user controls
// (theirs, one they may write in, or reached through their link or folder in a shared folder) they would
// choose the values the program reads (the ports it opens, the addresses it sends to) and take what it
// writes. It is then neither read nor written (settings_folder_refusal).
// The store as it is on disk, for a write; false (and a report) when the file is there but cannot be
// read, so that no write replaces values it could not see, or when the write must not replace it.
bool open_store(IniFile& ini) {
    ini.set_path(registry_store_path());
    if (auto why = settings_folder_refusal(ini.path())) {
        report("Settings store " + ini.path() + " not saved: " + *why + ".");
        return false;
    }
    if (g_write_check) {
        if (auto why = g_write_check(ini.path())) {
            report("Settings store " + ini.path() + " not saved: " + *why + ".");
            return false;
        }
    }
    if (ini.load()) return true;
    report("Settings store " + ini.path() + " cannot be read: " + ini.problem() + "; nothing saved.");
    return false;
}

// The store as it is on disk, for a read: empty when it may not be read (said once).
IniFile open_store() {
    IniFile ini(registry_store_path());
    if (auto why = settings_folder_refusal(ini.path())) {
        // Said once there is someone to say it to: the first reads come before the status lines.
        if (g_reporter && g_read_refusal_said != ini.path()) {
            report("Settings store " + ini.path() + " not read: " + *why + ".");
            g_read_refusal_said = ini.path();
        }
        return ini;
    }
    ini.load();
    return ini;
}

bool save_store(const IniFile& ini) {
    std::string error;
    if (make_dirs(dir_name(ini.path())) && ini.save(&error)) return true;
    if (error.empty()) error = std::strerror(errno ? errno : EIO);
    report("Settings store " + ini.path() + " not saved: " + error);
    return false;
}

} // namespace

void set_registry_error_reporter(void (*reporter)(const std::string& text)) {
    g_reporter = reporter;
}

void set_registry_write_check(std::optional<std::string> (*refusal)(const std::string& path)) {
    g_write_check = refusal;
}

std::string registry_store_path() {
    return join(user_config_folder(), "registry.ini");
}

bool registry_key_exists(const std::string& key_path) {
    return open_store().has_section(key_path);
}

bool registry_value_exists(const std::string& key_path, const std::string& name) {
    return open_store().has_key(key_path, name);
}

bool registry_read_string(const std::string& key_path, const std::string& name, std::string& out) {
    IniFile ini = open_store();
    if (!ini.has_key(key_path, name)) return false;
    out = ini.get_string(key_path, name);
    return true;
}

bool registry_read_int(const std::string& key_path, const std::string& name, std::int64_t& out) {
    IniFile ini = open_store();
    if (!ini.has_key(key_path, name)) return false;
    out = ini.get_int(key_path, name, 0);
    return true;
}

bool registry_write_string(const std::string& key_path, const std::string& name, const std::string& value) {
    IniFile ini;
    if (!open_store(ini)) return false;
    ini.set_string(key_path, name, value);
    return save_store(ini);
}

bool registry_write_int(const std::string& key_path, const std::string& name, std::int64_t value) {
    IniFile ini;
    if (!open_store(ini)) return false;
    ini.set_int(key_path, name, value);
    return save_store(ini);
}

bool registry_delete_value(const std::string& key_path, const std::string& name) {
    IniFile ini;
    if (!open_store(ini) || !ini.has_key(key_path, name)) return false;
    ini.erase_key(key_path, name);
    return save_store(ini);
}

std::vector<std::string> registry_value_names(const std::string& key_path) {
    return open_store().keys(key_path);
}

} // namespace platform
