// Algorithm files (.12P) as the tests make them from the demo files: the text, the end byte 0x1A and
// the text's CRC-16, low byte first. The CRC is worked out here, apart from the program's own check.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace testsupport {

// CRC-16 of an algorithm file's text (polynomial 0x1021, the byte added after the table step).
inline std::uint16_t alg_crc(const std::string& text) {
    std::uint16_t crc = 0;
    for (unsigned char b : text) {
        std::uint16_t r = static_cast<std::uint16_t>((crc >> 8) << 8);
        for (int i = 0; i < 8; ++i)
            r = static_cast<std::uint16_t>((r & 0x8000) ? (r << 1) ^ 0x1021 : (r << 1));
        crc = static_cast<std::uint16_t>(r ^ ((crc << 8) & 0xFF00) ^ b);
    }
    return crc;
}

// The file of a text: the text, 0x1A, its CRC low byte first.
inline std::string alg_file(const std::string& text) {
    const std::uint16_t crc = alg_crc(text);
    return text + '\x1A' + static_cast<char>(crc & 0xFF) + static_cast<char>(crc >> 8);
}

// A file with its text (all before the end byte) changed by `edit(std::string&)` and its CRC made
// right again.
template <class Edit> std::string patch_alg_file(const std::string& file, Edit edit) {
    std::string text = file.substr(0, file.find('\x1A'));
    edit(text);
    return alg_file(text);
}

// The edits. A text that is not there is an error of the test, never a file left as it was.
inline std::size_t find_in_alg_text(const std::string& text, const std::string& what) {
    const std::size_t at = text.find(what);
    if (at == std::string::npos) throw std::invalid_argument("not in the algorithm file: " + what);
    return at;
}

// The first `from` becomes `to`.
inline void replace_alg_text(std::string& text, const std::string& from, const std::string& to) {
    text.replace(find_in_alg_text(text, from), from.size(), to);
}

// The line of `keyword` ("USER="), its CR LF included, becomes `lines` (each ended by CR LF; empty:
// the line goes).
inline void replace_keyword_line(std::string& text, const std::string& keyword, const std::string& lines) {
    const std::size_t at = find_in_alg_text(text, keyword);
    const std::size_t end = text.find("\r\n", at);
    text.replace(at, end == std::string::npos ? std::string::npos : end + 2 - at, lines);
}

// `lines` (each ended by CR LF) put in before the line of `keyword`.
inline void insert_before_keyword(std::string& text, const std::string& keyword, const std::string& lines) {
    text.insert(find_in_alg_text(text, keyword), lines);
}

} // namespace testsupport
