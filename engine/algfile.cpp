// Algorithm files: CRC-16, the keyword pass and the header/USER= pass.
#include "engine/algfile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "engine/command_table.h"
#include "engine/engine_hooks.h"
#include "engine/prog_io.h"
#include "engine/runtime/exit_codes.h"
#include "engine/runtime/runtime.h"
#include "objfiles/hex_digits.h"
#include "objfiles/readers/srec_line.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/script_blanks.h"
#include "platform/text_lines.h"
#include "shell/dialogs.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/strings.h"
#include "shell/timer.h"

namespace engine {

namespace {

constexpr char kBel[] = "\x07";
constexpr const char* kProgrammerVersion = "5.74.00.00";
constexpr std::size_t kMaxLine = 255;

struct AlgfileModule {
    AlgorithmTarget* target = nullptr;
    std::vector<std::string> source_lines; // the algorithm-source list (SA)
    bool erase_reset_first_seen = false;
    std::string refused_version; // REQUIRES_PROG_VERSION= above ours
};
AlgfileModule mod;

bool is_chalbrook() {
    return shell::program_state.program_kind == shell::ProgramKind::chalbrook;
}

std::string family_ext() {
    return "." + eng.device_family_digits + "P";
}

constexpr std::array<std::uint16_t, 256> make_crc_table() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i << 8;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
        t[i] = static_cast<std::uint16_t>(c);
    }
    return t;
}
// Remainder of i * x^16 modulo the CCITT polynomial 0x1021, for every byte value i.
constexpr std::array<std::uint16_t, 256> kCrcTable = make_crc_table();

// Algorithm files are found whatever the case of their name ("FLASH.12p" for "flash.12P").
bool read_file_any_case(const std::string& name, std::string& bytes) {
    const auto found = platform::find_file_case_blind(name);
    return found && !algorithm_file_too_large(*found) && platform::read_file(*found, bytes);
}

bool is_hex_digit(char c) {
    return objfiles::hex_digit_value[static_cast<unsigned char>(c)] <= 15;
}

// Stops the busy indicator and ends the program in CHalbrook, or returns false in Halbrook.
bool stop_pass(ExitCode chalbrook_code) {
    shell::TwiddleStop();
    if (is_chalbrook()) internal_prog_halt(chalbrook_code);
    return false;
}

} // namespace

bool algorithm_file_too_large(const std::string& file_name) {
    return platform::file_larger_than(file_name, kMaxAlgorithmFileBytes);
}

// ---- CRC-16 ---------------------------------------------------------------------------------------------

std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte) {
    return static_cast<std::uint16_t>(kCrcTable[crc >> 8] ^ ((crc << 8) & 0xFF00) ^ byte);
}

std::uint16_t crc16_of(std::string_view bytes) {
    std::uint16_t crc = 0;
    for (char c : bytes)
        crc = crc16_update(crc, static_cast<std::uint8_t>(c));
    return crc;
}

namespace {

// crc: the CRC of the text before the 0x1A; true when it equals the two bytes stored after it.
bool text_crc_matches(const std::string& bytes, std::uint16_t& crc) {
    std::size_t count = bytes.find('\x1A');
    if (count == std::string::npos) count = bytes.size();
    crc = crc16_of(std::string_view(bytes).substr(0, count));
    count += 1; // the 0x1A
    if (bytes.size() < count + 2) return false;
    const std::uint16_t stored = static_cast<std::uint16_t>(
        static_cast<std::uint8_t>(bytes[count]) | (static_cast<std::uint8_t>(bytes[count + 1]) << 8));
    return crc == stored;
}

} // namespace

bool test_crc(std::uint16_t& crc, const std::string& file_name) {
    crc = 0;
    std::string bytes;
    return read_file_any_case(file_name, bytes) && text_crc_matches(bytes, crc);
}

AlgorithmCrc check_algorithm_file_crc(const std::string& file_name) {
    std::string bytes;
    if (!read_file_any_case(file_name, bytes)) {
        algorithm_open_failed(file_name);
        return AlgorithmCrc::unreadable;
    }
    std::uint16_t crc = 0;
    if (text_crc_matches(bytes, crc)) return AlgorithmCrc::matches;
    shell::writeln_status("");
    shell::writeln_status("WARNING - Selected " + family_ext() + " file has been modified. CRC16 = $" +
                          shell::HexW(crc) + kBel);
    return AlgorithmCrc::modified;
}

void algorithm_open_failed(const std::string& file_name) {
    if (!is_chalbrook()) return;
    shell::TwiddleStop();
    shell::writeln_status("Error opening file: " + file_name);
    internal_prog_halt(exit_algorithm_open_error);
}

// ---- S-record lines -------------------------------------------------------------------------------------

namespace {

// A record of the algorithm's code after blanks (any blank a script takes), or in lower case, is read as
// that record: as a header line its code was neither downloaded nor verified, without a word. A header
// line that only begins like one ("  S12X family") stays a header: past the "S" the line holds
// hexadecimal digits only.
std::optional<std::string_view> record_text(std::string_view line) {
    const std::string_view rest = platform::strip_script_blanks(line);
    if (rest.size() < 10 || (rest[0] != 'S' && rest[0] != 's') || rest[1] < '1' || rest[1] > '3')
        return std::nullopt;
    for (char c : rest.substr(1))
        if (!is_hex_digit(c)) return std::nullopt;
    return rest;
}

} // namespace

SrecStatus decode_srecord_line(std::string_view line, bool decode, SrecLine& out) {
    out = SrecLine{};
    if (const auto record = record_text(line)) line = *record;
    // Flush left, "S1".."S3" is a record whatever follows; a record in lower case only as record_text
    // finds it.
    const bool lower_case = !line.empty() && line[0] == 's' && record_text(line);
    if (line.size() < 2 || (line[0] != 'S' && !lower_case) || line[1] < '1' || line[1] > '3')
        return SrecStatus::not_data;
    objfiles::SRecordLine rec;
    const objfiles::SRecordStatus st = objfiles::parse_srecord_line(line, rec);
    if (st != objfiles::SRecordStatus::ok && st != objfiles::SRecordStatus::bad_checksum)
        return SrecStatus::malformed;
    // The record is its count's length: text after it (a control character, another record) is no part
    // of the code and would be passed over.
    if (platform::skip_script_blanks(line, 4 + 2 * std::size_t{rec.count}) != line.size())
        return SrecStatus::malformed;
    out.type = rec.type - '0';
    out.address = rec.address;
    out.byte_count = rec.data_count;
    if (decode) out.data.assign(rec.data.begin(), rec.data.begin() + rec.data_count);
    return st == objfiles::SRecordStatus::ok ? SrecStatus::ok : SrecStatus::checksum_mismatch;
}

namespace {

bool hides_keyword(std::string_view line);

// Each blank beyond ASCII (a no-break space or U+3000 in UTF-8, 8-bit text's A0) as the one space it
// reads as: the keyword lines' fields stand at fixed columns, and a blank of several bytes moved a "/"
// past its column, so that a PRESERVE_RANGE= row typed with one was left out without a word.
// A line whose keyword an invisible character hides is kept as it stands: read as a space, the character
// would split the keyword in two as a visible blank does, and the line pass for a header line.
std::string blanks_as_spaces(const std::string& line) {
    if (std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) ||
        hides_keyword(line))
        return line;
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t n = platform::script_blank_at(line, i);
        if (n != 0 && static_cast<unsigned char>(line[i]) >= 0x80) {
            out += ' ';
            i += n;
        } else {
            out += line[i++];
        }
    }
    return out;
}

