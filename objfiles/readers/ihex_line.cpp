#include "objfiles/readers/ihex_line.h"
#include "objfiles/hex_digits.h"
#include "platform/script_blanks.h"

namespace objfiles {

namespace {
constexpr std::size_t kMinRecordLength = 11; // ":" count(2) offset(4) type(2) checksum(2)
}

IHexStatus parse_ihex_line(std::string_view line, IHexLine& out) {
    if (line.empty() || line[0] != ':') return IHexStatus::not_a_record;
    if (line.size() < kMinRecordLength) return IHexStatus::truncated;
    std::uint32_t fields[4];
    for (int i = 0; i < 4; ++i) {
        fields[i] = hex_pair_value(line[1 + 2 * i], line[2 + 2 * i]);
        if (fields[i] > 0xFF) return IHexStatus::bad_hex;
    }
    const std::uint32_t count = fields[0];
    out.count = static_cast<std::uint8_t>(count);
    out.offset = static_cast<std::uint16_t>((fields[1] << 8) | fields[2]);
    out.type = static_cast<std::uint8_t>(fields[3]);
    // The count is checked against the line before a data byte is read.
    if (line.size() < kMinRecordLength + 2 * count) return IHexStatus::truncated;
    std::uint32_t sum = count + fields[1] + fields[2] + fields[3];
    const char* p = line.data() + 9;
    for (std::uint32_t i = 0; i < count; ++i, p += 2) {
        const std::uint32_t b = hex_pair_value(p[0], p[1]);
        if (b > 0xFF) return IHexStatus::bad_hex;
        out.data[i] = static_cast<std::uint8_t>(b);
        sum += b;
    }
    const std::uint32_t checksum = hex_pair_value(p[0], p[1]);
    if (checksum > 0xFF) return IHexStatus::bad_hex;
    out.checksum = static_cast<std::uint8_t>(checksum);
    out.checksum_ok = ((sum + checksum) & 0xFFu) == 0;
    return IHexStatus::ok;
}

IHexStatus parse_ihex_text(std::string_view line, IHexLine& out) {
    // Most lines have no blank and are read in place.
    if (platform::script_word_end(line, 0) == line.size()) return parse_ihex_line(line, out);
    char buf[2 * 256 + 16];
    std::size_t len = 0;
    for (std::size_t i = 0; i < line.size();) {
        if (const std::size_t blank = platform::script_blank_at(line, i)) {
            i += blank;
            continue;
        }
        if (len == sizeof buf) break; // longer than any record can be: the rest is not part of it
        buf[len++] = line[i++];
    }
    return parse_ihex_line(std::string_view(buf, len), out);
}

} // namespace objfiles
