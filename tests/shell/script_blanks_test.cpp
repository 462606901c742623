#include "shell/script_blanks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/support/script_blanks.h"

using namespace shell;

// Every Unicode character in UTF-8, between two letters: a blank exactly when it is one of the script
// blanks, found from its first byte and from the byte after it, with its length in bytes.
TEST(ScriptBlanks, EveryCharacterIsABlankExactlyWhenListed) {
    std::set<std::string> listed;
    for (const testsupport::ScriptBlank& b : testsupport::script_blanks())
        if (b.bytes.size() > 1 || static_cast<unsigned char>(b.bytes[0]) < 0x80) listed.insert(b.bytes);
    ASSERT_EQ(listed.size(), 28u);
    std::size_t found = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string ch = testsupport::utf8(cp);
        const std::string line = "a" + ch + "b";
        const std::size_t want = listed.count(ch) || testsupport::is_format_blank(cp) ? ch.size() : 0;
        found += listed.count(ch) != 0;
        ASSERT_EQ(script_blank_at(line, 1), want) << std::hex << static_cast<std::uint32_t>(cp);
        ASSERT_EQ(script_blank_before(line, 1 + ch.size()), want)
            << std::hex << static_cast<std::uint32_t>(cp);
        if (ch.size() > 1) {
            // No byte inside a character begins a blank.
            for (std::size_t k = 2; k <= ch.size(); ++k)
                ASSERT_EQ(script_blank_at(line, k), 0u) << std::hex << static_cast<std::uint32_t>(cp);
        }
    }
    EXPECT_EQ(found, listed.size());
}

// Control characters are no blanks and no text: found where they begin, with their length; a blank, a letter
// or a byte inside another character is none.
TEST(ScriptBlanks, ControlCharactersAreFoundAndAreNoBlanks) {
    for (const testsupport::ScriptBlank& c : testsupport::control_characters()) {
        const std::string line = "a" + c.bytes + "b";
        EXPECT_EQ(text_control_at(line, 1), c.bytes.size()) << c.name;
        EXPECT_EQ(script_blank_at(line, 1), 0u) << c.name;
        EXPECT_EQ(find_text_control(line), 1u) << c.name;
        EXPECT_EQ(find_text_control(line, 2 + c.bytes.size() - 1), std::string_view::npos) << c.name;
    }
    for (const testsupport::ScriptBlank& b : testsupport::script_blanks())
        EXPECT_EQ(find_text_control("a" + b.bytes + "b"), std::string_view::npos) << b.name;
    for (const testsupport::ScriptBlank& b : testsupport::format_blanks())
        EXPECT_EQ(find_text_control("a" + b.bytes + "b"), std::string_view::npos) << b.name;
    EXPECT_EQ(find_text_control("S1\xC2\x85x\xC3\x80\xC2"), std::string_view::npos);
    EXPECT_EQ(text_control_at("x", 1), 0u);
}

// A message that quotes a line names each control character in it, which itself would act on the output
// (a backspace took back a character of the message) or show nothing.
TEST(ScriptBlanks, ControlCharactersAreNamedWhereALineIsShown) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {std::string(1, '\0'), "^@"},
        {"\x01", "^A"},
        {"\x08", "^H"},
        {"\x1B", "^["},
        {"\x1F", "^_"},
        {"\x7F", "DEL"},
        {"\xC2\x80", "U+0080"},
        {"\xC2\x9F", "U+009F"},
    };
    for (const auto& [bytes, name] : names) {
        EXPECT_EQ(text_control_name("x" + bytes, 1), name);
        EXPECT_EQ(show_text_controls(bytes + "PS" + bytes), "<" + name + ">PS<" + name + ">");
    }
    EXPECT_EQ(text_control_name("x", 0), "");
    EXPECT_EQ(show_text_controls("P\tS\xC2\x85 \xC2\xA0"), "P\tS\xC2\x85 \xC2\xA0"); // blanks stay
}

// A byte A0 or 85 is a blank of its own (8-bit text) only where no valid UTF-8 sequence takes it in.
TEST(ScriptBlanks, ALoneByteA0Or85IsABlankOutsideUtf8Characters) {
    struct Case {
        const char* name;
        std::string line;
        std::size_t at;
        std::size_t length;
    };
    const std::vector<Case> cases = {
        {"A0 first", "\xA0x", 0, 1},
        {"A0 after a letter", "x\xA0y", 1, 1},
        {"85 after a letter", "x\x85y", 1, 1},
        {"A0 last", "x\xA0", 1, 1},
        {"A0 after an 8-bit letter", "\xE9\xA0x", 1, 1},
        {"A0 ending U+2020, a dagger", "\xE2\x80\xA0x", 2, 0},
        {"A0 after a lead whose character is cut off", "\xE2\xA0x", 1, 1},
        {"A0 ending U+00E0", "\xC3\xA0", 1, 0},
        {"85 ending U+0105", "\xC4\x85", 1, 0},
        {"A0 inside U+9800", "\xE9\xA0\x80", 1, 0},
        {"85 ending U+2005, a blank of three bytes", "\xE2\x80\x85", 0, 3},
        {"its last byte alone", "\xE2\x80\x85", 2, 0},
        {"A0 after an overlong lead", "\xC0\xA0", 1, 1},
        {"two A0", "\xA0\xA0", 1, 1},
        {"C2 A0 is one blank", "\xC2\xA0", 0, 2},
        {"its second byte alone", "\xC2\xA0", 1, 0},
        {"NUL", std::string("\0", 1), 0, 0},
        {"past the end", "x", 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(script_blank_at(c.line, c.at), c.length) << c.name;
}

TEST(ScriptBlanks, WordsAndTrimming) {
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", joiner = "\xE2\x81\xA0";
    const std::string line = nbsp + " UR" + ideographic + "FC000\t" + joiner + "na\xA0me.s19" + nbsp + "\xA0";
    const std::size_t ur = skip_script_blanks(line, 0);
    EXPECT_EQ(ur, 3u);
    EXPECT_EQ(script_word_end(line, ur), 5u);
    const std::size_t fc = skip_script_blanks(line, 5);
    EXPECT_EQ(line.substr(fc, script_word_end(line, fc) - fc), "FC000");
    // A name keeps its inner bytes; blanks and control codes at its ends go.
    EXPECT_EQ(trim_script_blanks(std::string_view(line).substr(script_word_end(line, fc))), "na\xA0me.s19");
    EXPECT_EQ(trim_script_blanks_trail("\x01" + nbsp + "x\x01" + joiner + "\x85"), "\x01" + nbsp + "x");
    EXPECT_EQ(trim_script_blanks("\xC3\xA0"), "\xC3\xA0");
    EXPECT_EQ(trim_script_blanks(nbsp + ideographic), "");
    EXPECT_EQ(skip_script_blanks("", 0), 0u);
    EXPECT_EQ(script_word_end("ab", 5), 2u);
}
