// One Intel HEX record line, parsed. Shared by the Intel HEX reader and whatever else reads HEX text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace objfiles {

enum class IHexStatus {
    ok,
    not_a_record, // does not start with ":"
    truncated,    // shorter than a record, or than its count announces
    bad_hex,      // a character of the count, offset, type, data or checksum is not a hexadecimal digit
};

struct IHexLine {
    std::uint8_t count = 0; // data bytes
    std::uint16_t offset = 0;
    std::uint8_t type = 0;
    std::array<std::uint8_t, 256> data{};
    std::uint8_t checksum = 0;
    bool checksum_ok = false; // low byte of (count + offset bytes + type + data + checksum) is 0
};

// Parses `line` (no line end, no blanks). Text after the checksum is ignored. The fields are filled
// as far as the line was read.
IHexStatus parse_ihex_line(std::string_view line, IHexLine& out);
// The same on a line with its blanks taken out: they may stand anywhere in a record, and every blank a
// script takes counts (a no-break space pasted from a document too). `text_after`, when given, tells
// whether more than blanks follows the checksum.
IHexStatus parse_ihex_text(std::string_view line, IHexLine& out, bool* text_after = nullptr);

// A line of an Intel HEX file as every walk of the file reads it: the object-file reader and the walk
// with sorting off take one rule. Lines of nothing but blanks and control characters are passed over;
// every other line is a record, read whole, or refused.
enum class IHexFileLine {
    blank,   // nothing but blanks and control characters
    no_data, // an end, address or start record, or a data record of no bytes
    data,    // a data record with its bytes, at `address`
    refused, // the reason in IHexFileState::refusal
};

enum class IHexRefusal : std::uint8_t {
    none,
    unexpected_text, // a line that is no record
    checksum,
    segment_address, // an extended segment address record where they are not taken
    record_type,
    truncated,
    bad_hex,
    linear_address_count, // an extended linear address record without two address bytes
    control_character,    // a control character in a line that holds a record
    text_after_record,    // more than blanks after the checksum: a second record joined to the first, or text
    segment_address_count, // an extended segment address record without two address bytes
};

struct IHexFileState {
    std::uint32_t extended_base = 0;
    IHexRefusal refusal = IHexRefusal::none;
};

// Reads one line of the file (no line end) into `rec`; a data record's address, the extended base added,
// in `address`. With `segment_addresses` an extended segment address record sets the base (the walk with
// sorting off takes them), else it is refused.
IHexFileLine read_ihex_file_line(std::string_view line, IHexFileState& state, IHexLine& rec,
                                 std::uint32_t& address, bool verify_checksum, bool segment_addresses);

// The status line of a refusal: the texts of the reasons a line was passed over before name the file and
// the line.
std::string ihex_refusal_text(IHexRefusal why, const std::string& file, std::size_t line_number);

} // namespace objfiles
