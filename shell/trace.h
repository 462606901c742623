// Developer's trace log. Neither program opens it, so debugout_enabled() is false and every call is
// silent; callers build their line only when it answers true.
#pragma once

#include <cstdint>
#include <string>

namespace shell {

using DebugoutHook = void (*)(const char* line);

struct DebugoutOptions {
    bool buffered = true;  // lines collected in memory and written by debugout_close
    bool scrambled = true; // file lines scrambled
    bool time_prefix = false;
    bool thread_prefix = false;
    bool flush = false; // flush after every directly written line
};

void init_trace();
void shutdown_trace(); // writes "Done." and closes

bool debugout_enabled();
void debugout_writeln(const std::string& line);
void debugout_enter(const std::string& line);
void debugout_leave();
void debugout_close();
void debugout_write_buffered(const std::string& line);
void debugout_write_direct(const std::string& line);

// Opening the file and installing a hook (not done by either program).
bool debugout_open_file(const std::string& path); // creates or rewrites it
void debugout_set_hook(DebugoutHook hook);        // nullptr removes it
void debugout_set_options(const DebugoutOptions& options);
std::uint16_t debugout_depth();

// Reverses the file scrambling (for reading a trace file back).
std::string debugout_unscramble(const std::string& bytes);

} // namespace shell
