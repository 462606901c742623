// Character -> hexadecimal digit value, shared by the object-file readers and the engine's own
// S-record, Intel HEX, algorithm-file and serial-number reading.
#pragma once

#include <array>
#include <cstdint>

namespace objfiles {

// 0..15 for "0".."9", "A".."F", "a".."f"; 0xFFFF for every other character, so that a two-digit
// value built as high * 16 + low is above 255 whenever either character is not a digit.
extern const std::array<std::uint16_t, 256> hex_digit_value;

// Two hexadecimal digits as one byte value, or a value above 255 when either is not a digit.
inline std::uint32_t hex_pair_value(char hi, char lo) {
    return std::uint32_t{hex_digit_value[static_cast<unsigned char>(hi)]} * 16u +
           hex_digit_value[static_cast<unsigned char>(lo)];
}

} // namespace objfiles
