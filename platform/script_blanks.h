// The blanks of script lines, and of every other text the programs read where a space may stand: object
// files, algorithm and firmware image files, INI files and command-line words. One routine, so that each
// reader takes the blanks the script runner takes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Blanks of script lines. A script is UTF-8 or 8-bit text, typed or pasted from documents: every character
// of Unicode's White_Space property (U+0009..000D, U+0020, U+0085, U+00A0, U+1680, U+2000..200A, U+2028,
// U+2029, U+202F, U+205F, U+3000) and the invisible format characters (the zero-width U+200B..200F,
// U+2060..2064 and U+FEFF, the soft hyphen U+00AD, U+061C, U+180E, the direction embeddings and isolates
// U+202A..202E and U+2066..206F, the tags U+E0001 and U+E0020..E007F and a few more of Unicode's
// default-ignorable format characters) separate words as a space does, in UTF-8. A byte A0 or 85 that is no
// part of a valid UTF-8 sequence is 8-bit text's no-break space or next-line (ISO 8859-1) and is a blank too.
// script_blank_at: the length in bytes of the blank that begins at byte i of the line, 0 when none does.
std::size_t script_blank_at(std::string_view line, std::size_t i);
// The invisible format characters among the blanks (the soft hyphen, the zero-width space, joiners and
// marks, the word joiner, the byte-order mark, the tags...): the length in bytes of the one that begins at
// byte i, 0 when none does. They show nothing, so that a word with one inside looks whole ("P<U+00AD>S").
std::size_t invisible_blank_at(std::string_view line, std::size_t i);
// The line from its first word on, with the invisible blanks inside that word taken out ("P<U+00AD>S 1":
// "PS 1"); `hidden` is where the first of them stands in the line, npos when none stands inside the word.
// A reader that takes a command or keyword by the line's first word asks whether the word it does not
// take would be one as it looks.
std::string join_first_word(std::string_view line, std::size_t& hidden);
// "U+00AD": the code point of the UTF-8 sequence that begins at byte i, as a message names it.
std::string code_point_name(std::string_view line, std::size_t i);
// The other control characters, which no reader takes as text nor as a blank: the C0 codes but the blanks
// among them (TAB, LF, VT, FF, CR), DEL, and U+0080..009F in UTF-8 but U+0085. A reader refuses a line that
// holds one where it reads data, naming the file and the line, and never passes the line over.
// text_control_at: the length in bytes of the control character that begins at byte i, 0 when none does;
// find_text_control: the first byte at or after `from` where one begins, npos when none does.
std::size_t text_control_at(std::string_view line, std::size_t i);
std::size_t find_text_control(std::string_view line, std::size_t from = 0);
// The first control character before the end of the line's first word, blanks and control characters
// before it passed over (npos: none). The word says what a line is (a command, a keyword, a record): a
// control character there would hide it, and the line be taken for a remark or passed over.
std::size_t find_control_in_first_word(std::string_view line);
// The control character at byte i as a message names it: "^A" (C0), "DEL", "U+0080" (C1).
std::string text_control_name(std::string_view line, std::size_t i);
// The text with each control character shown by its name in angle brackets ("<^H>"): a status line that
// quotes a refused line shows where the character stands, and the character itself does nothing there.
std::string show_text_controls(std::string_view text);
// The length of the blank that ends just before byte `end`, 0 when none does.
std::size_t script_blank_before(std::string_view line, std::size_t end);
// The first byte at or after i where no blank begins.
std::size_t skip_script_blanks(std::string_view line, std::size_t i);
// The end of the word that starts at i: the first byte at or after i where a blank begins, or the size.
std::size_t script_word_end(std::string_view line, std::size_t i);
// True when every byte is printable ASCII but the space (21..7E): no blank and no control character begins
// in the text, so a reader takes it as it stands. Most lines of an object file are such; the test runs
// first, without a call per byte.
inline bool printable_without_blanks(std::string_view text) {
    unsigned other = 0;
    for (const char c : text)
        other |= static_cast<unsigned>(static_cast<unsigned char>(c) - 0x21u) >= 0x5Eu ? 1u : 0u;
    return other == 0;
}
// The first byte at or after i where neither a blank nor a control character begins: a line holds nothing
// else when it is the line's size.
std::size_t skip_blanks_and_text_controls(std::string_view line, std::size_t i = 0);
// Blanks and the codes 0..32 removed at both ends (trim_script_blanks) or at the end only.
std::string trim_script_blanks(std::string_view text);
std::string trim_script_blanks_trail(std::string_view text);
// The blanks alone removed at both ends (control codes stay).
std::string_view strip_script_blanks(std::string_view text);

} // namespace platform
