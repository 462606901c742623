#include "objfiles/readers/srec_line.h"
#include "objfiles/hex_digits.h"
#include "platform/script_blanks.h"

namespace objfiles {

std::uint8_t srecord_address_bytes(char type) {
    switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
        return 2;
    case '2':
    case '6':
    case '8':
        return 3;
    case '3':
    case '7':
        return 4;
    default:
        return 0;
    }
}

SRecordStatus parse_srecord_line(std::string_view line, SRecordLine& out, bool verify_checksum) {
    if (line.size() < 2 || (line[0] != 'S' && line[0] != 's')) return SRecordStatus::not_a_record;
    const std::uint8_t abytes = srecord_address_bytes(line[1]);
    if (abytes == 0) return SRecordStatus::not_a_record;
    out.type = line[1];
    out.address_bytes = abytes;
    if (line.size() < 4) return SRecordStatus::truncated;
    const std::uint32_t count = hex_pair_value(line[2], line[3]);
    if (count > 0xFF) return SRecordStatus::bad_hex;
    out.count = static_cast<std::uint8_t>(count);
    if (count < abytes + 1u) return SRecordStatus::count_too_small;
    // Every count is checked against the line before a byte is read.
    if (line.size() < 4u + 2u * count) return SRecordStatus::truncated;

    std::uint32_t sum = count;
    std::size_t pos = 4;
    std::uint32_t address = 0;
    for (std::uint8_t i = 0; i < abytes; ++i, pos += 2) {
        const std::uint32_t b = hex_pair_value(line[pos], line[pos + 1]);
        if (b > 0xFF) return SRecordStatus::bad_hex;
        address = (address << 8) | b;
        sum += b;
    }
    out.address = address;
    const std::uint16_t n = static_cast<std::uint16_t>(count - abytes - 1u); // at most 252
    out.data_count = n;
    for (std::uint16_t i = 0; i < n; ++i, pos += 2) {
        const std::uint32_t b = hex_pair_value(line[pos], line[pos + 1]);
        if (b > 0xFF) return SRecordStatus::bad_hex;
        out.data[i] = static_cast<std::uint8_t>(b);
        sum += b;
    }
    const std::uint32_t ck = hex_pair_value(line[pos], line[pos + 1]);
    if (ck > 0xFF) return SRecordStatus::bad_hex;
    out.checksum = static_cast<std::uint8_t>(ck);
    if (verify_checksum && ((sum + ck) & 0xFFu) != 0xFFu) return SRecordStatus::bad_checksum;
    return SRecordStatus::ok;
}

namespace {

bool is_hex_digit(char c) {
    return hex_digit_value[static_cast<unsigned char>(c)] <= 15;
}

bool all_hex_digits(std::string_view s) {
    for (const char c : s)
        if (!is_hex_digit(c)) return false;
    return true;
}

// Nothing but blanks and control characters from i on.
bool only_blanks_and_controls(std::string_view s, std::size_t i = 0) {
    return platform::skip_blanks_and_text_controls(s, i) == s.size();
}

// The text without the characters that `length_at` finds (their length in bytes where one begins).
std::string without(std::string_view s, std::size_t (*length_at)(std::string_view, std::size_t)) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (const std::size_t n = length_at(s, i)) {
            i += n;
            continue;
        }
        out += s[i++];
    }
    return out;
}

bool record_start(std::string_view s) {
    return s.size() >= 2 && (s[0] == 'S' || s[0] == 's') && s[1] >= '0' && s[1] <= '9';
}

// A text line that is a record but for its first characters. Before the first record only one whose
// "S" or type was hit and that holds exactly as many digits as its count announces: text lines of a
// file's head never look like this. After it, any line whose characters from the second, third or fourth
// on are hexadecimal digits (blanks left out): a record with a character put in front of it, into its
// "S" and type, or its "S" taken away. A text line there still holds other characters early on.
bool looks_like_damaged_record(std::string_view line, bool after_a_record) {
    if (!after_a_record) {
        line = platform::strip_script_blanks(line);
        if (line.size() < 10 || !all_hex_digits(line.substr(2))) return false;
        const std::uint32_t count = hex_pair_value(line[2], line[3]);
        return count >= 3 && line.size() == 4u + 2u * count;
    }
    const std::string core = without(line, platform::script_blank_at);
    for (std::size_t k = 0; k <= 3 && k + 8 <= core.size(); ++k)
        if (all_hex_digits(std::string_view(core).substr(k))) return true;
    return false;
}

SRecordRefusal refusal_of(SRecordStatus status) {
    switch (status) {
    case SRecordStatus::bad_hex:
        return SRecordRefusal::bad_hex;
    case SRecordStatus::bad_checksum:
        return SRecordRefusal::checksum;
    case SRecordStatus::truncated:
        return SRecordRefusal::truncated;
    case SRecordStatus::count_too_small:
        return SRecordRefusal::count_too_small;
    default:
        return SRecordRefusal::damaged_line;
    }
}

SRecordFileLine refuse(SRecordFileState& state, SRecordRefusal why) {
    state.refusal = why;
    return SRecordFileLine::refused;
}

