// One Motorola S-record line, parsed and checked. Shared by the S-record reader and the engine's
// own S-record reading.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace objfiles {

enum class SRecordStatus {
    ok,
    not_a_record,    // does not start with "S" and a record type with a known address size
    bad_hex,         // a character of the count, address, data or checksum is not a hexadecimal digit
    truncated,       // the line holds fewer characters than its count announces
    count_too_small, // the count does not cover the address and the checksum
    bad_checksum,    // low byte of (count + address bytes + data bytes + checksum) is not 0xFF
};

struct SRecordLine {
    char type = 0;          // '0'..'9'
    std::uint8_t count = 0; // bytes after the count: address, data, checksum
    std::uint8_t address_bytes = 0;
    std::uint32_t address = 0;
    std::uint16_t data_count = 0; // count - address bytes - 1
    std::array<std::uint8_t, 256> data{};
    std::uint8_t checksum = 0;
};

// Address size in bytes of an S-record type character ('0'..'9'), 0 for an unknown type (S4, or
// not a digit): S0, S1, S5, S9 = 2; S2, S6, S8 = 3; S3, S7 = 4.
std::uint8_t srecord_address_bytes(char type);

// Parses `line` (no line end). "s" and lower-case digits are read like upper-case ones; text after
// the checksum is ignored. With verify_checksum false a wrong checksum is not an error. The record
// fields are filled as far as the line was read.
SRecordStatus parse_srecord_line(std::string_view line, SRecordLine& out, bool verify_checksum = true);

// A line of an S-record file as every walk of the file reads it: the object-file reader and the walk
// with sorting off take one rule. Text lines before the first record, blank lines and lines of nothing
// but blanks and control characters are passed over; a line that holds data is read whole or refused.
enum class SRecordFileLine {
    blank,   // nothing but blanks and control characters
    text,    // a text line: before the first record, or one that holds no record after it
    no_data, // a header, count or end record, or a data record of no data bytes
    data,    // a data record with its bytes
    refused, // data that cannot be read whole: the reason in SRecordFileState::refusal
};

enum class SRecordRefusal : std::uint8_t {
    none,
    bad_hex,
    checksum,
    truncated,
    count_too_small,
    damaged_line,        // a record but for its "S" or record type
    record_count,        // an S5 or S6 count differs from the data records read
    s4,                  // an S4 record
    control_character,   // a control character in a line that holds a record
    text_after_record,   // more than blanks after the checksum: a second record joined to the first, or text
    blank_in_record,     // a blank that cuts the record
    data_in_record,      // a count or end record with data bytes: a data record whose type was hit
    header_with_address, // an S0 record with an address after another record: a data record's type hit
    not_a_record_line,   // after the first record, a damaged one (a character before or in its "S" and type)
    intel_hex_record,    // a line that holds an Intel HEX record
};

// What the lines before told the rule.
struct SRecordFileState {
    bool record_seen = false;       // an S-record stood on an earlier line
    std::uint32_t data_records = 0; // S1, S2 and S3 records read, for the S5/S6 count
    SRecordRefusal refusal = SRecordRefusal::none;
};

// A line that begins, after blanks and control characters, with an Intel HEX record: ":" and two
// hexadecimal digits. Such a line holds data, never text; a file whose first record is one is no
// S-record file.
bool starts_intel_hex_record(std::string_view line);

// Reads one line of the file (no line end) into `rec`.
SRecordFileLine read_srecord_file_line(std::string_view line, SRecordFileState& state, SRecordLine& rec,
                                       bool verify_checksum);

// The status line of a refusal: the file and the line it stands in are named where the line was passed
// over before (the older reasons keep their own texts).
std::string srecord_refusal_text(SRecordRefusal why, const std::string& file, std::size_t line_number);

} // namespace objfiles
