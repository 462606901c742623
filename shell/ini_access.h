// Typed access to INI files (the desktop file and the definition files). A bare file name means the
// program folder. Section and key are upper-cased. Every put writes the whole file back (atomically).
// Failures give the default and the status line "Error reading from INI File"; nothing raises.
#pragma once

#include <cstdint>
#include <string>

namespace shell {

// A name without a directory part becomes program folder + "/" + name; the program's own desktop file
// is the exception (see user_desktop_path).
std::string ini_path(const std::string& file);
// Where the user's desktop file lives: in the per-user folder ($XDG_CONFIG_HOME/halbrook) when it is
// there already or when the program folder cannot be written (an installation under /opt), else in the
// program folder.
std::string user_desktop_path(const std::string& name);
// An INI integer text: decimal, or hexadecimal with "$" or "0x"/"0X".
bool ini_text_to_int(const std::string& text, std::int32_t& value);

std::string GET_INI_STRING(const std::string& file, const std::string& section, const std::string& key,
                           const std::string& default_value);
void PUT_INI_STRING(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value);
// Decimal, or hexadecimal with "$" or "0x"/"0X"; anything else gives the default.
std::int32_t GET_INI_INTEGER(const std::string& file, const std::string& section, const std::string& key,
                             std::int32_t default_value);
void PUT_INI_INTEGER(const std::string& file, const std::string& section, const std::string& key,
                     std::int32_t value);
// Written "1"/"0"; read as an integer, anything but 0 is true.
bool GET_INI_BOOLEAN(const std::string& file, const std::string& section, const std::string& key,
                     bool default_value);
void PUT_INI_BOOLEAN(const std::string& file, const std::string& section, const std::string& key, bool value);

} // namespace shell