// What a record line read in full gives: its type's rules.
SRecordFileLine take_record(SRecordFileState& state, const SRecordLine& rec) {
    const bool after_a_record = state.record_seen;
    state.record_seen = true;
    switch (rec.type) {
    case '1':
    case '2':
    case '3':
        ++state.data_records;
        return rec.data_count == 0 ? SRecordFileLine::no_data : SRecordFileLine::data;
    case '0':
        // A header's address is 0000; a file made of several keeps one in front of each.
        if (after_a_record && rec.address != 0) return refuse(state, SRecordRefusal::header_with_address);
        return SRecordFileLine::no_data;
    case '5':
    case '6': {
        if (rec.data_count != 0) return refuse(state, SRecordRefusal::data_in_record);
        // The count of the data records before it, in as many bits as its address field holds.
        const std::uint32_t mask = rec.type == '5' ? 0xFFFFu : 0xFFFFFFu;
        if ((state.data_records & mask) != rec.address) return refuse(state, SRecordRefusal::record_count);
        return SRecordFileLine::no_data;
    }
    default: // S7, S8, S9: the end records hold an address alone
        if (rec.data_count != 0) return refuse(state, SRecordRefusal::data_in_record);
        return SRecordFileLine::no_data;
    }
}

} // namespace

bool starts_intel_hex_record(std::string_view line) {
    const std::size_t i = platform::skip_blanks_and_text_controls(line);
    return i + 2 < line.size() && line[i] == ':' && is_hex_digit(line[i + 1]) && is_hex_digit(line[i + 2]);
}

SRecordFileLine read_srecord_file_line(std::string_view line, SRecordFileState& state, SRecordLine& rec,
                                       bool verify_checksum) {
    state.refusal = SRecordRefusal::none;
    if (line.empty()) return SRecordFileLine::blank;
    // Most lines are one record and nothing else, which its parse alone reads: every character after the
    // "S" and type is a hexadecimal digit, so none is a blank or a control character.
    if (record_start(line) && line[1] != '4' &&
        parse_srecord_line(line, rec, verify_checksum) == SRecordStatus::ok &&
        line.size() == 4u + 2u * rec.count)
        return take_record(state, rec);
    const bool plain = platform::printable_without_blanks(line);
    std::string kept;
    bool control = false;
    if (!plain) {
        line.remove_prefix(platform::skip_script_blanks(line, 0));
        if (only_blanks_and_controls(line)) return SRecordFileLine::blank;
        if (platform::find_text_control(line) != std::string_view::npos) {
            // A control character is no part of a record: the line is judged without it, and refused
            // where it holds data.
            control = true;
            kept = without(line, platform::text_control_at);
            line = kept;
            line.remove_prefix(platform::skip_script_blanks(line, 0));
        }
    }
    if (!record_start(line)) {
        if (starts_intel_hex_record(line)) return refuse(state, SRecordRefusal::intel_hex_record);
        if (!looks_like_damaged_record(line, state.record_seen)) return SRecordFileLine::text;
        if (control) return refuse(state, SRecordRefusal::control_character);
        return refuse(state, state.record_seen && !looks_like_damaged_record(line, false)
                                 ? SRecordRefusal::not_a_record_line
                                 : SRecordRefusal::damaged_line);
    }
    if (control) return refuse(state, SRecordRefusal::control_character);
    if (line[1] == '4') return refuse(state, SRecordRefusal::s4);

    // The record ends at its checksum; only blanks may follow. A blank inside it cuts it.
    const std::size_t blank = plain ? line.size() : platform::script_word_end(line, 0);
    const std::string_view word = line.substr(0, blank);
    const SRecordStatus status = parse_srecord_line(word, rec, verify_checksum);
    if (status != SRecordStatus::ok) {
        if (blank < line.size() &&
            (status == SRecordStatus::truncated || status == SRecordStatus::not_a_record))
            return refuse(state, SRecordRefusal::blank_in_record);
        return refuse(state, refusal_of(status));
    }
    if (word.size() > 4u + 2u * rec.count || !only_blanks_and_controls(line, blank))
        return refuse(state, SRecordRefusal::text_after_record);
    return take_record(state, rec);
}

std::string srecord_refusal_text(SRecordRefusal why, const std::string& file, std::size_t line_number) {
    const std::string where = " in line " + std::to_string(line_number) + " of S-Record file " + file + ".";
    switch (why) {
    case SRecordRefusal::bad_hex:
        return "ERROR - Invalid HEX character in S-Record file.";
    case SRecordRefusal::checksum:
        return "ERROR - Invalid Checksum in S-Record file.";
    case SRecordRefusal::truncated:
        return "ERROR - S-Record line shorter than its byte count.";
    case SRecordRefusal::count_too_small:
        return "ERROR - S-Record byte count too small for its address.";
    case SRecordRefusal::damaged_line:
        return "ERROR - Damaged record line in S-Record file.";
    case SRecordRefusal::record_count:
        return "ERROR - S-Record count record does not match the data records read.";
    case SRecordRefusal::s4:
        return "ERROR - S4 record in S-Record file.";
    case SRecordRefusal::control_character:
        return "ERROR - Control character" + where;
    case SRecordRefusal::text_after_record:
        return "ERROR - Text after the record" + where;
    case SRecordRefusal::blank_in_record:
        return "ERROR - Blank inside the record" + where;
    case SRecordRefusal::data_in_record:
        return "ERROR - Data bytes in a count or end record" + where;
    case SRecordRefusal::header_with_address:
        return "ERROR - Header record with an address after other records" + where;
    case SRecordRefusal::not_a_record_line:
        return "ERROR - Damaged record" + where;
    case SRecordRefusal::intel_hex_record:
        return "ERROR - Intel HEX record" + where;
    case SRecordRefusal::none:
        break;
    }
    return "ERROR - Unknown";
}

} // namespace objfiles
