// The per-user store that stands in for the registry under the current user:
// $XDG_CONFIG_HOME/halbrook/registry.ini (default ~/.config). A key path such as
// "Software\Velkor Labs\Ports" is a section; value names are keys.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

std::string registry_store_path();
// Receives one line when the store cannot be read for a write or cannot be saved (the shell shows it
// as a status line).
void set_registry_error_reporter(void (*reporter)(const std::string& text));
// Asked before every write of the store: why the file at the store's path must not be replaced (a link
// there names a file in use), which the reporter then gives and nothing is saved; nothing when it may.
void set_registry_write_check(std::optional<std::string> (*refusal)(const std::string& path));

bool registry_key_exists(const std::string& key_path);
bool registry_value_exists(const std::string& key_path, const std::string& name);
bool registry_read_string(const std::string& key_path, const std::string& name, std::string& out);
bool registry_read_int(const std::string& key_path, const std::string& name, std::int64_t& out);
// Each write reads the store, changes it and writes it back atomically; false when it cannot be written,
// and also when the store exists but cannot be read: then nothing is saved, so no value is lost.
bool registry_write_string(const std::string& key_path, const std::string& name, const std::string& value);
bool registry_write_int(const std::string& key_path, const std::string& name, std::int64_t value);
bool registry_delete_value(const std::string& key_path, const std::string& name);
std::vector<std::string> registry_value_names(const std::string& key_path);

} // namespace platform
