// One Motorola S-record line, parsed and checked. Shared by the S-record reader and the engine's
// own S-record reading.
#pragma once

#include <array>
#include <cstdint>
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

} // namespace objfiles
