// Short-string and number-text helpers: every number the program shows or reads goes through here,
// so that all of them look the same (upper-case hexadecimal, "$" added by the callers).
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace shell {

// Texts shown to the user, status lines, messages and section names are at most this long.
inline constexpr std::size_t kShortStringMax = 255;

// Cut a text to kShortStringMax characters. Never used on a path that opens or writes a file.
std::string short_string(std::string_view text);

// One bit per character code.
using CharSet = std::bitset<256>;
CharSet make_charset(std::string_view chars);

// Number text.
std::string HexB(std::uint8_t value);
std::string HexW(std::uint16_t value);
std::string HexL(std::uint32_t value);
std::string HexInt64(std::uint64_t value);
std::string HexInt64Short(std::uint64_t value); // no leading zeros, at least one digit
std::string Long2Str(std::int32_t value);
std::string Bool2Str(bool value); // "TRUE" / "FALSE"
std::string Real2Str(double value, std::uint8_t width, std::uint8_t decimals);

// Text to number: decimal with optional sign, or hexadecimal with "$", "0x"/"0X" or a trailing "h"/"H";
// blanks around the number are ignored. On failure the result is false and value holds the 1-based
// position of the first bad character (text length + 1 when the text ends too early).
bool Str2Word(std::string_view text, std::uint16_t& value);
bool Str2Long(std::string_view text, std::int32_t& value);
bool Str2Int(std::string_view text, std::int32_t& value);

// Upper case, filling, trimming (trim removes codes 0..32).
char UpCaseChar(char c);
std::string UpCaseStr(std::string_view text);
std::string PadCh(std::string_view text, char fill, std::size_t length);
std::string Pad(std::string_view text, std::size_t length);
std::string LeftPadCh(std::string_view text, char fill, std::size_t length);
std::string LeftPad(std::string_view text, std::size_t length);
std::string TrimLead(std::string_view text);
std::string TrimTrail(std::string_view text);
std::string Trim(std::string_view text);

// Words: maximal runs of characters not in the delimiter set.
std::size_t WordCount(std::string_view text, const CharSet& delims);
std::string ExtractWord(std::size_t n, std::string_view text, const CharSet& delims); // n is 1-based

// File names. The path delimiters are "/" and "\" (script and algorithm files may use either) and
// the character of code 0. A name has an extension when it holds a "." with no delimiter after it.
bool HasExtension(std::string_view name);
std::string DefaultExtension(std::string_view name, std::string_view ext);
std::string ForceExtension(std::string_view name, std::string_view ext);
std::string JustFilename(std::string_view path);
std::string JustPathname(std::string_view path); // "/x" gives "/", "d/x" gives "d", "x" gives ""
std::string AddBackSlash(std::string_view dir);  // adds the separator "/" (name kept from the callers)
std::string FullPathName(std::string_view name); // relative names are taken from the current directory

// Word operations.
inline std::uint16_t hi_word(std::uint32_t v) {
    return static_cast<std::uint16_t>(v >> 16);
}
inline std::uint16_t lo_word(std::uint32_t v) {
    return static_cast<std::uint16_t>(v & 0xFFFFu);
}
inline bool unsigned_less(std::uint32_t a, std::uint32_t b) {
    return a < b;
}
inline bool unsigned_greater(std::uint32_t a, std::uint32_t b) {
    return a > b;
}

} // namespace shell
