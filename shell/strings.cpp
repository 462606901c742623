/*
 * Provides the shell's string helpers: fixed-width hexadecimal formatting, number parsing with
 * 1-based error positions, padding and trimming, word splitting over a character set, and
 * file-name handling. Paths accept both '/' and '\\' as delimiters, and a NUL character counts as
 * one too. Results that stand for short strings are cut to kShortStringMax characters.
 */
#include "shell/strings.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace shell {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool is_path_delimiter(char c) {
    return c == '/' || c == '\\' || c == '\0';
}

std::string hex_digits(std::uint64_t value, int digits) {
    // Fills the digits from the right and keeps only the low 4*digits bits. For example, 0x1234
    // with 2 digits gives "34".
    std::string s(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        s[static_cast<std::size_t>(i)] = kHexDigits[value & 0xF];
        value >>= 4;
    }
    return s;
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Position of the last path delimiter, npos when none.
std::size_t last_delimiter(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i)
        if (is_path_delimiter(path[i - 1])) return i - 1;
    return std::string_view::npos;
}

// Position of the "." that starts the extension, npos when the name has none.
std::size_t extension_dot(std::string_view name) {
    // Only the last '.' counts, and only when no delimiter follows it. So "dir.v1/file" has no
    // extension, while "file." has an empty one.
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return dot;
    for (std::size_t i = dot + 1; i < name.size(); ++i)
        if (is_path_delimiter(name[i])) return std::string_view::npos;
    return dot;
}

} // namespace

std::string short_string(std::string_view text) {
    // Cuts text longer than kShortStringMax characters down to that length.
    return std::string(text.substr(0, std::min(text.size(), kShortStringMax)));
}

CharSet make_charset(std::string_view chars) {
    CharSet set;
    for (char c : chars)
        set.set(static_cast<unsigned char>(c));
    return set;
}

std::string HexB(std::uint8_t value) {
    return hex_digits(value, 2);
}
std::string HexW(std::uint16_t value) {
    return hex_digits(value, 4);
}
std::string HexL(std::uint32_t value) {
    return hex_digits(value, 8);
}
std::string HexInt64(std::uint64_t value) {
    // Joins the high and low 32-bit halves, giving 16 digits.
    return HexL(static_cast<std::uint32_t>(value >> 32)) + HexL(static_cast<std::uint32_t>(value));
}

std::string HexInt64Short(std::uint64_t value) {
    std::string s = HexInt64(value);
    std::size_t first = 0;
    // Stops one digit before the end, so 0 gives "0" and 0x1A gives "1A".
    while (first + 1 < s.size() && s[first] == '0')
        ++first;
    return s.substr(first);
}

std::string Long2Str(std::int32_t value) {
    return std::to_string(value);
}

std::string Bool2Str(bool value) {
    return value ? "TRUE" : "FALSE";
}

std::string Real2Str(double value, std::uint8_t width, std::uint8_t decimals) {
    char buf[400];
    // The width and decimals work as in printf. The result is cut to kShortStringMax characters.
    std::snprintf(buf, sizeof buf, "%*.*f", static_cast<int>(width), static_cast<int>(decimals), value);
    return short_string(buf);
}

bool Str2Long(std::string_view text, std::int32_t& value) {
    const std::size_t len = text.size();
    std::size_t begin = 0;
    while (begin < len && text[begin] == ' ')
        ++begin;
    std::size_t end = len;
    while (end > begin && text[end - 1] == ' ')
        --end;
    // Failure position: 1-based in the text as written; running out gives the position just after
    // the number (length + 1 when no blanks follow it).
    auto fail_at = [&](std::size_t index) {
        value = static_cast<std::int32_t>(index + 1);
        return false;
    };
    std::size_t i = begin;
    bool negative = false;
    if (i < end && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int radix = 10;
    std::size_t digits_end = end;
    // Hex is chosen by a '$' prefix, a "0x" prefix, or a trailing 'h'. Example: "7Fh" parses only
    // "7F" and gives 127.
    if (i < end && text[i] == '$') {
        radix = 16;
        ++i;
    } else if (i + 1 < end && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        radix = 16;
        i += 2;
    } else if (end > i && (text[end - 1] == 'h' || text[end - 1] == 'H')) {
        radix = 16;
        digits_end = end - 1;
    }
    // Example: "   " gives begin = end = 3, so value becomes 4.
    if (i >= digits_end) return fail_at(digits_end == end ? end : digits_end);
    std::uint64_t acc = 0;
    for (std::size_t k = i; k < digits_end; ++k) {
        int d = digit_value(text[k]);
        // Example: in "  $1G " the 'G' sits at index 4, so value becomes its position, 5.
        if (d < 0 || d >= radix) return fail_at(k);
        acc = acc * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
        // Hexadecimal takes any 32-bit pattern; decimal must fit a signed 32-bit value.
        const std::uint64_t limit = radix == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
        // Example: "2147483648" passes the limit until its last digit, then fails with value 10.
        if (acc > limit) return fail_at(k);
    }
    std::uint32_t bits = static_cast<std::uint32_t>(acc);
    // Two's-complement negation. Example: "-2147483648" gives 0x80000000, which is INT32_MIN.
    // "-$1" gives -1.
    if (negative) bits = 0u - bits;
    value = static_cast<std::int32_t>(bits);
    return true;
}

bool Str2Int(std::string_view text, std::int32_t& value) {
    return Str2Long(text, value);
}

bool Str2Word(std::string_view text, std::uint16_t& value) {
    std::int32_t v = 0;
    if (!Str2Long(text, v)) {
        // Passes through Str2Long's failure position, truncated to 16 bits.
        value = static_cast<std::uint16_t>(v);
        return false;
    }
    if (v < 0 || v > 0xFFFF) {
        // A value outside 0..65535 reports the text's length instead. Example: "70000" gives 5.
        value = static_cast<std::uint16_t>(text.size());
        return false;
    }
    value = static_cast<std::uint16_t>(v);
    return true;
}

char UpCaseChar(char c) {
    // Only ASCII letters change, independent of the locale.
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    return c;
}

std::string UpCaseStr(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        c = UpCaseChar(c);
    return s;
}

std::string PadCh(std::string_view text, char fill, std::size_t length) {
    // Text already longer than the clamped length comes back unchanged, not cut. Example:
    // PadCh("AB", '*', 5) gives "AB***".
    length = std::min(length, kShortStringMax);
    std::string s(text);
    if (s.size() < length) s.append(length - s.size(), fill);
    return s;
}

std::string Pad(std::string_view text, std::size_t length) {
    return PadCh(text, ' ', length);
}

std::string LeftPadCh(std::string_view text, char fill, std::size_t length) {
    length = std::min(length, kShortStringMax);
    std::string s(text);
    if (s.size() < length) s.insert(0, length - s.size(), fill);
    return s;
}

std::string LeftPad(std::string_view text, std::size_t length) {
    return LeftPadCh(text, ' ', length);
}

namespace {
bool is_trim_char(char c) {
    // Every control character counts as blank, not just the space.
    return static_cast<unsigned char>(c) <= 32;
}
} // namespace

std::string TrimLead(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_trim_char(text[i]))
        ++i;
    return std::string(text.substr(i));
}

