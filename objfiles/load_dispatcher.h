// Load dispatcher: finds the reader for a file and loads it into the current debug context's
// object-record store (mode 0), its debug database (mode 1) or both (mode 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace objfiles {

constexpr std::uint8_t LOAD_OBJECT_ONLY = 0;
constexpr std::uint8_t LOAD_DEBUG_ONLY = 1;
constexpr std::uint8_t LOAD_OBJECT_AND_DEBUG = 2;

// Start-up for every context: registers the readers, builds the filter text, pointer sizes.
void init_load_dispatcher();
void shutdown_load_dispatcher();

// Loads the named file in the current context. True when the file was recognised and every step
// succeeded; every failure writes its status line. The engine passes mode 0 after
// free_current_object_records and reads get_object_byte_total afterwards. The three-argument form
// takes the caller's name capacity; names are never cut.
bool load_current_object_debug_file(std::string_view file_name, std::uint8_t mode);
bool load_current_object_debug_file(std::string_view file_name, std::size_t max_name_length,
                                    std::uint8_t mode);

// A file that is there but may not be read (its mode, another user's file) is named as such before any
// reader looks at it, each of which would only fail in its own way or take it for an empty file: the
// line "Error (NAME) : File cannot be read: REASON." and false. True for a readable file and for a
// name that is no file (the readers look for its companions).
bool object_file_readable_or_reported(const std::string& file_name);

// The number (1..5) of the first reader that accepts the file named in the load context, 0 when
// none does.
std::uint16_t find_load_reader();

// Debug database hooks: the dispatcher frees the debug records before a load and builds the
// search trees after the debug part. Installed by the debug database; null = nothing to do.
struct DebugDatabaseHooks {
    void (*free_debug_records)() = nullptr;
    void (*build_debug_trees)() = nullptr;
};
void set_debug_database_hooks(const DebugDatabaseHooks& hooks);
void free_debug_records();

// Dump mode (off; no code of either program turns it on): the probe trace goes to "test.dat" in
// the program folder, the block trace to "load.dat" in the current folder, and the record dumps
// (objfiles/debuginfo/debug_dump.h) to the dump folder; a dump that cannot be written fails the load.
void set_load_dump_mode(bool on);
bool load_dump_mode();

} // namespace objfiles
