#include "objfiles/readers/srec_line.h"
#include "objfiles/hex_digits.h"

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

} // namespace objfiles