std::string TrimTrail(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && is_trim_char(text[n - 1]))
        --n;
    return std::string(text.substr(0, n));
}

std::string Trim(std::string_view text) {
    return TrimTrail(TrimLead(text));
}

namespace {
// Calls fn(word) for each word of the text in turn, until fn returns false.
template <class Fn> void for_each_word(std::string_view text, const CharSet& delims, Fn fn) {
    const auto is_delim = [&](char c) { return delims.test(static_cast<unsigned char>(c)); };
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of delimiters collapse, and leading or trailing ones yield no empty words. Example:
        // "  a,,b " with the delimiters ' ' and ',' gives the two words "a" and "b".
        while (i < text.size() && is_delim(text[i]))
            ++i;
        if (i >= text.size()) return;
        const std::size_t start = i;
        while (i < text.size() && !is_delim(text[i]))
            ++i;
        if (!fn(text.substr(start, i - start))) return;
    }
}
} // namespace

std::size_t WordCount(std::string_view text, const CharSet& delims) {
    std::size_t count = 0;
    for_each_word(text, delims, [&](std::string_view) {
        ++count;
        return true;
    });
    return count;
}

std::string ExtractWord(std::size_t n, std::string_view text, const CharSet& delims) {
    std::size_t count = 0;
    std::string word;
    for_each_word(text, delims, [&](std::string_view w) {
        // n is 1-based. An n of 0, or one past the last word, leaves the result empty.
        if (++count != n) return true;
        word = short_string(w);
        return false;
    });
    return word;
}

bool HasExtension(std::string_view name) {
    return extension_dot(name) != std::string_view::npos;
}

std::string DefaultExtension(std::string_view name, std::string_view ext) {
    // An empty name stays empty and gets no extension.
    if (name.empty()) return {};
    if (HasExtension(name)) return std::string(name);
    return std::string(name) + "." + std::string(ext);
}

std::string ForceExtension(std::string_view name, std::string_view ext) {
    if (name.empty()) return {};
    std::size_t dot = extension_dot(name);
    // Keeps the dot and replaces what follows it. Example: "a.bin" with "hex" gives "a.hex".
    if (dot != std::string_view::npos) return std::string(name.substr(0, dot + 1)) + std::string(ext);
    return std::string(name) + "." + std::string(ext);
}

std::string JustFilename(std::string_view path) {
    std::size_t d = last_delimiter(path);
    if (d == std::string_view::npos) return std::string(path);
    return std::string(path.substr(d + 1));
}

std::string JustPathname(std::string_view path) {
    std::size_t d = last_delimiter(path);
    if (d == std::string_view::npos) return {};
    // A delimiter at position 0 keeps the root. Example: "/f" gives "/", while "a/b/c" gives
    // "a/b".
    if (d == 0) return std::string(path.substr(0, 1));
    if (path[d] == '\0') return std::string(path.substr(0, d + 1));
    return std::string(path.substr(0, d));
}

std::string AddBackSlash(std::string_view dir) {
    // An empty directory gives an empty result rather than "/".
    if (dir.empty()) return {};
    if (is_path_delimiter(dir.back())) return std::string(dir);
    return std::string(dir) + "/";
}

std::string FullPathName(std::string_view name) {
    // Only a leading '/' counts as absolute. Any other name is joined to the current directory, or
    // to "." when that cannot be read. Example: "f.txt" in "/work" gives "/work/f.txt".
    if (!name.empty() && (name.front() == '/')) return std::string(name);
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    if (ec) cwd = ".";
    return AddBackSlash(cwd) + std::string(name);
}

} // namespace shell