// The file's text up to the 0x1A (or the end), as lines cut at 255 characters.
std::vector<std::string> algorithm_lines(std::string bytes) {
    const std::size_t eot = bytes.find('\x1A');
    if (eot != std::string::npos) bytes.resize(eot);
    std::vector<std::string> lines = platform::split_lines(bytes);
    for (auto& l : lines) {
        l = blanks_as_spaces(l);
        if (l.size() > kMaxLine) l.resize(kMaxLine);
    }
    return lines;
}

} // namespace

namespace {
std::string text_after_end_of_text(std::string_view bytes, std::size_t eot);
} // namespace

std::string not_an_algorithm_file(const std::string& file_name) {
    std::string bytes;
    if (!read_file_any_case(file_name, bytes)) return {}; // the passes report what they cannot read
    if (bytes.empty()) return "not an algorithm file: the file is empty";
    const std::size_t eot = bytes.find('\x1A');
    if (eot != std::string::npos)
        if (std::string why = text_after_end_of_text(bytes, eot); !why.empty()) return why;
    bool code = false;
    bool text_lines = false; // lines other than S-records: headers, keywords, USER=
    // Whole lines: an object file's long S-records cut at 255 characters would pass for text.
    platform::LineCursor cursor(std::string_view(bytes).substr(0, eot));
    for (std::string_view line; cursor.next(line);) {
        if (platform::skip_blanks_and_controls(line) == line.size()) continue;
        objfiles::SRecordLine record;
        if (objfiles::parse_srecord_line(record_text(line).value_or(line), record, false) !=
            objfiles::SRecordStatus::ok)
            text_lines = true;
        else if (record.type >= '1' && record.type <= '3')
            code = true;
    }
    if (!code) return "not an algorithm file: no S1, S2 or S3 record of algorithm code";
    if (eot == std::string::npos && !text_lines)
        return "not an algorithm file: S-records alone, without the end-of-text mark, as in an object file";
    // An object file saved by a DOS tool ends with a ^Z too, but no CRC follows it.
    if (bytes.size() - eot < 3 && !text_lines)
        return "not an algorithm file: S-records alone, ended by a DOS end-of-file mark without a CRC, as in "
               "an object file";
    return {};
}

bool read_algorithm_text(const std::string& file_name, std::vector<std::string>& lines) {
    lines.clear();
    std::string bytes;
    if (!read_file_any_case(file_name, bytes)) {
        algorithm_open_failed(file_name);
        return false;
    }
    lines = algorithm_lines(std::move(bytes));
    return true;
}

// ---- Column helpers ---------------------------------------------------------------------------------------

std::string column_text(const std::string& line, std::size_t first, std::size_t last) {
    if (first < 1 || first > line.size() || last < first) return {};
    last = std::min(last, line.size());
    return line.substr(first - 1, last - first + 1);
}

bool has_char_at(const std::string& line, std::size_t column, char c) {
    return column >= 1 && column <= line.size() && line[column - 1] == c;
}

bool hex_field(const std::string& line, std::size_t first, std::size_t last, std::uint32_t& value) {
    // "$" + field read as a number: blanks around it are allowed, at most eight digits.
    const std::string text = platform::trim_script_blanks(column_text(line, first, last));
    value = 0;
    if (text.empty() || text.size() > 8) return false;
    for (char c : text) {
        if (!is_hex_digit(c)) return false;
        value = (value << 4) | objfiles::hex_digit_value[static_cast<unsigned char>(c)];
    }
    return true;
}

