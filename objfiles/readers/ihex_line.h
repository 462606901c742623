// One Intel HEX record line, parsed. Shared by the Intel HEX reader and whatever else reads HEX text.
#pragma once

#include <array>
#include <cstdint>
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
// script takes counts (a no-break space pasted from a document too).
IHexStatus parse_ihex_text(std::string_view line, IHexLine& out);

} // namespace objfiles
