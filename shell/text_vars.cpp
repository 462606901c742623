/*
 * Keeps up to kMaxTextVariables user name/value pairs in one module-wide record and computes two
 * built-in names from the local clock whenever they are read. init and clear empty the table and
 * restore the built-in name list. set adds a pair or replaces a value. get checks the built-ins
 * first, then the user pairs. count and name list the built-ins first and the user pairs after
 * them, with a 1-based index. The clock set by set_text_variable_clock survives
 * clear_text_variables but not init or shutdown, which rebuild the whole record.
 */
#include "shell/text_vars.h"

#include "shell/strings.h"

#include <array>
#include <vector>

namespace shell {

namespace {

struct TextVarsModule {
    std::vector<std::string> builtin_names;
    std::array<std::string, kMaxTextVariables> names;
    std::array<std::string, kMaxTextVariables> values;
    std::uint32_t count = 0;
    WallClock clock = nullptr;
};
TextVarsModule tv;

// Uses the injected clock when one is set and std::time otherwise, then converts to local time
// with the thread-safe localtime_r.
std::tm local_now() {
    const std::time_t t = tv.clock ? tv.clock() : std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

} // namespace

void init_text_variables() {
    tv = TextVarsModule{};
    clear_text_variables();
}

void shutdown_text_variables() {
    tv = TextVarsModule{};
}

void set_text_variable_clock(WallClock clock) {
    tv.clock = clock;
}

void get_text_variable(const std::string& name, std::string& value) {
    value.clear();
    if (Trim(name).empty()) return;
    // The built-ins are tested before the user table, so a user pair stored under either name is
    // never returned here.
    if (name == "DATESTR" || name == "DATETIMESTR") {
        const std::tm tm = local_now();
        char buf[64];
        if (name == "DATESTR") {
            std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
        } else {
            // 12-hour clock with AM/PM.
            std::strftime(buf, sizeof buf, "%Y-%m-%d %I:%M:%S ", &tm);
            std::string s = buf;
            s += tm.tm_hour < 12 ? "AM" : "PM";
            value = s;
            // The built-in value carries a trailing character of code 0, so its size() is one more
            // than the visible text.
            value.push_back('\0');
            return;
        }
        value = buf;
        value.push_back('\0');
        return;
    }
    for (std::uint32_t i = 0; i < tv.count; ++i) {
        if (tv.names[i] == name) {
            value = tv.values[i];
            return;
        }
    }
}

void set_text_variable(const std::string& name, const std::string& value) {
    // Once the table is full, every call is dropped, even one that would only replace an existing
    // name's value; an empty name or an empty value is ignored as well.
    if (tv.count >= static_cast<std::uint32_t>(kMaxTextVariables) || name.empty() || value.empty()) return;
    for (std::uint32_t i = 0; i < tv.count; ++i) {
        if (tv.names[i] == name) {
            tv.values[i] = value;
            return;
        }
    }
    tv.names[tv.count] = name;
    tv.values[tv.count] = value;
    ++tv.count;
}

void clear_text_variables() {
    for (auto& n : tv.names)
        n.clear();
    for (auto& v : tv.values)
        v.clear();
    tv.count = 0;
    tv.builtin_names = {"DATESTR", "DATETIMESTR"};
}

std::int32_t text_variable_count() {
    return static_cast<std::int32_t>(tv.builtin_names.size() + tv.count);
}

void text_variable_name(std::int32_t n, std::string& name) {
    name.clear();
    // Example: with 2 built-ins and 3 user pairs the count is 5, and n = 3 gives index 2, which
    // maps to tv.names[0].
    if (n < 1 || n > text_variable_count()) return;
    const auto index = static_cast<std::size_t>(n - 1);
    if (index < tv.builtin_names.size())
        name = tv.builtin_names[index];
    else
        name = short_string(tv.names[index - tv.builtin_names.size()]);
}

} // namespace shell