namespace {

bool decimal_field(const std::string& line, std::size_t first, std::size_t last, std::uint32_t& value) {
    std::int32_t v = 0;
    const std::string text = platform::trim_script_blanks(column_text(line, first, last));
    if (!shell::Str2Long(text, v) || v < 0) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool starts_with(const std::string& line, std::string_view key) {
    return line.compare(0, key.size(), key) == 0;
}

// Merged entry of adjacent ranges: a row that ends right before the new range, or starts right after
// it, grows instead of a new row being added.
bool merge_range(std::uint16_t& count, auto& rows, std::uint32_t start, std::uint32_t end, int capacity) {
    bool extended = false;
    for (std::uint16_t i = 0; i < count; ++i) {
        auto& r = rows[i];
        if (std::uint64_t{r.end} + 1 == start) {
            r.end = end;
            extended = true;
        }
        if (std::int64_t{r.start} - 1 == std::int64_t{end}) {
            r.start = start;
            extended = true;
        }
    }
    if (extended) return true;
    if (count >= capacity) return false;
    rows[count].start = start;
    rows[count].end = end;
    ++count;
    return true;
}

void table_full(const char* keyword, int rows) {
    eng.command_error = true;
    shell::writeln_status("");
    shell::write_status(std::string("Error - Too many ") + keyword + " lines in algorithm (at most " +
                        std::to_string(rows) + ").");
}

enum class KeywordResult { none, applied, refused };

void verbose_write(const std::string& text) {
    if (eng.verbose) shell::writeln_status(text);
}

// WRITE_BYTE_DELAY_AND_SYNC= and WRITE_BYTE_AND_SYNC=.
void write_byte_and_sync(std::uint32_t value, std::uint32_t address, std::uint32_t delay_ms) {
    if (!mod.target) return;
    mod.target->write_byte(address, static_cast<std::uint8_t>(value));
    if (delay_ms) mod.target->serviced_wait_ms(delay_ms);
    mod.target->resync_target_speed(3);
}

AlgorithmDirectives& dirs() {
    return algfile.algorithm_directives;
}

void bad_line() {
    eng.command_error = true;
}

// Nothing but blanks after column `last` (1-based). A keyword line ends with its last field: more text
// there (a second row on the same line, a value in other columns) would be passed over.
bool rest_blank(const std::string& line, std::size_t last) {
    return last >= line.size() || platform::skip_script_blanks(line, last) == line.size();
}

// ---- Keyword lines --------------------------------------------------------------------------------------
// Every keyword is one row of kKeywordRules. No keyword is the start of another, so a line is the first
// row whose keyword it starts with, or no keyword at all. Columns are 1-based, as the file's format
// counts them; a line whose "/" separators are not where its keyword puts them, or that holds more than
// its fields, does not read whole and fails the file (apply_keyword).

enum class KeywordKind {
    flag,   // the line sets (or clears) one switch; no switch: accepted and nothing to do
    number, // one number in fixed columns, then "/": stored within its bounds
    range,  // two eight-digit hex fields, each followed by "/", right after the keyword: a table row
    text,   // the rest of the line after the keyword
    routine // a line of several fields: a routine of its own reads it
};

struct KeywordRule {
    std::string_view keyword;
    KeywordKind kind;
    bool AlgorithmDirectives::*flag = nullptr; // flag: the switch; number and text: set when given
    bool flag_value = true;
    std::uint8_t first = 0; // number: the field's columns; the "/" follows at last + 1
    std::uint8_t last = 0;
    int radix = 16;
    std::uint32_t low = 0; // number: bounds; a value outside fails the file
    std::uint32_t high = 0xFFFFFFFF;
    void (*store)(std::uint32_t value) = nullptr;                      // number: the target field
    bool (*add_row)(std::uint32_t start, std::uint32_t end) = nullptr; // range: false when full
    bool ordered = false; // range: a row that ends before it starts fails the file
    std::string AlgorithmDirectives::*text = nullptr;
    void (*show)(const std::string& text) = nullptr; // text: where it is shown besides
    KeywordResult (*routine)(const std::string& line) = nullptr;
};

// The two eight-digit hex fields of a range row, each followed by "/", right after its keyword.
enum class RangeLine { not_this, bad, read };
RangeLine range_line(std::string_view keyword, const std::string& line, std::uint32_t& a, std::uint32_t& b) {
    const std::size_t s1 = keyword.size() + 9, s2 = s1 + 9;
    if (!has_char_at(line, s1, '/') || !has_char_at(line, s2, '/') || !rest_blank(line, s2))
        return RangeLine::not_this;
    return hex_field(line, keyword.size() + 1, s1 - 1, a) && hex_field(line, s1 + 1, s2 - 1, b)
               ? RangeLine::read
               : RangeLine::bad;
}

bool read_number(const KeywordRule& r, const std::string& line, std::uint32_t& v) {
    const bool read =
        r.radix == 10 ? decimal_field(line, r.first, r.last, v) : hex_field(line, r.first, r.last, v);
    return read && v >= r.low && v <= r.high;
}

KeywordResult apply_rule(const KeywordRule& r, const std::string& line) {
    auto& d = dirs();
    switch (r.kind) {
    case KeywordKind::flag:
        if (!rest_blank(line, r.keyword.size())) return KeywordResult::none;
        if (r.flag) d.*r.flag = r.flag_value;
        return KeywordResult::applied;
    case KeywordKind::number: {
        if (!has_char_at(line, r.last + 1u, '/') || !rest_blank(line, r.last + 1u))
            return KeywordResult::none;
        std::uint32_t v = 0;
        if (read_number(r, line, v)) {
            if (r.store) r.store(v);
            if (r.flag) d.*r.flag = r.flag_value;
        } else {
            bad_line(); // a field that does not read, or a value outside its bounds, fails the file
        }
        return KeywordResult::applied;
    }
    case KeywordKind::range: {
        std::uint32_t a = 0, b = 0;
        const RangeLine read = range_line(r.keyword, line, a, b);
        if (read == RangeLine::not_this) return KeywordResult::none;
        if (read == RangeLine::bad || (r.ordered && b < a)) {
            bad_line();
        } else if (!r.add_row(a, b)) {
            table_full(std::string(r.keyword).c_str(), kRangeRows);
        }
        return KeywordResult::applied;
    }
    case KeywordKind::text: {
        const std::string text = column_text(line, r.keyword.size() + 1, kMaxLine);
        if (r.text) d.*r.text = text;
        if (r.flag) d.*r.flag = r.flag_value;
        if (r.show) r.show(text);
        return KeywordResult::applied;
    }
    case KeywordKind::routine:
        return r.routine(line);
    }
    return KeywordResult::none;
}

// Merges into one of the range tables whose adjacent rows become one.
template <auto Table> bool merge_row(std::uint32_t start, std::uint32_t end) {
    auto& t = algfile.*Table;
    return merge_range(t.count, t.rows, start, end, t.capacity);
}

void show_comment(const char* label, const std::string& text) {
    if (!is_chalbrook() && hooks.set_panel_label) hooks.set_panel_label(label, text);
}

// NO_BASE_ADDRESS=xxxxxxxx/: the value, when the line has one (bare NO_BASE_ADDRESS has none).
RangeLine base_address_value(const std::string& line, std::uint32_t& a) {
    if (!has_char_at(line, 16, '=') || !has_char_at(line, 25, '/')) return RangeLine::not_this;
    return hex_field(line, 17, 24, a) ? RangeLine::read : RangeLine::bad;
}

KeywordResult no_base_address(const std::string& line) {
    std::uint32_t a = 0;
    const RangeLine read = base_address_value(line, a);
    // Bare, or with its value: a value in other columns would be lost, and the base taken as 0.
    if (read == RangeLine::not_this ? !rest_blank(line, 15) : !rest_blank(line, 25))
        return KeywordResult::none;
    dirs().no_base_address = true;
    if (read == RangeLine::read) eng.base_address = a;
    if (read == RangeLine::bad) bad_line();
    return KeywordResult::applied;
}

KeywordResult move_addresses(const std::string& line) {
    if (!has_char_at(line, 24, '/') || !has_char_at(line, 33, '/') || !has_char_at(line, 42, '/') ||
        !rest_blank(line, 42))
        return KeywordResult::none;
    std::uint32_t a = 0, b = 0, c = 0;
    if (hex_field(line, 16, 23, a) && hex_field(line, 25, 32, b) && hex_field(line, 34, 41, c)) {
        if (!algfile.move_addresses.add(MoveRow{a, b, c})) table_full("MOVE_ADDRESSES=", kRangeRows);
    } else {
        bad_line();
    }
    return KeywordResult::applied;
}

KeywordResult address_range(const std::string& line) {
    if (!has_char_at(line, 20, '/') || !has_char_at(line, 29, '/') || !rest_blank(line, 29))
        return KeywordResult::none;
    std::uint32_t a = 0, b = 0;
    if (hex_field(line, 12, 19, a) && hex_field(line, 21, 28, b)) {
        if (!algfile.address_ranges.add(RangeRow{a, b})) table_full("ADDR_RANGE=", kRangeRows);
    } else {
        bad_line();
    }
    return KeywordResult::applied;
}

KeywordResult test_value(const std::string& line) {
    for (std::size_t col : {14, 23, 32, 41, 44, 48, 52})
        if (!has_char_at(line, col, '/')) return KeywordResult::none;
    // The label ends at the line's last "/": text after it would be lost.
    const std::size_t last_slash = line.rfind('/');
    if (!rest_blank(line, last_slash + 1)) return KeywordResult::none;
    std::uint32_t kind = 0, a = 0, b = 0, c = 0, w = 0, f = 0, t = 0;
    if (hex_field(line, 12, 13, kind) && kind == 0 && hex_field(line, 15, 22, a) &&
        hex_field(line, 24, 31, b) && hex_field(line, 33, 40, c) && hex_field(line, 42, 43, w) &&
        hex_field(line, 45, 47, f) && hex_field(line, 49, 51, t)) {
        TestValueRow row;
        row.kind = 0;
        row.address = a;
        row.mask = b;
        row.value = c;
        row.dialog_type = static_cast<std::uint8_t>(w <= 4 ? w : 0);
        row.dialog_buttons = static_cast<std::uint16_t>(f & 0x7FF);
        if (row.dialog_buttons == 0) row.dialog_buttons = 4;
        row.stop_answer = t <= 10 ? t : 0;
        // Up to, not including, the last "/".
        row.message = platform::trim_script_blanks(column_text(line, 53, last_slash));
        if (!algfile.test_values.add(row)) table_full("TEST_VALUE=", kTestValueRows);
    } else {
        bad_line();
    }
    return KeywordResult::applied;
}

KeywordResult write_byte_delay_and_sync(const std::string& line) {
    if (!has_char_at(line, 29, '/') || !has_char_at(line, 38, '/') || !has_char_at(line, 43, '/') ||
        !rest_blank(line, 43))
        return KeywordResult::none;
    std::uint32_t a = 0, b = 0, ms = 0;
    if (hex_field(line, 27, 28, a) && hex_field(line, 30, 37, b) && hex_field(line, 39, 42, ms))
        write_byte_and_sync(a, b, ms);
    else
        bad_line();
    return KeywordResult::applied;
}

KeywordResult write_byte_sync(const std::string& line) {
    if (!has_char_at(line, 23, '/') || !has_char_at(line, 32, '/') || !rest_blank(line, 32))
        return KeywordResult::none;
    std::uint32_t a = 0, b = 0;
    if (hex_field(line, 21, 22, a) && hex_field(line, 24, 31, b))
        write_byte_and_sync(a, b, 0);
    else
        bad_line();
    return KeywordResult::applied;
}

KeywordResult erase_requires_reset(const std::string& line) {
    if (!has_char_at(line, 28, '/') || !has_char_at(line, 31, '/') || !has_char_at(line, 34, '/') ||
        !rest_blank(line, 34))
        return KeywordResult::none;
    std::uint32_t a = 0, b = 0, c = 0;
    if (hex_field(line, 24, 27, a) && hex_field(line, 29, 30, b) && hex_field(line, 32, 33, c)) {
        ErasePreset& p = mod.erase_reset_first_seen ? dirs().erase_reset_2 : dirs().erase_reset_1;
        p = ErasePreset{true, a, static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c)};
        mod.erase_reset_first_seen = true;
    } else {
        bad_line();
    }
    return KeywordResult::applied;
}

KeywordResult blocking_mask(const std::string& line) {
    if (!has_char_at(line, 23, '/')) return KeywordResult::none;
    // The mask alone, or with the start and end of the rows it blocks: a start without its end is lost.
    const bool bounded = has_char_at(line, 32, '/') && has_char_at(line, 41, '/');
    if (!rest_blank(line, bounded ? 41 : 23)) return KeywordResult::none;
    std::uint32_t a = 0;
    if (hex_field(line, 15, 22, a)) {
        BlockingRow row{a, 0, 0xFFFFFFFF};
        if (bounded) {
            if (!hex_field(line, 24, 31, row.start) || !hex_field(line, 33, 40, row.end)) bad_line();
        }
        if (!eng.command_error) {
            if (algfile.blocking_masks.add(row))
                dirs().blocking_masks_given = true;
            else
                table_full("BLOCKING_MASK=", kRangeRows);
        }
    } else {
        bad_line();
    }
    return KeywordResult::applied;
}

KeywordResult force_table_address(const std::string& line) {
    if (!has_char_at(line, 26, '/') || !has_char_at(line, 35, '/') || !rest_blank(line, 35))
        return KeywordResult::none;
    std::uint32_t a = 0, b = 0;
    if (!hex_field(line, 18, 25, a) || !hex_field(line, 27, 34, b)) {
        bad_line(); // an entry that does not read would leave the descriptor's own
    } else if (a >= 1 && a <= kForcedEntries) {
        dirs().force_table = true;
        dirs().forced_entries[a] = b;
    }
    return KeywordResult::applied;
}

KeywordResult address_paging(const std::string& line) {
    if (!has_char_at(line, 24, '/') || !has_char_at(line, 33, '/') || !rest_blank(line, 33))
        return KeywordResult::none;
    std::uint32_t a = 0, b = 0;
    if (hex_field(line, 16, 23, a) && hex_field(line, 25, 32, b)) {
        auto& d = dirs();
        d.paging_mask = a;
        d.paging_value = b;
        d.paging_inverse_mask = ~a;
        d.paging_given = true;
    } else {
        bad_line();
    }
    return KeywordResult::applied;
}

KeywordResult algorithm_param(const std::string& line) {
    if (!has_char_at(line, 8, '/') || !has_char_at(line, 17, '/') || !rest_blank(line, 17))
        return KeywordResult::none;
    const char digit = line[6];
    std::uint32_t a = 0;
    // A value that does not read would leave the algorithm's parameter unset; a digit past 7 names no
    // parameter, and a parameter's first value holds: such lines read whole and change nothing.
    if (digit < '0' || digit > '9' || !hex_field(line, 9, 16, a)) {
        bad_line();
    } else if (digit <= '7') {
        const int i = digit - '0';
        auto& d = dirs();
        if (!d.algorithm_param_set[i]) {
            d.algorithm_params[i] = a;
            d.algorithm_param_set[i] = true;
        }
    }
    return KeywordResult::applied;
}

KeywordResult required_version(const std::string& line) {
    if (!has_char_at(line, 24, '.') || !has_char_at(line, 27, '/') || !rest_blank(line, 27))
        return KeywordResult::none;
    const std::string wanted = column_text(line, 23, 26);
    if (wanted > std::string(kProgrammerVersion).substr(0, 4)) {
        mod.refused_version = wanted;
        return KeywordResult::refused;
    }
    return KeywordResult::applied;
}

// WRITE_LONG=, WRITE_WORD=, WRITE_BYTE=: the value's hex digits from column 12, "/", an eight-digit
// address, "/". A write whose value or address does not read is not made.
template <std::size_t Digits> KeywordResult write_value(const std::string& line) {
    constexpr std::size_t s1 = 12 + Digits;
    constexpr std::size_t s2 = s1 + 9;
    if (!has_char_at(line, s1, '/') || !has_char_at(line, s2, '/') || !rest_blank(line, s2))
        return KeywordResult::none;
    std::uint32_t a = 0, b = 0;
    if (!hex_field(line, 12, s1 - 1, a) || !hex_field(line, s1 + 1, s2 - 1, b)) {
        bad_line();
        return KeywordResult::applied;
    }
    const char* what = Digits == 8 ? "long" : Digits == 4 ? "word" : "byte";
    const std::string value = Digits == 8   ? shell::HexL(a)
                              : Digits == 4 ? shell::HexW(static_cast<std::uint16_t>(a))
                                            : shell::HexB(static_cast<std::uint8_t>(a));
    verbose_write(std::string("Writing ") + what + " $" + value + " to address $" + shell::HexL(b));
    if (!mod.target) return KeywordResult::applied;
    if constexpr (Digits == 8)
        mod.target->write_long(b, a);
    else if constexpr (Digits == 4)
        mod.target->write_word(b, static_cast<std::uint16_t>(a));
    else
        mod.target->write_byte(b, static_cast<std::uint8_t>(a));
    return KeywordResult::applied;
}

KeywordResult enable_pll(const std::string& line) {
    if (!has_char_at(line, 20, '/') || !has_char_at(line, 23, '/')) return KeywordResult::none;
    // SYNR/REFDV/clock/ or SYNR/delay/: nothing after either.
    if (!rest_blank(line, has_char_at(line, 33, '/') ? 33 : 23)) return KeywordResult::none;
    auto& d = dirs();
    const bool before = eng.command_error;
    std::uint32_t a = 0, b = 0, c = 0;
    if (!hex_field(line, 18, 19, a)) {
        bad_line();
        return KeywordResult::applied;
    }
    d.pll_requested = true;
    d.pll_synr = static_cast<std::uint16_t>(a);
    if (has_char_at(line, 33, '/')) {
        // SYNR/REFDV/clock. A clock of 0 would divide by zero below.
        if (hex_field(line, 21, 22, b) && decimal_field(line, 24, 32, c) && c > 0) {
            d.pll_refdv = static_cast<std::uint16_t>(b);
            d.pll_clock_hz = c;
            const double base =
                mod.target ? static_cast<double>(mod.target->pod_clock_base()) : 100'000'000.0;
            const double delay = base / static_cast<double>(c) + 0.5 - 1.0;
            d.pll_link_delay = static_cast<std::uint16_t>(std::clamp(delay, 0.0, 65535.0));
        } else {
            bad_line();
        }
    } else {
        d.pll_refdv = 1;
        d.pll_link_delay = hex_field(line, 21, 22, b) ? static_cast<std::uint16_t>(b) : 0xFF;
    }
    if (eng.command_error == before && mod.target && mod.target->target_frequency_known()) {
        const std::uint64_t f = mod.target->target_frequency();
        if (f > 0) {
            const std::int64_t synr = static_cast<std::int64_t>(2ull * d.pll_clock_hz / f) - 1;
            d.pll_synr = static_cast<std::uint16_t>(std::clamp<std::int64_t>(synr, 0, 0x14));
            d.pll_refdv = 3;
        }
    }
    return KeywordResult::applied;
}

using AD = AlgorithmDirectives;
using K = KeywordKind;

const KeywordRule kKeywordRules[] = {
    {.keyword = "RUNNING_ALGORITHM", .kind = K::flag, .flag = &AD::running_algorithm},
    {.keyword = "NO_BYTE_WRITES", .kind = K::flag, .flag = &AD::no_byte_writes},
    {.keyword = "SPEED_SHIFT_AFTER_ENABLE", .kind = K::flag, .flag = &AD::speed_shift_after_enable},
    // Seconds become microseconds in 32 bits: more than 4294 s would wrap.
    {.keyword = "RUNNING_TIMEOUT_IN_SEC=",
     .kind = K::number,
     .first = 24,
     .last = 31,
     .radix = 10,
     .low = 1,
     .high = 4294,
     .store = [](std::uint32_t v) { dirs().running_timeout_us = v * 1'000'000u; }},
    {.keyword = "ERASE_CONFIRMATION=",
     .kind = K::text,
     .flag = &AD::erase_confirmation,
     .text = &AD::erase_confirmation_text},
    {.keyword = "NO_SERIALIZE", .kind = K::flag, .flag = &AD::serialize_allowed, .flag_value = false},
    {.keyword = "NO_CRC", .kind = K::flag, .flag = &AD::crc_allowed, .flag_value = false},
    {.keyword = "NO_INDIVIDUAL_WRITES", .kind = K::flag, .flag = &AD::no_individual_writes},
    {.keyword = "NOSORT",
     .kind = K::routine,
     .routine =
         [](const std::string& line) {
             if (!rest_blank(line, 6)) return KeywordResult::none;
             eng.sort_enabled = false;
             return KeywordResult::applied;
         }},
    {.keyword = "NO_BASE_ADDRESS", .kind = K::routine, .routine = &no_base_address},
    {.keyword = "NO_BUFFERING", .kind = K::flag, .flag = &AD::buffering, .flag_value = false},
    {.keyword = "MOVE_ADDRESSES=", .kind = K::routine, .routine = &move_addresses},
    {.keyword = "PRESERVE_RANGE=",
     .kind = K::range,
     .add_row = &merge_row<&AlgorithmFileState::preserve_ranges>,
     .ordered = true},
    {.keyword = "CRC_KEEPOUT_RANGE=",
     .kind = K::range,
     .add_row = &merge_row<&AlgorithmFileState::crc_keepout_ranges>},
    {.keyword = "VERIFY_KEEPOUT_RANGE=",
     .kind = K::range,
     .add_row = &merge_row<&AlgorithmFileState::verify_keepout_ranges>},
    {.keyword = "TEST_VALUE=", .kind = K::routine, .routine = &test_value},
    {.keyword = "COMMENT1=",
     .kind = K::text,
     .text = &AD::comment1,
     .show = [](const std::string& t) { show_comment("CommentLabel1", t); }},
    {.keyword = "COMMENT2=",
     .kind = K::text,
     .text = &AD::comment2,
     .show = [](const std::string& t) { show_comment("CommentLabel2", t); }},
    {.keyword = "WRITE_BYTE_DELAY_AND_SYNC=", .kind = K::routine, .routine = &write_byte_delay_and_sync},
    {.keyword = "WRITE_BYTE_AND_SYNC=", .kind = K::routine, .routine = &write_byte_sync},
    {.keyword = "ERASE_REQUIRES_A_RESET=", .kind = K::routine, .routine = &erase_requires_reset},
    {.keyword = "ADDR_RANGE=", .kind = K::routine, .routine = &address_range},
    {.keyword = "BLOCKING_MASK=", .kind = K::routine, .routine = &blocking_mask},
    {.keyword = "SHOWTIMEAFTERHRESET",
     .kind = K::routine,
     .routine =
         [](const std::string& line) {
             if (!rest_blank(line, 19)) return KeywordResult::none;
             shell::writeln_status("Time from HReset de-assertion = " + shell::timer_elapsed_text());
             return KeywordResult::applied;
         }},
    {.keyword = "DELAY=",
     .kind = K::number,
     .first = 7,
     .last = 10,
     .radix = 10,
     .store =
         [](std::uint32_t ms) {
             if (mod.target && ms) mod.target->serviced_wait_ms(ms);
         }},
    {.keyword = "BOUNDARY_MASK=",
     .kind = K::number,
     .flag = &AD::boundary_mask_given,
     .first = 15,
     .last = 22,
     .store = [](std::uint32_t v) { dirs().boundary_mask = v; }},
    {.keyword = "SHORT_TABLE", .kind = K::flag, .flag = &AD::short_table},
    {.keyword = "FORCE_TABLE_ADDR=", .kind = K::routine, .routine = &force_table_address},
    {.keyword = "BLANK_MODULE_ONLY", .kind = K::flag, .flag = &AD::blank_module_only},
    {.keyword = "DO_NOT_EXPAND_BUFFER_SIZE", .kind = K::flag},
    {.keyword = "SET_TIMING=",
     .kind = K::number,
     .first = 12,
     .last = 13,
     .store = [](std::uint32_t v) { dirs().set_timing_count = static_cast<std::uint16_t>(v); }},
    {.keyword = "ADDRESS_PAGING=", .kind = K::routine, .routine = &address_paging},
    {.keyword = "SRECORD_SECTION_MASK=",
     .kind = K::number,
     .flag = &AD::section_mask_given,
     .first = 22,
     .last = 29,
     .store = [](std::uint32_t v) { dirs().section_mask = v; }},
    {.keyword = "PROGRAMMING_ALSO_DOES_VERIFY", .kind = K::flag, .flag = &AD::programming_also_verifies},
    {.keyword = "NO_ON_CHIP_RAM", .kind = K::flag},
    {.keyword = "FIXED_ADDRESS_READ", .kind = K::flag, .flag = &AD::fixed_address_read},
    {.keyword = "PARAM=", .kind = K::routine, .routine = &algorithm_param},
    {.keyword = "NO_TIMING_TEST", .kind = K::flag, .flag = &AD::timing_test_enabled, .flag_value = false},
    {.keyword = "REQUIRES_PROG_VERSION=", .kind = K::routine, .routine = &required_version},
    {.keyword = "WRITE_LONG=", .kind = K::routine, .routine = &write_value<8>},
    {.keyword = "WRITE_WORD=", .kind = K::routine, .routine = &write_value<4>},
    {.keyword = "WRITE_BYTE=", .kind = K::routine, .routine = &write_value<2>},
    {.keyword = "ENABLE_HCS12_PLL=", .kind = K::routine, .routine = &enable_pll},
    {.keyword = "WARNING=",
     .kind = K::text,
     .show =
         [](const std::string& t) {
             if (is_chalbrook()) return;
             shell::safe_message_dlg(t, shell::mtInformation, shell::mbOK, 0);
             stop_if_question_closed();
         }},
};

// The lines the load reads (LOAD_PRG), which the keyword pass passes over.
constexpr std::string_view kLoadLines[] = {"USER=", "RESET_ON_USER="};

bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Whether `text` begins with a keyword's name, in any case, as a word of its own ("PRESERVE_RANGE =",
// "preserve_range 00030000/"). A plain word that a header line may well begin with (DELAY, PARAM,
// WARNING, USER) names its keyword only with its "=", blanks before it allowed.
bool begins_with_name(std::string_view text, std::string_view name) {
    const bool with_equals = name.back() == '=';
    if (with_equals) name.remove_suffix(1);
    if (text.size() < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != name[i]) return false;
    const bool plain_word = std::all_of(
        name.begin(), name.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
    if (with_equals && plain_word) {
        const std::size_t eq = platform::skip_script_blanks(text, name.size());
        return eq < text.size() && text[eq] == '=';
    }
    return text.size() == name.size() || !is_name_char(text[name.size()]);
}

// The line after the blanks and control characters before its first word.
std::string_view after_leading_blanks(std::string_view line) {
    return line.substr(platform::skip_blanks_and_text_controls(line, 0));
}

bool text_names_keyword(std::string_view text) {
    return std::any_of(std::begin(kKeywordRules), std::end(kKeywordRules),
                       [&](const KeywordRule& rule) { return begins_with_name(text, rule.keyword); }) ||
           std::any_of(std::begin(kLoadLines), std::end(kLoadLines),
                       [&](std::string_view name) { return begins_with_name(text, name); });
}

// Whether an invisible character inside the line's first word ("PRESERVE<U+200B>_RANGE=") hides the
// keyword the word names as it looks.
bool hides_keyword(std::string_view line) {
    const std::string_view text = after_leading_blanks(line);
    std::size_t hidden = 0;
    const std::string joined = platform::join_first_word(text, hidden);
    return hidden != std::string::npos && !text_names_keyword(text) && text_names_keyword(joined);
}

// A line that names a keyword, or USER= or RESET_ON_USER=: after blanks and control characters, in any
// case, "KEY =" too, or with an invisible character inside the keyword. Such a line is read whole as that
// keyword or fails the file; taken for a header line, it was left out without a word (a PRESERVE_RANGE=
// row indented or in lower case, and EM erased the bytes it keeps).
bool names_keyword(std::string_view line) {
    return text_names_keyword(after_leading_blanks(line)) || hides_keyword(line);
}

// The text ends at the first 0x1A, and the two bytes after it are its CRC: every pass stops there. A 0x1A put
// into the text by mistake ends it early, and the lines after it were left out without a word but the
// CRC warning: a PRESERVE_RANGE= row among them, and EM erased the bytes it keeps. Why the file cannot be
// read whole (empty when it can): a line after the 0x1A, or the one it stands in read without it, that
// names a keyword or holds a record of the code. The bytes after the CRC may be padding (^Z, NUL, line
// ends and blanks, as a transfer or an editor leaves them); other text there is looked at.
std::string text_after_end_of_text(std::string_view bytes, std::size_t eot) {
    if (platform::skip_blanks_and_controls(bytes, std::min(eot + 3, bytes.size())) == bytes.size()) return {};
    std::size_t line_start = bytes.find_last_of("\r\n", eot);
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    std::size_t number = 0; // the lines before the 0x1A's own
    platform::LineCursor before(bytes.substr(0, line_start));
    for (std::string_view line; before.next(line);)
        ++number;
    // The 0x1A's line without it, and the lines after it.
    const std::string rest =
        std::string(bytes.substr(line_start, eot - line_start)) + std::string(bytes.substr(eot + 1));
    platform::LineCursor after(rest);
    for (std::string_view line; after.next(line);) {
        // The 0x1A's line was read as far as the 0x1A: it counts when more of it stands after the 0x1A.
        if (after.line_number() == 1 &&
            platform::skip_script_blanks(line, std::min(eot - line_start, line.size())) == line.size())
            continue;
        const std::string text = blanks_as_spaces(std::string(line.substr(0, kMaxLine)));
        SrecLine record;
        const bool holds_record = decode_srecord_line(text, false, record) != SrecStatus::not_data;
        if (!holds_record && !names_keyword(text)) continue;
        const std::size_t mark_line = number + 1;
        const std::size_t at = number + after.line_number();
        return "the end-of-text mark 0x1A on line " + std::to_string(mark_line) +
               " ends the text before the " + (holds_record ? "record of the code" : "keyword") +
               (at == mark_line ? " on its line" : " of line " + std::to_string(at));
    }
    return {};
}

// A line that is no record of the code. A keyword line is applied; a line that names a keyword but
// does not read whole as it (blanks or a control character before it, another case, a field out of its
// columns, text after its last field), a keyword line holding a control character, and a header line
// with one before or in its first word fail the file.
KeywordResult apply_keyword(const std::string& line) {
    const KeywordRule* rule = nullptr;
    for (const KeywordRule& r : kKeywordRules) {
        if (starts_with(line, r.keyword)) {
            rule = &r;
            break;
        }
    }
    const bool load_line = std::any_of(std::begin(kLoadLines), std::end(kLoadLines),
                                       [&](std::string_view name) { return starts_with(line, name); });
    if (!rule && !load_line && !names_keyword(line)) {
        // No header line begins with a control character, which may hide a keyword or a record.
        if (platform::find_control_in_first_word(line) != std::string::npos) bad_line();
        return KeywordResult::none;
    }
    if (platform::find_text_control(line) != std::string::npos || (!rule && !load_line)) {
        bad_line();
        return KeywordResult::applied;
    }
    if (load_line) return KeywordResult::none;
    const KeywordResult result = apply_rule(*rule, line);
    if (result == KeywordResult::none) bad_line();
    return result == KeywordResult::none ? KeywordResult::applied : result;
}

} // namespace

void set_algorithm_target(AlgorithmTarget* target) {
    mod.target = target;
}
AlgorithmTarget* algorithm_target() {
    return mod.target;
}

void reset_algorithm_settings() {
    algfile.algorithm_directives = AlgorithmDirectives{};
    algfile.move_addresses.clear();
    algfile.preserve_ranges.clear(); // frees every row's saved data
    algfile.crc_keepout_ranges.clear();
    algfile.verify_keepout_ranges.clear();
    algfile.address_ranges.clear();
    algfile.blocking_masks.clear();
    algfile.blocking_masks.rows[0] = BlockingRow{1, 0, 0xFFFFFFFF};
    algfile.test_values.clear();
    algfile.trim.declared = false;
    algfile.trim.value_set = false;
    algfile.trim.kind = 1;
    mod.erase_reset_first_seen = false;
    // The base address is the pass's too: NO_BASE_ADDRESS without a value means 0, never the base of
    // the algorithm chosen before.
    eng.base_address = 0;
    // NOSORT of an earlier algorithm does not outlive it; the command line's NOSORT does.
    eng.sort_enabled = eng.sort_option;
    // The panel shows no comment of an earlier algorithm.
    show_comment("CommentLabel1", "");
    show_comment("CommentLabel2", "");
}

const PreserveRow* preserve_row_outside_memory(std::uint32_t module_size) {
    for (const PreserveRow& r : algfile.preserve_ranges) {
        if (algfile.address_ranges.count == 0) {
            if (std::uint64_t{r.end} >= module_size) return &r;
            continue;
        }
        // Every address of the row in some ADDR_RANGE= row; rows that meet cover it together.
        std::uint64_t next = r.start;
        while (next <= r.end) {
            const RangeRow* holding = nullptr;
            for (const RangeRow& a : algfile.address_ranges)
                if (a.start <= next && next <= a.end && (!holding || a.end > holding->end)) holding = &a;
            if (holding == nullptr) return &r;
            next = std::uint64_t{holding->end} + 1;
        }
    }
    return nullptr;
}

namespace {

struct PassLine {
    SrecStatus status = SrecStatus::not_data;
    KeywordResult keyword = KeywordResult::none;
};

// One line of the keyword pass: a keyword line is applied, a malformed record sets command_error, and
// the first record gives the algorithm's base in target RAM.
PassLine keyword_pass_line(const std::string& line, bool& first_srecord_seen) {
    SrecLine rec;
    PassLine p;
    p.status = decode_srecord_line(line, false, rec);
    if (p.status == SrecStatus::not_data) {
        p.keyword = apply_keyword(line);
    } else if (p.status == SrecStatus::malformed) {
        eng.command_error = true;
    } else if (!first_srecord_seen) {
        first_srecord_seen = true;
        eng.algorithm_base = rec.address;
        if (algfile.algorithm_directives.section_mask_given)
            eng.algorithm_base &= algfile.algorithm_directives.section_mask;
    }
    return p;
}

} // namespace

bool apply_keywords_of_file(const std::string& file_name) {
    std::string bytes;
    if (!read_file_any_case(file_name, bytes)) return false;
    AlgorithmTarget* const target = mod.target;
    mod.target = nullptr; // nothing reaches the target
    const bool error = eng.command_error;
    eng.command_error = false;
    eng.algorithm_base = 0;
    reset_algorithm_settings();
    bool first_srecord_seen = false;
    bool refused = false;
    for (const std::string& line : algorithm_lines(std::move(bytes)))
        refused = keyword_pass_line(line, first_srecord_seen).keyword == KeywordResult::refused || refused;
    const bool applied = !refused && !eng.command_error;
    eng.command_error = error;
    mod.target = target;
    return applied;
}

bool apply_keyword_line(const std::string& line) {
    return apply_keyword(line) != KeywordResult::none;
}

bool parse_algorithm_directives() {
    AlgorithmTarget* t = mod.target;
    shell::writeln_status("");
    if (t) t->set_parallel_port_idle();
    if (!t || !t->connect_target()) {
        shell::write_status(std::string("Cannot enter background mode. Check connections.") + kBel);
        cmdtab.current_command = CMD_RE;
        if (is_chalbrook()) internal_prog_halt(exit_no_background_mode);
        return false;
    }
    shell::write_status("Initializing.");
    shell::TwiddleStart();
    for (std::uint16_t pc : {std::uint16_t{0x0100}, std::uint16_t{0x0000}}) {
        if (t->write_and_read_pc(pc) != pc) {
            shell::TwiddleStop();
            shell::write_status(std::string("Not able to access processor. Try a software reset.") + kBel);
            cmdtab.current_command = CMD_RE;
            return stop_pass(exit_no_processor_access);
        }
    }
    eng.reload_without_asking = false;
    if (eng.srecord_address == 0xFFFFFFFF) {
        shell::TwiddleStop();
        shell::write_status("Target has been RESET and is active.");
        eng.srecord_address = 0;
        return true;
    }

    std::vector<std::string> lines;
    const bool opened = read_algorithm_text(eng.PRG_FILE_NAME, lines);
    eng.command_error = false;
    eng.algorithm_base = eng.srecord_address;
    bool first_srecord_seen = false;
    reset_algorithm_settings();
    if (!opened) {
        shell::TwiddleStop();
        shell::writeln_status("");
        shell::write_status("Error reading " + family_ext() + " file : " + eng.PRG_FILE_NAME + kBel);
        eng.algorithm_loaded = false;
        return false;
    }

    bool reported = false;
    for (const std::string& line : lines) {
        const PassLine p = keyword_pass_line(line, first_srecord_seen);
        if (p.status == SrecStatus::not_data) {
            if (p.keyword == KeywordResult::refused) {
                const std::string v = mod.refused_version;
                bool go_on = false;
                if (!is_chalbrook()) {
                    const std::string q = "This algorithm requires version " + v +
                                          " of the flash programmer or later. " +
                                          "You are currently running version " + kProgrammerVersion +
                                          ". Do you wish to attempt to load " + "the algorithm anyways?";
                    const std::int32_t answer =
                        shell::safe_message_dlg(q, shell::mtWarning, shell::mbYesNo, 0);
                    stop_if_question_closed();
                    go_on = answer == shell::mrYes;
                }
                if (!go_on) {
                    shell::TwiddleStop();
                    shell::end_partial_line();
                    shell::writeln_status("Error loading algorithm. This algorithm requires ");
                    shell::writeln_status("      version " + v + " of the flash programmer.");
                    shell::writeln_status(std::string("      You are currently running version ") +
                                          kProgrammerVersion + ".");
                    cmdtab.current_command = CMD_RE;
                    eng.algorithm_loaded = false;
                    if (is_chalbrook()) internal_prog_halt(exit_algorithm_load_error);
                    return false;
                }
            }
        } else if (p.status == SrecStatus::checksum_mismatch) {
            shell::TwiddleStop(); // it would take back the last character of the message
            shell::writeln_status("");
            shell::writeln_status("WARNING - S-record checksum error in " + family_ext() + " file : " + line);
        }
        if (eng.command_error && !reported) {
            shell::TwiddleStop();
            shell::writeln_status("");
            shell::writeln_status("Invalid algorithm line : " + platform::show_text_controls(line));
            reported = true;
        }
    }
    if (eng.command_error) {
        shell::TwiddleStop();
        shell::write_status("Invalid " + family_ext() + " file : " + eng.PRG_FILE_NAME + kBel);
        eng.algorithm_loaded = false;
        return stop_pass(exit_invalid_algorithm);
    }

    const auto& d = algfile.algorithm_directives;
    if (d.timing_test_enabled && !eng.bus_frequency_given) {
        static constexpr std::uint16_t loop[4] = {0x0826, 0xFD02, 0x26FA, 0x0000};
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t addr = eng.algorithm_base + 2u * static_cast<std::uint32_t>(i);
            t->write_word(addr, loop[i]);
            if (t->read_word(addr) != loop[i]) {
                shell::TwiddleStop();
                shell::write_status(std::string("Not able to access processor RAM. Try a software reset.") +
                                    kBel);
                cmdtab.current_command = CMD_RE;
                eng.algorithm_loaded = false;
                return stop_pass(exit_no_ram_access);
            }
        }
        t->read_registers();
        const std::uint16_t pc = static_cast<std::uint16_t>(eng.algorithm_base);
        t->set_timing_registers(0, 0, pc, static_cast<std::uint16_t>(pc + 0x40));
        t->write_registers();
        t->go();
        const std::uint64_t t0 = platform::now_us();
        platform::delay_us(100'000);
        if (!t->halt()) {
            // Still running the loop (or its own code): the registers would be read from a running
            // CPU and the algorithm downloaded under it, so nothing after this could work.
            shell::TwiddleStop();
            shell::write_status(std::string("Not able to access processor. Try a software reset.") + kBel);
            cmdtab.current_command = CMD_RE;
            eng.algorithm_loaded = false;
            return stop_pass(exit_no_processor_access);
        }
        std::uint64_t dt = platform::now_us() - t0;
        if (dt < 1) dt = 1;
        t->read_registers();
        std::uint16_t x = 0, y = 0;
        t->get_xy(x, y);
        // Four bus cycles per loop pass; 64-bit so that a long count cannot wrap.
        const std::uint64_t hz = ((std::uint64_t{y} << 16) + x) * 4ull * 1'000'000ull / dt;
        eng.bus_frequency_hz = static_cast<std::uint32_t>(std::min<std::uint64_t>(hz, 0xFFFFFFFFull));
        eng.timing_multiplier = std::max<std::uint32_t>(eng.bus_frequency_hz / 494253u, 1u);
    } else {
        t->read_registers();
        eng.timing_multiplier =
            eng.bus_frequency_given ? std::max<std::uint32_t>(eng.bus_frequency_hz / 494253u, 1u) : 1u;
    }
    eng.timing_multiplier_plus_one = eng.timing_multiplier + 1;
    t->write_registers();
    shell::TwiddleStop();
    shell::write_status("Initialized.");
    return true;
}

// ---- Header / USER= pass
// -------------------------------------------------------------------------------------

namespace {

// The fields of a USER= line; false when a separator or a number does not read.
bool user_line_fields(const std::string& line, UserCommandDef& def) {
    if (!has_char_at(line, 39, '/') || !has_char_at(line, 48, '/') || !has_char_at(line, 57, '/'))
        return false;
    def.name = column_text(line, 6, 27);
    def.description = column_text(line, 58, kMaxLine);
    auto read_param = [&](UserParamDef& p, std::size_t type_col, std::size_t label_col, std::size_t low_col) {
        std::uint32_t type = 0;
        if (!hex_field(line, type_col, type_col, type)) return false;
        p.type = static_cast<std::uint16_t>(type);
        p.label = platform::trim_script_blanks_trail(column_text(line, label_col, label_col + 9));
        return hex_field(line, low_col, low_col + 7, p.low) &&
               hex_field(line, low_col + 9, low_col + 16, p.high);
    };
    if (!read_param(def.params[0], 28, 29, 40)) return false;
    if (line.size() >= 87 && has_char_at(line, 69, '/') && has_char_at(line, 78, '/') &&
        has_char_at(line, 87, '/')) {
        if (!read_param(def.params[1], 58, 59, 70)) return false;
        def.description = column_text(line, 88, kMaxLine);
        if (line.size() >= 117 && has_char_at(line, 99, '/') && has_char_at(line, 108, '/') &&
            has_char_at(line, 117, '/')) {
            if (!read_param(def.params[2], 88, 89, 100)) return false;
            def.description = column_text(line, 118, kMaxLine);
        }
    }
    return true;
}

// RESET_ON_USER=d/: the slot's digit; false when the line does not read whole (taken for a header line,
// the command ran without the reset it asks for).
bool reset_on_user_digit(const std::string& line, std::uint32_t& digit) {
    return has_char_at(line, 16, '/') && rest_blank(line, 16) && hex_field(line, 15, 15, digit);
}

} // namespace

bool parse_user_line(const std::string& line) {
    if (algfile.user_command_count >= kLastUserSlot) return true; // a seventh USER= line is ignored
    UserCommandDef def;
    if (!user_line_fields(line, def)) return false;
    const int slot = ++algfile.user_command_count;
    def.reset_on_user = user_command_def(slot).reset_on_user;
    user_command_def(slot) = def;
    auto& s = cmdtab.command_slot_table[slot];
    s.enabled_now = true;
    s.offered = true;
    s.mnemonic = def.name.substr(0, 2);
    return true;
}

bool user_commands_of_file(const std::string& file_name, std::vector<UserCommandDef>& defs) {
    std::vector<std::string> lines;
    if (!read_algorithm_text(file_name, lines)) return false;
    defs.clear();
    for (const std::string& line : lines) {
        std::uint32_t digit = 0;
        if (starts_with(line, "RESET_ON_USER=") && !reset_on_user_digit(line, digit)) return false;
        if (!starts_with(line, "USER=") || defs.size() >= kLastUserSlot - kFirstUserSlot + 1) continue;
        UserCommandDef def;
        if (!user_line_fields(line, def)) return false;
        defs.push_back(def);
    }
    return true;
}

const std::vector<std::string>& algorithm_source_lines() {
    return mod.source_lines;
}

bool LOAD_PRG(const std::string& file_name) {
    if (hooks.set_diagnostics_menu_enabled) hooks.set_diagnostics_menu_enabled(false);
    std::vector<std::string> lines;
    if (!read_algorithm_text(file_name, lines)) return false;
    mod.source_lines.clear();
    for (auto& def : algfile.user_command_defs)
        def.reset_on_user = false;
    eng.command_error = false;
    int shown = 0;
    for (const std::string& line : lines) {
        mod.source_lines.push_back(line);
        if (starts_with(line, "USER=")) {
            if (!parse_user_line(line)) {
                shell::end_partial_line();
                shell::write_status("Error: Invalid value in USER function definition in algorithm.");
                eng.command_error = true;
            }
        } else if (starts_with(line, "RESET_ON_USER=")) {
            if (!eng.command_error) {
                std::uint32_t dgt = 0;
                if (!reset_on_user_digit(line, dgt))
                    eng.command_error = true;
                else if (dgt >= 1 && dgt <= 6)
                    user_command_def(18 + static_cast<int>(dgt)).reset_on_user = true;
            }
        } else if (shown < 3) {
            ++shown;
            shell::writeln_status("");
            shell::application_hooks().process_messages();
            shell::write_status(line);
        }
    }
    if (!eng.command_error) {
        if (algfile.trim.declared) {
            if (!is_chalbrook() && hooks.set_command_controls_enabled)
                hooks.set_command_controls_enabled(CMD_PT, true);
            cmdtab.command_slot_table[CMD_PT].offered = true;
        }
        if (algfile.algorithm_directives.crc_allowed) {
            for (int n : {CMD_VC, CMD_SC, CMD_VV})
                cmdtab.command_slot_table[n].offered = true;
        }
        build_command_menu();
        shell::writeln_status("");
        shell::write_status("Loading programming algorithm ... ");
        if (!algfile.algorithm_directives.speed_shift_after_enable && hooks.retest_link_after_load)
            hooks.retest_link_after_load();
        // A re-test that had to reconnect reset the target: nothing is downloaded onto it.
        if (!eng.command_error && hooks.download_algorithm_srecords)
            hooks.download_algorithm_srecords(platform::find_file_case_blind(file_name).value_or(file_name));
    }
    if (eng.command_error) {
        shell::end_partial_line();
        shell::write_status("Error reading " + family_ext() + " file.");
        if (is_chalbrook()) internal_prog_halt(exit_algorithm_read_error);
        return false;
    }
    if (hooks.set_diagnostics_menu_enabled) hooks.set_diagnostics_menu_enabled(true);
    return true;
}

void init_algfile() {
    mod = AlgfileModule{};
    algfile = AlgorithmFileState{};
    reset_algorithm_settings();
}

void shutdown_algfile() {
    algfile.preserve_ranges.clear();
    mod.source_lines.clear();
}

} // namespace engine
