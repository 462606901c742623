// Dump mode's text files of a load: the object records (datalist.dat) and the debug database
// (file.dat, line.dat, symbol.dat, address.dat, type.dat), lines ended by CR LF. They go to the
// dump folder (the program folder unless one is chosen); an existing file is overwritten.
#pragma once

#include <string>

namespace objfiles {

// The folder the dump files go to; empty = the program's folder.
void set_debug_dump_folder(const std::string& folder);
std::string debug_dump_folder();

// Each writes its file and returns false when it cannot be created or written (the file named in
// `failed_path`).
bool dump_object_records(std::string& failed_path);
bool dump_file_table(std::string& failed_path);
bool dump_line_records(std::string& failed_path);
bool dump_symbol_records(std::string& failed_path);
bool dump_address_records(std::string& failed_path);
bool dump_type_records(std::string& failed_path);

} // namespace objfiles
