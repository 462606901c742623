// The MAP file's debug records (reader 1's debug part): source file names, line numbers and symbols
// into the debug record database of the current context.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace objfiles {

// Reads the MAP file from just after its 26-byte header text to its end; sets the S-record reader's
// error code (0, or the MAP header, space and truncation codes). A null file adds nothing.
void read_map_debug_records(std::FILE* map_file);
// The same over the bytes that follow the header text (the part a fuzz target or a test feeds in).
void read_map_debug_bytes(const std::vector<std::uint8_t>& bytes);

} // namespace objfiles
