// The program's folder: where the desktop files, algorithm files and outside libraries live.
#pragma once
#include <string>

namespace platform {

// The folder of the running executable, or HALBROOK_HOME when that is set. No trailing '/'.
std::string program_folder();
// Full path of the running executable.
std::string program_file();
// A name in the program folder.
std::string in_program_folder(const std::string& name);
// Tests and entry code may fix the folder; an empty text goes back to the rule above.
void set_program_folder(const std::string& folder);

} // namespace platform
