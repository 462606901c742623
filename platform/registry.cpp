#include "platform/registry.h"
#include "platform/ini_file.h"
#include "platform/paths.h"

#include <cstdlib>
#include <sys/stat.h>

namespace platform {
namespace {

std::string config_home() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return x;
    if (const char* h = std::getenv("HOME"); h && *h) return join(h, ".config");
    return join(temp_folder(), ".config");
}

bool make_dirs(const std::string& dir) {
    if (dir.empty() || dir_exists(dir)) return true;
    if (!make_dirs(dir_name(dir))) return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || dir_exists(dir);
}

IniFile open_store() {
    IniFile ini(registry_store_path());
    ini.load();
    return ini;
}

bool save_store(const IniFile& ini) {
    if (!make_dirs(dir_name(ini.path()))) return false;
    return ini.save();
}

} // namespace

std::string registry_store_path() {
    return join(join(config_home(), "halbrook"), "registry.ini");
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
    IniFile ini = open_store();
    ini.set_string(key_path, name, value);
    return save_store(ini);
}

bool registry_write_int(const std::string& key_path, const std::string& name, std::int64_t value) {
    IniFile ini = open_store();
    ini.set_int(key_path, name, value);
    return save_store(ini);
}

bool registry_delete_value(const std::string& key_path, const std::string& name) {
    IniFile ini = open_store();
    if (!ini.has_key(key_path, name)) return false;
    ini.erase_key(key_path, name);
    return save_store(ini);
}

std::vector<std::string> registry_value_names(const std::string& key_path) {
    return open_store().keys(key_path);
}

} // namespace platform
