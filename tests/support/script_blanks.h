// Every character a script line takes as a blank, as the bytes that stand for it in a script: each of
// Unicode's White_Space characters and the zero-width U+200B, U+2060 and U+FEFF in UTF-8, and the bytes A0
// and 85 alone (8-bit text's no-break space and next-line).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ScriptBlank {
    const char* name;
    std::string bytes;
    bool ends_line = false; // LF and CR end a script line: never inside one
};

inline std::string utf8(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

inline const std::vector<ScriptBlank>& script_blanks() {
    static const std::vector<ScriptBlank> blanks = {
        {"U+0009 tab", utf8(0x09)},
        {"U+000A line feed", utf8(0x0A), true},
        {"U+000B vertical tab", utf8(0x0B)},
        {"U+000C form feed", utf8(0x0C)},
        {"U+000D carriage return", utf8(0x0D), true},
        {"U+0020 space", utf8(0x20)},
        {"U+0085 next line", utf8(0x85)},
        {"U+00A0 no-break space", utf8(0xA0)},
        {"U+1680 ogham space mark", utf8(0x1680)},
        {"U+2000 en quad", utf8(0x2000)},
        {"U+2001 em quad", utf8(0x2001)},
        {"U+2002 en space", utf8(0x2002)},
        {"U+2003 em space", utf8(0x2003)},
        {"U+2004 three-per-em space", utf8(0x2004)},
        {"U+2005 four-per-em space", utf8(0x2005)},
        {"U+2006 six-per-em space", utf8(0x2006)},
        {"U+2007 figure space", utf8(0x2007)},
        {"U+2008 punctuation space", utf8(0x2008)},
        {"U+2009 thin space", utf8(0x2009)},
        {"U+200A hair space", utf8(0x200A)},
        {"U+200B zero width space", utf8(0x200B)},
        {"U+2028 line separator", utf8(0x2028)},
        {"U+2029 paragraph separator", utf8(0x2029)},
        {"U+202F narrow no-break space", utf8(0x202F)},
        {"U+205F medium mathematical space", utf8(0x205F)},
        {"U+2060 word joiner", utf8(0x2060)},
        {"U+3000 ideographic space", utf8(0x3000)},
        {"U+FEFF zero width no-break space", utf8(0xFEFF)},
        {"A0 alone", "\xA0"},
        {"85 alone", "\x85"},
    };
    return blanks;
}

// The invisible format characters, which every reader takes as it takes the zero-width space: the soft
// hyphen, the zero-width joiners, the direction marks, embeddings and isolates, the invisible operators and
// the tags (Unicode's default-ignorable format characters, U+200B, U+2060 and U+FEFF among the blanks above).
inline bool is_format_blank(char32_t cp) {
    return cp == 0xAD || cp == 0x061C || cp == 0x180E || (cp >= 0x200C && cp <= 0x200F) ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2061 && cp <= 0x2064) ||
           (cp >= 0x2066 && cp <= 0x206F) || (cp >= 0x1BCA0 && cp <= 0x1BCA3) ||
           (cp >= 0x1D173 && cp <= 0x1D17A) || cp == 0xE0001 || (cp >= 0xE0020 && cp <= 0xE007F);
}

// A few of them for the readers' tables: each length in UTF-8 and each group.
inline const std::vector<ScriptBlank>& format_blanks() {
    static const std::vector<ScriptBlank> chars = {
        {"U+00AD soft hyphen", utf8(0xAD)},
        {"U+061C arabic letter mark", utf8(0x061C)},
        {"U+180E mongolian vowel separator", utf8(0x180E)},
        {"U+200C zero width non-joiner", utf8(0x200C)},
        {"U+200D zero width joiner", utf8(0x200D)},
        {"U+200E left-to-right mark", utf8(0x200E)},
        {"U+200F right-to-left mark", utf8(0x200F)},
        {"U+202E right-to-left override", utf8(0x202E)},
        {"U+2062 invisible times", utf8(0x2062)},
        {"U+2066 left-to-right isolate", utf8(0x2066)},
        {"U+1D173 musical symbol begin beam", utf8(0x1D173)},
        {"U+E0001 language tag", utf8(0xE0001)},
    };
    return chars;
}

// Control characters, which no reader takes as text nor as a blank: a line that holds one where data stands
// is refused, never passed over.
inline const std::vector<ScriptBlank>& control_characters() {
    static const std::vector<ScriptBlank> chars = {
        {"NUL", std::string(1, '\0')},
        {"^A", "\x01"},
        {"^H backspace", "\x08"},
        {"^Z", "\x1A"},
        {"ESC", "\x1B"},
        {"^_", "\x1F"},
        {"DEL", "\x7F"},
        {"U+0080", utf8(0x80)},
        {"U+009F", utf8(0x9F)},
    };
    return chars;
}

// The three classes of characters a reader meets where text may stand: blanks, invisible format
// characters (blanks too) and control characters (read nowhere). f(class, character, index in its class)
// for each of them but CR and LF, which end a line wherever they stand.
enum class CharClass { blank, format, control };
template <class F> void for_each_class_character(F f) {
    const std::pair<CharClass, const std::vector<ScriptBlank>*> classes[] = {
        {CharClass::blank, &script_blanks()},
        {CharClass::format, &format_blanks()},
        {CharClass::control, &control_characters()},
    };
    for (const auto& [cls, chars] : classes)
        for (std::size_t i = 0; i < chars->size(); ++i)
            if (!(*chars)[i].ends_line) f(cls, (*chars)[i], i);
}

// The text with the character in place of every "#".
inline std::string put_character(std::string text, const ScriptBlank& c) {
    for (std::size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at + c.bytes.size()))
        text.replace(at, 1, c.bytes);
    return text;
}

// How a message names one of the control characters above, where it quotes a line: "^A", "DEL", "U+0080".
inline std::string control_shown_name(const ScriptBlank& c) {
    const std::string name = std::string(c.name).substr(0, std::string(c.name).find(' '));
    return name == "NUL" ? "^@" : name == "ESC" ? "^[" : name;
}

// The blanks whose names begin with one of the given ones ("U+00A0", "A0 alone"): a whole-program run takes
// a few of them, the readers' own tests take them all.
inline std::vector<ScriptBlank> script_blanks_named(const std::vector<std::string>& names) {
    std::vector<ScriptBlank> chosen;
    for (const ScriptBlank& b : script_blanks()) {
        for (const std::string& n : names) {
            if (std::string(b.name).rfind(n, 0) == 0) {
                chosen.push_back(b);
                break;
            }
        }
    }
    return chosen;
}

} // namespace testsupport
