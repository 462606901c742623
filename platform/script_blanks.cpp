/*
 * Classifies the bytes of script and data lines: the blanks that separate words, the invisible
 * format characters among them, and the control characters that readers refuse. UTF-8 is decoded
 * strictly by utf8_sequence_at. A byte that begins no valid sequence is read as ISO 8859-1, and
 * inside_utf8_sequence keeps the tail byte of a valid sequence from counting as a blank of its
 * own. The skipping, word-end and trimming routines build on script_blank_at, so they agree on
 * where a blank begins and how many bytes it takes.
 */
#include "platform/script_blanks.h"
#include "platform/text_lines.h"

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {

// The code point of the valid UTF-8 sequence that begins at byte i, and its length (0: none begins there).
std::size_t utf8_sequence_at(std::string_view s, std::size_t i, char32_t& cp) {
    const auto at = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = at(i);
    std::size_t n = 0;
    // Only the second byte's range depends on the lead byte; each byte after it must be 80..BF.
    unsigned char lo = 0x80, hi = 0xBF; // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
        if (b == 0xE0) lo = 0xA0; // no overlong forms
        if (b == 0xED) hi = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
        // With F0 the lowest second byte is 90, which rules out overlong four-byte forms; with F4
        // the highest is 8F, which caps the code point at U+10FFFF.
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the line is no sequence, so the caller treats its lead as a
    // lone byte.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char c = at(i + k);
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    return n;
}

bool is_trim_char(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// The invisible format characters that a copy from a document or a web page leaves in a line (soft hyphen,
// the zero-width joiners, the direction marks and embeddings, the invisible operators, the tags): they show
// nothing and are read as the zero-width space is.
bool is_ignorable_format_code(char32_t cp) {
    return cp == 0xAD || cp == 0x061C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
           (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0x1BCA0 && cp <= 0x1BCA3) ||
           (cp >= 0x1D173 && cp <= 0x1D17A) || cp == 0xE0001 || (cp >= 0xE0020 && cp <= 0xE007F);
}

bool is_script_blank_code(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000 || is_ignorable_format_code(cp);
}

// A byte of 80..BF that a valid UTF-8 sequence begun before it takes in.
bool inside_utf8_sequence(std::string_view s, std::size_t i) {
    // Steps back over continuation bytes to the nearest lead byte, at most three steps, since a
    // sequence has at most four bytes. In C2 A0 the A0 belongs to C2's sequence (2 bytes, more
    // than the 1 step back), so it is not read as a lone no-break space.
    for (std::size_t back = 1; back <= 3 && back <= i; ++back) {
        const unsigned char c = static_cast<unsigned char>(s[i - back]);
        if (c < 0x80) return false;
        char32_t cp = 0;
        if (c >= 0xC0) return utf8_sequence_at(s, i - back, cp) > back;
    }
    return false;
}

} // namespace

std::size_t script_blank_at(std::string_view line, std::size_t i) {
    if (i >= line.size()) return 0;
    const unsigned char b = static_cast<unsigned char>(line[i]);
    if (b < 0x80) return is_script_blank_code(b) ? 1 : 0;
    char32_t cp = 0;
    // A valid multi-byte blank counts at its full length, 3 for E3 80 80 (U+3000); any other valid
    // sequence is no blank.
    if (const std::size_t n = utf8_sequence_at(line, i, cp); n != 0) return is_script_blank_code(cp) ? n : 0;
    // A lone byte is 8-bit text, read as ISO 8859-1: its only blanks are A0 and 85.
    return (b == 0xA0 || b == 0x85) && !inside_utf8_sequence(line, i) ? 1 : 0;
}

std::size_t invisible_blank_at(std::string_view line, std::size_t i) {
    if (i >= line.size() || static_cast<unsigned char>(line[i]) < 0x80) return 0;
    char32_t cp = 0;
    const std::size_t n = utf8_sequence_at(line, i, cp);
    return n != 0 && is_ignorable_format_code(cp) ? n : 0;
}

std::string join_first_word(std::string_view line, std::size_t& hidden) {
    hidden = std::string_view::npos;
    std::size_t i = skip_script_blanks(line, 0);
    std::string out;
    while (i < line.size()) {
        const std::size_t end = script_word_end(line, i);
        out.append(line.substr(i, end - i));
        // A run of invisible blanks with more of the word right after it is inside the word.
        std::size_t next = end;
        while (const std::size_t n = invisible_blank_at(line, next))
            next += n;
        // Trace of "P<U+00AD>S 1": the word ends at 1, and the soft hyphen's two bytes move next
        // to 3, where S follows. So hidden becomes 1 and the scan goes on at S. After S no
        // invisible blank follows, so the loop stops and " 1" is appended as it stands.
        if (next == end || next == line.size() || script_blank_at(line, next) != 0) {
            i = end;
            break;
        }
        if (hidden == std::string_view::npos) hidden = end;
        i = next;
    }
    out.append(line.substr(std::min(i, line.size())));
    return out;
}

std::string code_point_name(std::string_view line, std::size_t i) {
    char32_t cp = i < line.size() ? static_cast<unsigned char>(line[i]) : 0;
    // A byte of 80..FF that begins no valid sequence is named by its own value, A0 as U+00A0; past
    // the end of the line the name is U+0000.
    if (cp >= 0x80 && utf8_sequence_at(line, i, cp) == 0) cp = static_cast<unsigned char>(line[i]);
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
    return name;
}

std::size_t text_control_at(std::string_view line, std::size_t i) {
    if (i >= line.size()) return 0;
    const unsigned char b = static_cast<unsigned char>(line[i]);
    // TAB, LF, VT, FF and CR are blanks, not controls. Only the two-byte form C2 80..9F counts as
    // a C1 control; a lone byte 80..9F does not.
    if (b < 0x20 || b == 0x7F) return is_script_blank_code(b) ? 0 : 1;
    if (b != 0xC2 || i + 1 >= line.size()) return 0;
    const unsigned char c = static_cast<unsigned char>(line[i + 1]);
    return c >= 0x80 && c <= 0x9F && c != 0x85 ? 2 : 0;
}

std::size_t find_text_control(std::string_view line, std::size_t from) {
    for (std::size_t i = from; i < line.size(); ++i)
        if (text_control_at(line, i) != 0) return i;
    return std::string_view::npos;
}

std::size_t find_control_in_first_word(std::string_view line) {
    const std::size_t control = find_text_control(line);
    if (control == std::string_view::npos) return control;
    const std::size_t at = skip_blanks_and_text_controls(line, 0);
    // The word's end is found by blanks only, so a control before or inside the word counts. In
    // "^APS 1" (byte 01 first) the control at 0 lies before the word's end at 3 and is returned; a
    // control after the word gives npos.
    return control < script_word_end(line, at) ? control : std::string_view::npos;
}

std::string text_control_name(std::string_view line, std::size_t i) {
    const std::size_t n = text_control_at(line, i);
    if (n == 0) return {};
    const unsigned char b = static_cast<unsigned char>(line[i]);
    if (b == 0x7F) return "DEL";
    // Adding 40 gives the caret letter: 08 becomes ^H, 00 becomes ^@.
    if (n == 1) return std::string{'^', static_cast<char>(b + 0x40)};
    static const char hex[] = "0123456789ABCDEF";
    const unsigned char c = static_cast<unsigned char>(line[i + 1]);
    // For C2 followed by 80..9F the code point equals the second byte, so that byte alone gives
    // the name: C2 80 becomes U+0080.
    return std::string("U+00") + hex[c >> 4] + hex[c & 0xF];
}

std::string show_text_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = text_control_at(text, i); n != 0) {
            out += "<" + text_control_name(text, i) + ">";
            i += n;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::size_t script_blank_before(std::string_view line, std::size_t end) {
    // The longest length is tried first, so a multi-byte blank that ends at `end` is found whole.
    // A length counts only when the blank starting there is exactly that long.
    for (std::size_t n = 4; n >= 1; --n)
        if (n <= end && script_blank_at(line, end - n) == n) return n;
    return 0;
}

std::size_t skip_script_blanks(std::string_view line, std::size_t i) {
    while (i < line.size()) {
        const std::size_t n = script_blank_at(line, i);
        if (n == 0) break;
        i += n;
    }
    return i;
}

std::size_t skip_blanks_and_text_controls(std::string_view line, std::size_t i) {
    while (i < line.size()) {
        std::size_t n = script_blank_at(line, i);
        if (n == 0) n = text_control_at(line, i);
        if (n == 0) break;
        i += n;
    }
    return i;
}

std::size_t script_word_end(std::string_view line, std::size_t i) {
    while (i < line.size() && script_blank_at(line, i) == 0)
        ++i;
    return std::min(i, line.size());
}

std::string trim_script_blanks_trail(std::string_view text) {
    std::size_t e = text.size();
    while (e > 0) {
        // Bytes 00..20 go one at a time, so control codes at the end go too; DEL and C1 controls
        // stay.
        if (is_trim_char(text[e - 1]))
            --e;
        else if (const std::size_t n = script_blank_before(text, e); n != 0)
            e -= n;
        else
            break;
    }
    return std::string(text.substr(0, e));
}

std::string trim_script_blanks(std::string_view text) {
    return trim_script_blanks_trail(text.substr(skip_blanks_and_controls(text)));
}

std::string_view strip_script_blanks(std::string_view text) {
    text.remove_prefix(skip_script_blanks(text, 0));
    // The result is a view into the caller's text, valid only while that text is.
    while (const std::size_t n = script_blank_before(text, text.size()))
        text.remove_suffix(n);
    return text;
}

} // namespace platform
