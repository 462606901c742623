/*
 * Builds the digit table at compile time, so it holds its values before any reader runs.
 */
#include "objfiles/hex_digits.h"

namespace objfiles {

namespace {

constexpr std::array<std::uint16_t, 256> make_table() {
    std::array<std::uint16_t, 256> t{};
    // Every entry starts at 0xFFFF, so characters the three digit loops skip keep the non-digit
    // mark.
    for (auto& v : t)
        v = 0xFFFF;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = static_cast<std::uint16_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        t[c] = static_cast<std::uint16_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        t[c] = static_cast<std::uint16_t>(c - 'a' + 10);
    return t;
}

} // namespace

constinit const std::array<std::uint16_t, 256> hex_digit_value = make_table();

} // namespace objfiles
