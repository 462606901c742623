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
// U+2029, U+202F, U+205F, U+3000) and the zero-width U+200B, U+2060 and U+FEFF separate words as a space
// does, in UTF-8. A byte A0 or 85 that is no part of a valid UTF-8 sequence is 8-bit text's no-break space
// or next-line (ISO 8859-1) and is a blank too. script_blank_at: the length in bytes of the blank that
// begins at byte i of the line, 0 when none does.
std::size_t script_blank_at(std::string_view line, std::size_t i);
// The length of the blank that ends just before byte `end`, 0 when none does.
std::size_t script_blank_before(std::string_view line, std::size_t end);
// The first byte at or after i where no blank begins.
std::size_t skip_script_blanks(std::string_view line, std::size_t i);
// The end of the word that starts at i: the first byte at or after i where a blank begins, or the size.
std::size_t script_word_end(std::string_view line, std::size_t i);
// Blanks and the codes 0..32 removed at both ends (trim_script_blanks) or at the end only.
std::string trim_script_blanks(std::string_view text);
std::string trim_script_blanks_trail(std::string_view text);
// The blanks alone removed at both ends (control codes stay).
std::string_view strip_script_blanks(std::string_view text);

} // namespace platform
