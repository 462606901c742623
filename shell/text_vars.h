// Text variables: at most 10 user name/value pairs plus the built-in names "DATESTR" and
// "DATETIMESTR", whose values are computed when read (each ends with a character of code 0).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace shell {

inline constexpr int kMaxTextVariables = 10;

void init_text_variables();
void shutdown_text_variables();

void get_text_variable(const std::string& name, std::string& value); // empty when unknown
void set_text_variable(const std::string& name, const std::string& value);
void clear_text_variables();
std::int32_t text_variable_count();                         // built-in names + user variables
void text_variable_name(std::int32_t n, std::string& name); // 1-based; empty outside 1..count

// The wall clock of DATESTR/DATETIMESTR (tests fix it). nullptr: std::time.
using WallClock = std::time_t (*)();
void set_text_variable_clock(WallClock clock);

} // namespace shell
