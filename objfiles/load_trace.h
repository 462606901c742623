// Loader trace text: switched off in both programs; while off every call does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace objfiles {

void init_load_trace();
void shutdown_load_trace(); // adds "Done." and frees the lines when the trace is on

void set_load_trace_enabled(bool on);
bool load_trace_enabled();

void textout_enter(std::string_view text); // ends a partial line, writes text, depth + 1
void textout_leave();                      // ends a partial line, depth - 1
void textout_writeln(std::string_view text);
void textout_add_line(std::string_view text); // text without a line end

// The lines written so far (each with its CR LF), for tests.
const std::vector<std::string>& load_trace_lines();

} // namespace objfiles
