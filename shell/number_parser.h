// Number parser: a sign, a radix prefix ("%", "!", "$", "@", "0x") or a radix suffix (H, O, Q, T),
// otherwise the default radix (16; the script pre-processor sets 10 while it reads the script).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace shell {

inline constexpr int kMaxParameters = 40;
inline constexpr std::size_t kMaxParameterLength = 200;

// The parser's input: slots 1..40 (index 0 unused), each at most 200 characters.
struct ParameterList {
    std::int32_t count = 0;
    std::array<std::string, kMaxParameters + 1> text;
    // Stores text (cut to 200 characters) in slot n (1..40); false for another n.
    bool set(std::int32_t n, const std::string& value);
};

struct NumberParserState {
    ParameterList parameter_list;
    std::int32_t number_result = 0;  // the value of the last parse (parsed_value)
    bool number_parse_error = true;  // parse_error_flag
    std::uint8_t default_radix = 16; // 2, 8, 10 or 16
};
extern NumberParserState number_parser;

void init_number_parser();
void shutdown_number_parser();

inline ParameterList& parameter_list() {
    return number_parser.parameter_list;
}
inline std::int32_t parsed_value() {
    return number_parser.number_result;
}
inline bool parse_error_flag() {
    return number_parser.number_parse_error;
}
// Only 2, 8, 10 and 16 are taken; false otherwise.
bool set_default_radix(std::uint8_t radix);
inline std::uint8_t default_radix() {
    return number_parser.default_radix;
}

// Parses slot n; sets number_parse_error, and number_result on success.
void parse_number_param(std::int32_t n);
// Parses a text through slot 1, restoring the slot afterwards.
void parse_number_string(const std::string& text);

} // namespace shell
